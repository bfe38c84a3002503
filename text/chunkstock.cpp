#include "chunkstock.h"

#include "memorysystem.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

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
        m_wake.notify_all();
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
            m_wake.notify_one();
        return bytes;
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
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Between floods the stock goes back: half a second to a second without a take
            // empties it; it fills again when next taken from.
            if (!m_wake.wait_for(lock, IdleTime, [this] { return m_stopping || m_wanted > 0; })) {
                if (!std::exchange(m_taken, false) && !m_ready.empty()) {
                    std::deque<QByteArray> idle;
                    idle.swap(m_ready);
                    lock.unlock();
                    idle.clear();
                    lock.lock();
                }
                continue;
            }
            if (m_stopping)
                return;
            --m_wanted;
            ++m_faulting;
            lock.unlock();
            QByteArray bytes;
            try {
                bytes.reserve(ChunkStock::BufferSize);
                faultIn(bytes);
            } catch (const std::bad_alloc &) {
                // Short of memory none is made: the log allocates for itself.
            }
            lock.lock();
            --m_faulting;
            if (!bytes.isNull())
                m_ready.push_back(std::move(bytes));
        }
    }

    void faultIn(QByteArray &bytes) const
    {
        // One write per page faults it in, the kernel has zeroed it already. Not one populating
        // call for the buffer: that holds the address space's lock, and the UI thread's next
        // allocation would wait for it.
        char *data = bytes.data();
        const qsizetype size = bytes.capacity();
        for (qsizetype i = 0; i < size; i += m_pageSize)
            data[i] = 0;
    }

    const qsizetype m_pageSize = MemorySystem::pageSize();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    size_t m_wanted = 0; // buffers asked for and not yet being made
    std::deque<QByteArray> m_ready;
    bool m_stopping = false;
    size_t m_faulting = 0;
    bool m_taken = false; // since the stock last looked whether it went idle
    std::vector<std::thread> m_threads;
};

Stock &stock()
{
    static Stock s;
    return s;
}

} // namespace

QByteArray ChunkStock::take(qsizetype capacity)
{
    if (capacity == BufferSize) {
        QByteArray bytes = stock().take();
        if (bytes.capacity() >= capacity)
            return bytes;
    }
    QByteArray bytes;
    bytes.reserve(capacity);
    return bytes;
}

void ChunkStock::drop()
{
    stock().drop();
}
