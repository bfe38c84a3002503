/*
 * Maps Qt socket errors, errno values and the verdict of this computer's routes onto one set of
 * Windows Sockets numbers, and gives each number an English sentence. The functions keep no state,
 * so they can be called in any order. Usually a number is obtained first, from fromQt() or
 * fromErrno(), and then passed to description(); routeFailure() delivers number and text together.
 * Where the general sentence for a number would mislead, a separate function supplies a more exact
 * one. SocketDrainer, for one, keeps a number from fromErrno() and emits it with a byte count, the
 * same pair undelivered() takes.
 */
#include "socketerrors.h"

#include "net/socketsystem.h"

#include <QHostAddress>

#include <cerrno>

namespace SocketErrors {

// A number without a sentence of its own still yields text: 10004 becomes "Socket error 10004".
// Zero, which means no failure elsewhere, gets no special treatment and reads "Socket error 0".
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
    // Worded for a connect. An established connection that times out needs stoppedAnswering() or
    // undelivered() instead.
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

// Zero is allowed here, unlike for the remote port: binding to port 0 lets the system choose a
// free one.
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

// The message is looked at only for NetworkError; every other code is decided by the enum alone.
// The result is never 0, so call this only once there is a failure.
int fromQt(QAbstractSocket::SocketError error, const QString &qtMessage)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectionRefused;
    // Qt raises this for an orderly close by the peer as well, so a caller that must tell the two
    // apart has to do so before converting.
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
        // Must stay after the network test: "Network unreachable" contains this word too and would
        // come out as 10065 instead of 10051.
        if (qtMessage.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
            return HostUnreachable;
        return ConnectionAborted;
    default:
        return ConnectionAborted;
    }
}

// Call it only with a real error: 0 falls to the default and becomes 10053. SocketDrainer relies
// on a nonzero result, since its m_failure of 0 means that sending may go on.
int fromErrno(int error)
{
    switch (error) {
    case ECONNRESET:
    // A send after the connection has gone reports EPIPE rather than ECONNRESET.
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
    // The parameter hides the function of the same name, hence the qualified call.
    const QString unreachable = SocketErrors::description(NetworkUnreachable);
    switch (SocketSystem::route(address)) {
    case SocketSystem::Route::Discards:
        *description = unreachable + QStringLiteral(": a route on this computer discards "
                                                    "everything sent to that address (blackhole)");
        return NetworkUnreachable;
    case SocketSystem::Route::Unreachable:
        *description = unreachable + QStringLiteral(": a route on this computer marks that "
                                                    "address unreachable");
        return NetworkUnreachable;
    case SocketSystem::Route::Prohibited:
        *description = unreachable + QStringLiteral(": a route on this computer prohibits "
                                                    "traffic to that address");
        return NetworkUnreachable;
    case SocketSystem::Route::Missing:
        *description =
            unreachable + QStringLiteral(": no route on this computer leads to that address");
        return NetworkUnreachable;
    case SocketSystem::Route::NoZone:
        // fe80::/64 is on every interface, so only the one named says where to go.
        *description = SocketErrors::description(AddressNotAvailable) +
                       QStringLiteral(": a link-local address must name its interface, as "
                                      "fe80::1%eth0");
        return AddressNotAvailable;
    case SocketSystem::Route::Leads:
        break;
    }
    // The caller's description is left untouched here, so it is meaningful only with a nonzero
    // result.
    return 0;
}

QString undelivered(int number, qint64 bytes)
{
    const QString lost =
        QStringLiteral("%1 bytes sent were not acknowledged by the remote host").arg(bytes);
    // The general sentence for 10060 speaks of a connection attempt, but here data was already
    // flowing. With 1500 bytes the text is "The remote host stopped taking data; 1500 bytes sent
    // were not acknowledged by the remote host".
    if (number == TimedOut)
        return QStringLiteral("The remote host stopped taking data; ") + lost;
    return description(number) + QStringLiteral("; ") + lost;
}

} // namespace SocketErrors
