#include "sessions/sendtransfer.h"

#include "encoding/codepage.h"
#include "net/socketcontrol.h"
#include "sessions/errorline.h"
#include "sessions/sessionlog.h"
#include "text/editbuffer.h"
#include "text/memoryfault.h"
#include "text/sendbox.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <new>

namespace {

// Characters a slice holds: what a pass of the event loop hands over at most, the click's own
// included. A slice goes a piece at a time, each piece converted into memory the Send keeps for
// all its pieces, sent, and logged, in about a millisecond; a pass ends after PassNs too, well
// within a frame, and the socket's own news (a close, an error) is seen between passes.
constexpr qsizetype SliceChars = qsizetype(8) << 20;
constexpr qsizetype PieceChars = qsizetype(1) << 20;
constexpr qint64 PassNs = 4'000'000;
// While the kernel has no room for a piece more, the Send looks again this often; the bytes wait
// in the box's text, not in a second copy. A peer that takes nothing for StallMs (one that first
// wants its own bytes read, which the Send holds) gets the rest queued at once, as room never
// comes while the Send holds what arrives.
constexpr int RoomWaitMs = 1;
constexpr qint64 StallMs = 50;

QString notSentLine(qsizetype characters)
{
    return QStringLiteral("Not sent: not enough memory for ") + QString::number(characters) +
           QStringLiteral(" characters; the text stays in the box");
}

} // namespace

SendTransfer::SendTransfer(SendBox *box, SocketControl *socket, SessionLog *log, QObject *window)
    : QObject(window), m_box(box), m_socket(socket), m_log(log), m_timer(new QTimer(this)),
      m_sliceChars(SliceChars), m_stallMs(StallMs)
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &SendTransfer::sendPass);
    connect(m_log, &SessionLog::aboutToWrite, this, &SendTransfer::finish);
}

SendTransfer::~SendTransfer() = default;

bool SendTransfer::start()
{
    finish();
    if (!m_socket || m_socket->state() != SocketControl::Connected)
        return false;
    // A Send that cannot get memory fails alone: the text stays in the box, and what could not go
    // is never logged as sent.
    try {
        MemoryFault::check(MemoryFault::Step::Send);
        auto piece = std::make_unique<char[]>(size_t(pieceChars()) + 1);
        auto outgoing = std::make_unique<EditBuffer>();
        *outgoing = m_box->takeText();
        m_piece = std::move(piece);
        m_outgoing = std::move(outgoing);
    } catch (const std::bad_alloc &) {
        m_log->appendFailure(notSentLine(m_box->length()));
        return true;
    }
    m_outgoingAt = 0;
    m_outgoingLogged = false;
    m_paced = true;
    m_queuedAtWait = -1;
    // What arrives meanwhile, and the peer's close or error, wait in the socket, in order.
    m_log->holdForSend();
    // The click's own pass is bounded as every later one: the kernel has room for the first piece.
    sendPass();
    return true;
}

qsizetype SendTransfer::pieceChars() const
{
    return std::min(m_sliceChars, PieceChars);
}

// Whether the slice that ends at until takes another piece: a slice of one piece ends with it,
// at the box's gap too.
bool SendTransfer::morePieces(qsizetype until) const
{
    return pieceChars() < m_sliceChars && m_outgoingAt < until;
}

// Up to a slice, while the kernel has room for it and the pass has time.
void SendTransfer::sendPass()
{
    QElapsedTimer clock;
    clock.start();
    const qsizetype until = m_outgoingAt + m_sliceChars;
    while (m_outgoing && !waitsForRoom()) {
        sendPiece();
        if (!morePieces(until) || clock.nsecsElapsed() >= PassNs)
            break;
    }
    schedule();
}

// The next pass: at once, or when the kernel may have room.
void SendTransfer::schedule()
{
    if (m_outgoing)
        m_timer->start(waitsForRoom() ? RoomWaitMs : 0);
}

// Whether a whole piece still waits for the kernel's room: then the next waits. A wait
// that sees no progress for StallMs ends the pacing for the rest of the Send.
bool SendTransfer::waitsForRoom()
{
    if (!m_paced || !m_socket || !m_socket->canSend())
        return false;
    const qint64 queued = m_socket->queuedBytes();
    if (queued < pieceChars()) {
        m_queuedAtWait = -1;
        return false;
    }
    if (m_queuedAtWait < 0 || queued < m_queuedAtWait) {
        m_queuedAtWait = queued;
        m_waitStarted.start();
        return true;
    }
    if (m_waitStarted.elapsed() < m_stallMs)
        return true;
    m_paced = false;
    return false;
}

// One piece: converted once, the same bytes to the socket and into the log's "Data Sent: " block.
void SendTransfer::sendPiece()
{
    if (!m_outgoing)
        return;
    if (!m_socket || !m_socket->canSend()) {
        // The connection ended while the text went out: the log says how; the rest was never
        // sent, and goes back into the box. (A peer that only ended its own side still reads.)
        stop({});
        return;
    }
    const QStringView before = m_outgoing->before();
    const QStringView after = m_outgoing->after();
    const bool inBefore = m_outgoingAt < before.size();
    const QStringView piece =
        inBefore ? before.sliced(m_outgoingAt) : after.sliced(m_outgoingAt - before.size());
    QStringView slice = piece.first(std::min(piece.size(), pieceChars()));
    qsizetype consumed = slice.size();
    bool splitPair = false; // a surrogate pair around the box's gap
    if (!slice.isEmpty() && slice.back().isHighSurrogate()) {
        if (slice.size() < piece.size() && piece[slice.size()].isLowSurrogate()) {
            slice = piece.first(++consumed);
        } else if (slice.size() == piece.size() && inBefore && !after.isEmpty() &&
                   after.front().isLowSurrogate()) {
            slice.chop(1);
            splitPair = true;
            ++consumed;
        }
    }
    // Converted into the same memory every piece: its pages are in place after the first.
    qsizetype size = CodePage::fromUnicode(slice, m_piece.get());
    if (splitPair)
        m_piece[size_t(size++)] = '?'; // one character the code page lacks
    const QByteArrayView bytes(m_piece.get(), size);
    try {
        m_socket->sendBytes(bytes);
    } catch (const SocketException &e) {
        stop(errorLine(e.number(), e.description()));
        return;
    } catch (const std::bad_alloc &) {
        stop(notSentLine(m_outgoing->length() - m_outgoingAt));
        return;
    }
    m_outgoingAt += consumed;
    m_outgoingLogged = m_log->appendSent(bytes, m_outgoingLogged);
    if (m_outgoingAt < m_outgoing->length())
        return;
    m_outgoing.reset();
    m_piece.reset();
    m_timer->stop();
    m_log->endHoldForSend();
}

void SendTransfer::finish()
{
    while (m_outgoing)
        sendPiece();
    m_timer->stop();
}

// What could not go goes back into the box, if the box is still empty; line, if any, says why.
void SendTransfer::stop(const QString &line)
{
    std::unique_ptr<EditBuffer> rest = std::move(m_outgoing);
    m_piece.reset();
    m_timer->stop();
    m_log->endHoldForSend();
    if (rest && m_box->isEmpty()) {
        try {
            rest->remove(0, m_outgoingAt);
            m_box->giveText(std::move(*rest));
        } catch (const std::bad_alloc &) {
        }
    }
    if (!line.isEmpty())
        m_log->appendLine(line);
}
