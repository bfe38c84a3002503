#include "chunkstock.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

constexpr std::chrono::milliseconds IdleTime(500);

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
        {
            std::lock_guard lock(m_mutex);
            if (!m_ready.empty()) {
                bytes = std::move(m_ready.front());
                m_ready.pop_front();
            }
            m_wanted = true;
        }
        m_wake.notify_one();
        return bytes;
    }

    void drop()
    {
        std::deque<QByteArray> ready;
        std::lock_guard lock(m_mutex);
        ready.swap(m_ready);
        m_wanted = false;
    }

private:
    void run()
    {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Between floods the stock goes back: half a second to a second without a take
                // empties it, and it fills again only when taken from.
                if (!m_wake.wait_for(lock, IdleTime, [this] {
                        return m_stopping ||
                               (m_wanted && m_ready.size() < size_t(ChunkStock::Ready));
                    })) {
                    if (!m_wanted) {
                        std::deque<QByteArray> idle;
                        idle.swap(m_ready);
                        lock.unlock();
                        continue; // freed here, off the lock
                    }
                    m_wanted = false;
                    continue;
                }
                if (m_stopping)
                    return;
            }
            QByteArray bytes;
            try {
                bytes.reserve(ChunkStock::BufferSize);
            } catch (const std::bad_alloc &) {
                // The log allocates its own then, and learns there whether memory ran out.
                std::unique_lock lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            // One write per page faults it in; the kernel has zeroed it already.
            char *data = bytes.data();
            for (qsizetype i = 0; i < bytes.capacity(); i += m_pageSize)
                data[i] = 0;
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(bytes));
        }
    }

    const qsizetype m_pageSize =
#ifdef Q_OS_LINUX
        qsizetype(::sysconf(_SC_PAGESIZE));
#else
        4096;
#endif
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_ready;
    bool m_stopping = false;
    bool m_wanted = false; // taken from since the stock last went idle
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
