#include "sessions/sessionlog.h"

#include "net/socketcontrol.h"
#include "sessions/logbudget.h"
#include "text/chunkstock.h"
#include "text/logview.h"
#include "text/memoryfault.h"

#include <QPointer>

#include <new>
#include <utility>

namespace {

// Each arrival is a line of the log: a line break, this prefix, the bytes.
constexpr QByteArrayView ArrivalPrefix("Data Arrival: ");
constexpr qsizetype ArrivalHead = 2 + ArrivalPrefix.size();

} // namespace

SessionLog::SessionLog(LogView *log, SocketControl *socket, QObject *window)
    : QObject(window), m_log(log), m_socket(socket)
{
    LogBudget &budget = LogBudget::instance();
    budget.enrol(this, m_log);
    connect(m_socket, &SocketControl::dataArrival, this, &SessionLog::dataArrived);
    connect(&budget, &LogBudget::roomAvailable, this, &SessionLog::resumeReceiving);
    // A flood the log falls behind is read into buffers that become its chunks as they are.
    m_socket->setWholeData(
        [log = QPointer<LogView>(m_log)] {
            if (!log || log->buffer().chunkSize() != ChunkStock::BufferSize)
                return QByteArray();
            QByteArray bytes = ChunkStock::takeToFillElsewhere();
            bytes.resize(ChunkStock::BufferSize); // within its capacity: no copy, nothing written
            return bytes;
        },
        ArrivalHead);
}

SessionLog::~SessionLog()
{
    detach();
}

void SessionLog::detach()
{
    if (m_detached)
        return;
    m_detached = true;
    LogBudget &budget = LogBudget::instance();
    // A log that is going takes no part in a resume its own freed memory may allow.
    disconnect(&budget, nullptr, this, nullptr);
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->setWholeData(nullptr, 0);
    }
    m_socket = nullptr;
    budget.withdraw(this);
}

bool SessionLog::isReceivePaused() const
{
    return m_socket && m_socket->isReceivePaused();
}

void SessionLog::clear()
{
    m_log->clear();
}

void SessionLog::appendLine(QStringView message)
{
    emit aboutToWrite();
    bool logged = false;
    try {
        MemoryFault::check(MemoryFault::Step::AppendLog);
        logged = m_log->appendLog(message).complete;
    } catch (const std::bad_alloc &) {
    }
    if (!logged)
        appendFailure(QStringLiteral("Not logged: not enough memory for a message of ") +
                      QString::number(message.size()) + QStringLiteral(" characters"));
}

void SessionLog::appendFailure(const QString &line)
{
    if (!m_log->appendLog(line).complete)
        qWarning("%s", qPrintable(line));
}

bool SessionLog::appendSent(QByteArrayView bytes, bool more)
{
    bool logged = false;
    try {
        MemoryFault::check(MemoryFault::Step::AppendLog);
        logged = (more ? m_log->appendToLastLogBytes(bytes)
                       : m_log->appendLogBytes("Data Sent: ", bytes))
                     .complete;
    } catch (const std::bad_alloc &) {
    }
    if (!logged)
        appendFailure(QStringLiteral("Data Sent: ") + QString::number(bytes.size()) +
                      QStringLiteral(" bytes, not logged for want of memory"));
    return logged;
}

void SessionLog::dataArrived(qint32 waiting)
{
    if (!m_socket)
        return;
    emit aboutToWrite();
    LogBudget &budget = LogBudget::instance();
    if (budget.isExhausted()) {
        // The batch stays in the socket, in front of what follows.
        pauseReceiving(QStringLiteral("the logs hold ") + LogBudget::sizeText(budget.used()));
        return;
    }
    LogView::Appended appended;
    try {
        MemoryFault::check(MemoryFault::Step::Arrival);
        QByteArray whole = m_socket->takeWholeData();
        if (!whole.isEmpty()) {
            waiting = qint32(whole.size() - ArrivalHead);
            appended = m_log->adoptLogBytes(ArrivalPrefix, whole);
            if (!appended.complete && !whole.isEmpty()) {
                // Not adopted, so copied in, as any other arrival.
                appended =
                    m_log->appendLogBytes(ArrivalPrefix, QByteArrayView(whole).sliced(ArrivalHead));
                if (!appended.complete)
                    m_socket->untakeData(whole.sliced(ArrivalHead + appended.stored));
            }
        } else {
            // Arrivals stay in the code page's bytes all the way into the log, one byte per
            // character, read from the socket straight into the log's memory.
            appended = m_log->appendLogBytes(ArrivalPrefix, waiting, [this](char *to, qint64 max) {
                return m_socket ? m_socket->readInto(to, max) : 0;
            });
        }
    } catch (const std::bad_alloc &) {
    }
    if (appended.complete)
        return;
    // What reached the log stays; the rest was never taken from the socket and comes again, in
    // order, once a log is cleared or a session closed.
    budget.memoryRanOut();
    pauseReceiving(QStringLiteral("not enough memory for an arrival of ") +
                   QString::number(waiting - appended.stored) + QStringLiteral(" bytes"));
}

// Held also when already paused for want of room: room that comes during the Send leaves it held.
void SessionLog::holdForSend()
{
    m_heldForSend = m_socket != nullptr;
    // A pause for want of room goes on reading nothing; otherwise the Send watches the connection.
    if (m_heldForSend && m_pauseNotice.isEmpty())
        m_socket->setReceiveHeld(true);
}

void SessionLog::endHoldForSend()
{
    if (std::exchange(m_heldForSend, false) && m_pauseNotice.isEmpty() && m_socket)
        m_socket->setReceivePaused(false);
}

// Nothing more is read until the logs have room again; the bytes wait in the socket and in TCP.
// The notice says why, and what the user can do about it.
void SessionLog::pauseReceiving(const QString &reason)
{
    if (!m_socket || m_socket->isReceivePaused())
        return;
    m_socket->setReceivePaused(true);
    m_pauseNotice = QStringLiteral("Receiving paused: ") + reason +
                    QStringLiteral("; clear a log or close a session to receive more");
    appendLine(m_pauseNotice);
    emit pauseChanged();
}

void SessionLog::memoryRanOut()
{
    LogBudget::instance().memoryRanOut();
    pauseReceiving(QStringLiteral("not enough memory to read more"));
}

void SessionLog::resumeReceiving()
{
    if (!m_socket || !m_socket->isReceivePaused())
        return;
    m_pauseNotice.clear();
    // A Send on its way still holds what arrives; its end resumes.
    if (m_heldForSend)
        m_socket->setReceiveHeld(true);
    else
        m_socket->setReceivePaused(false);
    emit pauseChanged();
}
