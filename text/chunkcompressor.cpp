#include "chunkcompressor.h"

#include <QThread>

#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A few helpers: each compresses text at most about 0.8 GB/s, a flood arrives at up to 3.
// A job queued wakes a helper through a semaphore, not a condition variable: glibc's signal waits
// for helpers woken before to take their turn, and so held the UI thread at every chunk sealed.
class Pool
{
public:
    Pool()
    {
        const unsigned n = std::clamp(unsigned(QThread::idealThreadCount()) / 2, 1u, 4u);
        for (unsigned i = 0; i < n; ++i)
            m_threads.emplace_back([this] { run(); });
    }

    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_held = false;
        }
        m_held.notify_all();
        m_tokens.release(std::ptrdiff_t(m_threads.size()));
        for (std::thread &t : m_threads)
            t.join();
    }

    void push(std::shared_ptr<ChunkCompressor::Job> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_tokens.release();
    }

    // Ends a job, done or cancelled, under the lock its waiters wait with: an atomic's own wait
    // and notify, used here before, once left the UI thread waiting for good on a job a helper
    // had finished (every helper idle, the job still running to the waiter).
    void end(ChunkCompressor::Job &job, int state)
    {
        {
            std::lock_guard lock(m_mutex);
            job.state.store(state, std::memory_order_release);
        }
        m_ended.notify_all();
    }

    // Ends a queued job as cancelled; false if a helper has it or it has ended.
    bool cancel(ChunkCompressor::Job &job)
    {
        int expected = ChunkCompressor::Queued;
        {
            std::lock_guard lock(m_mutex);
            if (!job.state.compare_exchange_strong(expected, ChunkCompressor::Cancelled,
                                                   std::memory_order_acq_rel))
                return false;
        }
        m_ended.notify_all();
        return true;
    }

    void wait(const ChunkCompressor::Job &job)
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [&job] {
            const int s = job.state.load(std::memory_order_acquire);
            return s != ChunkCompressor::Queued && s != ChunkCompressor::Running;
        });
    }

    bool hold(bool held)
    {
        bool before = false;
        {
            std::lock_guard lock(m_mutex);
            before = m_held.exchange(held);
        }
        m_held.notify_all();
        return before;
    }

private:
    void run()
    {
        // Where LZ4 writes before the result's size is known; kept only while jobs are queued.
        std::unique_ptr<char[]> scratch;
        int scratchSize = 0;
        for (;;) {
            // One token per job queued, and one per helper at the end.
            if (!m_tokens.try_acquire()) {
                scratch.reset();
                scratchSize = 0;
                m_tokens.acquire();
            }
            std::shared_ptr<ChunkCompressor::Job> job;
            for (;;) {
                m_held.wait(true);
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                if (m_held) // held again since: the job waits
                    continue;
                job = std::move(m_queue.front());
                m_queue.pop_front();
                break;
            }
            int expected = ChunkCompressor::Queued;
            if (!job->state.compare_exchange_strong(expected, ChunkCompressor::Running,
                                                    std::memory_order_acquire))
                continue; // cancelled
            compress(*job, scratch, scratchSize);
            // The last job's room goes before the log hears of it, so that a log cleared or
            // closed then finds all of its memory back.
            bool last = false;
            {
                std::lock_guard lock(m_mutex);
                last = m_queue.empty();
            }
            if (last) {
                scratch.reset();
                scratchSize = 0;
            }
            end(*job, ChunkCompressor::Done);
        }
    }

    // Random bytes, which no compressing shrinks, cost a helper as much as text: a few slices
    // spread over a large chunk tell first. The chunk is tried whole if any of them shrinks.
    static bool worthTrying(const ChunkCompressor::Job &job, char *scratch)
    {
        constexpr int Slice = 16 * 1024;
        constexpr int Slices = 4;
        const int size = int(job.plain.size());
        if (size < 4 * Slices * Slice || job.limit < Slice)
            return true;
        for (int i = 0; i < Slices; ++i) {
            const char *from = job.plain.constData() + qsizetype(size / Slices) * i;
            if (LZ4_compress_default(from, scratch, Slice, Slice - Slice / 8) > 0)
                return true;
        }
        return false;
    }

    static void compress(ChunkCompressor::Job &job, std::unique_ptr<char[]> &scratch,
                         int &scratchSize)
    {
        try {
            if (scratchSize < job.limit) {
                scratch.reset();
                scratchSize = 0;
                scratch.reset(new char[size_t(job.limit)]);
                scratchSize = job.limit;
            }
            if (worthTrying(job, scratch.get())) {
                const int n = LZ4_compress_default(job.plain.constData(), scratch.get(),
                                                   int(job.plain.size()), job.limit);
                if (n > 0)
                    job.packed = QByteArray(scratch.get(), n);
            }
        } catch (const std::bad_alloc &) {
            // Short of memory the chunk stays plain: it costs more, nothing is lost.
        }
        // The log's copy of the bytes is its own again before it sees the result.
        job.plain = QByteArray();
    }

    std::mutex m_mutex;
    std::condition_variable m_ended; // a job done or cancelled
    std::counting_semaphore<> m_tokens{0};
    std::deque<std::shared_ptr<ChunkCompressor::Job>> m_queue;
    std::atomic<bool> m_held{false}; // written under the lock
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

Pool &pool()
{
    static Pool p;
    return p;
}

} // namespace

std::shared_ptr<ChunkCompressor::Job> ChunkCompressor::submit(const QByteArray &plain, int limit)
{
    auto job = std::make_shared<Job>();
    job->plain = plain;
    job->limit = limit;
    pool().push(job);
    return job;
}

bool ChunkCompressor::cancel(Job &job)
{
    if (!pool().cancel(job))
        return false;
    job.plain = QByteArray();
    return true;
}

void ChunkCompressor::wait(const Job &job)
{
    pool().wait(job);
}

bool ChunkCompressor::hold(bool held)
{
    return pool().hold(held);
}
