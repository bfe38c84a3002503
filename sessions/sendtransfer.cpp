#include "sessions/sendtransfer.h"

#include "encoding/codepage.h"
#include "net/socketcontrol.h"
#include "sessions/errorline.h"
#include "sessions/sessionlog.h"
#include "text/editbuffer.h"
#include "text/memoryfault.h"
#include "text/sendbox.h"

#include <QTimer>

#include <algorithm>
#include <new>

namespace {

// Characters a slice holds: converting, sending and logging one stays well within a frame's
// worth of the event loop.
constexpr qsizetype SliceChars = qsizetype(8) << 20;

QString notSentLine(qsizetype characters)
{
    return QStringLiteral("Not sent: not enough memory for ") + QString::number(characters) +
           QStringLiteral(" characters; the text stays in the box");
}

} // namespace

SendTransfer::SendTransfer(SendBox *box, SocketControl *socket, SessionLog *log, QObject *window)
    : QObject(window), m_box(box), m_socket(socket), m_log(log), m_timer(new QTimer(this)),
      m_sliceChars(SliceChars)
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &SendTransfer::sendSlice);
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
        auto outgoing = std::make_unique<EditBuffer>();
        *outgoing = m_box->takeText();
        m_outgoing = std::move(outgoing);
    } catch (const std::bad_alloc &) {
        m_log->appendFailure(notSentLine(m_box->length()));
        return true;
    }
    m_outgoingAt = 0;
    m_outgoingLogged = false;
    // What arrives meanwhile, and the peer's close or error, wait in the socket, in order.
    m_log->holdForSend();
    sendSlice();
    return true;
}

// One slice: converted once, the same bytes to the socket and into the log's "Data Sent: " block.
void SendTransfer::sendSlice()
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
    QStringView slice = piece.first(std::min(piece.size(), m_sliceChars));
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
    QByteArray bytes;
    try {
        bytes = CodePage::fromUnicode(slice);
        if (splitPair)
            bytes += '?'; // one character the code page lacks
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
    if (m_outgoingAt < m_outgoing->length()) {
        m_timer->start();
        return;
    }
    m_outgoing.reset();
    m_log->endHoldForSend();
}

void SendTransfer::finish()
{
    while (m_outgoing)
        sendSlice();
    m_timer->stop();
}

// What could not go goes back into the box, if the box is still empty; line, if any, says why.
void SendTransfer::stop(const QString &line)
{
    std::unique_ptr<EditBuffer> rest = std::move(m_outgoing);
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
