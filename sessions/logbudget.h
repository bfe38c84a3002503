#pragma once

#include "text/memorysystem.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class LogView;
class QTimer;
class SessionLog;

// The memory all session logs together may hold, and what they hold now. When they reach it,
// sessions stop reading their sockets (TCP holds the peers back) until a log is cleared or a
// session closes; nothing already read is dropped.
//
// The one keeper of the logs' cost: each enrolled log's view says what its log holds, and the
// reaper (ChunkReaper) what it has given back of the logs cleared and closed.
//
// The budget is fixed by the program from what it may really use; nothing configures it. One
// budget serves the whole process and lives as a child of the application object.
class LogBudget : public QObject
{
    Q_OBJECT

public:
    // What bounds this process's memory; a negative figure means no such bound.
    using Limits = MemorySystem::Limits;

    // The memory the process may use: the smallest bound, a limit less what it already counts.
    static qint64 usableMemory(const Limits &limits);
    // The logs' share of it.
    static qint64 budgetFor(const Limits &limits);
    static Limits currentLimits();         // what the system tells (MemorySystem::limits)
    static QString sizeText(qint64 bytes); // "11.5 GiB", "640.0 MiB"

    static LogBudget &instance();

    qint64 limit() const { return m_limit; }
    // What the logs hold, and with it what cleared and closed logs held and the reaper has not
    // yet given back to the system: memory readers cannot have yet.
    qint64 used() const { return m_used + m_returning; }
    // Reached: at the budget, or memory ran out below it.
    bool isExhausted() const { return used() >= m_ceiling; }

    // An allocation failed with the logs below the budget: they count as full until memory is
    // given back.
    void memoryRanOut();
    // Handling an event for receiver could not get memory: the session log of the window the
    // receiver belongs to, if any, stops reading; returns whether there was one. Allocates nothing.
    bool memoryRanOutHandling(const QObject *receiver);

    // A session's log counts from now on, as its view reports what it holds. The session log
    // is a child of its window.
    void enrol(SessionLog *session, const LogView *view);
    // The session is going: its log's memory is free for the others once the reaper has given
    // it back, and nothing the view reports counts any more.
    void withdraw(SessionLog *session);

signals:
    // The logs shrank below the budget: paused sessions may read again.
    void roomAvailable();

private:
    friend class SessionsTesting;

    // What one enrolled log counts against the budget.
    struct Log
    {
        SessionLog *session = nullptr;
        qint64 cost = 0;
        // Paused, a log keeps counting what it held when it stopped: what compressing gains
        // meanwhile waits here, and reading waits for the user to clear a log or close a session.
        qint64 gainedWhilePaused = 0;
        // What adopting packed chunks added above that while paused (the packed bytes come a
        // moment before the plain ones go): it counts, and goes again with the fall that follows.
        qint64 raisedWhilePaused = 0;
        std::vector<QMetaObject::Connection> reports;
    };

    explicit LogBudget(QObject *parent);
    void setLimit(qint64 bytes);
    void costChanged(Log &log, qint64 delta, bool freedAtOnce);
    void cleared(Log &log, qint64 dropped, qint64 handedOver);
    // The logs' cost changed by delta bytes. A decrease lets waiting sessions read again once the
    // memory is really free: what a log drops goes to the reaper, and counts until it is given
    // back, a slice at a time.
    void add(qint64 delta);
    // A log let go of bytes that are free at once, not through the reaper. Paused sessions stay
    // paused.
    void freed(qint64 bytes);
    static bool reaperIdle();
    void released(qint64 bytes);
    void settleLater();
    void roomMayHaveCome();

    qint64 m_limit = 0;
    qint64 m_ceiling = 0;   // the limit, or lower after memory ran out
    qint64 m_used = 0;      // what the enrolled logs hold
    qint64 m_returning = 0; // dropped by the logs, not yet back with the system
    QTimer *m_settle = nullptr;
    std::vector<std::unique_ptr<Log>> m_logs;
    // Given up when memory runs out, so that saying so still fits; taken again when a log shrinks.
    std::unique_ptr<char[]> m_reserve;
};
