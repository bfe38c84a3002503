#include "chunkreaper.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Freed blocks go back to the system, not only to the allocator: once glibc has raised its mmap
// threshold, blocks of a MiB live in the heap and stay resident until a trim. Each trim follows
// the slice just freed, so its work is that slice's pages.
void giveBack()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

template <typename T> qint64 bytesOf(const T &block)
{
    return qint64(block.capacity()) * qint64(sizeof(typename T::value_type));
}

} // namespace

ChunkReaper::ChunkReaper(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (reapSlice())
            schedule();
    });
}

ChunkReaper::~ChunkReaper()
{
    m_bytes.clear();
    m_chars.clear();
}

ChunkReaper *ChunkReaper::instance()
{
    static QPointer<ChunkReaper> reaper;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    if (!reaper)
        reaper = new ChunkReaper(app);
    return reaper;
}

void ChunkReaper::dispose(QByteArray &&bytes)
{
    if (ChunkReaper *reaper = instance())
        reaper->take(std::move(bytes));
    else
        QByteArray().swap(bytes);
}

void ChunkReaper::dispose(QString &&chars)
{
    if (ChunkReaper *reaper = instance())
        reaper->take(std::move(chars));
    else
        QString().swap(chars);
}

void ChunkReaper::take(QByteArray &&bytes)
{
    if (bytes.capacity() == 0 && bytes.isEmpty())
        return;
    m_pending += bytesOf(bytes);
    m_bytes.push_back(std::exchange(bytes, QByteArray()));
    schedule();
}

void ChunkReaper::take(QString &&chars)
{
    if (chars.capacity() == 0 && chars.isEmpty())
        return;
    m_pending += bytesOf(chars);
    m_chars.push_back(std::exchange(chars, QString()));
    schedule();
}

void ChunkReaper::schedule()
{
    if (!m_timer->isActive())
        m_timer->start();
}

bool ChunkReaper::reapSlice()
{
    qint64 freed = 0;
    while (freed < m_sliceBytes && !m_bytes.empty()) {
        freed += bytesOf(m_bytes.front());
        m_bytes.pop_front();
    }
    while (freed < m_sliceBytes && !m_chars.empty()) {
        freed += bytesOf(m_chars.front());
        m_chars.pop_front();
    }
    const bool more = !m_bytes.empty() || !m_chars.empty();
    if (!more) {
        // An emptied deque keeps a node; let it go with the rest.
        std::deque<QByteArray>().swap(m_bytes);
        std::deque<QString>().swap(m_chars);
    }
    giveBack();
    m_pending = more ? m_pending - freed : 0;
    emit released(freed);
    return more;
}

qint64 ChunkReaper::setSliceBytesForTests(qint64 bytes)
{
    return std::exchange(m_sliceBytes, bytes > 0 ? bytes : DefaultSliceBytes);
}
