/*
 * Edits the text held in an EditBuffer and keeps an undo history of the changes. Keys, pastes,
 * input method commits and calls that change part of the text meet in edit(), which records an
 * undo step and then calls apply(). undo() and redo() call apply() themselves, so replaying a step
 * records nothing new. Setting, taking or giving the whole text goes round both and empties the
 * history. Whichever way the text changes, the view is told through textReplaced() before
 * textChanged() goes out.
 */
#include "sendbox.h"

#include "text/clipboardtext.h"
#include "text/memoryfault.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr qsizetype SurroundingLimit =
    512; // characters on each side of the caret for input methods

// The key events whose text a text box types, as Qt's own text edits decide; Tab is not among
// them, it moves the focus.
bool isTypedText(const QKeyEvent *e)
{
    const QString text = e->text();
    if (text.isEmpty())
        return false;
    // The first character decides for the whole text of the event.
    const QChar c = text.at(0);
    // Tested ahead of the chords, so that a format character such as the zero-width joiner is
    // typed even when Ctrl+Shift produces it. isPrint() would refuse it further down.
    if (c.category() == QChar::Other_Format)
        return true;
    // Ctrl and Ctrl+Shift chords are commands; AltGr (Ctrl+Alt) types.
    if (e->modifiers() == Qt::ControlModifier ||
        e->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    // isPrint() is false for private use characters, so they are let in by name.
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    // A character beyond U+FFFF arrives as two units, neither printable by itself; half a pair is
    // refused.
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

// Ctrl+Y redoes even where the platform's own redo key is another. keyPressEvent() and
// overridesShortcut() both ask here, so a key claimed as redo is also handled as redo.
bool isRedoKey(const QKeyEvent *e)
{
    return e->matches(QKeySequence::Redo) ||
           (e->key() == Qt::Key_Y && e->modifiers() == Qt::ControlModifier);
}

bool isNewLineKey(const QKeyEvent *e)
{
    return e->matches(QKeySequence::InsertParagraphSeparator) ||
           e->matches(QKeySequence::InsertLineSeparator);
}

} // namespace

SendBox::SendBox(QWidget *parent) : TextView(std::make_unique<EditBuffer>(), parent)
{
    // Without this attribute Qt sends the widget no input method events.
    setAttribute(Qt::WA_InputMethodEnabled);
}

QString SendBox::toPlainText() const
{
    return buffer().text();
}

void SendBox::setPlainText(const QString &text)
{
    startOver(text);
}

void SendBox::clear()
{
    startOver({});
}

// Replaces everything and leaves caret and anchor at the start. Unlike edit(), it cannot be
// undone.
void SendBox::startOver(const QString &text)
{
    // Announced before setText(), while the old text can still be read from the buffer.
    if (QAccessible::isActive() && length() > 0)
        announceRemoved(0, buffer().mid(0, AnnounceLimit));
    editBuffer().setText(text);
    // The recorded steps hold positions in the old text and would cut the new one in the wrong
    // places.
    m_undoStack.clear();
    resetTopRow();
    textReplaced(0, 0);
    if (!text.isEmpty())
        announceInserted(0, text);
    emit textChanged();
}

void SendBox::insertPlainText(const QString &text)
{
    // With nothing selected both ends are the caret, so this only inserts; otherwise the text
    // takes the selection's place.
    edit(selectionStart(), selectionStart() + selectionLength(), text, Kind::Other);
}

// Hands the whole buffer to the caller by a swap, with no string made of its full text, and leaves
// the box empty. The undo history goes too, as its positions have nothing left to refer to.
EditBuffer SendBox::takeText()
{
    EditBuffer taken;
    if (QAccessible::isActive() && length() > 0)
        announceRemoved(0, buffer().mid(0, AnnounceLimit));
    std::swap(taken, editBuffer());
    // The empty buffer swapped in has not been given the column count in use, so it is carried
    // over.
    editBuffer().setColumns(taken.columns());
    m_undoStack.clear();
    resetTopRow();
    textReplaced(0, 0);
    emit textChanged();
    return taken;
}

// The reverse of takeText(): the given buffer becomes the box's. After the swap the parameter
// holds the old text, which is released on return.
void SendBox::giveText(EditBuffer text)
{
    if (QAccessible::isActive() && length() > 0)
        announceRemoved(0, buffer().mid(0, AnnounceLimit));
    // Set before the swap, while buffer() is still the one that knows the columns in use.
    text.setColumns(buffer().columns());
    std::swap(text, editBuffer());
    m_undoStack.clear();
    resetTopRow();
    textReplaced(0, 0);
    if (QAccessible::isActive() && length() > 0)
        announceInserted(0, buffer().mid(0, AnnounceLimit));
    emit textChanged();
}

bool SendBox::isEmpty() const
{
    return length() == 0;
}

void SendBox::replace(qsizetype from, qsizetype to, const QString &text)
{
    edit(from, to, text, Kind::Other);
}

void SendBox::replaceText(qsizetype from, qsizetype to, const QString &text)
{
    replace(from, to, text);
}

void SendBox::cut()
{
    if (selectionLength() == 0)
        return;
    // Copied first, while there is still a selection to copy.
    copy();
    deleteSelection();
}

void SendBox::paste()
{
    pasteFrom(QClipboard::Clipboard);
}

// A paste that cannot get memory for the clipboard's text or its place in the box fails alone:
// the box keeps its text and its undo history as they were. The exact characters go into the box
// from where the clipboard holds them; a text made for this paste alone (another program's,
// decoded) is spent as it goes in. The undo step keeps no copy of either.
void SendBox::pasteFrom(int clipboardMode)
{
    // Stays -1 until the clipboard's text is in hand, which tells the handler below what failed:
    // fetching the text, or finding room for a known number of characters.
    qsizetype size = -1;
    try {
        QByteArray exact;
        QString text = ClipboardText::textOf(
            QGuiApplication::clipboard()->mimeData(QClipboard::Mode(clipboardMode)), exact);
        size = text.size();
        MemoryFault::check(MemoryFault::Step::Paste);
        // A text may be used up only if no other string shares its data and no exact bytes came
        // with it.
        const Source source = exact.isNull() && text.isDetached() ? Source::Spent : Source::Kept;
        // An empty text must stop here: passed to edit(), it would delete the selection.
        if (!text.isEmpty())
            edit(selectionStart(), selectionStart() + selectionLength(), text, Kind::Other, source);
    } catch (const std::bad_alloc &) {
        emit stepFailed(size < 0 ? QStringLiteral("Not pasted: not enough memory for the "
                                                  "clipboard's text")
                                 : QStringLiteral("Not pasted: not enough memory for ") +
                                       QString::number(size) + QStringLiteral(" characters"));
    }
}

bool SendBox::isUndoAvailable() const
{
    return m_undoStack.canUndo();
}

bool SendBox::isRedoAvailable() const
{
    return m_undoStack.canRedo();
}

// The callback swaps what the step put in for what it took out, and returns the former so that the
// step can be reversed again. If "abc" was typed over "xy" at 4, held is 3 and away is "xy": undo
// takes out "abc", puts "xy" back and restores the anchor and caret from before the edit.
void SendBox::undo()
{
    m_undoStack.undo([this](const UndoStack::Edit &e) {
        // Read before apply(), which removes these characters.
        QString taken = buffer().mid(e.position, e.held);
        apply(e.position, e.held, e.away, e.anchorBefore, e.caretBefore);
        return taken;
    });
}

void SendBox::redo()
{
    m_undoStack.redo([this](const UndoStack::Edit &e) {
        QString taken = buffer().mid(e.position, e.held);
        // Redo leaves the caret behind the text it puts back, as edit() did: "abc" at 4 ends at 7.
        const qsizetype end = e.position + e.away.size();
        apply(e.position, e.held, e.away, end, end);
        return taken;
    });
}

// Takes the two ends in either order and out of range: in a text of 10 characters, 12 and 7 become
// 10 and 7, then 7 to 10.
void SendBox::edit(qsizetype from, qsizetype to, const QString &text, Kind kind, Source source)
{
    from = std::clamp<qsizetype>(from, 0, length());
    to = std::clamp<qsizetype>(to, 0, length());
    if (from > to)
        std::swap(from, to);
    // Nothing to remove or insert: no undo step and no textChanged().
    if (from == to && text.isEmpty())
        return;
    // Recorded before the change, while the characters to be removed and the old anchor and caret
    // can still be read.
    const bool newStep = m_undoStack.record(from, buffer().mid(from, to - from), text.size(), kind,
                                            anchorPosition(), caretPosition());
    try {
        apply(from, to - from, text, from + text.size(), from + text.size(), source);
    } catch (const std::bad_alloc &) {
        // An edit that could not get memory leaves no undo step behind.
        if (newStep)
            m_undoStack.forgetLast();
        // Passed on so that pasteFrom() can report it.
        throw;
    }
}

// Replaces removeCount characters at position, without touching the undo history. The new text
// goes in behind the old, which is then removed: for "abcdef", replacing 2 at 1 with "XY" gives
// "abcXYdef", then "aXYdef".
void SendBox::apply(qsizetype position, qsizetype removeCount, const QString &text,
                    qsizetype anchor, qsizetype caret, Source source)
{
    const bool tell = QAccessible::isActive();
    // Kept from before the change, but announced only after the view has its new caret.
    const QString removed = tell && removeCount > 0
                                ? buffer().mid(position, std::min(removeCount, AnnounceLimit))
                                : QString();
    // Inserting before removing: an insert that cannot get memory leaves the text as it was.
    editBuffer().insert(position + removeCount, text, source);
    editBuffer().remove(position, removeCount);
    // Clamped against the length after the change.
    textReplaced(std::clamp<qsizetype>(anchor, 0, length()),
                 std::clamp<qsizetype>(caret, 0, length()));
    if (tell && removeCount > 0)
        announceRemoved(position, removed);
    if (tell && !text.isEmpty()) // read back from the box: a spent text is gone
        announceInserted(position, buffer().mid(position, std::min(text.size(), AnnounceLimit)));
    emit textChanged();
}

void SendBox::typeText(const QString &text)
{
    edit(selectionStart(), selectionStart() + selectionLength(), text, Kind::Typing);
}

void SendBox::deleteSelection()
{
    edit(selectionStart(), selectionStart() + selectionLength(), {}, Kind::Other);
}

void SendBox::deleteBack(bool word)
{
    // A selection is deleted as it is, whether or not a word was asked for.
    if (selectionLength() > 0) {
        deleteSelection();
        return;
    }
    const qsizetype caret = caretPosition();
    if (caret > 0)
        edit(word ? wordStartBefore(caret) : previousPosition(caret), caret, {}, Kind::DeleteBack);
}

void SendBox::deleteForward(bool word)
{
    if (selectionLength() > 0) {
        deleteSelection();
        return;
    }
    const qsizetype caret = caretPosition();
    if (caret < length())
        edit(caret, word ? wordEndAfter(caret) : nextPosition(caret), {}, Kind::DeleteForward);
}

QMenu *SendBox::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    const bool selected = selectionLength() > 0;
    connect(addMenuAction(menu, tr("&Undo"), QKeySequence::Undo, isUndoAvailable()),
            &QAction::triggered, this, &SendBox::undo);
    connect(addMenuAction(menu, tr("&Redo"), QKeySequence::Redo, isRedoAvailable()),
            &QAction::triggered, this, &SendBox::redo);
    menu->addSeparator();
    connect(addMenuAction(menu, tr("Cu&t"), QKeySequence::Cut, selected), &QAction::triggered, this,
            &SendBox::cut);
    connect(addMenuAction(menu, tr("&Copy"), QKeySequence::Copy, selected), &QAction::triggered,
            this, &SendBox::copy);
    const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
    // The exact type is asked for first: it allows a paste even when the clipboard offers no plain
    // text.
    const bool canPaste = clip && (clip->hasFormat(QLatin1String(ClipboardText::ExactType)) ||
                                   !clip->text().isEmpty());
    connect(addMenuAction(menu, tr("&Paste"), QKeySequence::Paste, canPaste), &QAction::triggered,
            this, &SendBox::paste);
    connect(addMenuAction(menu, tr("Delete"), QKeySequence::Delete, selected), &QAction::triggered,
            this, &SendBox::deleteSelection);
    menu->addSeparator();
    connect(addMenuAction(menu, tr("Select &All"), QKeySequence::SelectAll, length() > 0),
            &QAction::triggered, this, &SendBox::selectAll);
    return menu;
}

// Claims keys that would otherwise trigger a shortcut, so that they reach keyPressEvent(). Shift+A
// leaves no chord and is typed; Alt+F leaves Alt and goes to the menus.
bool SendBox::overridesShortcut(QKeyEvent *e) const
{
    // Plain and shifted keys type into the box; a chord with Alt stays free for the menus' access
    // keys, as in Qt's own text edits.
    const Qt::KeyboardModifiers chord =
        e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return TextView::overridesShortcut(e) || (chord == Qt::NoModifier && isTypedText(e)) ||
           isNewLineKey(e) || isRedoKey(e);
}

void SendBox::keyPressEvent(QKeyEvent *e)
{
    syncIfPending();
    if (handleCopyOrSelectAll(e)) {
        // done
    } else if (e->matches(QKeySequence::Cut)) {
        cut();
    } else if (e->matches(QKeySequence::Paste)) {
        paste();
    } else if (e->matches(QKeySequence::Undo)) {
        undo();
    } else if (isRedoKey(e)) {
        redo();
    } else if (isNewLineKey(e)) {
        // The platform's line break, so that typed HTTP, SMTP or Redis requests work.
        typeText(QStringLiteral("\r\n"));
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        deleteBack(true);
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        deleteForward(true);
    } else if (e->matches(QKeySequence::Delete)) {
        deleteForward(false);
    } else if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier)) {
        // Backspace alone or with Shift; with other modifiers it is left to the word deletion
        // above or the branches below.
        deleteBack(false);
    } else if (handleMoveKey(e)) {
        // moved
    } else if (isTypedText(e)) {
        typeText(e->text());
    } else {
        // Left unaccepted, the key goes on to the parent widget.
        e->ignore();
        return;
    }
    e->accept();
}

void SendBox::mousePressEvent(QMouseEvent *e)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (e->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        // The caret moves first, because pasteFrom() inserts at the caret and selection it finds.
        setCaretPosition(positionAt(e->position().toPoint()));
        pasteFrom(QClipboard::Selection);
        e->accept();
        return;
    }
    TextView::mousePressEvent(e);
}

void SendBox::inputMethodEvent(QInputMethodEvent *e)
{
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        qsizetype from = selectionStart();
        qsizetype to = from + selectionLength();
        // The replacement range counts from the caret and applies only when nothing is selected.
        // With the caret at 10, a start of -3 and a length of 3 replace 7 to 10.
        if (e->replacementLength() > 0 && from == to) {
            from = std::clamp<qsizetype>(caretPosition() + e->replacementStart(), 0, length());
            to = std::clamp<qsizetype>(from + e->replacementLength(), from, length());
        }
        edit(from, to, e->commitString(), Kind::Typing);
    }
    // Text still being composed stays out of the buffer and the undo history; it is only painted.
    if (m_preedit != e->preeditString()) {
        m_preedit = e->preeditString();
        viewport()->update();
    }
    e->accept();
}

QVariant SendBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Input methods see the caret's line, cut to SurroundingLimit characters on each side.
    const qsizetype caret = caretPosition();
    const qsizetype line = buffer().lineAt(caret);
    const qsizetype lineStart = buffer().lineStart(line);
    // For a line from 1000 to 4000 with the caret at 2000, the window is 1488 to 2512. The cursor
    // and anchor positions below count from its start, so the cursor is at 512.
    const qsizetype from = std::max(lineStart, caret - SurroundingLimit);
    const qsizetype to = std::min(lineStart + buffer().lineLength(line), caret + SurroundingLimit);
    const qsizetype anchor = anchorPosition();
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
        // Moved from the viewport's coordinates to the widget's.
        return characterRect(caret).translated(viewport()->pos());
    case Qt::ImAnchorRectangle:
        return characterRect(anchor).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImAbsolutePosition:
        return qlonglong(caret);
    case Qt::ImCursorPosition:
        return int(caret - from);
    case Qt::ImAnchorPosition:
        // An anchor outside the window is pinned to its nearer edge: 1200 becomes 1488, reported
        // as 0.
        return int(std::clamp(anchor, from, to) - from);
    case Qt::ImSurroundingText:
        return buffer().mid(from, to - from);
    case Qt::ImTextBeforeCursor:
        return buffer().mid(from, caret - from);
    case Qt::ImTextAfterCursor:
        return buffer().mid(caret, to - caret);
    case Qt::ImCurrentSelection: {
        const qsizetype start = std::clamp(selectionStart(), from, to);
        const qsizetype end = std::clamp(selectionStart() + selectionLength(), from, to);
        return buffer().mid(start, end - start);
    }
    default:
        return TextView::inputMethodQuery(query);
    }
}

void SendBox::paintEvent(QPaintEvent *e)
{
    TextView::paintEvent(e);
    if (m_preedit.isEmpty())
        return;
    // What the input method composes shows over the text at the caret until it is committed.
    QPainter p(viewport());
    p.setFont(font());
    const QRect caret = characterRect(caretPosition());
    // One cell for each UTF-16 unit: 4 units in cells 8 wide cover 32.
    const QRectF box(caret.left(), caret.top(), m_preedit.size() * cellWidth(), caret.height());
    // Hides the text underneath, which the base class has just painted.
    p.fillRect(box, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QPointF(box.left(), box.top() + ascent()), m_preedit);
    p.drawLine(QPointF(box.left(), box.bottom() - 1), QPointF(box.right(), box.bottom() - 1));
}
