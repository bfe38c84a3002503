// The Linux back end: a second descriptor of each connection, and the kernel's own answers
// (FIONREAD, SIOCOUTQ, TCP_INFO, SO_ERROR) about it.
#include "net/socketsystem.h"

#include <QAbstractSocket>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// One call to the kernel writes at most this much.
constexpr qsizetype MaxPass = qsizetype(1) << 20;

} // namespace

namespace SocketSystem {

bool hasKernelAccess()
{
    return true;
}

int duplicate(qintptr descriptor)
{
    return ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
}

void closeDescriptor(int fd)
{
    ::close(fd);
}

qsizetype send(int fd, const char *data, qsizetype size, int *failure)
{
    qsizetype taken = 0;
    while (taken < size) {
        const ssize_t n = ::send(fd, data + taken, size_t(qMin(size - taken, MaxPass)),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            taken += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            *failure = errno;
        break;
    }
    return taken;
}

qint64 receive(int fd, char *data, qint64 maxSize, int *failure)
{
    for (;;) {
        const ssize_t n = ::recv(fd, data, size_t(maxSize), MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        *failure = errno;
        return 0;
    }
}

void shutdownWrite(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

qint64 unread(int fd)
{
    int unread = 0;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0)
        return unread;
    return 0;
}

qint64 unacknowledged(int fd, bool finSent)
{
    int inFlight = 0;
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &inFlight) == 0)
        return qMax(0, inFlight - (finSent ? 1 : 0)); // the FIN counts as one byte
    return 0;
}

int takePendingError(int fd)
{
    int pending = 0;
    socklen_t length = sizeof pending;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 ? pending : 0;
}

bool isTornDown(int fd)
{
    // After a FIN the connection waits in CLOSE_WAIT for our close; after a reset it is gone.
    tcp_info info = {};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

void keepAlive(QAbstractSocket &socket, const SocketBounds &bounds)
{
    const int fd = int(socket.socketDescriptor());
    const int on = 1;
    const int idle = int(qMax<qint64>(1, bounds.keepAliveIdle.count()));
    const int interval = int(qMax<qint64>(1, bounds.keepAliveInterval.count()));
    const int probes = qMax(1, bounds.keepAliveProbes);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void setOutstanding(int fd, bool outstanding, std::chrono::milliseconds userTimeout)
{
    const linger value = {outstanding ? 1 : 0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    // With a user timeout set, keep-alive would wait for it instead of counting its probes.
    const unsigned int timeout = outstanding ? unsigned(qMax<qint64>(1, userTimeout.count())) : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

void resetOnClose(int fd)
{
    const linger abortive = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

Route route(const QHostAddress &address)
{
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
        if (address.isLinkLocal() && scope == 0)
            return Route::NoZone; // the kernel would refuse it with EINVAL, as it does a blackhole
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(9);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = scope;
        length = sizeof *in6;
    } else {
        return Route::Leads;
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Route::Leads;
    const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&storage), length);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    switch (error) {
    case EINVAL:
        return Route::Discards;
    case EHOSTUNREACH:
        return Route::Unreachable;
    case EACCES:
    case EPERM:
        return Route::Prohibited;
    case ENETUNREACH:
        return Route::Missing;
    default:
        return Route::Leads;
    }
}

void raiseDescriptorLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {

// Taking them is the other exact count, where /proc is not mounted.
bool canTakeDescriptors(int count)
{
    std::vector<int> taken(size_t(qMax(0, count)));
    const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    int n = 0;
    while (n < count - 1) {
        const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            break;
        taken[n++] = fd;
    }
    const bool room = n == count - 1;
    while (n > 0)
        ::close(taken[--n]);
    ::close(source);
    return room;
}

} // namespace

bool haveDescriptors(int count)
{
    // The limit less what is open. Not by taking them where that can be told: growing the
    // descriptor table of a process with threads waits for every core to pass a quiescent point,
    // 10 to 20 ms on a busy machine.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return canTakeDescriptors(count);
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    DIR *open = ::opendir("/proc/self/fd");
    if (!open)
        return canTakeDescriptors(count);
    qint64 used = -1; // the listing's own descriptor
    while (const dirent *entry = ::readdir(open)) {
        if (entry->d_name[0] != '.')
            ++used;
    }
    ::closedir(open);
    return qint64(limit.rlim_cur) - used >= count;
}

} // namespace SocketSystem
