/*
 * Chooses the caption and list text for a socket state in one switch, prefixing titles with the
 * session kind's own; the closed state instead takes both texts whole from that kind's
 * description.
 */
#include "sessions/statetexts.h"

std::optional<StateTexts> stateTexts(SessionKind kind, SocketControl::State state)
{
    const SessionDescription &session = describe(kind);
    const QString &prefix = session.titlePrefix;
    switch (state) {
    case SocketControl::Closed:
        return StateTexts{session.initialTitle, session.initialText};
    // Open shares the connected texts. They end in a blank because the remote end goes right
    // behind them, as the true flag says.
    case SocketControl::Open:
    case SocketControl::Connected:
        return StateTexts{prefix + "Connected to ", "TCP, Connected to ", true};
    case SocketControl::Listening:
        return StateTexts{prefix + "Listening for Connections", "TCP, Listening"};
    case SocketControl::ConnectionPending:
        return StateTexts{prefix + "Connection Pending", "TCP, Pending"};
    case SocketControl::ResolvingHost:
        return StateTexts{prefix + "Resolving Host", "TCP, Resolving"};
    case SocketControl::Connecting:
        return StateTexts{prefix + "Connecting to ", "TCP, Connecting to ", true};
    case SocketControl::Closing:
        return StateTexts{prefix + "Closing Connection", "TCP, Closing Connection"};
    case SocketControl::Error:
        return StateTexts{prefix + "Error", "TCP, Error"};
    // HostResolved leaves the switch and meets values outside the enum at nullopt.
    case SocketControl::HostResolved:
        break;
    }
    return std::nullopt;
}
