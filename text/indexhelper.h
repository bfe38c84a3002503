#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The helper thread of one log: finds the line breaks of appended bytes and counts their rows, in
// the order the bytes were appended, while the log's own thread goes on taking arrivals. A piece
// is bytes already stored and never moved or written again until the helper is done with them;
// the log reads its index only after wait(), so no one sees it half-built. The helper takes a
// megabyte at a time, so that a log waiting for it to catch up a little waits no longer than that.
// The thread starts with the first piece and ends with the helper.
class IndexHelper
{
public:
    struct Piece
    {
        const char *data = nullptr;
        qsizetype count = 0;
        qsizetype base = 0; // where data starts in the text
    };
    using Work = std::function<void(const Piece &piece)>;

    explicit IndexHelper(Work work);
    ~IndexHelper();
    IndexHelper(const IndexHelper &) = delete;
    IndexHelper &operator=(const IndexHelper &) = delete;

    // Queues a piece; one that continues the last queued piece joins it. Returns the bytes queued
    // or being indexed.
    qsizetype add(const Piece &piece);
    // Whether every piece is done; if so, what the helper wrote is this thread's to read.
    bool isIdle() const;
    // Blocks until every piece is done.
    void wait() const;
    // Blocks until no more than bytes are queued or being indexed.
    void waitBelow(qsizetype bytes) const;

private:
    void run();

    Work m_work;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;         // the helper waits for pieces
    mutable std::condition_variable m_done; // wait() waits for the helper
    bool m_helperAsleep = false;
    mutable int m_waiters = 0;
    std::deque<Piece> m_queue;
    qsizetype m_pendingBytes = 0;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};
