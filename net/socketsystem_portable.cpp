// The portable back end: Qt's API alone. It keeps no second descriptor, so the control never
// asks it about one; what it cannot tell, it answers with "nothing".
#include "net/socketsystem.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QVariant>

#include <cerrno>

namespace SocketSystem {

bool hasKernelAccess()
{
    return false;
}

int duplicate(qintptr descriptor)
{
    Q_UNUSED(descriptor);
    return -1;
}

void closeDescriptor(int fd)
{
    Q_UNUSED(fd);
}

qsizetype send(int fd, const char *data, qsizetype size, int *failure)
{
    Q_UNUSED(fd);
    Q_UNUSED(data);
    Q_UNUSED(size);
    *failure = ENOTCONN;
    return 0;
}

qint64 receive(int fd, char *data, qint64 maxSize, int *failure)
{
    Q_UNUSED(fd);
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    *failure = ENOTCONN;
    return 0;
}

void shutdownWrite(int fd)
{
    Q_UNUSED(fd);
}

qint64 unread(int fd)
{
    Q_UNUSED(fd);
    return 0;
}

qint64 unacknowledged(int fd, bool finSent)
{
    Q_UNUSED(fd);
    Q_UNUSED(finSent);
    return 0;
}

int takePendingError(int fd)
{
    Q_UNUSED(fd);
    return 0;
}

bool isTornDown(int fd)
{
    Q_UNUSED(fd);
    return false;
}

void keepAlive(QAbstractSocket &socket, const SocketBounds &bounds)
{
    // Qt switches keep-alive on; its times stay the system's own (often hours, not the bounds').
    Q_UNUSED(bounds);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, QVariant(1));
}

void setOutstanding(int fd, bool outstanding, std::chrono::milliseconds userTimeout)
{
    Q_UNUSED(fd);
    Q_UNUSED(outstanding);
    Q_UNUSED(userTimeout);
}

void resetOnClose(int fd)
{
    Q_UNUSED(fd);
}

Route route(const QHostAddress &address)
{
    // Qt does not show the routing table: a refusal stays the remote host's. The zone of a
    // link-local address it does read, a number or the name of an interface.
    bool isIPv4 = false;
    address.toIPv4Address(&isIPv4);
    if (isIPv4 || address.protocol() != QAbstractSocket::IPv6Protocol || !address.isLinkLocal())
        return Route::Leads;
    const QString zone = address.scopeId();
    bool numeric = false;
    int scope = zone.toInt(&numeric);
    if (!zone.isEmpty() && !numeric)
        scope = QNetworkInterface::interfaceIndexFromName(zone);
    return scope == 0 ? Route::NoZone : Route::Leads;
}

void raiseDescriptorLimit() {}

bool haveDescriptors(int count)
{
    // Qt has no count of them: every step is tried, and one that finds none fails as Qt reports.
    Q_UNUSED(count);
    return true;
}

} // namespace SocketSystem
