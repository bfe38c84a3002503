#include "chunkstock.h"

#include "memorysystem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr std::chrono::milliseconds IdleTime(500);

// The buffers are allocated and freed on the log's thread, in its heap, where the reaper's trims
// reach them; the helper only writes to them.
class Stock
{
public:
    Stock() : m_thread([this] { run(); }) {}

    ~Stock()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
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
            refill = m_ready.size() + m_untouched.size() < size_t(ChunkStock::Ready);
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
            lock.unlock();
            // One write per page faults it in; the kernel has zeroed it already.
            char *data = bytes.data();
            for (qsizetype i = 0; i < bytes.capacity(); i += m_pageSize)
                data[i] = 0;
            lock.lock();
            m_ready.push_back(std::move(bytes));
        }
    }

    const qsizetype m_pageSize = MemorySystem::pageSize();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_untouched;
    std::deque<QByteArray> m_ready;
    bool m_stopping = false;
    bool m_taken = false; // since the stock last looked whether it went idle
    std::thread m_thread;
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
