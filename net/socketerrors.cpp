#include "socketerrors.h"

#include <QHostAddress>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace SocketErrors {

QString description(int number)
{
    switch (number) {
    case PermissionDenied:
        return QStringLiteral(
            "Permission denied: the system does not let this program use that port");
    case InvalidArgument:
        return QStringLiteral("Invalid argument");
    case AddressFamilyNotSupported:
        return QStringLiteral("This kind of address is not supported on this computer");
    case AddressInUse:
        return QStringLiteral("The port is already in use");
    case AddressNotAvailable:
        return QStringLiteral("The address is not valid in its context");
    case NetworkUnreachable:
        return QStringLiteral("The network cannot be reached");
    case ConnectionAborted:
        return QStringLiteral("The connection was aborted on this computer");
    case ConnectionReset:
        return QStringLiteral("The connection was reset by the remote host");
    case NoBufferSpace:
        return QStringLiteral("Not enough resources for the connection");
    case AlreadyConnected:
        return QStringLiteral("The socket is already in use; close it first");
    case NotConnected:
        return QStringLiteral("The socket is not connected");
    case TimedOut:
        return QStringLiteral("The connection attempt timed out");
    case ConnectionRefused:
        return QStringLiteral("The connection was refused by the remote host");
    case HostUnreachable:
        return QStringLiteral("The remote host cannot be reached");
    case HostNotFound:
        return QStringLiteral("The host name could not be found");
    default:
        return QStringLiteral("Socket error %1").arg(number);
    }
}

QString badRemotePort()
{
    return QStringLiteral("Invalid argument: the port must be a number from 1 to 65535");
}

QString badLocalPort()
{
    return QStringLiteral("Invalid argument: the local port must be a number from 0 to 65535");
}

QString unknownRequest()
{
    return QStringLiteral("Invalid argument: no connection request with that id is waiting");
}

QString noDescriptors()
{
    return description(NoBufferSpace) +
           QStringLiteral(": this program has as many files and connections open as the system "
                          "allows it");
}

QString stoppedAnswering()
{
    return QStringLiteral("The connection timed out: the remote host stopped answering");
}

QString busy()
{
    return description(AlreadyConnected);
}

int fromQt(QAbstractSocket::SocketError error, const QString &qtMessage)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return PermissionDenied;
    case QAbstractSocket::SocketResourceError:
        return NoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
        return TimedOut;
    case QAbstractSocket::AddressInUseError:
        return AddressInUse;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return AddressFamilyNotSupported;
    case QAbstractSocket::NetworkError:
        // Qt reports ENETUNREACH, EHOSTUNREACH and ETIMEDOUT all as NetworkError; only its
        // (untranslated: the program loads no translations) message says which.
        if (qtMessage.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive))
            return NetworkUnreachable;
        if (qtMessage.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            return TimedOut;
        if (qtMessage.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
            return HostUnreachable;
        return ConnectionAborted;
    default:
        return ConnectionAborted;
    }
}

int fromErrno(int error)
{
    switch (error) {
    case ECONNRESET:
    case EPIPE:
        return ConnectionReset;
    case ETIMEDOUT:
        return TimedOut;
    case ENETUNREACH:
        return NetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return HostUnreachable;
    case ENOBUFS:
    case ENOMEM:
        return NoBufferSpace;
    default:
        return ConnectionAborted;
    }
}

int routeFailure(const QHostAddress &address, QString *description)
{
#ifdef Q_OS_UNIX
    // Connecting a datagram socket sends nothing: the kernel only looks the route up.
    sockaddr_storage storage = {};
    socklen_t length = 0;
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(9);
        in->sin_addr.s_addr = htonl(v4);
        length = sizeof *in;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        // The zone as Qt's own connect reads it: a number, or the name of an interface.
        const QString zone = address.scopeId();
        bool numeric = false;
        unsigned int scope = zone.toUInt(&numeric);
        if (!zone.isEmpty() && !numeric)
            scope = ::if_nametoindex(zone.toLatin1().constData());
        if (address.isLinkLocal() && scope == 0) {
            // The kernel refuses it (EINVAL, as it refuses a blackhole): fe80::/64 is on every
            // interface, so only the one named says where to go.
            *description = SocketErrors::description(AddressNotAvailable) +
                           QStringLiteral(": a link-local address must name its interface, as "
                                          "fe80::1%eth0");
            return AddressNotAvailable;
        }
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(9);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = scope;
        length = sizeof *in6;
    } else {
        return 0;
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&storage), length);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    const QString unreachable = SocketErrors::description(NetworkUnreachable);
    switch (error) {
    case EINVAL:
        *description = unreachable + QStringLiteral(": a route on this computer discards "
                                                    "everything sent to that address (blackhole)");
        return NetworkUnreachable;
    case EHOSTUNREACH:
        *description = unreachable + QStringLiteral(": a route on this computer marks that "
                                                    "address unreachable");
        return NetworkUnreachable;
    case EACCES:
    case EPERM:
        *description = unreachable + QStringLiteral(": a route on this computer prohibits "
                                                    "traffic to that address");
        return NetworkUnreachable;
    case ENETUNREACH:
        *description =
            unreachable + QStringLiteral(": no route on this computer leads to that address");
        return NetworkUnreachable;
    default:
        return 0;
    }
#else
    Q_UNUSED(address);
    Q_UNUSED(description);
    return 0;
#endif
}

QString undelivered(int number, qint64 bytes)
{
    const QString lost =
        QStringLiteral("%1 bytes sent were not acknowledged by the remote host").arg(bytes);
    if (number == TimedOut)
        return QStringLiteral("The remote host stopped taking data; ") + lost;
    return description(number) + QStringLiteral("; ") + lost;
}

} // namespace SocketErrors
