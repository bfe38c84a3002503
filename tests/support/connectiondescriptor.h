#pragma once

// A descriptor of this process for the TCP connection to remotePort (and from localPort, unless
// it is 0), found among the open files, so that a test can ask the kernel about a connection the
// program made: TCP_INFO, what waits unread. Linux; -1 when none is found.

#include <QDir>
#include <QStringList>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace ConnectionDescriptor {

inline quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

inline int find(quint16 remotePort, quint16 localPort = 0)
{
    const QStringList names =
        QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const int fd = name.toInt();
        sockaddr_storage remote = {}, local = {};
        socklen_t remoteLength = sizeof remote, localLength = sizeof local;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
            continue;
        if (portOf(remote) == remotePort && (localPort == 0 || portOf(local) == localPort))
            return fd;
    }
    return -1;
}

// What the kernel holds of that connection that nobody has read yet; -1 without the connection.
inline int unread(quint16 remotePort, quint16 localPort = 0)
{
    const int fd = find(remotePort, localPort);
    int bytes = -1;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &bytes) != 0)
        return -1;
    return bytes;
}

} // namespace ConnectionDescriptor
