/*
 * Reports a log's accessible state as the base class gives it, with readOnly set and editable
 * cleared.
 */
#include "logaccessible.h"

#include "text/logview.h"

LogAccessible::LogAccessible(LogView *view) : TextAccessible(view) {}

void LogAccessible::install()
{
    installFor<LogView, LogAccessible>();
}

QAccessible::State LogAccessible::state() const
{
    QAccessible::State s = TextAccessible::state();
    s.readOnly = true;
    s.editable = false;
    return s;
}
