#include "chunkreaper.h"

#include "chunkstock.h"
#include "memorysystem.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <semaphore>
#include <thread>
#include <utility>

namespace {

template <typename T> qint64 bytesOf(const T &block)
{
    return qint64(block.capacity()) * qint64(sizeof(typename T::value_type));
}

// A block's pages go back to the system while the block is still ours, so that each slice costs
// only its own pages; freeing it afterwards writes nothing but the allocator's bookkeeping at
// its edges. A block someone else still shares keeps its pages.
} // namespace

void ChunkReaper::givePagesBack(const void *data, qint64 bytes)
{
    MemorySystem::givePagesBack(data, bytes);
}

namespace {

template <typename T> void givePagesOf(const T &block)
{
    if (block.isDetached())
        ChunkReaper::givePagesBack(block.constData(), bytesOf(block));
}

// What the allocator keeps of freed blocks (the pages at their edges, holes between live blocks)
// goes back by a trim, whose cost is the resident pages it finds: a trim after each slice, and
// now and then while a log fills, keeps that to a few milliseconds each.
void trimHeap()
{
    MemorySystem::trimHeap();
}

// The trims while logs fill run on a thread of their own: a trim walks every thread's heap and
// gives pages back with a flush of every core's mappings, several milliseconds on a busy machine.
// Asked again while it trims, it trims once more after.
class Trimmer
{
public:
    Trimmer() : m_thread([this] { run(); }) {}
    ~Trimmer()
    {
        m_stopping.store(true);
        m_asked.release();
        m_thread.join();
    }

    void ask() { m_asked.release(); }

private:
    void run()
    {
        for (;;) {
            m_asked.acquire();
            while (m_asked.try_acquire()) {
            } // asked several times: once is enough
            if (m_stopping.load())
                return;
            trimHeap();
        }
    }

    std::counting_semaphore<> m_asked{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread; // last: it starts once the rest is there
};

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

ChunkReaper::~ChunkReaper() = default;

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

qint64 ChunkReaper::take(QByteArray &&bytes)
{
    if (bytes.capacity() == 0 && bytes.isEmpty())
        return 0;
    const qint64 counted = bytesOf(bytes);
    m_bytes.push_back(std::exchange(bytes, QByteArray()));
    return pending(counted);
}

qint64 ChunkReaper::take(QString &&chars)
{
    if (chars.capacity() == 0 && chars.isEmpty())
        return 0;
    const qint64 counted = bytesOf(chars);
    m_chars.push_back(std::exchange(chars, QString()));
    return pending(counted);
}

void ChunkReaper::schedule()
{
    if (!m_timer->isActive())
        m_timer->start();
}

bool ChunkReaper::reapSlice()
{
    qint64 freed = 0;
    // Many small blocks (chunks packed to almost nothing) cost by their number, not their size.
    int blocks = 0;
    auto more = [&] { return freed < m_sliceBytes && blocks++ < MaxBlocksPerSlice; };
    while (more() && !m_bytes.empty()) {
        freed += bytesOf(m_bytes.front());
        givePagesOf(m_bytes.front());
        m_bytes.pop_front();
    }
    while (more() && !m_chars.empty()) {
        freed += bytesOf(m_chars.front());
        givePagesOf(m_chars.front());
        m_chars.pop_front();
    }
    // Unmapping resident pages costs more than freeing blocks of bytes: a smaller slice.
    while (freed < std::min(m_sliceBytes, IndexSliceBytes) && !m_pages.empty()) {
        const AnyPage &page = *m_pages.front();
        freed += page.bytes();
        page.giveBack();
        m_pages.pop_front();
    }
    if (freed == 0 && !m_wholes.empty()) {
        if (m_wholes.front()->freeSlice(std::min(m_sliceBytes, IndexSliceBytes)))
            m_wholes.pop_front();
    }
    const bool left = !isIdle();
    if (left && freed > 0)
        trimHeap();
    if (!left) {
        // Emptied deques keep a node each; let them go with the rest.
        std::deque<QByteArray>().swap(m_bytes);
        std::deque<QString>().swap(m_chars);
        std::deque<std::unique_ptr<AnyPage>>().swap(m_pages);
        std::deque<std::unique_ptr<Piece>>().swap(m_wholes);
        ChunkStock::drop();
        trimHeap();
    }
    emit released(freed);
    return left;
}

void ChunkReaper::chunkSealed()
{
    // Logs of other threads (tests) count too.
    static std::atomic<int> sealed = 0;
    if ((sealed.fetch_add(1, std::memory_order_relaxed) + 1) % TrimEverySealed == 0) {
        static Trimmer trimmer;
        trimmer.ask();
    }
}

qint64 ChunkReaper::setSliceBytes(qint64 bytes)
{
    return std::exchange(m_sliceBytes, bytes > 0 ? bytes : DefaultSliceBytes);
}
