#include "chunkstock.h"

#include "faulttimes.h"
#include "memorysystem.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

bool onHugePage(const QByteArray &bytes)
{
    const auto header = quintptr(bytes.constData()) - sizeof(QArrayData);
    return bytes.capacity() == ChunkStock::BufferSize && header % MemorySystem::HugePageBytes == 0;
}

// A QByteArray whose header and bytes fill one huge page, where that kind is asked for and the
// system has them; else an ordinary one. Qt lays out its own allocations the same way (the
// header, then the bytes, freed with std::free), but it cannot be asked for the alignment.
// Throws std::bad_alloc.
QByteArray freshBuffer(FaultTimes::Kind kind)
{
    static_assert(sizeof(QArrayData) + ChunkStock::BufferSize + 2 <= MemorySystem::HugePageBytes);
    void *block = kind == FaultTimes::HugePage ? MemorySystem::allocateHugePage() : nullptr;
    if (!block) {
        QByteArray bytes;
        bytes.reserve(ChunkStock::BufferSize);
        return bytes;
    }
    auto *header = new (block) QTypedArrayData<char>;
    header->ref_.storeRelaxed(1);
    header->flags = QArrayData::CapacityReserved;
    header->alloc = ChunkStock::BufferSize;
    char *data =
        QTypedArrayData<char>::dataStart(header, alignof(QTypedArrayData<char>::AlignmentDummy));
    data[0] = '\0';
    return QByteArray(QByteArray::DataPointer(header, data, 0));
}

constexpr std::chrono::milliseconds IdleTime(500);
// Several floods at once take buffers faster than one thread faults pages in; the kernel faults
// pages in for up to about eight threads at once faster than for fewer.
constexpr unsigned MostHelpers = 8;

// A helper maps each buffer as well as faulting it in: a mapping made on the UI thread next to the
// one a helper was faulting in waited for that helper. The log frees them on its own thread; the
// reaper's trim reaches every thread's heap.
class Stock
{
public:
    Stock()
    {
        const unsigned helpers =
            std::clamp(unsigned(QThread::idealThreadCount()) / 2, 1u, MostHelpers);
        for (unsigned i = 0; i < helpers; ++i)
            m_threads.emplace_back([this] { run(); });
    }

    ~Stock()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_asked.release(std::ptrdiff_t(m_threads.size()));
        for (std::thread &t : m_threads)
            t.join();
    }

    QByteArray take()
    {
        QByteArray bytes;
        bool refill = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_ready.empty()) {
                bytes = std::move(m_ready.front());
                m_ready.pop_front();
            }
            refill = m_ready.size() + m_wanted + m_faulting <
                     size_t(ChunkStock::Ready) * m_threads.size();
            m_wanted += refill ? 1 : 0;
            m_taken = true;
        }
        if (refill)
            m_asked.release();
        return bytes;
    }

    // The kind a buffer made outside the stock had best be.
    FaultTimes::Kind cheaper()
    {
        std::lock_guard lock(m_mutex);
        return m_times.cheaper();
    }

    void drop()
    {
        std::deque<QByteArray> ready;
        std::lock_guard lock(m_mutex);
        ready.swap(m_ready);
        m_wanted = 0;
    }

private:
    void run()
    {
        for (;;) {
            // Between floods the stock goes back: half a second to a second without a take
            // empties it; it fills again when next taken from.
            if (!m_asked.try_acquire_for(IdleTime)) {
                std::unique_lock lock(m_mutex);
                if (m_stopping)
                    return;
                if (!std::exchange(m_taken, false) && !m_ready.empty()) {
                    std::deque<QByteArray> idle;
                    idle.swap(m_ready);
                    lock.unlock();
                    idle.clear();
                    // The allocator keeps freed buffers resident in its heap: after a flood on
                    // many cores that was some 60 MiB the logs did not hold.
                    MemorySystem::trimHeap();
                }
                continue;
            }
            std::unique_lock lock(m_mutex);
            if (m_stopping)
                return;
            if (m_wanted == 0)
                continue; // dropped since it was asked for
            --m_wanted;
            ++m_faulting;
            const FaultTimes::Kind kind = m_times.next();
            lock.unlock();
            QByteArray bytes;
            const auto start = std::chrono::steady_clock::now();
            try {
                bytes = freshBuffer(kind);
                faultIn(bytes);
            } catch (const std::bad_alloc &) {
                // Short of memory none is made: the log allocates for itself.
            }
            const auto took = std::chrono::steady_clock::now() - start;
            lock.lock();
            --m_faulting;
            if (!bytes.isNull()) {
                // A huge page asked for where there is none comes as small pages, and times
                // neither kind.
                if ((kind == FaultTimes::HugePage) == onHugePage(bytes))
                    m_times.took(kind, took);
                m_ready.push_back(std::move(bytes));
            }
        }
    }

    void faultIn(QByteArray &bytes) const
    {
        // A lone helper faults the buffer in with one call, at well under the time per page that
        // faulting one page at a time takes. Several helpers each write once per page instead:
        // a populating call holds the address space's lock, and the others' mappings wait for
        // it, so that their calls go one after the other.
        char *data = bytes.data();
        const qsizetype size = bytes.capacity();
        if (m_threads.size() == 1 && MemorySystem::populate(data, size))
            return;
        for (qsizetype i = 0; i < size; i += m_pageSize)
            data[i] = 0;
    }

    const qsizetype m_pageSize = MemorySystem::pageSize();
    std::mutex m_mutex;
    // One token per buffer asked for, and one per helper at the end. A semaphore, not a condition
    // variable: glibc's signal waits for helpers woken before, and so held the UI thread.
    std::counting_semaphore<> m_asked{0};
    size_t m_wanted = 0; // buffers asked for and not yet being made
    std::deque<QByteArray> m_ready;
    bool m_stopping = false;
    size_t m_faulting = 0;
    bool m_taken = false; // since the stock last looked whether it went idle
    FaultTimes m_times;
    std::vector<std::thread> m_threads;
};

Stock &stock()
{
    static Stock s;
    return s;
}

// A ready buffer, else one made here: of the kind the helpers found cheaper where this thread
// fills it, faulted in by its first writes; on small pages where another thread does.
QByteArray readyOrFresh(bool filledElsewhere)
{
    QByteArray bytes = stock().take();
    if (bytes.capacity() >= ChunkStock::BufferSize)
        return bytes;
    return freshBuffer(filledElsewhere ? FaultTimes::SmallPages : stock().cheaper());
}

} // namespace

QByteArray ChunkStock::take(qsizetype capacity)
{
    if (capacity == BufferSize)
        return readyOrFresh(false);
    QByteArray bytes;
    bytes.reserve(capacity);
    return bytes;
}

QByteArray ChunkStock::takeToFillElsewhere()
{
    return readyOrFresh(true);
}

void ChunkStock::drop()
{
    stock().drop();
}

qsizetype ChunkStock::footprint(const QByteArray &bytes)
{
    if (onHugePage(bytes))
        return qsizetype(MemorySystem::HugePageBytes) + MemorySystem::pageSize();
    return bytes.capacity();
}
