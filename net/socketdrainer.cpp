#include "net/socketdrainer.h"

#include "net/socketerrors.h"
#include "net/socketsystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// Acknowledgements raise no event: while ending, the kernel's send queue is looked at this often.
constexpr auto TickInterval = std::chrono::milliseconds(25);
// One pass of the event loop writes or discards at most this much.
constexpr qsizetype MaxPass = qsizetype(1) << 20;

int s_draining = 0;

} // namespace

SocketDrainer::SocketDrainer(int descriptor, std::chrono::milliseconds bound, QObject *parent)
    : QObject(parent), m_fd(descriptor), m_bound(bound)
{
    // Notifiers and the ticker come only when needed: most sends go to the kernel at once.
}

SocketDrainer::~SocketDrainer()
{
    if (m_phase == Ending)
        --s_draining;
    if (m_fd >= 0 && (queued() > 0 || unacknowledged() > 0)) {
        // Ended before its bytes were acknowledged: the peer must not see a clean end.
        SocketSystem::resetOnClose(m_fd);
    }
    closeDescriptor();
}

void SocketDrainer::write(QByteArrayView bytes)
{
    if (bytes.isEmpty() || m_fd < 0)
        return;
    if (m_head > 0 && m_head >= m_queue.size() / 2) {
        m_queue.remove(0, m_head);
        m_head = 0;
    }
    m_queue.append(bytes.data(), bytes.size());
    writeSome();
}

bool SocketDrainer::isSettled() const
{
    return m_fd < 0 || (queued() == 0 && !isInFlight(m_fd));
}

bool SocketDrainer::isInFlight(int descriptor)
{
    return SocketSystem::unread(descriptor) > 0 ||
           SocketSystem::unacknowledged(descriptor, false) > 0;
}

void SocketDrainer::flush()
{
    if (m_phase != Live || m_fd < 0)
        return;
    m_phase = Flushing;
    m_lastLeft = -1;
    startTicking();
    // flushed always comes from the event loop, never inside the caller.
    setWritable(queued() > 0 && m_failure == 0);
}

void SocketDrainer::release()
{
    if (m_phase == Ending || m_phase == Done)
        return;
    setParent(QCoreApplication::instance());
    if (!parent() || m_fd < 0) {
        m_phase = Done;
        closeDescriptor();
        deleteLater();
        return;
    }
    m_phase = Ending;
    ++s_draining;
    // After a flush that waited the whole bound, the clock goes on: the next tick without progress
    // ends the drain.
    m_lastLeft = m_stalled ? queued() + unacknowledged() : -1;
    // The drain's own bound must end a stall, with a reset, before the kernel's user timeout ends
    // the connection without one. That timeout counts from the oldest unacknowledged segment,
    // which is at most one bound old now (the kernel would have ended the connection otherwise),
    // so twice the bound leaves the drainer's clock, started now, the first word.
    if (queued() > 0 || unacknowledged() > 0)
        SocketSystem::setOutstanding(m_fd, true, 2 * m_bound);
    // The QTcpSocket read until now; what arrives from here on is nobody's.
    m_readable = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &SocketDrainer::discardArrivals);
    startTicking();
    writeSome();
}

void SocketDrainer::discard()
{
    if (m_phase == Ending)
        --s_draining;
    m_phase = Done;
    if (m_ticker)
        m_ticker->stop();
    if (m_fd >= 0)
        SocketSystem::setOutstanding(m_fd, false, m_bound); // settled: an orderly close
    closeDescriptor();
    deleteLater();
}

int SocketDrainer::draining()
{
    return s_draining;
}

void SocketDrainer::waitForAll(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // Every drainer at work ticks, so the wait wakes up often enough to see the deadline.
    while (s_draining > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
}

void SocketDrainer::writeSome()
{
    if (queued() > 0 && m_failure == 0) {
        int error = 0;
        m_head +=
            SocketSystem::send(m_fd, m_queue.constData() + m_head, qMin(queued(), MaxPass), &error);
        if (error != 0)
            m_failure = SocketErrors::fromErrno(error);
    }
    if (queued() == 0) {
        m_queue = QByteArray(); // the memory goes back at once
        m_head = 0;
    }
    setWritable(queued() > 0 && m_failure == 0);
    if (m_phase == Flushing && (queued() == 0 || m_failure != 0)) {
        m_phase = Live;
        if (m_ticker)
            m_ticker->stop();
        emit flushed();
    }
}

void SocketDrainer::setWritable(bool on)
{
    if (on && !m_writable) {
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, &SocketDrainer::writeSome);
    }
    if (m_writable)
        m_writable->setEnabled(on);
}

void SocketDrainer::startTicking()
{
    if (!m_ticker) {
        m_ticker = new QTimer(this);
        m_ticker->setInterval(TickInterval);
        connect(m_ticker, &QTimer::timeout, this, &SocketDrainer::tick);
    }
    m_ticker->start();
}

void SocketDrainer::discardArrivals()
{
    // After the release nobody takes what the peer sends; read, it cannot fill the window and
    // hold up a peer that would read only after it has written (an echo), nor reset the close.
    char sink[64 * 1024];
    for (qsizetype pass = 0; pass < MaxPass; pass += qsizetype(sizeof sink)) {
        int failure = 0;
        const qint64 n = SocketSystem::receive(m_fd, sink, qint64(sizeof sink), &failure);
        if (n > 0)
            continue;
        if (n == 0) {
            m_readable->setEnabled(false); // the peer's FIN, or the end of the connection
            if (failure != 0 && m_failure == 0)
                m_failure = SocketErrors::fromErrno(failure);
        }
        return;
    }
}

void SocketDrainer::tick()
{
    if (m_phase == Flushing) {
        const qint64 left = queued();
        if (left > 0 && m_failure == 0 && progressed(left)) {
            m_sinceProgress.start();
        } else if (left == 0 || m_failure != 0 ||
                   std::chrono::milliseconds(m_sinceProgress.elapsed()) >= m_bound) {
            m_stalled = left > 0 && m_failure == 0;
            m_phase = Live;
            m_ticker->stop();
            emit flushed();
        }
        return;
    }
    if (m_phase != Ending)
        return;
    if (m_failure != 0) {
        finish(m_failure);
        return;
    }
    if (queued() == 0 && !m_shutDown) {
        SocketSystem::shutdownWrite(m_fd); // the FIN follows the last byte
        m_shutDown = true;
    }
    const qint64 unacked = unacknowledged();
    if (m_shutDown && unacked == 0) {
        finish(0);
        return;
    }
    if (const int pending = SocketSystem::takePendingError(m_fd)) {
        finish(SocketErrors::fromErrno(pending));
        return;
    }
    // The error may have been read already (the control asks the same socket about a reset).
    if (SocketSystem::isTornDown(m_fd)) {
        finish(SocketErrors::ConnectionReset);
        return;
    }
    const qint64 left = queued() + unacked;
    if (progressed(left)) {
        m_sinceProgress.start();
    } else if (std::chrono::milliseconds(m_sinceProgress.elapsed()) >= m_bound) {
        finish(SocketErrors::TimedOut);
    }
}

bool SocketDrainer::progressed(qint64 left)
{
    // Only an acknowledgement is progress: retransmissions go on as well on a link dark towards
    // us, where the peer still takes our bytes but nothing it says comes back. A slow, lossy link
    // that still delivers acknowledges often enough.
    const bool moved = m_lastLeft < 0 || left < m_lastLeft;
    m_lastLeft = left;
    return moved;
}

qint64 SocketDrainer::unacknowledged() const
{
    return SocketSystem::unacknowledged(m_fd, m_shutDown);
}

// The end of the drain: number 0 when everything reached the peer.
void SocketDrainer::finish(int number)
{
    const qint64 lost = number == 0 ? 0 : queued() + unacknowledged();
    // A stream cut short must not look complete to the peer: it ends with a reset, not a FIN.
    SocketSystem::setOutstanding(m_fd, lost > 0, m_bound);
    m_phase = Done;
    --s_draining;
    if (m_ticker)
        m_ticker->stop();
    closeDescriptor();
    if (lost > 0)
        emit undelivered(number, lost);
    deleteLater();
}

void SocketDrainer::closeDescriptor()
{
    if (m_fd < 0)
        return;
    delete m_writable;
    m_writable = nullptr;
    delete m_readable;
    m_readable = nullptr;
    // Unread arrivals would make the close a reset; after the last byte is acknowledged nothing
    // more of ours can be lost, so they are read away first.
    char sink[64 * 1024];
    int failure = 0;
    for (int pass = 0;
         pass < 16 && SocketSystem::receive(m_fd, sink, qint64(sizeof sink), &failure) > 0;
         ++pass) {
    }
    SocketSystem::closeDescriptor(m_fd);
    m_fd = -1;
    m_queue = QByteArray();
    m_head = 0;
}
