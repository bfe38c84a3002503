/*
 * Presents a LogView to assistive technology as read-only, multi-line text. Once installed, the
 * factory wraps a LogView in a LogAccessible, which reads text straight from the view's buffer and
 * passes selection and scrolling on to the view. The three text queries share unitAt, which finds
 * the unit around an offset; the neighbours are found by asking it again just outside that unit.
 * Buffer positions are qsizetype while the accessibility interface counts in int, so results pass
 * through clampOffset.
 */
#include "logaccessible.h"

#include "sessions/logview.h"

#include <algorithm>

namespace {

// Bounds the word scan in each direction, so a huge run without a word start stays cheap; a longer
// word is reported in pieces.
constexpr qsizetype WordScanLimit = 4096;

QAccessibleInterface *logViewFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogView") && object && object->isWidgetType()) {
        if (auto *view = qobject_cast<LogView *>(object))
            return new LogAccessible(view);
    }
    // Null leaves the object to other factories.
    return nullptr;
}

bool isWord(const LogBuffer &buffer, qsizetype pos)
{
    if (pos < 0 || pos >= buffer.length())
        return false;
    const QChar ch(buffer.at(pos));
    return ch.isLetterOrNumber() || ch == u'_';
}

bool isWordStart(const LogBuffer &buffer, qsizetype pos)
{
    // In "ab cd" the word starts are 0 and 3. Position -1 counts as no word, so a word at the very
    // beginning qualifies.
    return isWord(buffer, pos) && !isWord(buffer, pos - 1);
}

} // namespace

LogAccessible::LogAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void LogAccessible::install()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(logViewFactory);
        installed = true;
    }
}

LogView *LogAccessible::view() const
{
    return static_cast<LogView *>(widget());
}

void *LogAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The pointer travels as void, so it must already point at the text interface's own base
    // subobject.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State LogAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // The role is EditableText, so the state has to say that the text cannot be changed.
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString LogAccessible::text(QAccessible::Text t) const
{
    // The whole log may be hundreds of megabytes; readers take it through the text interface.
    if (t == QAccessible::Value)
        return {};
    return QAccessibleWidget::text(t);
}

int LogAccessible::clampOffset(qsizetype offset) const
{
    // Negative offsets become 0, and positions past INT_MAX collapse to INT_MAX instead of
    // wrapping.
    return int(std::clamp<qsizetype>(offset, 0, std::min<qsizetype>(view()->length(), INT_MAX)));
}

void LogAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    if (selectionIndex != 0 || view()->selectionLength() == 0) {
        *startOffset = *endOffset = 0;
        return;
    }
    *startOffset = clampOffset(view()->selectionStart());
    *endOffset = clampOffset(view()->selectionStart() + view()->selectionLength());
}

int LogAccessible::selectionCount() const
{
    return view()->selectionLength() > 0 ? 1 : 0;
}

void LogAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LogAccessible::removeSelection(int selectionIndex)
{
    // Collapses the one selection, index 0, to the caret.
    if (selectionIndex == 0)
        view()->setSelection(view()->caretPosition(), view()->caretPosition());
}

void LogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int LogAccessible::cursorPosition() const
{
    return clampOffset(view()->caretPosition());
}

void LogAccessible::setCursorPosition(int position)
{
    view()->setSelectionStart(position);
}

QString LogAccessible::text(int startOffset, int endOffset) const
{
    const qsizetype start = clampOffset(startOffset);
    // A negative end means the end of the log: start 5 with end -1 in a log of 12 gives 7
    // characters. A reversed range gives an empty string.
    const qsizetype end = endOffset < 0 ? view()->length() : clampOffset(endOffset);
    return end > start ? view()->buffer().mid(start, end - start) : QString();
}

// Sets start and end to the unit around the offset, with end exclusive. An offset equal to the
// length is valid.
void LogAccessible::unitAt(qsizetype offset, QAccessible::TextBoundaryType boundaryType,
                           qsizetype *start, qsizetype *end) const
{
    const LogBuffer &buffer = view()->buffer();
    const qsizetype length = buffer.length();
    offset = std::clamp<qsizetype>(offset, 0, length);
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        *start = offset;
        // A surrogate pair counts as one character: with a pair at 4 and 5, offset 5 steps back
        // and gives 4 to 6. At the end of the log the unit is empty, and the length test keeps the
        // buffer from being read there.
        if (offset > 0 && QChar::isLowSurrogate(buffer.at(offset)) &&
            QChar::isHighSurrogate(buffer.at(offset - 1)))
            --*start;
        *end = std::min(length, *start + 1);
        if (*end < length && QChar::isHighSurrogate(buffer.at(*start)) &&
            QChar::isLowSurrogate(buffer.at(*end)))
            ++*end;
        return;
    case QAccessible::WordBoundary: {
        // From the start of a word to the start of the next, as screen readers expect.
        qsizetype s = offset;
        const qsizetype low = std::max<qsizetype>(0, offset - WordScanLimit);
        // In "ab cd", offsets 0 to 2 all give 0 to 3, so the space belongs to the word before it.
        while (s > low && !isWordStart(buffer, s))
            --s;
        // With the offset at the end of the log this lies one past the length; the final std::min
        // brings it back.
        qsizetype e = offset + 1;
        const qsizetype high = std::min(length, offset + WordScanLimit);
        while (e < high && !isWordStart(buffer, e))
            ++e;
        *start = s;
        *end = std::min(e, length);
        return;
    }
    case QAccessible::LineBoundary: {
        const LogBuffer::Row row = buffer.row(buffer.rowAt(offset));
        *start = row.start;
        // A line may span several rows. The last row runs up to the next line's start, so whatever
        // separates the lines belongs to it.
        if (!row.lastOfLine)
            *end = row.start + row.length;
        else
            *end = row.line + 1 < buffer.lineCount() ? buffer.lineStart(row.line + 1) : length;
        return;
    }
    // Sentences are not told apart; both kinds give the whole line, across all its rows.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
        const qsizetype line = buffer.lineAt(offset);
        *start = buffer.lineStart(line);
        *end = line + 1 < buffer.lineCount() ? buffer.lineStart(line + 1) : length;
        return;
    }
    case QAccessible::NoBoundary:
        *start = 0;
        *end = length;
        return;
    }
}

QString LogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                    int *startOffset, int *endOffset) const
{
    qsizetype s = 0;
    qsizetype e = 0;
    unitAt(offset, boundaryType, &s, &e);
    *startOffset = clampOffset(s);
    *endOffset = clampOffset(e);
    return text(*startOffset, *endOffset);
}

QString LogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    qsizetype s = 0;
    qsizetype e = 0;
    unitAt(offset, boundaryType, &s, &e);
    if (s == 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    // The position before this unit lies in the previous one: for words in "ab cd", offset 4 gives
    // start 3, and asking at 2 gives "ab ".
    unitAt(s - 1, boundaryType, &s, &e);
    *startOffset = clampOffset(s);
    *endOffset = clampOffset(e);
    return text(*startOffset, *endOffset);
}

QString LogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                       int *startOffset, int *endOffset) const
{
    qsizetype s = 0;
    qsizetype e = 0;
    unitAt(offset, boundaryType, &s, &e);
    const qsizetype length = view()->length();
    if (e >= length) {
        *startOffset = *endOffset = clampOffset(length);
        return {};
    }
    // The end is exclusive, so it is already the first position of the next unit.
    unitAt(e, boundaryType, &s, &e);
    *startOffset = clampOffset(s);
    *endOffset = clampOffset(e);
    return text(*startOffset, *endOffset);
}

int LogAccessible::characterCount() const
{
    return clampOffset(view()->length());
}

QRect LogAccessible::characterRect(int offset) const
{
    const QRect r = view()->characterRect(offset);
    // The view answers in viewport coordinates, while accessibility clients expect screen
    // coordinates.
    return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int LogAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return clampOffset(view()->positionAt(local));
}

void LogAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The start comes last, so it has the final say when the range does not fit the viewport.
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
}

QString LogAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One run without attributes covers the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
