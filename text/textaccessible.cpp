/*
 * Presents a TextView to assistive tools through Qt's accessibility interfaces. Reading calls go
 * to the view's TextStore, while caret, selection and edits go back through the view's own
 * methods. Qt's interfaces count in int and the store in qsizetype, so clampOffset() stands
 * between them wherever a position is handed out. The calls for text before, at and after an
 * offset share one path: unitAt() finds the boundaries in the store, unitBeside() steps to a
 * neighbour, and unitText() clamps and reads the result.
 */
#include "textaccessible.h"

#include "text/textview.h"

#include <algorithm>

namespace {

// Position 0 can start a word too, because the store answers false for the position before the
// text.
bool isWordStart(const TextStore &store, qsizetype pos)
{
    return store.isWordCharacter(pos) && !store.isWordCharacter(pos - 1);
}

} // namespace

TextAccessible::TextAccessible(TextView *view) : QAccessibleWidget(view, QAccessible::EditableText)
{
}

void TextAccessible::install()
{
    // A static local is initialised once, so repeated calls, one from every TextView constructor,
    // leave a single factory registered.
    static const bool installed = [] {
        // Asked first with the most derived class's name, as a factory per view class would be.
        QAccessible::installFactory(
            [](const QString &className, QObject *object) -> QAccessibleInterface * {
                auto *view = qobject_cast<TextView *>(object);
                // Qt asks again with the names of the base classes when a name gets no answer.
                // Answering just for the object's own class leaves a factory for a derived class
                // its turn.
                if (!view || className != QLatin1String(view->metaObject()->className()))
                    return nullptr;
                return new TextAccessible(view);
            });
        return true;
    }();
    Q_UNUSED(installed);
}

// One character replaces one character, so offsets into the readable text are still offsets into
// the store.
QString TextAccessible::readable(QString text)
{
    return text.replace(QChar(0), NulStandIn);
}

TextView *TextAccessible::view() const
{
    // The cast holds because the constructor accepts nothing but a TextView.
    return static_cast<TextView *>(widget());
}

// The casts matter: with several base classes each interface lies at its own address within the
// object, and a plain this passed as void pointer would be read as the wrong one. Editing is
// offered just while the view is not read-only.
void *TextAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface && !view()->isReadOnly())
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State TextAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.readOnly = view()->isReadOnly();
    s.editable = !s.readOnly;
    return s;
}

QString TextAccessible::text(QAccessible::Text t) const
{
    // The whole text may be hundreds of megabytes; readers take it through the text interface.
    if (t == QAccessible::Value)
        return {};
    return QAccessibleWidget::text(t);
}

// The comparison is made in qsizetype before narrowing, so a length of 3,000,000,000 gives
// 2,147,483,647 rather than a wrapped negative number. Offsets below 0 become 0.
int TextAccessible::clampOffset(qsizetype offset) const
{
    return int(std::clamp<qsizetype>(offset, 0, std::min<qsizetype>(view()->length(), INT_MAX)));
}

// The view has at most one selection, index 0. Another index, or no selection, reports the empty
// range 0, 0.
void TextAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    if (selectionIndex != 0 || view()->selectionLength() == 0) {
        *startOffset = *endOffset = 0;
        return;
    }
    *startOffset = clampOffset(view()->selectionStart());
    *endOffset = clampOffset(view()->selectionStart() + view()->selectionLength());
}

int TextAccessible::selectionCount() const
{
    return view()->selectionLength() > 0 ? 1 : 0;
}

// With room for one selection, adding one replaces what was selected.
void TextAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TextAccessible::removeSelection(int selectionIndex)
{
    // Both ends go to the caret, so the selection disappears without the caret moving.
    if (selectionIndex == 0)
        view()->setSelection(view()->caretPosition(), view()->caretPosition());
}

void TextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The start becomes the anchor and the end the caret; the view clamps both to the text.
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int TextAccessible::cursorPosition() const
{
    return clampOffset(view()->caretPosition());
}

void TextAccessible::setCursorPosition(int position)
{
    view()->setCaretPosition(position);
}

QString TextAccessible::text(int startOffset, int endOffset) const
{
    const qsizetype start = clampOffset(startOffset);
    // A negative end means the end of the text: 5 and -1 in a text of 20 characters read the last
    // 15. A reversed range reads as empty.
    const qsizetype end = endOffset < 0 ? view()->length() : clampOffset(endOffset);
    return end > start ? readable(view()->store().mid(start, end - start)) : QString();
}

// The offset may equal the length, where a character unit is empty. The results are still
// qsizetype; callers clamp them before handing them out.
void TextAccessible::unitAt(qsizetype offset, QAccessible::TextBoundaryType boundaryType,
                            qsizetype *start, qsizetype *end) const
{
    const TextStore &store = view()->store();
    const qsizetype length = store.length();
    offset = std::clamp<qsizetype>(offset, 0, length);
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        *start = offset;
        // An offset on the second half of a surrogate pair moves back to the first, and the end
        // below moves past the second, so a pair is read as one character.
        if (offset > 0 && QChar::isLowSurrogate(store.at(offset)) &&
            QChar::isHighSurrogate(store.at(offset - 1)))
            --*start;
        *end = std::min(length, *start + 1);
        if (*end < length && QChar::isHighSurrogate(store.at(*start)) &&
            QChar::isLowSurrogate(store.at(*end)))
            ++*end;
        return;
    case QAccessible::WordBoundary: {
        // From the start of a word to the start of the next, as screen readers expect.
        qsizetype s = offset;
        // In "ab cd", offsets 0 to 2 all give [0, 3), the word with the space after it. Both scans
        // stop after WordScanLimit characters, so a huge run without word starts yields a piece
        // around the offset instead of a long search.
        const qsizetype low = std::max<qsizetype>(0, offset - TextStore::WordScanLimit);
        while (s > low && !isWordStart(store, s))
            --s;
        qsizetype e = offset + 1;
        const qsizetype high = std::min(length, offset + TextStore::WordScanLimit);
        while (e < high && !isWordStart(store, e))
            ++e;
        *start = s;
        *end = std::min(e, length);
        return;
    }
    case QAccessible::LineBoundary: {
        const TextStore::Row row = store.row(store.rowAt(offset));
        *start = row.start;
        // A line here is a row on the screen. A wrapped row ends where the next begins; the last
        // row of a line runs on to the next line's start and so includes the line break.
        if (!row.lastOfLine)
            *end = row.start + row.length;
        else
            *end = row.line + 1 < store.lineCount() ? store.lineStart(row.line + 1) : length;
        return;
    }
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
        // Sentences are not told apart from paragraphs: both are the whole unwrapped line with its
        // break.
        const qsizetype line = store.lineAt(offset);
        *start = store.lineStart(line);
        *end = line + 1 < store.lineCount() ? store.lineStart(line + 1) : length;
        return;
    }
    case QAccessible::NoBoundary:
        *start = 0;
        *end = length;
        return;
    }
}

QString TextAccessible::unitText(qsizetype start, qsizetype end, int *startOffset,
                                 int *endOffset) const
{
    *startOffset = clampOffset(start);
    *endOffset = clampOffset(end);
    // Reading by the clamped offsets keeps the returned text in step with the range reported to
    // the caller.
    return text(*startOffset, *endOffset);
}

QString TextAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int *startOffset, int *endOffset) const
{
    qsizetype s = 0;
    qsizetype e = 0;
    unitAt(offset, boundaryType, &s, &e);
    return unitText(s, e, startOffset, endOffset);
}

QString TextAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    return unitBeside(offset, boundaryType, false, startOffset, endOffset);
}

QString TextAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    return unitBeside(offset, boundaryType, true, startOffset, endOffset);
}

// Finds the unit at offset first, then the one that holds the position just outside it. In "ab
// cd", the word after offset 1 is looked up at 3, and the word before offset 3 at 2. At an end of
// the text the result is empty, with both offsets at that end.
QString TextAccessible::unitBeside(int offset, QAccessible::TextBoundaryType boundaryType,
                                   bool after, int *startOffset, int *endOffset) const
{
    qsizetype s = 0;
    qsizetype e = 0;
    unitAt(offset, boundaryType, &s, &e);
    const qsizetype length = view()->length();
    if (after ? e >= length : s == 0) {
        *startOffset = *endOffset = after ? clampOffset(length) : 0;
        return {};
    }
    unitAt(after ? e : s - 1, boundaryType, &s, &e);
    return unitText(s, e, startOffset, endOffset);
}

int TextAccessible::characterCount() const
{
    return clampOffset(view()->length());
}

QRect TextAccessible::characterRect(int offset) const
{
    const QRect r = view()->characterRect(offset);
    // The view answers in viewport coordinates, while accessibility expects screen coordinates.
    return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int TextAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    // Without this test a point outside would get the nearest text position, since positionAt()
    // accepts points beyond the viewport.
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return clampOffset(view()->positionAt(local));
}

void TextAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end comes first so that the start wins when the range is taller than the view.
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
}

QString TextAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One run without attributes covers the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

// Deleting, inserting and replacing are one operation on the view: deletion has an empty text,
// insertion an empty range. TextView's own replaceText() does nothing, so an editable view has to
// override it.
void TextAccessible::deleteText(int startOffset, int endOffset)
{
    view()->replaceText(clampOffset(startOffset), clampOffset(endOffset), {});
}

void TextAccessible::insertText(int offset, const QString &text)
{
    const int at = clampOffset(offset);
    view()->replaceText(at, at, text);
}

void TextAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    view()->replaceText(clampOffset(startOffset), clampOffset(endOffset), text);
}
