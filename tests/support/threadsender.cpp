#include "threadsender.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ThreadSender::ThreadSender(qintptr descriptor, QByteArray bytes)
{
    const int fd = ::dup(int(descriptor));
    if (fd < 0)
        return;
    m_thread = std::thread([fd, bytes = std::move(bytes)] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n =
                ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n > 0) {
                at += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd wait = {fd, POLLOUT, 0};
                ::poll(&wait, 1, 1000);
            } else {
                break;
            }
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    });
}

ThreadSender::~ThreadSender()
{
    if (m_thread.joinable())
        m_thread.join();
}
