#pragma once

#include <QtGlobal>

// The numeric states of a socket control, in the Winsock control's numbering; its own header, so
// that what only names a state needs neither QObject nor Qt Network.
namespace SocketState {

enum State : qint16 {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    Closing = 8,
    Error = 9
};

} // namespace SocketState
