#pragma once

#include <QString>

#include <optional>

// What the title bar and the session list show for a socket state.
struct StateTexts
{
    QString title;
    QString registryText;
    bool withRemoteEnd = false; // the remote end "host:port" follows both texts
};

enum class SessionKind { Client = 1, Listening = 2 };

// No texts for state 5 and for values outside 0..9: the last texts shown stay.
std::optional<StateTexts> stateTexts(SessionKind kind, qint16 state);
