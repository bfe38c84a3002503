/*
 * Raises the soft descriptor limit and tells whether more descriptors can be had by really taking
 * them and giving them all back. Nothing stays reserved, so an answer holds only for the moment it
 * is given.
 */
#include "net/descriptors.h"

#include <QtGlobal>

#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

void Descriptors::raiseLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

bool Descriptors::haveRoomFor(int count)
{
#ifdef Q_OS_UNIX
    // Taking them is the only exact count; a few dozen dup/close pairs cost microseconds.
    const int wanted = count + Reserve;
    std::vector<int> taken(size_t(qMax(0, wanted)));
    const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    int n = 0;
    // The source descriptor counts as one: for a count of 2, wanted is 26, so 25 duplicates must
    // succeed.
    while (n < wanted - 1) {
        const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            break;
        taken[n++] = fd;
    }
    const bool room = n == wanted - 1;
    while (n > 0)
        ::close(taken[--n]);
    ::close(source);
    return room;
#else
    Q_UNUSED(count);
    return true;
#endif
}
