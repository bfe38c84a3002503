#pragma once

#include "text/logview.h"

#include <QObject>
#include <QPointer>
#include <QString>

class SocketControl;

// A session's log and what goes into it: the socket's arrivals and the window's lines, the log
// enrolled with the logs' budget (LogBudget), which counts what it holds. The one reader of the
// session's socket: it stops reading at the budget or when memory runs out, says so once in the
// log, and reads again when the logs have room. A child of its window.
class SessionLog : public QObject
{
    Q_OBJECT

public:
    SessionLog(LogView *log, SocketControl *socket, QObject *window);
    ~SessionLog() override;

    // While receiving is paused for want of memory: why, and what the user can do about it.
    const QString &pauseNotice() const { return m_pauseNotice; }
    // Not reading the socket now: paused for want of memory, or held for a Send.
    bool isReceivePaused() const;

    void appendLine(QStringView message);
    // A step that could not get memory says so; if even that line cannot be had, stderr does.
    void appendFailure(const QString &line);
    // A slice of a Send, as a new "Data Sent: " block or, with more, as more of the last one;
    // returns whether it is in the log.
    bool appendSent(QByteArrayView bytes, bool more);

    // While a Send is handed over a slice at a time, arrivals wait in the socket, in order.
    void holdForSend();
    void endHoldForSend();

    // Something of this session could not get memory (Qt's read of its socket, say): it stops
    // receiving until a log is cleared or a session closed.
    void memoryRanOut();
    // The user clears the log.
    void clear();
    // The window unloads: its socket is about to go, and its log's memory is free for the others.
    void detach();

signals:
    // A line or an arrival is about to go in: a Send on its way goes in first.
    void aboutToWrite();
    // Receiving paused or resumed.
    void pauseChanged();

private:
    void dataArrived(qint32 waiting);
    void pauseReceiving(const QString &reason);
    void resumeReceiving();

    LogView *m_log;
    QPointer<SocketControl> m_socket;
    bool m_detached = false;
    bool m_heldForSend = false;
    QString m_pauseNotice; // told once in the log, kept in the entry's tooltip
};
