/*
 * An edit either grows the last undo step or is pushed as a new one, depending on the flag the
 * previous call left.
 */
#include "undostack.h"

void UndoStack::clear()
{
    m_undo.clear();
    m_redo.clear();
    m_mergeable = false;
}

bool UndoStack::record(qsizetype position, const QString &removed, qsizetype inserted, Kind kind,
                       qsizetype anchorBefore, qsizetype caretBefore)
{
    m_redo.clear();
    Edit *last = m_mergeable && !m_undo.empty() ? &m_undo.back() : nullptr;
    m_mergeable = kind != Kind::Other;
    // A step at 5 holding 3 characters takes in typing at 8 only, and keeps its first anchor and
    // caret.
    if (last && last->kind == kind && kind == Kind::Typing && removed.isEmpty() &&
        last->position + last->held == position) {
        last->held += inserted;
        return false;
    }
    const bool deleting = last && last->kind == kind && inserted == 0 && last->held == 0;
    // Backspacing one character at 6 after a step at 7 matches, as 6 + 1 = 7; the earlier
    // character goes in front.
    if (deleting && kind == Kind::DeleteBack && position + removed.size() == last->position) {
        last->away.prepend(removed);
        last->position = position;
        return false;
    }
    if (deleting && kind == Kind::DeleteForward && position == last->position) {
        last->away += removed;
        return false;
    }
    m_undo.push_back({position, removed, inserted, anchorBefore, caretBefore, kind});
    return true;
}

void UndoStack::forgetLast()
{
    // Needs a step to pop; the redo steps record() dropped stay lost.
    m_undo.pop_back();
    m_mergeable = false;
}
