/*
 * Turns a session's kind and its socket's state into the title and list texts to show. The
 * two-argument overload takes the kind's own wording from describe() and picks the texts by state.
 * The four-argument one calls it first, then writes the remote end after both texts where the
 * result asks for it.
 */
#include "sessions/statetexts.h"

std::optional<StateTexts> stateTexts(SessionKind kind, SocketState::State state)
{
    const SessionDescription &session = describe(kind);
    const QString &prefix = session.titlePrefix;
    switch (state) {
    // The closed texts come whole from the description, without the prefix, because their wording
    // differs by kind.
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
    // With no default label, a compiler that checks enum switches can point out a state added
    // later.
    case SocketState::HostResolved:
        break;
    }
    return std::nullopt;
}

std::optional<StateTexts> stateTexts(SessionKind kind, SocketState::State state,
                                     const QString &remoteHost, int remotePort)
{
    std::optional<StateTexts> texts = stateTexts(kind, state);
    if (texts && texts->withRemoteEnd) {
        // An IPv6 address (the only host text with a colon) goes in brackets, so that the port
        // cannot be read as its last group; one typed in brackets has them already.
        const bool bracket = remoteHost.contains(u':') && !remoteHost.startsWith(u'[');
        const QString host = bracket ? u'[' + remoteHost + u']' : remoteHost;
        const QString remote = host + u':' + QString::number(remotePort);
        // The flag stays true, so a caller must not append the remote end again. Host "server" and
        // port 23 give "TCP, Connecting to server:23".
        texts->title += remote;
        texts->registryText += remote;
    }
    return texts;
}
