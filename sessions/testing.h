#pragma once

#include "sessions/logbudget.h"
#include "sessions/sendtransfer.h"
#include "sessions/sessionwindow.h"

// What only tests and benches set or read; the program itself never does.
class SessionsTesting
{
public:
    // Whether a Send is still being handed to the socket and the log, a slice at a time.
    static bool isSending(const SendTransfer *send) { return send->m_outgoing != nullptr; }
    static bool isSending(const SessionWindow *window) { return isSending(window->m_send); }
    // Slices of this many characters in place of the program's own size.
    static void setSliceChars(SendTransfer *send, qsizetype characters)
    {
        send->m_sliceChars = characters;
    }

    // How long a wait for the kernel's room may see no progress before the rest of the Send is
    // queued at once, in place of the program's own bound.
    static void setStallMs(SendTransfer *send, qint64 milliseconds)
    {
        send->m_stallMs = milliseconds;
    }

    // A small budget for all logs, so that reaching it takes seconds (or one out of the way, so
    // that memory runs out for real); LogBudget::limit() reads it back.
    static void setLogBudgetLimit(qint64 bytes) { LogBudget::instance().setLimit(bytes); }

    // What the enrolled logs hold, without what they dropped that is not yet back with the system.
    static qint64 usedByLogs() { return LogBudget::instance().m_used; }

    // The logs hold delta bytes more, or fewer, as when a log grows or goes whole; no log need
    // be enrolled.
    static void addToLogs(qint64 delta) { LogBudget::instance().add(delta); }
};
