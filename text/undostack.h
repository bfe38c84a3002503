#pragma once

#include <QString>

#include <utility>
#include <vector>

// The send box's undo history. A step is one edit: at position, removed replaced by inserted, with
// the anchor and caret from before it. Characters typed, or deleted, one after another join into
// one step; any other edit, an undo or a redo ends the joining.
class UndoStack
{
public:
    // How an edit joins the one before it.
    enum class Kind { Other, Typing, DeleteBack, DeleteForward };
    struct Edit
    {
        qsizetype position = 0;
        QString removed;
        QString inserted;
        qsizetype anchorBefore = 0;
        qsizetype caretBefore = 0;
        Kind kind = Kind::Other;
    };

    void clear();
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }

    // Records an edit about to be made; nothing can be redone after it. Returns true when it is a
    // step of its own, which forgetLast() takes back if the edit cannot be made after all.
    bool record(qsizetype position, const QString &removed, const QString &inserted, Kind kind,
                qsizetype anchorBefore, qsizetype caretBefore);
    void forgetLast();

    // Hands the last step to revert(step), then keeps it for redoing; nothing without one.
    template <typename Fn> void undo(Fn revert) { move(m_undo, m_redo, revert); }
    // Hands the last undone step to reapply(step), then keeps it for undoing again.
    template <typename Fn> void redo(Fn reapply) { move(m_redo, m_undo, reapply); }

private:
    template <typename Fn> void move(std::vector<Edit> &from, std::vector<Edit> &to, Fn act)
    {
        if (from.empty())
            return;
        Edit e = std::move(from.back());
        from.pop_back();
        act(std::as_const(e));
        to.push_back(std::move(e));
        m_mergeable = false;
    }

    std::vector<Edit> m_undo;
    std::vector<Edit> m_redo;
    bool m_mergeable = false; // the last undo step may take in the next edit of its kind
};
