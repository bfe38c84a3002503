#include "net/arrivalqueue.h"

#include "net/passshare.h"
#include "net/socketreader.h"
#include "net/socketsystem.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

// One arrival hands over at most this much, so that a flood never holds the UI thread for long.
constexpr qsizetype MaxBatch = qsizetype(1) << 20;

// How far ahead Qt reads into its own buffer. Where the back end reads from the kernel, a byte:
// the rest goes from the kernel straight to where the taker wants it (readInto), and Qt still
// reads the peer's close or error, after the data. Elsewhere Qt's buffer holds the batch.
qint64 qtReadAhead()
{
    return SocketSystem::hasKernelAccess() ? 1 : MaxBatch;
}

} // namespace

ArrivalQueue::ArrivalQueue(QObject *parent) : QObject(parent) {}

// Out of line, where a reader is a whole type: it stops before the queue goes.
ArrivalQueue::~ArrivalQueue() = default;

void ArrivalQueue::setSocket(QTcpSocket *socket)
{
    m_reader.reset();
    m_socket = socket;
    m_descriptor = -1;
    // Qt reads no further ahead than one batch (or a byte, see readWaiting): a faster peer
    // waits in TCP's flow control instead of piling up in memory here.
    if (socket)
        socket->setReadBufferSize(m_paused ? 1 : qtReadAhead());
    holdReading();
}

void ArrivalQueue::setDescriptor(int descriptor)
{
    m_descriptor = descriptor;
    if (descriptor >= 0 && !m_reader)
        startReader();
}

void ArrivalQueue::endConnection()
{
    if (m_socket)
        m_backlog = m_socket->readAll();
    m_backlogOffered = 0;
    m_tail = std::move(m_reader);
    if (m_tail)
        m_tail->stop();
    m_socket = nullptr;
    m_descriptor = -1;
}

void ArrivalQueue::clear()
{
    m_reader.reset();
    ++m_generation;
    m_socket = nullptr;
    m_descriptor = -1;
    m_buffer.clear();
    m_backlog.clear();
    m_backlogOffered = 0;
    m_tail.reset();
    m_offerQueued = false; // a queued offer of an older connection finds its generation gone
}

void ArrivalQueue::offer()
{
    if (m_paused)
        return; // resuming offers again
    // Nothing to offer goes at once: what follows the data is not held back.
    if ((!m_buffer.isEmpty() || waitingBytes() > 0) && !PassShare::mayOffer()) {
        waitTurn();
        return;
    }
    offerNow();
}

void ArrivalQueue::offerNow()
{
    if (m_paused)
        return;
    const quint64 generation = m_generation;
    QPointer<ArrivalQueue> self(this);
    const qint64 batch = m_buffer.size() + std::min<qint64>(waitingBytes(), MaxBatch);
    if (batch > 0) {
        const qint64 takenBefore = m_taken;
        emit dataArrival(qint32(std::min<qint64>(batch, INT_MAX)));
        if (!self || m_generation != generation || m_paused)
            return;
        // Left untaken, the batch waits here, and the next arrival counts it again.
        if (m_taken == takenBefore)
            drain();
    }
    if (hasMoreData()) {
        offerLater();
        return;
    }
    emit emptied();
}

void ArrivalQueue::arrived()
{
    if (!m_offerQueued)
        offer();
}

void ArrivalQueue::offerLater()
{
    if (m_offerQueued)
        return;
    m_offerQueued = true;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (m_generation != generation)
                return;
            m_offerQueued = false;
            offer();
        },
        Qt::QueuedConnection);
}

void ArrivalQueue::waitTurn()
{
    if (m_offerQueued)
        return;
    m_offerQueued = true;
    const quint64 generation = m_generation;
    PassShare::waitTurn(this, [this, generation] {
        if (m_generation != generation)
            return;
        m_offerQueued = false;
        offerNow();
    });
}

QByteArray ArrivalQueue::take()
{
    if (m_buffer.isEmpty() && !m_paused)
        drain();
    QByteArray taken = std::exchange(m_buffer, QByteArray());
    m_taken += taken.size();
    if (hasMoreData() && !m_paused)
        offerLater();
    return taken;
}

qint64 ArrivalQueue::readInto(char *data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    qint64 n = std::min<qint64>(m_buffer.size(), maxSize);
    if (n > 0) {
        std::memcpy(data, m_buffer.constData(), size_t(n));
        if (n == m_buffer.size())
            m_buffer.clear();
        else
            m_buffer.remove(0, qsizetype(n));
    }
    if (!m_paused && n < maxSize)
        n += readWaiting(data + n, maxSize - n);
    m_taken += n;
    giveWholes();
    if (hasMoreData() && !m_paused)
        offerLater();
    return n;
}

void ArrivalQueue::setWholeBatches(std::function<QByteArray()> source, qsizetype headroom)
{
    m_wholeSource = std::move(source);
    m_headroom = headroom;
    if (m_reader)
        m_reader->setHeadroom(headroom);
}

// Only what comes first: nothing offered before it, nothing Qt holds, no backlog.
QByteArray ArrivalQueue::takeWhole()
{
    if (m_paused || !m_buffer.isEmpty())
        return {};
    SocketReader *reader = nullptr;
    if (m_socket && m_socket->bytesAvailable() == 0)
        reader = m_reader.get();
    else if (!m_socket && m_backlogOffered == m_backlog.size())
        reader = m_tail.get();
    if (!reader)
        return {};
    QByteArray whole = reader->takeWhole();
    if (whole.isEmpty())
        return whole;
    m_taken += whole.size() - m_headroom;
    giveWholes();
    if (hasMoreData())
        offerLater();
    return whole;
}

// A taker a batch or more behind the reader gets the reader's next buffers whole.
void ArrivalQueue::giveWholes()
{
    if (!m_reader || !m_wholeSource)
        return;
    try {
        while (m_reader->available() >= MaxBatch && m_reader->wantsWhole()) {
            QByteArray whole = m_wholeSource();
            if (whole.isEmpty())
                return;
            m_reader->giveWhole(std::move(whole));
        }
    } catch (const std::bad_alloc &) {
        // Short of memory the reader goes on in its small buffers, which it can do without.
    }
}

void ArrivalQueue::setPaused(bool paused, bool watching)
{
    watching = paused && watching;
    if (m_paused == paused && m_watching == watching)
        return;
    const bool wasPaused = std::exchange(m_paused, paused);
    m_watching = watching;
    // Holding for a Send, the reader goes on, so that it sees the end come.
    if (m_reader)
        m_reader->setPaused(paused && !watching);
    // Qt stops reading once it holds its read buffer's size: while paused that is what it holds
    // already (0 would mean no limit).
    if (m_socket && wasPaused != paused)
        m_socket->setReadBufferSize(paused ? std::max<qint64>(1, m_socket->bytesAvailable())
                                           : qtReadAhead());
    holdReading();
    if (!paused && (!m_buffer.isEmpty() || hasMoreData()))
        offerLater();
}

// Capped or not, Qt's buffer takes a byte whenever the connection is readable and the buffer is
// empty, so a pause would still split an arrival. While paused Qt's read notifier (its socket
// engine's, a child of the socket) is off and nothing is taken from the kernel; the peer's close
// or error is then read after the pause, behind the data. Qt turns it on again when it connects
// and whenever its buffer is read. While a reader thread reads, Qt's notifier stays off until
// only the end is left, so that Qt never takes a byte behind the reader's back.
void ArrivalQueue::holdReading()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const bool reading = (!m_paused || m_watching) && (!m_reader || m_reader->hasEnded());
    for (QSocketNotifier *notifier : m_socket->findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(reading);
    }
}

std::optional<bool> ArrivalQueue::tornDownAtEnd() const
{
    if (!m_reader || !m_reader->hasEnded())
        return std::nullopt;
    return m_reader->tornDownAtEnd();
}

// Qt's own notifier goes off first, before the reader's first read, so the order of the bytes
// holds: what Qt already took, then the reader's.
void ArrivalQueue::startReader()
{
    if (!m_socket || !SocketSystem::hasKernelAccess() ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_reader = SocketReader::start(m_socket->socketDescriptor(), this, [this] { readerWoke(); });
    if (!m_reader)
        return;
    m_reader->setPaused(m_paused && !m_watching);
    m_reader->setHeadroom(m_headroom);
    holdReading();
}

// Bytes came, or the end: Qt reads the end once the reader has seen it.
void ArrivalQueue::readerWoke()
{
    if (m_reader && m_reader->hasEnded())
        holdReading();
    giveWholes();
    arrived();
}

void ArrivalQueue::giveBack(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    if (!m_buffer.isEmpty())
        bytes.append(m_buffer);
    bytes.detach(); // so that readInto takes from it without allocating
    m_buffer = std::move(bytes);
}

// Moves up to one batch of waiting bytes, in order, behind what is not yet taken.
bool ArrivalQueue::drain()
{
    const qint64 n = std::min<qint64>(waitingBytes(), MaxBatch);
    if (n <= 0)
        return false;
    const qsizetype before = m_buffer.size();
    m_buffer.resize(before + qsizetype(n));
    m_buffer.resize(before + qsizetype(readWaiting(m_buffer.data() + before, n)));
    return m_buffer.size() > before;
}

// Up to maxSize of what waits behind m_buffer, in order: what Qt read, then what the kernel holds,
// read straight into data; once the connection has ended, what it still held.
qint64 ArrivalQueue::readWaiting(char *data, qint64 maxSize)
{
    if (m_socket) {
        qint64 n = 0;
        if (m_socket->bytesAvailable() > 0) { // reading it lets Qt watch the socket again
            n = std::max<qint64>(0, m_socket->read(data, maxSize));
            if (m_reader)
                holdReading();
        }
        if (m_reader)
            return n + m_reader->take(data + n, maxSize - n);
        // Only while bytes wait: a read that finds none takes the peer's close or the error that
        // Qt is to report, after the data.
        if (n < maxSize && unreadBytes() > 0) {
            int failure = 0;
            const qint64 got = SocketSystem::receive(m_descriptor, data + n, maxSize - n, &failure);
            if (got > 0)
                n += got;
        }
        return n;
    }
    qint64 n = std::min<qint64>(m_backlog.size() - m_backlogOffered, maxSize);
    if (n > 0) {
        std::memcpy(data, m_backlog.constData() + m_backlogOffered, size_t(n));
        m_backlogOffered += qsizetype(n);
        if (m_backlogOffered == m_backlog.size()) {
            m_backlog.clear();
            m_backlogOffered = 0;
        }
    }
    if (m_tail && n < maxSize)
        n += m_tail->take(data + n, maxSize - n);
    return n;
}

// What the kernel holds of the connection and Qt has not read; with a reader, what it has read.
qint64 ArrivalQueue::unreadBytes() const
{
    if (m_reader)
        return m_reader->available();
    return m_socket && m_descriptor >= 0 ? SocketSystem::unread(m_descriptor) : 0;
}

// Bytes waiting behind m_buffer.
qint64 ArrivalQueue::waitingBytes() const
{
    const qint64 read = m_socket ? m_socket->bytesAvailable() + unreadBytes() : 0;
    return read + (m_backlog.size() - m_backlogOffered) + (m_tail ? m_tail->available() : 0);
}

// Bytes that need an offer of ours to come, a reader thread's among them: what the kernel holds
// wakes Qt's read notifier (or the reader's), which stays on while there is room.
bool ArrivalQueue::hasMoreData() const
{
    return (m_socket && m_socket->bytesAvailable() > 0) ||
           (m_reader && m_reader->available() > 0) || m_backlogOffered < m_backlog.size() ||
           (m_tail && m_tail->available() > 0);
}
