#pragma once

#include <QAbstractSocket>
#include <QString>

class QHostAddress;

// The one place where failures become Windows Sockets error numbers and their descriptions.
namespace SocketErrors {

enum Number : int {
    PermissionDenied = 10013,
    InvalidArgument = 10022,
    AddressFamilyNotSupported = 10047,
    AddressInUse = 10048,
    AddressNotAvailable = 10049,
    NetworkUnreachable = 10051,
    ConnectionAborted = 10053,
    ConnectionReset = 10054,
    NoBufferSpace = 10055,
    AlreadyConnected = 10056,
    NotConnected = 10057,
    TimedOut = 10060,
    ConnectionRefused = 10061,
    HostUnreachable = 10065,
    HostNotFound = 11001,
};

QString description(int number);

// Descriptions of argument and state checks that share a number with other failures.
QString badRemotePort();
QString badLocalPort();
QString unknownRequest();
QString busy();
QString noDescriptors();
QString stoppedAnswering(); // 10060 on a connection that was established // 10055 when the process
                            // is at its limit of open files

// A failure reported by Qt, as a Windows Sockets number. qtMessage tells apart what Qt folds into
// one error code (unreachable network or host, timeouts).
int fromQt(QAbstractSocket::SocketError error, const QString &qtMessage);
// A failure the kernel reported as an errno value.
int fromErrno(int error);

// A connect that failed as refused, not permitted or unreachable may have been stopped by this
// computer's own routes (blackhole, unreachable, prohibit), not by the remote host: asks them.
// Returns 10051 with a description naming the route, or 0 when the routes lead there; 10049 for
// an IPv6 link-local address that names no interface of this computer.
int routeFailure(const QHostAddress &address, QString *description);

// The description of a connection that ended before the peer acknowledged `bytes` sent (TCP
// cannot know whether bytes it saw no acknowledgement for arrived).
QString undelivered(int number, qint64 bytes);

} // namespace SocketErrors
