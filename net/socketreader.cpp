#include "net/socketreader.h"

#include "net/readerthreads.h"
#include "net/socketsystem.h"

#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

// Ahead of the taker, per connection: a few of its batches, so the reader fills while the taker
// copies.
constexpr qint64 RingSize = qint64(4) << 20;

} // namespace

// Shared by the taker's thread and the reader thread: the ring is single-producer,
// single-consumer; the notifier is the reader thread's alone.
struct SocketReader::State : std::enable_shared_from_this<State>
{
    qintptr descriptor = -1;
    std::unique_ptr<char[]> ring;
    std::atomic<qint64> head{0}; // taken up to here (the taker's)
    std::atomic<qint64> tail{0}; // read up to here (the reader's)
    std::atomic<bool> paused{false};
    std::atomic<bool> idle{false}; // the notifier is off until the taker resumes it
    std::atomic<bool> ended{false};
    std::atomic<bool> tornDown{false}; // at the end, as first seen
    std::atomic<bool> wakePending{false};
    QObject *owner = nullptr;
    std::function<void()> wake;
    QSocketNotifier *notifier = nullptr;

    void readable();
    void park();
    void wakeOwner();
};

void SocketReader::State::readable()
{
    for (bool first = true;; first = false) {
        const qint64 tailNow = tail.load(std::memory_order_relaxed);
        const qint64 space = RingSize - (tailNow - head.load(std::memory_order_acquire));
        if (paused.load(std::memory_order_acquire) || space == 0) {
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
        const qint64 at = tailNow % RingSize;
        int failure = 0;
        const qint64 n = SocketSystem::receive(int(descriptor), ring.get() + at,
                                               std::min({space, RingSize - at, waiting}), &failure);
        if (n <= 0)
            break;
        tail.store(tailNow + n, std::memory_order_release);
    }
    // Once per activation, when the kernel has nothing more or the ring is full: the taker's
    // batches are then as large as they can be.
    wakeOwner();
}

// Off until the taker makes room or resumes; unless that happened meanwhile.
void SocketReader::State::park()
{
    notifier->setEnabled(false);
    idle.store(true);
    const bool room = RingSize > tail.load(std::memory_order_relaxed) - head.load();
    if (room && !paused.load() && idle.exchange(false))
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
            if (const std::shared_ptr<State> state = weak.lock()) {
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
    // Its pages are the system's until first written.
    state->ring.reset(new (std::nothrow) char[size_t(RingSize)]);
    if (!state->ring)
        return nullptr;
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
    // The context, and the notifier with it, goes only once its thread has finished.
    if (!m_context)
        return;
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
}

qint64 SocketReader::available() const
{
    return m_state->tail.load(std::memory_order_acquire) -
           m_state->head.load(std::memory_order_relaxed);
}

qint64 SocketReader::take(char *to, qint64 maxSize)
{
    State &state = *m_state;
    const qint64 head = state.head.load(std::memory_order_relaxed);
    const qint64 n = std::min(maxSize, state.tail.load(std::memory_order_acquire) - head);
    if (n <= 0)
        return 0;
    const qint64 at = head % RingSize;
    const qint64 first = std::min(n, RingSize - at);
    std::memcpy(to, state.ring.get() + at, size_t(first));
    std::memcpy(to + first, state.ring.get(), size_t(n - first));
    state.head.store(head + n, std::memory_order_release);
    if (state.idle.load(std::memory_order_relaxed))
        resume();
    return n;
}

QByteArray SocketReader::takeAll()
{
    QByteArray bytes(qsizetype(available()), Qt::Uninitialized);
    bytes.resize(qsizetype(take(bytes.data(), bytes.size())));
    return bytes;
}

bool SocketReader::hasEnded() const
{
    return m_state->ended.load(std::memory_order_acquire);
}

bool SocketReader::tornDownAtEnd() const
{
    return hasEnded() && m_state->tornDown.load(std::memory_order_relaxed);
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
