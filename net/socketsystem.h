#pragma once

#include "net/socketbounds.h"

#include <QtGlobal>

#include <chrono>

class QAbstractSocket;
class QHostAddress;

// The operating system's part of a connection, the one place the socket layer reaches past Qt.
// Two back ends: socketsystem_linux.cpp works on a second descriptor of each connection, which
// keeps every promise the control makes; socketsystem_portable.cpp is Qt's API alone, keeps no
// second descriptor and answers "nothing" to every question about the kernel's queues. Every
// function takes a descriptor from duplicate() unless it says otherwise. Options belong to the
// socket, so they hold for every descriptor of it.
namespace SocketSystem {

// True when this back end keeps a second descriptor of each connection: sends go to the kernel
// on it, arrivals are read from the kernel straight into the taker's memory, and the kernel's
// queues, a reset and the options below are its to tell and set. Without it (the portable back
// end) sends go through Qt's write buffer and Qt's read buffer holds what arrives.
bool hasKernelAccess();

// A second descriptor of the socket's, or -1 when none can be had.
int duplicate(qintptr descriptor);
// Closes a descriptor from duplicate(); the connection ends once no descriptor of it is left.
void closeDescriptor(int fd);

// Failures are the system's error numbers (errno values); SocketErrors::fromErrno words them.

// What the kernel takes of the bytes now, without waiting; failure gets the error that ends
// sending for good (it stays as it is when the kernel only has no room).
qsizetype send(int fd, const char *data, qsizetype size, int *failure);
// Up to maxSize bytes, without waiting: how many were read, 0 at the peer's FIN or at a failure
// (failure then gets the error), -1 when nothing waits.
qint64 receive(int fd, char *data, qint64 maxSize, int *failure);
// Ends our side of the stream: the FIN follows the last byte the kernel holds.
void shutdownWrite(int fd);

// Bytes the kernel holds that the peer sent and nobody has read.
qint64 unread(int fd);
// Bytes in the kernel the peer has not acknowledged (the FIN excluded); exact after a reset too.
qint64 unacknowledged(int fd, bool finSent);
// The socket's pending error, or 0; asking clears it.
int takePendingError(int fd);
// The connection is gone (a reset), not merely closed by the peer in order.
bool isTornDown(int fd);

// Keep-alive probes with the bounds' times on a connected socket (any descriptor of it, Qt's
// included): a vanished peer becomes an error. Adds no byte to the stream.
void keepAlive(QAbstractSocket &socket, const SocketBounds &bounds);
// While bytes of ours are outstanding (queued or unacknowledged) the socket resets on close
// (zero linger), however the process ends, so a stream cut short never looks complete to the
// peer; and TCP gives up after userTimeout without an acknowledgement. Once every byte is
// acknowledged both go back to the defaults (an orderly close; keep-alive decides liveness).
void setOutstanding(int fd, bool outstanding, std::chrono::milliseconds userTimeout);
// The next close is a reset (zero linger), whatever is outstanding.
void resetOnClose(int fd);

// What this computer's own routes do with traffic to the address: lead somewhere (or cannot be
// told), discard it (blackhole), mark it unreachable, prohibit it, or none leads there; or the
// address is link-local and names no interface of this computer (its zone), so no route can.
enum class Route { Leads, Discards, Unreachable, Prohibited, Missing, NoZone };
Route route(const QHostAddress &address);

// Raises the process's soft limit of open descriptors to the hard limit.
void raiseDescriptorLimit();
// True when `count` more descriptors can be had now (any descriptor: Qt's, ours, a file's).
bool haveDescriptors(int count);

} // namespace SocketSystem
