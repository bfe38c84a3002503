// The Linux back end: pages from the kernel, and the limits from /proc, the cgroup file system
// and getrlimit.
#include "text/memorysystem.h"

#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

qint64 readNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll().trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? value : -1; // "max" and garbage are no bound
}

// The limit of the cgroup the process runs in and of every cgroup above it.
qint64 cgroupLimit()
{
    QFile self(QStringLiteral("/proc/self/cgroup"));
    if (!self.open(QIODevice::ReadOnly))
        return -1;
    qint64 limit = -1;
    const QList<QByteArray> lines = self.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        QString file;
        QString root;
        if (fields[0] == "0" && fields[1].isEmpty()) {
            root = QStringLiteral("/sys/fs/cgroup");
            file = QStringLiteral("memory.max");
        } else if (fields[1].split(',').contains("memory")) {
            root = QStringLiteral("/sys/fs/cgroup/memory");
            file = QStringLiteral("memory.limit_in_bytes");
        } else {
            continue;
        }
        QString path = QString::fromUtf8(fields.mid(2).join(':'));
        for (;;) {
            const qint64 value = readNumber(root + path + QLatin1Char('/') + file);
            // v1 writes "no limit" as a huge number rounded to pages.
            if (value >= 0 && value < (qint64(1) << 62) && (limit < 0 || value < limit))
                limit = value;
            if (path.isEmpty() || path == QLatin1String("/"))
                break;
            path.truncate(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
        }
    }
    return limit;
}

qint64 statusKiB(const QByteArray &status, const char *key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0)
        return 0;
    const qsizetype end = status.indexOf('\n', at);
    QByteArray value = status.mid(at + qstrlen(key), end < 0 ? -1 : end - at - qstrlen(key));
    value = value.trimmed();
    value.chop(2); // "kB"
    return value.trimmed().toLongLong() * 1024;
}

qint64 rlimitOf(int resource)
{
    rlimit r = {};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(std::min<rlim_t>(r.rlim_cur, rlim_t(1) << 62));
}

} // namespace

namespace MemorySystem {

bool hasSystemAccess()
{
    return true;
}

qsizetype pageSize()
{
    static const qsizetype page = qsizetype(::sysconf(_SC_PAGESIZE));
    return page;
}

bool populate(void *data, qint64 bytes)
{
#ifdef MADV_POPULATE_WRITE
    const quintptr page = quintptr(pageSize());
    const auto begin = reinterpret_cast<quintptr>(data);
    const quintptr first = (begin + page - 1) & ~(page - 1);
    const quintptr last = (begin + quintptr(bytes)) & ~(page - 1);
    return last <= first ||
           ::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
    return false;
#endif
}

void givePagesBack(const void *data, qint64 bytes)
{
    const quintptr page = quintptr(pageSize());
    if (page == 0)
        return;
    const auto begin = reinterpret_cast<quintptr>(data);
    const quintptr first = (begin + page - 1) & ~(page - 1);
    const quintptr last = (begin + quintptr(bytes)) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

void trimHeap()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void *allocateBlock(size_t &bytes)
{
    // Large blocks go where the kernel may use huge pages: filling 32 MiB of fresh small pages
    // costs some 30 ms in page faults alone.
    constexpr size_t HugePage = size_t(2) << 20;
    if (bytes >= 2 * HugePage) {
        bytes = (bytes + HugePage - 1) / HugePage * HugePage;
        if (void *p = std::aligned_alloc(HugePage, bytes)) {
            ::madvise(p, bytes, MADV_HUGEPAGE);
            return p;
        }
    }
    return std::malloc(bytes);
}

void freeBlock(void *block)
{
    std::free(block);
}

void *allocateHugePage()
{
    // An aligned block reserves about twice its size in address space, which a limit on it, on
    // the data segment or on what may be committed would count: there a log would hold half as
    // much, so the blocks are given up.
    static const bool roomy = rlimitOf(RLIMIT_AS) < 0 && rlimitOf(RLIMIT_DATA) < 0 &&
                              readNumber(QStringLiteral("/proc/sys/vm/overcommit_memory")) != 2;
    if (!roomy)
        return nullptr;
    void *p = std::aligned_alloc(HugePageBytes, HugePageBytes);
    if (p)
        ::madvise(p, HugePageBytes, MADV_HUGEPAGE);
    return p;
}

void *mapPage(size_t bytes)
{
    void *page = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        throw std::bad_alloc();
    return page;
}

void unmapPage(void *page, size_t bytes)
{
    ::munmap(page, bytes);
}

Limits limits()
{
    Limits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        limits.physical = qint64(pages) * pageSize;
    limits.cgroup = cgroupLimit();
    limits.addressSpace = rlimitOf(RLIMIT_AS);
    limits.data = rlimitOf(RLIMIT_DATA);
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        limits.addressSpaceUsed = statusKiB(text, "VmSize:");
        limits.dataUsed = statusKiB(text, "VmData:");
    }
    return limits;
}

} // namespace MemorySystem
