#include "net/tcpoptions.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

void TcpOptions::keepAlive(int fd, const SocketBounds &bounds)
{
#ifdef Q_OS_LINUX
    const int on = 1;
    // Linux refuses 0 for these three options, so smaller values are raised to 1.
    const int idle = int(qMax<qint64>(1, bounds.keepAliveIdle.count()));
    const int interval = int(qMax<qint64>(1, bounds.keepAliveInterval.count()));
    const int probes = qMax(1, bounds.keepAliveProbes);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#else
    Q_UNUSED(fd);
    Q_UNUSED(bounds);
#endif
}

void TcpOptions::setOutstanding(int fd, bool outstanding, std::chrono::milliseconds userTimeout)
{
#ifdef Q_OS_LINUX
    // {1, 0} makes close drop unsent data and reset; {0, 0} restores the ordinary close. The
    // timeout below is at least 1 while bytes are outstanding, since 0 would select the system
    // default.
    const linger value = {outstanding ? 1 : 0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    // With a user timeout set, keep-alive would wait for it instead of counting its probes.
    const unsigned int timeout = outstanding ? unsigned(qMax<qint64>(1, userTimeout.count())) : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
#else
    Q_UNUSED(fd);
    Q_UNUSED(outstanding);
    Q_UNUSED(userTimeout);
#endif
}

qint64 TcpOptions::unacknowledged(int fd, bool finSent)
{
#ifdef SIOCOUTQ
    // With the FIN sent, 101 reported means 100 bytes of data; once all is acknowledged, 0 - 1 is
    // held at 0.
    int inFlight = 0;
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &inFlight) == 0)
        return qMax(0, inFlight - (finSent ? 1 : 0)); // the FIN counts as one byte
#else
    Q_UNUSED(fd);
    Q_UNUSED(finSent);
#endif
    return 0;
}
