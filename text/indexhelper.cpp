#include "indexhelper.h"

#include <utility>

IndexHelper::IndexHelper(Work work) : m_work(std::move(work)) {}

IndexHelper::~IndexHelper()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void IndexHelper::add(const Piece &piece)
{
    if (piece.count <= 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_pendingBytes += piece.count;
        Piece *last = m_queue.empty() ? nullptr : &m_queue.back();
        if (last && last->data + last->count == piece.data &&
            last->base + last->count == piece.base) {
            last->count += piece.count;
            return; // the helper is woken already
        }
        m_queue.push_back(piece);
        if (!m_thread.joinable())
            m_thread = std::thread(&IndexHelper::run, this);
    }
    m_changed.notify_all();
}

qsizetype IndexHelper::pendingBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingBytes;
}

bool IndexHelper::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_running;
}

void IndexHelper::wait() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_running; });
}

void IndexHelper::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        const Piece piece = m_queue.front();
        m_queue.pop_front();
        m_running = true;
        lock.unlock();
        m_work(piece);
        lock.lock();
        m_running = false;
        m_pendingBytes -= piece.count;
        if (m_queue.empty())
            m_changed.notify_all();
    }
}
