#pragma once

#include <QString>

#include <utility>
#include <vector>

// The send box's undo history. A step is one edit: at position, one text replaced by another,
// with the anchor and caret from before it. Of the two texts a step keeps only the one the box
// does not hold (what it removed while it can be undone, what it inserted while it can be redone);
// the other it knows by its length, the characters at position, so a paste of 64 MiB costs its
// history no copy. Characters typed, or deleted, one after another join into one step; any other
// edit, an undo or a redo ends the joining.
class UndoStack
{
public:
    // How an edit joins the one before it.
    enum class Kind { Other, Typing, DeleteBack, DeleteForward };
    struct Edit
    {
        qsizetype position = 0;
        QString away;       // the step's text the box does not hold
        qsizetype held = 0; // the characters of its other text, which the box holds at position
        qsizetype anchorBefore = 0;
        qsizetype caretBefore = 0;
        Kind kind = Kind::Other;
    };

    void clear();
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }

    // Records an edit about to be made: removed replaced by inserted characters; nothing can be
    // redone after it. Returns true when it is a step of its own, which forgetLast() takes back if
    // the edit cannot be made after all.
    bool record(qsizetype position, const QString &removed, qsizetype inserted, Kind kind,
                qsizetype anchorBefore, qsizetype caretBefore);
    void forgetLast();

    // Hands the last step to swap(step), which puts step.away in place of the held characters
    // and returns them; the step is then kept for redoing. Nothing without one; a swap that
    // throws leaves the step where it was.
    template <typename Fn> void undo(Fn swap) { move(m_undo, m_redo, swap); }
    // The same for the last undone step, which is then kept for undoing again.
    template <typename Fn> void redo(Fn swap) { move(m_redo, m_undo, swap); }

private:
    template <typename Fn> void move(std::vector<Edit> &from, std::vector<Edit> &to, Fn swap)
    {
        if (from.empty())
            return;
        to.reserve(to.size() + 1);
        Edit &e = from.back();
        QString taken = swap(std::as_const(e));
        e.held = e.away.size();
        e.away = std::move(taken);
        to.push_back(std::move(e));
        from.pop_back();
        m_mergeable = false;
    }

    std::vector<Edit> m_undo;
    std::vector<Edit> m_redo;
    bool m_mergeable = false; // the last undo step may take in the next edit of its kind
};
