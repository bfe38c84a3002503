#pragma once

#include "net/socketbounds.h"

#include <QtGlobal>

// Options of a connected TCP socket (Linux; elsewhere they do nothing). They belong to the socket,
// so they hold for every descriptor of it.
namespace TcpOptions {

// Keep-alive probes with the bounds' times: a vanished peer becomes an error. Adds no byte to
// the stream.
void keepAlive(int fd, const SocketBounds &bounds);

// While bytes of ours are outstanding (queued or unacknowledged) the socket resets on close
// (zero linger), however the process ends, so a stream cut short never looks complete to the
// peer; and TCP gives up after userTimeout without an acknowledgement. Once every byte is
// acknowledged both go back to the defaults (an orderly close; keep-alive decides liveness).
void setOutstanding(int fd, bool outstanding, std::chrono::milliseconds userTimeout);

// Bytes in the kernel the peer has not acknowledged (the FIN excluded); exact after a reset too.
qint64 unacknowledged(int fd, bool finSent);

} // namespace TcpOptions
