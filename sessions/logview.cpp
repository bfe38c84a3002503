/*
 * Draws a read-only log as fixed-width cells in a scroll area, lets keyboard and mouse select text
 * in it, and reports changes to screen readers. New text goes straight into m_buffer;
 * textChanged() then moves the caret to the end and schedules sync(), which brings the scroll bar,
 * the caret and the accessibility state up to date in one pass. The key, mouse press and paint
 * handlers run a pending sync first, since m_topRow may be stale until then. A text position on a
 * wrap boundary belongs to two rows, so the caret also carries m_caretAtRowEnd to say which one is
 * meant.
 */
#include "logview.h"

#include "encoding/codepage.h"
#include "sessions/logaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <array>

namespace {

constexpr int Margin = 3;
constexpr int TopMargin = 1;
constexpr int SyncInterval = 16;          // ms between catching up with arrivals during a flood
constexpr qsizetype WordScanLimit = 4096; // a "word" in a megabyte line without spaces stops here
// Caps, in characters, how much text a single accessibility event copies out of the log, for
// insertions and removals alike.
constexpr qsizetype AnnounceLimit = 65536;

// How a character is drawn: with the font, as a symbol standing for it, or as its hex code.
enum class Glyph : quint8 { Plain, Symbol, Hex, Single };

// Glyph kinds of the first 256 characters, worked out once so that drawing a row needs just an
// array lookup for them.
struct ByteGlyphs
{
    std::array<Glyph, 256> kind;
    ByteGlyphs()
    {
        for (int c = 0; c < 256; ++c) {
            // For example 0x1B becomes a symbol, 0x85 and the soft hyphen 0xAD become hex boxes,
            // and 0xE9 is drawn with the font.
            if (c < 0x20 || c == 0x7F)
                kind[c] = Glyph::Symbol;
            else if ((c >= 0x80 && c < 0xA0) || c == 0xAD)
                kind[c] = Glyph::Hex;
            else
                kind[c] = Glyph::Plain;
        }
    }
};

// Chooses how one UTF-16 unit is drawn. The order of the tests matters: the table settles
// everything below 0x100, then the code page settles what may be drawn in runs, and the rest is
// drawn singly or as a code.
Glyph glyphOf(char16_t ch)
{
    static const ByteGlyphs bytes;
    if (ch < 0x100)
        return bytes.kind[ch];
    if (CodePage::code(ch) >= 0)
        return Glyph::Plain;
    // High surrogates count as Single so that drawRow() can look for their partner. A low
    // surrogate met on its own is not printable and ends up as Hex.
    if (QChar::isHighSurrogate(ch) || QChar::isPrint(ch))
        return Glyph::Single;
    return Glyph::Hex;
}

// The Control Pictures block holds one symbol for each C0 control and for DEL.
QString symbolOf(char16_t ch)
{
    // DEL needs its own case because it does not follow the pattern of the others: 0x0D maps to
    // 0x240D, but 0x7F to 0x2421.
    return QString(QChar(ch == 0x7F ? char16_t(0x2421) : char16_t(0x2400 + ch)));
}

// Mixes linearly per channel: t = 0 gives a, t = 1 gives b. Alpha is not carried over; the result
// is opaque.
QColor blend(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Division rounding down, for b > 0. Plain division rounds towards zero, which would put a point
// just above the viewport in row 0: floorDiv(-1, 16) is -1, and floorDiv(-17, 16) is -2.
qsizetype floorDiv(qsizetype a, qsizetype b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

LogView::LogView(QWidget *parent)
    : QAbstractScrollArea(parent), m_syncTimer(new QTimer(this)), m_blinkTimer(new QTimer(this)),
      m_dragTimer(new QTimer(this))
{
    LogAccessible::install();

    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so that its coming and going cannot re-wrap the text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The cell size has to be known before updateColumns() can divide the width by it, and the
    // columns before updateScrollBar() can count rows.
    updateMetrics();

    m_syncTimer->setSingleShot(true);
    connect(m_syncTimer, &QTimer::timeout, this, &LogView::sync);
    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_caretShown = !m_caretShown;
        // Repaints little more than the caret's own cell, so blinking does not redraw the whole
        // screen.
        viewport()->update(characterRect(m_caret).adjusted(-2, 0, 2, 0));
    });
    m_dragTimer->setInterval(50);
    connect(m_dragTimer, &QTimer::timeout, this, &LogView::dragScroll);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::onScrollBarMoved);
    // Started here because scheduleSync() reads the elapsed time, which needs a running timer.
    m_sinceSync.start();
    updateColumns();
    updateScrollBar();
}

QString LogView::text() const
{
    return m_buffer.text();
}

qsizetype LogView::length() const
{
    return m_buffer.length();
}

// Replaces the whole text. Screen readers hear of the removal before the buffer is cleared, while
// the old text can still be read from it; the new text is announced by the next sync, counting
// from zero.
void LogView::setText(const QString &text)
{
    if (QAccessible::isActive() && m_announcedLength > 0) {
        QAccessibleTextRemoveEvent ev(this, 0, m_buffer.mid(0, AnnounceLimit));
        QAccessible::updateAccessibility(&ev);
    }
    m_announcedLength = 0;
    m_buffer.clear();
    m_buffer.append(text);
    // The old top row may lie past the end of the new text, so it goes back to a row that exists.
    m_topRow = 0;
    textChanged();
}

void LogView::clear()
{
    setText({});
}

// The break is written before the message, so the log ends with the message itself and not with an
// empty line. In an empty log this leaves the first line empty.
void LogView::appendLog(QStringView message)
{
    m_buffer.appendBytes("\r\n");
    m_buffer.append(message);
    textChanged();
}

void LogView::appendLogBytes(QByteArrayView message)
{
    m_buffer.appendBytes("\r\n");
    m_buffer.appendBytes(message);
    textChanged();
}

// Common end of each text change: the selection is dropped, a drag is ended and the caret goes to
// the end. Nothing is scrolled or painted here, so a burst of messages costs one sync and not one
// per message.
void LogView::textChanged()
{
    m_caret = m_anchor = m_buffer.length();
    m_caretAtRowEnd = false;
    m_goalColumn = -1;
    m_dragging = false;
    m_revealPending = true;
    scheduleSync();
}

qsizetype LogView::caretPosition() const
{
    return m_caret;
}

qsizetype LogView::selectionStart() const
{
    return std::min(m_caret, m_anchor);
}

qsizetype LogView::selectionLength() const
{
    return std::abs(m_caret - m_anchor);
}

// Collapses the selection to a caret at pos, clamped to the text. Scrolling to it waits for the
// next sync, while screen readers are told at once.
void LogView::setSelectionStart(qsizetype pos)
{
    m_caret = m_anchor = std::clamp<qsizetype>(pos, 0, m_buffer.length());
    m_caretAtRowEnd = false;
    m_goalColumn = -1;
    m_revealPending = true;
    scheduleSync();
    announceCaret();
}

void LogView::setSelection(qsizetype anchor, qsizetype caret)
{
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_buffer.length());
    m_caret = std::clamp<qsizetype>(caret, 0, m_buffer.length());
    m_caretAtRowEnd = false;
    m_goalColumn = -1;
    m_revealPending = true;
    scheduleSync();
    announceCaret();
}

QString LogView::selectedText() const
{
    return m_buffer.mid(selectionStart(), selectionLength());
}

void LogView::selectAll()
{
    setSelection(0, m_buffer.length());
}

// An empty selection leaves the clipboard as it was.
void LogView::copy() const
{
    if (selectionLength() > 0)
        QGuiApplication::clipboard()->setText(selectedText());
}

// Scrolls as little as needed and leaves the caret alone. The pending sync runs first, because its
// own caret reveal would otherwise scroll away from pos later. With 10 visible rows and top row 0,
// row 25 makes row 16 the top.
void LogView::ensureVisible(qsizetype pos)
{
    syncIfPending();
    const qsizetype row = m_buffer.rowAt(pos);
    if (row < m_topRow)
        setTopRow(row);
    else if (row >= m_topRow + visibleRows())
        setTopRow(row - visibleRows() + 1);
}

// Both actions take their enabled state from the moment of creation, so the menu should be built
// anew for each showing.
QMenu *LogView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    QAction *copyAction = menu->addAction(tr("&Copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionLength() > 0);
    connect(copyAction, &QAction::triggered, this, &LogView::copy);
    menu->addSeparator();
    QAction *selectAllAction = menu->addAction(tr("Select &All"));
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(m_buffer.length() > 0);
    connect(selectAllAction, &QAction::triggered, this, &LogView::selectAll);
    return menu;
}

// Catching up: arrivals only mark the view stale; the scroll bar, the caret and the screen follow
// on the next pass of the event loop, and during a flood at most every SyncInterval ms.
void LogView::scheduleSync()
{
    m_syncPending = true;
    if (!m_syncTimer->isActive())
        m_syncTimer->start(
            int(std::clamp<qint64>(SyncInterval - m_sinceSync.elapsed(), 0, SyncInterval)));
}

void LogView::syncIfPending()
{
    if (m_syncPending)
        sync();
}

// Applies what has piled up since the last pass. Both the timer and syncIfPending() lead here, so
// the timer is stopped and the flag cleared first, and one batch is not handled twice.
void LogView::sync()
{
    m_syncTimer->stop();
    m_syncPending = false;
    m_sinceSync.restart();
    // The range must be set before the caret is revealed: setTopRow() moves the bar, and the bar
    // clamps its value to the range it has at that time.
    updateScrollBar();
    if (m_revealPending) {
        m_revealPending = false;
        revealCaret();
    }
    viewport()->update();
    restartBlink();

    const qsizetype length = m_buffer.length();
    if (!QAccessible::isActive()) {
        // Keeps up even with nobody listening, so that a screen reader started later is not handed
        // the old text as new.
        m_announcedLength = length;
        return;
    }
    if (length > m_announcedLength) {
        // A screen reader is told of at most the last AnnounceLimit characters of a burst; the
        // rest stays readable through the text interface.
        const qsizetype from = std::max(m_announcedLength, length - AnnounceLimit);
        // Offsets in accessibility events are int, so larger positions are capped at INT_MAX.
        QAccessibleTextInsertEvent ev(this, int(std::min<qsizetype>(from, INT_MAX)),
                                      m_buffer.mid(from, length - from));
        QAccessible::updateAccessibility(&ev);
    }
    m_announcedLength = length;
    announceCaret();
}

// Derives the cell from the current font. Width and height are kept above zero because other
// methods divide by them.
void LogView::updateMetrics()
{
    const QFontMetricsF fm(font());
    m_cellWidth = fm.horizontalAdvance(QLatin1Char('M'));
    if (m_cellWidth <= 0)
        m_cellWidth = 8;
    const QFontMetrics fmi(font());
    m_lineHeight = std::max(1, fmi.height());
    m_ascent = fmi.ascent();
    m_hexFont = font();
    // Half the line height less the box's border space, as two digits are stacked in one cell: a
    // 16 pixel line gives 6 pixel digits.
    m_hexFont.setPixelSize(std::max(5, (m_lineHeight - 4) / 2));
}

// Fits the wrap width to the viewport and keeps the same text at the top. A viewport 647 pixels
// wide with 8 pixel cells gives (647 - 6 - 1) / 8 = 80 columns. The caller has to run
// updateScrollBar() afterwards, as the row count may have changed.
void LogView::updateColumns()
{
    const int columns = std::max(1, int((viewport()->width() - 2 * Margin - 1) / m_cellWidth));
    if (columns == m_buffer.columns())
        return;
    // Row numbers lose their meaning once the columns change, so the caret's visibility and the
    // text position of the top row are taken before setColumns().
    const qsizetype caretRowBefore = caretRow();
    const bool caretWasVisible =
        caretRowBefore >= m_topRow && caretRowBefore < m_topRow + visibleRows();
    const qsizetype topPos = m_buffer.row(m_topRow).start;
    m_buffer.setColumns(columns);
    m_topRow = m_buffer.rowAt(topPos);
    if (caretWasVisible)
        m_revealPending = true;
}

// Counts whole rows, and at least one even in a tiny viewport, so that paging still moves.
int LogView::visibleRows() const
{
    return std::max(1, (viewport()->height() - TopMargin) / m_lineHeight);
}

qsizetype LogView::maxTopRow() const
{
    return std::max<qsizetype>(0, m_buffer.rowCount() - visibleRows());
}

// Clamps m_topRow to the rows there are and maps rows to the bar's int range. Up to 2^30 - 1 rows
// the scale is 1 and a step is a row; with a maximum top row of 3 * 2^30 the scale is 4.
void LogView::updateScrollBar()
{
    const qsizetype maxTop = maxTopRow();
    m_topRow = std::clamp<qsizetype>(m_topRow, 0, maxTop);
    m_scrollScale = maxTop / (qsizetype(1) << 30) + 1;
    QScrollBar *bar = verticalScrollBar();
    // Setting range and value emits valueChanged. Without this flag onScrollBarMoved() would
    // compute m_topRow back from the scaled value and lose the rows rounded off.
    m_settingScrollBar = true;
    bar->setRange(0, int(maxTop / m_scrollScale));
    bar->setPageStep(int(std::max<qsizetype>(1, visibleRows() / m_scrollScale)));
    bar->setSingleStep(1);
    bar->setValue(int(m_topRow / m_scrollScale));
    m_settingScrollBar = false;
}

// Scrolls so that row is at the top, or as near as the end of the text allows, and moves the bar
// to match without hearing back from it.
void LogView::setTopRow(qsizetype row)
{
    row = std::clamp<qsizetype>(row, 0, maxTopRow());
    if (row == m_topRow)
        return;
    m_topRow = row;
    m_settingScrollBar = true;
    verticalScrollBar()->setValue(int(m_topRow / m_scrollScale));
    m_settingScrollBar = false;
    viewport()->update();
}

void LogView::onScrollBarMoved(int value)
{
    if (m_settingScrollBar)
        return;
    const QScrollBar *bar = verticalScrollBar();
    // At the end of the bar the true last row is taken, since scaling rounds down: a maximum of
    // 2^30 + 1 at scale 2 would come back one row short.
    m_topRow = value >= bar->maximum() ? maxTopRow() : qsizetype(value) * m_scrollScale;
    viewport()->update();
}

void LogView::scrollContentsBy(int, int)
{
    // Scrolling is by rows and handled in onScrollBarMoved; nothing to move pixel-wise.
}

// At a wrap point the flag picks the upper of the two rows that share the caret's position.
qsizetype LogView::caretRow() const
{
    return m_buffer.rowAt(m_caret, m_caretAtRowEnd);
}

void LogView::revealCaret()
{
    const qsizetype row = caretRow();
    if (row < m_topRow)
        setTopRow(row);
    else if (row >= m_topRow + visibleRows())
        setTopRow(row - visibleRows() + 1);
}

// Moves the caret at once, without waiting for a sync. With keepAnchor the selection stretches to
// the new place, otherwise it collapses there. The goal column is forgotten, so vertical moves
// must set it again after calling this.
void LogView::moveCaret(Place place, bool keepAnchor)
{
    m_caret = std::clamp<qsizetype>(place.pos, 0, m_buffer.length());
    if (!keepAnchor)
        m_anchor = m_caret;
    m_caretAtRowEnd = place.atRowEnd;
    m_goalColumn = -1;
    revealCaret();
    restartBlink();
    viewport()->update();
    announceCaret();
}

QRect LogView::characterRect(qsizetype pos) const
{
    const bool isCaret = pos == m_caret;
    // The row-end flag describes the caret alone; another position at a wrap point is taken to be
    // at the start of the lower row.
    const qsizetype rowIndex = m_buffer.rowAt(pos, isCaret && m_caretAtRowEnd);
    const LogBuffer::Row row = m_buffer.row(rowIndex);
    const qsizetype column = std::clamp<qsizetype>(pos - row.start, 0, row.length);
    const qsizetype y = (rowIndex - m_topRow) * m_lineHeight + TopMargin;
    const qreal x = Margin + column * m_cellWidth;
    // Rows far off screen would give a y beyond int, so it is clamped to a value still well
    // outside the viewport.
    return QRect(int(x), int(std::clamp<qsizetype>(y, -(1 << 24), 1 << 24)),
                 int(std::ceil(m_cellWidth)), m_lineHeight);
}

// Turns a viewport point into a caret place. Points above the text give its start and points below
// give its end; a point left or right of a row gives that end of the row.
LogView::Place LogView::placeAt(const QPoint &point) const
{
    const qsizetype rowIndex = m_topRow + floorDiv(point.y() - TopMargin, m_lineHeight);
    if (rowIndex < 0)
        return {0, false};
    if (rowIndex >= m_buffer.rowCount())
        return {m_buffer.length(), false};
    const LogBuffer::Row row = m_buffer.row(rowIndex);
    const qsizetype column =
        std::clamp<qsizetype>(qRound((point.x() - Margin) / m_cellWidth), 0, row.length);
    qsizetype pos = row.start + column;
    // A place between the halves of a surrogate pair moves back to before the pair.
    if (column > 0 && column < row.length && QChar::isLowSurrogate(m_buffer.at(pos)) &&
        QChar::isHighSurrogate(m_buffer.at(pos - 1)))
        --pos;
    // The end of a wrapped row is the same position as the start of the next. The flag keeps the
    // caret on the row that was clicked.
    return {pos, column == row.length && !row.lastOfLine && row.length > 0};
}

qsizetype LogView::positionAt(const QPoint &viewportPoint) const
{
    return placeAt(viewportPoint).pos;
}

// Steps over CR LF and over a surrogate pair as one, so the caret cannot stop in their middle. At
// the end of the text it stays put.
qsizetype LogView::nextPosition(qsizetype pos) const
{
    const qsizetype length = m_buffer.length();
    if (pos >= length)
        return length;
    const char16_t ch = m_buffer.at(pos);
    const char16_t next = m_buffer.at(pos + 1);
    if (pos + 1 < length && ((ch == '\r' && next == '\n') ||
                             (QChar::isHighSurrogate(ch) && QChar::isLowSurrogate(next))))
        return pos + 2;
    return pos + 1;
}

qsizetype LogView::previousPosition(qsizetype pos) const
{
    if (pos <= 0)
        return 0;
    const char16_t ch = m_buffer.at(pos - 1);
    const char16_t before = pos >= 2 ? m_buffer.at(pos - 2) : 0;
    if (pos >= 2 && ((ch == '\n' && before == '\r') ||
                     (QChar::isLowSurrogate(ch) && QChar::isHighSurrogate(before))))
        return pos - 2;
    return pos - 1;
}

bool LogView::isWordCharacter(qsizetype pos) const
{
    const QChar ch(m_buffer.at(pos));
    return pos >= 0 && pos < m_buffer.length() && (ch.isLetterOrNumber() || ch == u'_');
}

// Skips separators and then the word before them: from the end of "foo bar" it returns 4. Both
// loops share one limit, so a step covers at most WordScanLimit characters.
qsizetype LogView::wordStartBefore(qsizetype pos) const
{
    const qsizetype limit = std::max<qsizetype>(0, pos - WordScanLimit);
    while (pos > limit && !isWordCharacter(pos - 1))
        --pos;
    while (pos > limit && isWordCharacter(pos - 1))
        --pos;
    return pos;
}

// Goes past the rest of the current word and the separators after it, thus to the start of the
// next word: from 0 in "foo  bar" it returns 5.
qsizetype LogView::wordEndAfter(qsizetype pos) const
{
    const qsizetype limit = std::min(m_buffer.length(), pos + WordScanLimit);
    while (pos < limit && isWordCharacter(pos))
        ++pos;
    while (pos < limit && !isWordCharacter(pos))
        ++pos;
    return pos;
}

// Looks the key up in a table pairing each move with its selecting variant, then moves the caret.
// Returns false for a key that is no movement, which keyPressEvent() then passes on.
bool LogView::handleMoveKey(QKeyEvent *e)
{
    enum Move {
        NextChar,
        PreviousChar,
        NextLine,
        PreviousLine,
        NextPage,
        PreviousPage,
        StartOfLine,
        EndOfLine,
        StartOfDocument,
        EndOfDocument,
        NextWord,
        PreviousWord
    };
    static const struct
    {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        Move what;
    } keys[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, PreviousChar},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, NextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, PreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, NextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, PreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, StartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, EndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, StartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, EndOfDocument},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, PreviousWord},
    };
    const auto found = std::find_if(std::begin(keys), std::end(keys), [e](const auto &k) {
        return e->matches(k.move) || e->matches(k.select);
    });
    if (found == std::end(keys))
        return false;
    const bool keepAnchor = e->matches(found->select);
    // With a selection, a plain Left or Right goes to that edge of the selection instead of moving
    // one character.
    const bool collapse = !keepAnchor && m_caret != m_anchor;

    // Moves by wrapped rows and aims for the column where the vertical movement began. From column
    // 30 through a row of 5 characters into one of 40, the caret goes to 5 and then back to 30.
    auto vertical = [this, keepAnchor](qsizetype rows) {
        const qsizetype current = caretRow();
        const qsizetype goal =
            m_goalColumn >= 0 ? m_goalColumn : m_caret - m_buffer.row(current).start;
        const qsizetype target = current + rows;
        if (target < 0) {
            moveCaret({0, false}, keepAnchor);
        } else if (target >= m_buffer.rowCount()) {
            moveCaret({m_buffer.length(), false}, keepAnchor);
        } else {
            const LogBuffer::Row row = m_buffer.row(target);
            const qsizetype column = std::min(goal, row.length);
            moveCaret(
                {row.start + column, column == row.length && !row.lastOfLine && row.length > 0},
                keepAnchor);
        }
        // moveCaret() has just reset the goal, so it is put back for the next vertical move.
        m_goalColumn = goal;
    };

    switch (found->what) {
    case NextChar:
        moveCaret({collapse ? std::max(m_caret, m_anchor) : nextPosition(m_caret), false},
                  keepAnchor);
        break;
    case PreviousChar:
        moveCaret({collapse ? std::min(m_caret, m_anchor) : previousPosition(m_caret), false},
                  keepAnchor);
        break;
    case NextLine:
        vertical(1);
        break;
    case PreviousLine:
        vertical(-1);
        break;
    case NextPage:
        // Scrolling first keeps the caret at the same height on the screen; moving it first would
        // scroll just far enough to reveal it.
        setTopRow(m_topRow + visibleRows());
        vertical(visibleRows());
        break;
    case PreviousPage:
        setTopRow(m_topRow - visibleRows());
        vertical(-visibleRows());
        break;
    case StartOfLine:
        moveCaret({m_buffer.row(caretRow()).start, false}, keepAnchor);
        break;
    case EndOfLine: {
        const LogBuffer::Row row = m_buffer.row(caretRow());
        // End stops at the end of the wrapped row, not of the whole line, and the flag stops the
        // caret from showing at the start of the next row.
        moveCaret({row.start + row.length, !row.lastOfLine && row.length > 0}, keepAnchor);
        break;
    }
    case StartOfDocument:
        moveCaret({0, false}, keepAnchor);
        break;
    case EndOfDocument:
        moveCaret({m_buffer.length(), false}, keepAnchor);
        break;
    case NextWord:
        moveCaret({wordEndAfter(m_caret), false}, keepAnchor);
        break;
    case PreviousWord:
        moveCaret({wordStartBefore(m_caret), false}, keepAnchor);
        break;
    }
    return true;
}

static bool isEditingKey(QKeyEvent *e)
{
    return e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste) ||
           e->matches(QKeySequence::Delete) || e->matches(QKeySequence::Undo) ||
           e->matches(QKeySequence::Redo) || e->matches(QKeySequence::DeleteStartOfWord) ||
           e->matches(QKeySequence::DeleteEndOfWord) || e->key() == Qt::Key_Backspace;
}

bool LogView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys a text box acts on reach it rather than the window's shortcuts.
        auto *ke = static_cast<QKeyEvent *>(e);
        if (ke->matches(QKeySequence::Copy) || ke->matches(QKeySequence::SelectAll) ||
            isEditingKey(ke) || ke->key() == Qt::Key_Home || ke->key() == Qt::Key_End ||
            ke->key() == Qt::Key_Left || ke->key() == Qt::Key_Right || ke->key() == Qt::Key_Up ||
            ke->key() == Qt::Key_Down || ke->key() == Qt::Key_PageUp ||
            ke->key() == Qt::Key_PageDown) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which then
            // arrives in keyPressEvent().
            ke->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void LogView::keyPressEvent(QKeyEvent *e)
{
    // Movement is computed from rows and from m_topRow, so both have to match the text first.
    syncIfPending();
    if (e->matches(QKeySequence::Copy)) {
        copy();
    } else if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        // selectAll() merely schedules its sync; running it here shows the result right away.
        syncIfPending();
    } else if (isEditingKey(e)) {
        // read-only: swallowed, as a locked text box does
    } else if (!handleMoveKey(e)) {
        e->ignore();
        return;
    }
    e->accept();
}

void LogView::mousePressEvent(QMouseEvent *e)
{
    // A slot connected to mousePressed may delete this view, so no member is touched after the
    // signal until the pointer has been checked.
    QPointer<LogView> alive(this);
    emit mousePressed(e->button(), e->modifiers());
    if (!alive)
        return;
    // Comes after the signal, as a slot may also have changed the text.
    syncIfPending();
    if (e->button() == Qt::LeftButton) {
        moveCaret(placeAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
        m_dragging = true;
        m_dragPoint = e->position().toPoint();
    }
    e->accept();
}

// Selects the word around the click, looking at most WordScanLimit characters each way. Where
// there is no word, the single character or CR LF at the click is selected.
void LogView::mouseDoubleClickEvent(QMouseEvent *e)
{
    QPointer<LogView> alive(this);
    emit mousePressed(e->button(), e->modifiers());
    if (!alive)
        return;
    syncIfPending();
    if (e->button() != Qt::LeftButton)
        return;
    const qsizetype pos = placeAt(e->position().toPoint()).pos;
    qsizetype start = pos;
    qsizetype end = pos;
    const qsizetype low = std::max<qsizetype>(0, pos - WordScanLimit);
    const qsizetype high = std::min(m_buffer.length(), pos + WordScanLimit);
    while (start > low && isWordCharacter(start - 1))
        --start;
    while (end < high && isWordCharacter(end))
        ++end;
    if (start == end)
        end = nextPosition(pos);
    // The first call sets the anchor at the start, the second stretches the selection to the end.
    moveCaret({start, false}, false);
    moveCaret({end, false}, true);
    // Ends the drag, so that moving the mouse before the release does not change the selected
    // word.
    m_dragging = false;
    e->accept();
}

void LogView::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging || !(e->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = e->position().toPoint();
    moveCaret(placeAt(m_dragPoint), true);
    // No move events come while the pointer rests outside the viewport, so a timer keeps the
    // selection growing until it returns or the button is released.
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (outside && !m_dragTimer->isActive())
        m_dragTimer->start();
    else if (!outside)
        m_dragTimer->stop();
}

void LogView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_dragTimer->stop();
        QClipboard *clipboard = QGuiApplication::clipboard();
        // On platforms with a separate mouse selection, such as X11, selected text goes there for
        // pasting with the middle button. The ordinary clipboard is not touched.
        if (clipboard->supportsSelection() && selectionLength() > 0)
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

// Timer tick of a drag beyond the top or bottom edge. It also stops the timer when the drag was
// ended elsewhere, as textChanged() does by clearing m_dragging.
void LogView::dragScroll()
{
    if (!m_dragging) {
        m_dragTimer->stop();
        return;
    }
    const int y = m_dragPoint.y();
    const int height = viewport()->height();
    // The further out the pointer, the bigger the step: with 16 pixel lines, y = -40 gives -3
    // rows, and a pointer just below the edge gives 1.
    const qsizetype step =
        y < 0 ? -(1 + (-y) / m_lineHeight) : (y >= height ? 1 + (y - height) / m_lineHeight : 0);
    setTopRow(m_topRow + step);
    // The pointer has not moved, but after scrolling it points at other text, so the selection is
    // extended to there.
    moveCaret(placeAt(m_dragPoint), true);
}

void LogView::contextMenuEvent(QContextMenuEvent *e)
{
    syncIfPending();
    QMenu *menu = createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void LogView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    m_blinkTimer->stop();
    viewport()->update();
}

// Shows the caret and starts a fresh blink phase, so it stays visible while it is being moved. The
// style's flash time covers on and off together, hence the half; zero or less means a steady
// caret.
void LogView::restartBlink()
{
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime() / 2;
    if (flash > 0 && hasFocus())
        m_blinkTimer->start(flash);
    else
        m_blinkTimer->stop();
}

// Tells screen readers of the selection, if there is one, and then of the caret.
void LogView::announceCaret()
{
    if (!QAccessible::isActive())
        return;
    const int caret = int(std::min<qsizetype>(m_caret, INT_MAX));
    if (m_caret != m_anchor) {
        QAccessibleTextSelectionEvent ev(
            this, int(std::min<qsizetype>(selectionStart(), INT_MAX)),
            int(std::min<qsizetype>(selectionStart() + selectionLength(), INT_MAX)));
        ev.setCursorPosition(caret);
        QAccessible::updateAccessibility(&ev);
    }
    QAccessibleTextCursorEvent ev(this, caret);
    QAccessible::updateAccessibility(&ev);
}

void LogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateColumns();
    updateScrollBar();
    // updateColumns() asks for a reveal if the caret was visible before the re-wrap. It is done
    // here, after the scroll bar has its new range.
    if (m_revealPending) {
        m_revealPending = false;
        revealCaret();
    }
}

void LogView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Wrapping is arithmetic only while every character takes one cell.
        if (!QFontInfo(font()).fixedPitch()) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            if (font().pointSizeF() > 0)
                fixed.setPointSizeF(font().pointSizeF());
            // Setting the font sends another FontChange, and that nested call updates the metrics
            // and columns, so nothing is left to do here.
            setFont(fixed);
            return;
        }
        updateMetrics();
        updateColumns();
        updateScrollBar();
        viewport()->update();
    }
}

void LogView::paintEvent(QPaintEvent *e)
{
    // Must precede reading the selection and the rows, since a sync may change m_topRow.
    syncIfPending();
    QPainter p(viewport());
    p.setFont(font());
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selStart + selectionLength();
    const qsizetype rows = m_buffer.rowCount();
    // Limits the work to rows touching the exposed rectangle, however long the log is.
    const int first = std::max(0, (e->rect().top() - TopMargin) / m_lineHeight);
    const int last = (e->rect().bottom() - TopMargin) / m_lineHeight;
    for (int i = first; i <= last && m_topRow + i < rows; ++i)
        drawRow(p, m_topRow + i, TopMargin + qreal(i) * m_lineHeight, selStart, selEnd);

    if (hasFocus() && m_caretShown) {
        const QRect caret = characterRect(m_caret);
        p.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()),
                   palette().color(QPalette::Text));
    }
}

// Paints one wrapped row: the selection background first, then the characters from left to right
// in runs or singly. A character's x comes from its column, so a glyph of unusual width does not
// shift what follows it.
void LogView::drawRow(QPainter &p, qsizetype rowIndex, qreal y, qsizetype selStart,
                      qsizetype selEnd)
{
    const LogBuffer::Row row = m_buffer.row(rowIndex);
    const QString s = m_buffer.mid(row.start, row.length);
    const QPalette &pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor dim = blend(text, pal.color(QPalette::Base), 0.45);
    const QColor selText = pal.color(QPalette::HighlightedText);
    const QColor selDim = blend(selText, pal.color(QPalette::Highlight), 0.35);
    const qreal cw = m_cellWidth;

    // The selection in columns of this row. For a row starting at 160 with 80 characters, a
    // selection from 200 to 300 gives a = 40 and b = 80; a selection elsewhere gives a == b and
    // nothing is filled.
    const qsizetype a = std::clamp<qsizetype>(selStart - row.start, 0, row.length);
    const qsizetype b = std::clamp<qsizetype>(selEnd - row.start, 0, row.length);
    if (b > a)
        p.fillRect(QRectF(Margin + a * cw, y, (b - a) * cw, m_lineHeight),
                   pal.color(QPalette::Highlight));
    // A selected line break shows as one more highlighted cell.
    if (row.lastOfLine && row.line + 1 < m_buffer.lineCount()) {
        const qsizetype end = row.start + row.length;
        if (selStart <= end && selEnd > end)
            p.fillRect(QRectF(Margin + row.length * cw, y, cw, m_lineHeight),
                       pal.color(QPalette::Highlight));
    }

    const qreal baseline = y + m_ascent;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t ch = s.at(i).unicode();
        const bool selected = i >= a && i < b;
        const Glyph kind = glyphOf(ch);
        const qreal x = Margin + i * cw;
        if (kind == Glyph::Plain) {
            // Gathers plain neighbours with the same selection state into one drawText() call,
            // which is much cheaper than a call per character.
            qsizetype j = i + 1;
            while (j < n && glyphOf(s.at(j).unicode()) == Glyph::Plain &&
                   (j >= a && j < b) == selected)
                ++j;
            p.setPen(selected ? selText : text);
            p.drawText(QPointF(x, baseline), s.mid(i, j - i));
            i = j;
            continue;
        }
        if (kind == Glyph::Symbol) {
            p.setPen(selected ? selDim : dim);
            p.drawText(QPointF(x, baseline), symbolOf(ch));
        } else if (kind == Glyph::Single) {
            p.setPen(selected ? selText : text);
            // The partner must lie in this row's text; a high surrogate at the very end of the row
            // counts as lone.
            const bool pair = QChar::isHighSurrogate(ch) && i + 1 < n &&
                              QChar::isLowSurrogate(s.at(i + 1).unicode());
            if (pair || !QChar::isHighSurrogate(ch)) {
                p.drawText(QPointF(x, baseline), s.mid(i, pair ? 2 : 1));
                // A pair takes two columns, as the buffer counts each UTF-16 unit as one.
                i += pair ? 2 : 1;
                continue;
            }
            // a lone high surrogate: no glyph, falls through to its code
        }
        if (kind == Glyph::Hex || kind == Glyph::Single) {
            // The code in a box, two digits stacked per column.
            p.setPen(selected ? selDim : dim);
            const QRectF cell(x + 0.5, y + 1.5, cw - 1, m_lineHeight - 3);
            p.drawRect(cell);
            // At least two digits: 0x85 shows 8 above 5, and 0x200B shows 2 above 0 beside 0 above
            // B.
            const QString hex = QString::number(ch, 16).toUpper().rightJustified(2, u'0');
            const QFont saved = p.font();
            p.setFont(m_hexFont);
            // Rounds up, so a three-digit code such as 300 gets two columns, the second with its
            // lower half empty.
            const int columns = int(hex.size() + 1) / 2;
            const qreal w = cell.width() / columns;
            for (int k = 0; k < hex.size(); ++k) {
                const QRectF digit(cell.left() + (k / 2) * w,
                                   cell.top() + (k % 2) * cell.height() / 2, w, cell.height() / 2);
                p.drawText(digit, Qt::AlignCenter, hex.mid(k, 1));
            }
            // The following characters need the text font and not the small one.
            p.setFont(saved);
        }
        ++i;
    }
}
