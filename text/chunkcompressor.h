#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

// Compresses sealed chunks of the logs on helper threads, so that an arrival costs the UI thread
// no more than copying and indexing it. A job reads its chunk's bytes (shared, never written once
// sealed) and makes the packed bytes; the log takes the result whole, on its own thread, once the
// job is done, so no one ever sees a chunk half-compressed. The helpers touch nothing but their
// jobs: no widget, no socket, no log. Qt Core only.
class ChunkCompressor
{
public:
    enum State { Queued, Running, Done, Cancelled };

    // The helper makes the packed bytes at their size, so that the log takes them as they are:
    // its thread neither copies them nor sets aside room for a result it does not know yet.
    struct Job
    {
        QByteArray plain;  // the chunk's bytes; the helper lets go of them before Done
        int limit = 0;     // kept compressed only in fewer bytes than this
        QByteArray packed; // written before Done; empty: not worth it, or no memory for it
        std::atomic<int> state{Queued};
    };

    // Queues a job; the result is read once state is Done (acquire).
    static std::shared_ptr<Job> submit(const QByteArray &plain, int limit);
    // A queued job will never run; true if so, and its plain bytes are the caller's alone again.
    // A running one ends on its own and its result is dropped with the job.
    static bool cancel(Job &job);
    // Blocks until the job is done or cancelled.
    static void wait(const Job &job);

private:
    friend class TextTesting;

    static bool hold(bool held);
};
