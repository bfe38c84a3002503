#pragma once

#include "sessions/logbudget.h"
#include "sessions/sessionwindow.h"

// What only tests and benches set or read; the program itself never does.
class SessionsTesting
{
public:
    // How often a window's title caption was written; the state monitor writes only what changed.
    static int titleWrites(const SessionWindow *window) { return window->m_titleWrites; }

    // A small budget for all logs, so that reaching it takes seconds (or one out of the way, so
    // that memory runs out for real); LogBudget::limit() reads it back.
    static void setLogBudgetLimit(qint64 bytes) { LogBudget::instance().setLimit(bytes); }

    // What the enrolled logs hold, without what they dropped that is not yet back with the system.
    static qint64 usedByLogs() { return LogBudget::instance().m_used; }

    // The logs hold delta bytes more, or fewer, as when a log grows or goes whole; no log need
    // be enrolled.
    static void addToLogs(qint64 delta) { LogBudget::instance().add(delta); }
};
