/*
 * Runs m_work over queued pieces on one thread, in order. add() extends the queue's last piece or
 * appends a new one and wakes run(), which cuts off a slice, works on it unlocked, then lowers
 * m_pendingBytes and signals the waiters. m_mutex guards the queue, the counts and the flags.
 */
#include "indexhelper.h"

#include <algorithm>
#include <utility>

namespace {

constexpr qsizetype Slice = qsizetype(1) << 20;

} // namespace

IndexHelper::IndexHelper(Work work) : m_work(std::move(work)) {}

IndexHelper::~IndexHelper()
{
    {
        // Set under the lock, so that run() cannot miss it between testing its condition and
        // falling asleep. Pieces still queued are worked through before the join returns.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

qsizetype IndexHelper::add(const Piece &piece)
{
    std::unique_lock lock(m_mutex);
    if (piece.count <= 0)
        return m_pendingBytes;
    Piece *last = m_queue.empty() ? nullptr : &m_queue.back();
    if (last && last->data + last->count == piece.data && last->base + last->count == piece.base) {
        last->count += piece.count;
    } else {
        if (!m_thread.joinable())
            m_thread = std::thread(&IndexHelper::run, this);
        m_queue.push_back(piece);
    }
    m_pendingBytes += piece.count;
    const qsizetype pending = m_pendingBytes;
    // A helper at work finds the piece when it is done with the last; only one asleep needs
    // waking, which spares a flood a system call per arrival.
    const bool wake = m_helperAsleep;
    lock.unlock();
    if (wake)
        m_wake.notify_one();
    return pending;
}

bool IndexHelper::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_running;
}

void IndexHelper::wait() const
{
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    m_done.wait(lock, [this] { return m_queue.empty() && !m_running; });
    --m_waiters;
}

void IndexHelper::waitBelow(qsizetype bytes) const
{
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    m_done.wait(lock, [this, bytes] { return m_pendingBytes <= bytes; });
    --m_waiters;
}

void IndexHelper::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_helperAsleep = true;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        m_helperAsleep = false;
        if (m_queue.empty())
            return;
        Piece &front = m_queue.front();
        Piece piece = front;
        // A piece of 2.5 MiB goes in slices of 1, 1 and 0.5 MiB; its rest stays at the front,
        // where add() can still extend it.
        piece.count = std::min(front.count, Slice);
        if (piece.count == front.count) {
            m_queue.pop_front();
        } else {
            front.data += piece.count;
            front.base += piece.count;
            front.count -= piece.count;
        }
        // With the last slice taken the queue is already empty, so this flag keeps isIdle() and
        // wait() from reporting done during the unlocked work.
        m_running = true;
        lock.unlock();
        m_work(piece);
        lock.lock();
        m_running = false;
        m_pendingBytes -= piece.count;
        if (m_waiters > 0)
            m_done.notify_all();
    }
}
