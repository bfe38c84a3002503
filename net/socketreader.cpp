#include "net/socketreader.h"

#include "net/readerthreads.h"
#include "net/socketsystem.h"
#include "net/streamcopy.h"

#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace {

// Read into small buffers, each freed once taken: a connection holds only what it has read and
// its taker has not taken, not a read-ahead's worth of memory for as long as it lives. Not too
// small either: with 64 KiB a read, one flood of a repeated byte took in about a sixth less.
constexpr qint64 BufferSize = qint64(256) << 10;
// Ahead of the taker, per connection: a few of its batches, so the reader fills while the taker
// copies.
constexpr qint64 ReadAhead = qint64(4) << 20;

} // namespace

// Shared by the taker's thread and the reader thread: buffers are filled at the back by the
// reader and taken from the front by the taker, the queue itself under the lock; the notifier is
// the reader thread's alone.
struct SocketReader::State : std::enable_shared_from_this<State>
{
    // Bytes go to data + [begin, end): a small buffer of the reader's own, or one given whole.
    struct Buffer
    {
        std::unique_ptr<char[]> own;
        QByteArray whole; // touched by the reader only through data
        char *data = nullptr;
        qint64 begin = 0;
        qint64 end = 0;
        std::atomic<qint64> filled{0}; // up to here, from data (the reader's)
    };

    qintptr descriptor = -1;
    std::mutex lock;
    std::deque<std::unique_ptr<Buffer>> buffers; // only the taker pops them
    std::deque<QByteArray> wholes;               // given, not yet read into
    std::atomic<qint64> headroom{0};
    qint64 taken = 0;              // of the front buffer, from its begin (the taker's)
    std::atomic<qint64> unread{0}; // read and not taken
    std::atomic<bool> paused{false};
    std::atomic<bool> idle{false}; // the notifier is off until the taker resumes it
    std::atomic<bool> ended{false};
    std::atomic<bool> tornDown{false}; // at the end, as first seen
    std::atomic<bool> wakePending{false};
    QObject *owner = nullptr;
    std::function<void()> wake;
    QSocketNotifier *notifier = nullptr;

    void readable();
    Buffer *room();
    void park();
    void wakeOwner();
};

void SocketReader::State::readable()
{
    for (bool first = true;; first = false) {
        if (paused.load(std::memory_order_acquire) ||
            unread.load(std::memory_order_acquire) >= ReadAhead) {
            park();
            break;
        }
        const qint64 waiting = SocketSystem::unread(int(descriptor));
        if (waiting <= 0) {
            // Readable with nothing to read: the peer's close or an error, left for Qt.
            if (first) {
                notifier->setEnabled(false);
                tornDown.store(SocketSystem::isTornDown(int(descriptor)),
                               std::memory_order_relaxed);
                ended.store(true, std::memory_order_release);
            }
            break;
        }
        Buffer *buffer = room();
        if (!buffer) {
            park(); // no memory for a buffer: the taker's next take tries again
            break;
        }
        const qint64 at = buffer->filled.load(std::memory_order_relaxed);
        int failure = 0;
        const qint64 n = SocketSystem::receive(int(descriptor), buffer->data + at,
                                               std::min(buffer->end - at, waiting), &failure);
        if (n <= 0)
            break;
        buffer->filled.store(at + n, std::memory_order_release);
        unread.fetch_add(n, std::memory_order_release);
    }
    // Once per activation, when the kernel has nothing more or the reader is far enough ahead:
    // the taker's batches are then as large as they can be.
    wakeOwner();
}

// The buffer at the back while it has room, else one given whole, else a small one.
SocketReader::State::Buffer *SocketReader::State::room()
{
    QByteArray given;
    {
        std::lock_guard guard(lock);
        if (!buffers.empty() &&
            buffers.back()->filled.load(std::memory_order_relaxed) < buffers.back()->end)
            return buffers.back().get();
        if (!wholes.empty()) {
            given = std::move(wholes.front());
            wholes.pop_front();
        }
    }
    try {
        auto buffer = std::make_unique<Buffer>();
        if (!given.isEmpty()) {
            buffer->whole = std::move(given);
            buffer->data = buffer->whole.data(); // given detached: no copy
            buffer->begin = headroom.load(std::memory_order_relaxed);
            buffer->end = buffer->whole.size();
        } else {
            buffer->own = std::make_unique_for_overwrite<char[]>(BufferSize);
            buffer->data = buffer->own.get();
            buffer->end = BufferSize;
        }
        buffer->filled.store(buffer->begin, std::memory_order_relaxed);
        std::lock_guard guard(lock);
        buffers.push_back(std::move(buffer));
        return buffers.back().get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Off until the taker makes room or resumes; unless that happened meanwhile.
void SocketReader::State::park()
{
    notifier->setEnabled(false);
    idle.store(true);
    if (unread.load() < ReadAhead && !paused.load() && idle.exchange(false))
        notifier->setEnabled(true);
}

void SocketReader::State::wakeOwner()
{
    if (wakePending.exchange(true))
        return;
    // A wake still queued when the reader has gone finds nothing.
    QMetaObject::invokeMethod(
        owner,
        [weak = weak_from_this()] {
            const std::shared_ptr<State> state = weak.lock();
            if (state && state->wake) {
                state->wakePending.store(false);
                state->wake();
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<SocketReader> SocketReader::start(qintptr descriptor, QObject *owner,
                                                  std::function<void()> wake)
{
    ReaderThreads *threads = ReaderThreads::instance();
    if (!threads || descriptor < 0)
        return nullptr;
    auto state = std::make_shared<State>();
    QObject *context = threads->attach();
    if (!context)
        return nullptr;
    state->descriptor = descriptor;
    state->owner = owner;
    state->wake = std::move(wake);
    QMetaObject::invokeMethod(
        context,
        [state, context] {
            state->notifier =
                new QSocketNotifier(state->descriptor, QSocketNotifier::Read, context);
            QObject::connect(state->notifier, &QSocketNotifier::activated, context,
                             [raw = state.get()] { raw->readable(); });
        },
        Qt::QueuedConnection);
    return std::unique_ptr<SocketReader>(new SocketReader(std::move(state), threads, context));
}

SocketReader::SocketReader(std::shared_ptr<State> state, ReaderThreads *threads, QObject *context)
    : m_state(std::move(state)), m_threads(threads), m_context(context)
{
}

SocketReader::~SocketReader()
{
    stop();
}

void SocketReader::stop()
{
    // A wake still queued finds no one to wake (it runs on this thread).
    m_state->wake = nullptr;
    // The context, and the notifier with it, goes only once its thread has finished.
    if (m_context) {
        auto drop = [state = m_state] {
            delete state->notifier;
            state->notifier = nullptr;
        };
        QThread *thread = m_context->thread();
        if (thread->isRunning() && thread != QThread::currentThread())
            QMetaObject::invokeMethod(m_context, drop, Qt::BlockingQueuedConnection);
        else
            drop();
        if (m_threads)
            m_threads->detach(m_context);
        m_context = nullptr;
    }
    std::lock_guard guard(m_state->lock);
    m_state->wholes.clear();
}

qint64 SocketReader::available() const
{
    return m_state->unread.load(std::memory_order_acquire);
}

qint64 SocketReader::take(char *to, qint64 maxSize)
{
    State &state = *m_state;
    qint64 n = 0;
    while (n < maxSize) {
        const State::Buffer *front = nullptr;
        {
            std::lock_guard guard(state.lock);
            if (state.buffers.empty())
                break;
            front = state.buffers.front().get();
        }
        if (n > 0 && state.taken == 0 && !front->whole.isEmpty())
            break; // the batch ends here: full, that buffer goes whole (takeWhole)
        const qint64 from = front->begin + state.taken;
        const qint64 k =
            std::min(maxSize - n, front->filled.load(std::memory_order_acquire) - from);
        streamCopy(to + n, front->data + from, size_t(k));
        n += k;
        state.taken += k;
        if (from + k < front->end)
            break; // the reader may still be filling it
        std::lock_guard guard(state.lock);
        state.buffers.pop_front();
        state.taken = 0;
    }
    if (n > 0)
        took(n);
    return n;
}

void SocketReader::setHeadroom(qint64 headroom)
{
    m_state->headroom.store(headroom, std::memory_order_relaxed);
}

bool SocketReader::wantsWhole() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->wholes.size() < 2;
}

void SocketReader::giveWhole(QByteArray buffer)
{
    if (buffer.size() <= m_state->headroom.load(std::memory_order_relaxed) || !buffer.isDetached())
        return;
    {
        std::lock_guard guard(m_state->lock);
        m_state->wholes.push_back(std::move(buffer));
    }
    // Parked far ahead, it reads on into the buffer given.
    if (m_state->idle.load(std::memory_order_relaxed) && !m_state->paused.load())
        resume();
}

QByteArray SocketReader::takeWhole()
{
    State &state = *m_state;
    QByteArray whole;
    qint64 bytes = 0;
    {
        std::lock_guard guard(state.lock);
        if (state.buffers.empty() || state.taken != 0)
            return whole;
        State::Buffer &front = *state.buffers.front();
        if (front.whole.isEmpty() || front.filled.load(std::memory_order_acquire) != front.end)
            return whole;
        bytes = front.end - front.begin;
        whole = std::move(front.whole);
        state.buffers.pop_front();
    }
    took(bytes);
    return whole;
}

// Taken, the bytes make room: a reader parked for want of it reads on.
void SocketReader::took(qint64 bytes)
{
    m_state->unread.fetch_sub(bytes, std::memory_order_acq_rel);
    if (m_state->idle.load(std::memory_order_relaxed))
        resume();
}

bool SocketReader::hasEnded() const
{
    return m_state->ended.load(std::memory_order_acquire);
}

bool SocketReader::tornDownAtEnd() const
{
    return m_state->tornDown.load(std::memory_order_relaxed);
}

void SocketReader::setPaused(bool paused)
{
    m_state->paused.store(paused, std::memory_order_release);
    if (!paused)
        resume();
}

void SocketReader::resume()
{
    if (!m_state->idle.exchange(false) || !m_context)
        return;
    QMetaObject::invokeMethod(
        m_context,
        [state = m_state] {
            if (state->notifier && !state->ended.load())
                state->notifier->setEnabled(true);
        },
        Qt::QueuedConnection);
}
