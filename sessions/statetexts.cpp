#include "sessions/statetexts.h"

std::optional<StateTexts> stateTexts(SessionKind kind, SocketState::State state)
{
    const SessionDescription &session = describe(kind);
    const QString &prefix = session.titlePrefix;
    switch (state) {
    case SocketState::Closed:
        return StateTexts{session.initialTitle, session.initialText};
    case SocketState::Open:
    case SocketState::Connected:
        return StateTexts{prefix + "Connected to ", "TCP, Connected to ", true};
    case SocketState::Listening:
        return StateTexts{prefix + "Listening for Connections", "TCP, Listening"};
    case SocketState::ConnectionPending:
        return StateTexts{prefix + "Connection Pending", "TCP, Pending"};
    case SocketState::ResolvingHost:
        return StateTexts{prefix + "Resolving Host", "TCP, Resolving"};
    case SocketState::Connecting:
        return StateTexts{prefix + "Connecting to ", "TCP, Connecting to ", true};
    case SocketState::Closing:
        return StateTexts{prefix + "Closing Connection", "TCP, Closing Connection"};
    case SocketState::Error:
        return StateTexts{prefix + "Error", "TCP, Error"};
    case SocketState::HostResolved:
        break;
    }
    return std::nullopt;
}
