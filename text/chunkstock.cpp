#include "chunkstock.h"

#include "memorysystem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds IdleTime(500);
// Several floods at once take buffers faster than one thread faults pages in.
constexpr unsigned MostHelpers = 4;

// The buffers are allocated and freed on the log's thread, in its heap, where the reaper's trims
// reach them; the helper only writes to them.
class Stock
{
public:
    Stock()
    {
        const unsigned helpers =
            std::clamp(std::thread::hardware_concurrency() / 2, 1u, MostHelpers);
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
            refill = m_ready.size() + m_untouched.size() + m_faulting <
                     size_t(ChunkStock::Ready) * m_threads.size();
            m_taken = true;
        }
        if (refill) {
            QByteArray next;
            next.reserve(ChunkStock::BufferSize);
            {
                std::lock_guard lock(m_mutex);
                m_untouched.push_back(std::move(next));
            }
            m_wake.notify_one();
        }
        return bytes;
    }

    void drop()
    {
        std::deque<QByteArray> ready;
        std::deque<QByteArray> untouched;
        std::lock_guard lock(m_mutex);
        ready.swap(m_ready);
        untouched.swap(m_untouched);
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Between floods the stock goes back: half a second to a second without a take
            // empties it; it fills again when next taken from.
            if (!m_wake.wait_for(lock, IdleTime,
                                 [this] { return m_stopping || !m_untouched.empty(); })) {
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
            QByteArray bytes = std::move(m_untouched.front());
            m_untouched.pop_front();
            ++m_faulting;
            lock.unlock();
            faultIn(bytes);
            lock.lock();
            --m_faulting;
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
    std::deque<QByteArray> m_untouched;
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
