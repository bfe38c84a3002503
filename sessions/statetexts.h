#pragma once

#include "net/socketstate.h"
#include "sessions/sessionkind.h"

#include <QString>

#include <optional>

// What the title bar and the session list show for a socket state.
struct StateTexts
{
    QString title;
    QString registryText;
    bool withRemoteEnd = false; // the remote end "host:port" ("[address]:port" for IPv6) follows
};

// No texts for HostResolved and for values outside the enum: the last texts shown stay.
std::optional<StateTexts> stateTexts(SessionKind kind, SocketState::State state);
// The same with the remote end written after both texts where the state shows it.
std::optional<StateTexts> stateTexts(SessionKind kind, SocketState::State state,
                                     const QString &remoteHost, int remotePort);
