/*
 * Shows a TextStore as rows of equally wide cells and handles caret, selection, scrolling and
 * painting over it. Changes to the text arrive through textReplaced(), which records the new caret
 * and marks the view stale; sync() later brings the scroll bar, caret and screen up to date, from
 * the frame clock, a paint or input that needs current rows. Keys and mouse go through
 * moveCaret(), which acts at once. Pixels become text positions in placeAt() and positions become
 * pixels in characterRect(), both relative to m_topRow, the first row shown.
 */
#include "textview.h"

#include "text/clipboardtext.h"
#include "text/frameclock.h"
#include "text/keptscrollbar.h"

#include "text/rowpainter.h"
#include "text/textaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

constexpr int Margin = 3;
constexpr int TopMargin = 1;

// Serves insert and remove events alike, since both are built from an object, a position and a
// text. With accessibility inactive it returns before copying the text.
template <typename Event> void announceChange(QObject *view, qsizetype position, QStringView text)
{
    if (!QAccessible::isActive())
        return;
    Event ev(view, int(std::clamp<qsizetype>(position, 0, INT_MAX)),
             TextAccessible::readable(text.toString()));
    QAccessible::updateAccessibility(&ev);
}

// Rounds down where C++ division rounds towards zero. With rows 20 pixels high, -1 gives -1 and
// -21 gives -2; plain division would put -1 in row 0. b must be positive.
qsizetype floorDiv(qsizetype a, qsizetype b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

TextView::TextView(std::unique_ptr<TextStore> store, QWidget *parent)
    : QAbstractScrollArea(parent), m_store(std::move(store)), m_blinkTimer(new QTimer(this)),
      m_dragTimer(new QTimer(this))
{
    TextAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so that its coming and going cannot re-wrap the text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Replaced before the connection to valueChanged below, which would otherwise belong to the
    // bar that this call discards.
    setVerticalScrollBar(new KeptScrollBar(Qt::Vertical, this));
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    updateMetrics();

    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_caretShown = !m_caretShown;
        // Repaints a little more than the caret's cell, because the caret may have a strip of
        // background on its left.
        viewport()->update(characterRect(m_caret).adjusted(-2, 0, 2, 0));
    });
    m_dragTimer->setInterval(50);
    connect(m_dragTimer, &QTimer::timeout, this, &TextView::dragScroll);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TextView::onScrollBarMoved);
    // The order counts: columns are computed from the cell width found by updateMetrics(), and the
    // scroll range from the rows that wrapping gives.
    updateColumns();
    updateScrollBar();
}

TextView::~TextView() = default;

void TextView::replaceText(qsizetype, qsizetype, const QString &) {}

qsizetype TextView::length() const
{
    return m_store->length();
}

// Called once the store holds the new text. Unlike setSelection() it does not clamp, so both
// positions must lie within that text. A drag ends here because its anchor belonged to the old
// text. The caret is announced later, from synced().
void TextView::textReplaced(qsizetype anchor, qsizetype caret)
{
    m_caret = caret;
    m_anchor = anchor;
    m_caretAtRowEnd = false;
    m_goalColumn = -1;
    m_dragging = false;
    m_revealPending = true;
    scheduleSync();
}

// Sets the number alone; the scroll bar and the screen follow at the next sync().
void TextView::resetTopRow()
{
    m_topRow = 0;
}

qsizetype TextView::caretPosition() const
{
    return m_caret;
}

// The caret may lie on either side of the anchor, so the start is the smaller of the two.
qsizetype TextView::selectionStart() const
{
    return std::min(m_caret, m_anchor);
}

qsizetype TextView::selectionLength() const
{
    return std::abs(m_caret - m_anchor);
}

// Also moves the anchor, which drops any selection. Scrolling to the caret waits for sync(), but
// screen readers are told immediately.
void TextView::setCaretPosition(qsizetype pos)
{
    m_caret = m_anchor = std::clamp<qsizetype>(pos, 0, m_store->length());
    m_caretAtRowEnd = false;
    m_goalColumn = -1;
    m_revealPending = true;
    scheduleSync();
    announceCaret();
}

void TextView::setSelection(qsizetype anchor, qsizetype caret)
{
    m_anchor = std::clamp<qsizetype>(anchor, 0, m_store->length());
    m_caret = std::clamp<qsizetype>(caret, 0, m_store->length());
    m_caretAtRowEnd = false;
    m_goalColumn = -1;
    m_revealPending = true;
    scheduleSync();
    announceCaret();
}

QString TextView::selectedText() const
{
    return m_store->mid(selectionStart(), selectionLength());
}

void TextView::selectAll()
{
    setSelection(0, m_store->length());
}

void TextView::copy() const
{
    // With nothing selected, the clipboard keeps what it has.
    if (selectionLength() > 0)
        QGuiApplication::clipboard()->setMimeData(ClipboardText::mimeDataOf(selectedText()));
}

// Scrolls as little as possible: with 10 rows visible from row 0, row 12 brings the top to 3. A
// pending sync runs first, since its own scroll to the caret could undo this one later.
void TextView::ensureVisible(qsizetype pos)
{
    syncIfPending();
    const qsizetype row = m_store->rowAt(pos);
    if (row < m_topRow)
        setTopRow(row);
    else if (row >= m_topRow + visibleRows())
        setTopRow(row - visibleRows() + 1);
}

// Which actions are enabled is decided now, from the current text and selection, so a menu is made
// afresh for each use.
QMenu *TextView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    connect(addMenuAction(menu, tr("&Copy"), QKeySequence::Copy, selectionLength() > 0),
            &QAction::triggered, this, &TextView::copy);
    menu->addSeparator();
    connect(addMenuAction(menu, tr("Select &All"), QKeySequence::SelectAll, m_store->length() > 0),
            &QAction::triggered, this, &TextView::selectAll);
    return menu;
}

QAction *TextView::addMenuAction(QMenu *menu, const QString &text, QKeySequence::StandardKey key,
                                 bool enabled)
{
    QAction *action = menu->addAction(text);
    action->setShortcut(key);
    action->setEnabled(enabled);
    return action;
}

// Catching up: a change of the text only marks the view stale; the scroll bar, the caret and the
// screen follow on the FrameClock's next tick: on the next pass of the event loop, and during a
// flood at most once a frame, together with every other view.
void TextView::scheduleSync()
{
    m_syncPending = true;
    // The exchange keeps one request with the clock however many changes arrive before the tick.
    if (!std::exchange(m_frameScheduled, true))
        FrameClock::schedule(this);
}

void TextView::frameTick()
{
    // Cleared before the early return, so that a hidden view can be scheduled again by a later
    // change. m_syncPending stays set for the paint to find.
    m_frameScheduled = false;
    // A view no one can see does no work for the frame: shown or uncovered, it is painted, and
    // the paint catches it up.
    if (!m_syncPending || !isVisible() || viewport()->visibleRegion().isEmpty())
        return;
    sync();
}

void TextView::syncIfPending()
{
    if (m_syncPending)
        sync();
}

// The scroll bar comes first because it clamps m_topRow to the new row count, on which revealing
// the caret builds. The flags are cleared before the work they stand for, so a request made during
// it is kept.
void TextView::sync()
{
    m_syncPending = false;
    updateScrollBar();
    if (m_revealPending) {
        m_revealPending = false;
        revealCaret();
    }
    if (!m_paintingWhole)
        viewport()->update();
    restartBlink();
    synced();
}

// Makes up for textReplaced(), which announces nothing itself: a burst of changes between two
// syncs is followed by one announcement here.
void TextView::synced()
{
    announceCaret();
}

void TextView::updateMetrics()
{
    const QFontMetricsF fm(font());
    m_cellWidth = fm.horizontalAdvance(QLatin1Char('M'));
    // The cell width and the line height are divisors further down, so neither may be zero.
    if (m_cellWidth <= 0)
        m_cellWidth = 8;
    const QFontMetrics fmi(font());
    m_lineHeight = std::max(1, fmi.height());
    m_ascent = fmi.ascent();
    m_hexFont = font();
    // A line height of 20 gives 8 pixels; small fonts stop at 5.
    m_hexFont.setPixelSize(std::max(5, (m_lineHeight - 4) / 2));
}

void TextView::updateColumns()
{
    // A viewport 807 pixels wide with cells of 8 has 800 pixels left for text, which is 100
    // columns. A very narrow view still gets one.
    const int columns = std::max(1, int((viewport()->width() - 2 * Margin - 1) / m_cellWidth));
    if (columns == m_store->columns())
        return;
    // Rows are renumbered by setColumns(), so the caret's row and the top row's first position are
    // taken before it. In one long line, top row 10 at 80 columns starts at position 800, and at
    // 100 columns that is row 8.
    const qsizetype caretRowBefore = caretRow();
    const bool caretWasVisible =
        caretRowBefore >= m_topRow && caretRowBefore < m_topRow + visibleRows();
    const qsizetype topPos = m_store->row(m_topRow).start;
    m_store->setColumns(columns);
    m_topRow = m_store->rowAt(topPos);
    if (caretWasVisible)
        m_revealPending = true;
}

// Counts rows that fit completely. The minimum of 1 keeps scrolling and paging moving in a view
// lower than one row.
int TextView::visibleRows() const
{
    return std::max(1, (viewport()->height() - TopMargin) / m_lineHeight);
}

qsizetype TextView::maxTopRow() const
{
    return std::max<qsizetype>(0, m_store->rowCount() - visibleRows());
}

void TextView::updateScrollBar()
{
    const qsizetype maxTop = maxTopRow();
    m_topRow = std::clamp<qsizetype>(m_topRow, 0, maxTop);
    // The scroll bar counts in int, so beyond 2^30 rows one step stands for several. A highest top
    // row of 3,000,000,000 gives a scale of 3 and a range up to 1,000,000,000; shorter texts have
    // a scale of 1.
    m_scrollScale = maxTop / (qsizetype(1) << 30) + 1;
    QScrollBar *bar = verticalScrollBar();
    // The bar emits valueChanged while it is being set. The flag makes onScrollBarMoved() ignore
    // that, as it would replace m_topRow with the value rounded to the scale.
    m_settingScrollBar = true;
    bar->setRange(0, int(maxTop / m_scrollScale));
    bar->setPageStep(int(std::max<qsizetype>(1, visibleRows() / m_scrollScale)));
    bar->setSingleStep(1);
    bar->setValue(int(m_topRow / m_scrollScale));
    m_settingScrollBar = false;
}

// Relies on the scale from the last updateScrollBar(). During a whole paint no update is
// requested, since that paint draws the new rows anyway.
void TextView::setTopRow(qsizetype row)
{
    row = std::clamp<qsizetype>(row, 0, maxTopRow());
    if (row == m_topRow)
        return;
    m_topRow = row;
    m_settingScrollBar = true;
    verticalScrollBar()->setValue(int(m_topRow / m_scrollScale));
    m_settingScrollBar = false;
    if (!m_paintingWhole)
        viewport()->update();
}

void TextView::onScrollBarMoved(int value)
{
    if (m_settingScrollBar)
        return;
    const QScrollBar *bar = verticalScrollBar();
    // Division by the scale drops a remainder, so the bar's end is mapped straight to the last top
    // row. At scale 3 and a highest top row of 3,000,000,001, multiplying back would stop one row
    // short.
    m_topRow = value >= bar->maximum() ? maxTopRow() : qsizetype(value) * m_scrollScale;
    viewport()->update();
}

void TextView::scrollContentsBy(int, int)
{
    // Scrolling is by rows and handled in onScrollBarMoved; nothing to move pixel-wise.
}

// A wrap point is one position but two places on the screen; m_caretAtRowEnd picks the end of the
// upper row.
qsizetype TextView::caretRow() const
{
    return m_store->rowAt(m_caret, m_caretAtRowEnd);
}

// Like ensureVisible(), but it honours the caret's side of a wrap point and does not sync, since
// sync() itself calls it.
void TextView::revealCaret()
{
    const qsizetype row = caretRow();
    if (row < m_topRow)
        setTopRow(row);
    else if (row >= m_topRow + visibleRows())
        setTopRow(row - visibleRows() + 1);
}

// Scrolls, repaints and announces at once instead of waiting for a tick. It forgets the goal
// column, so vertical movement has to put it back afterwards.
void TextView::moveCaret(Place place, bool keepAnchor)
{
    m_caret = std::clamp<qsizetype>(place.pos, 0, m_store->length());
    if (!keepAnchor)
        m_anchor = m_caret;
    m_caretAtRowEnd = place.atRowEnd;
    m_goalColumn = -1;
    revealCaret();
    restartBlink();
    viewport()->update();
    announceCaret();
}

QRect TextView::characterRect(qsizetype pos) const
{
    const bool isCaret = pos == m_caret;
    const qsizetype rowIndex = m_store->rowAt(pos, isCaret && m_caretAtRowEnd);
    const TextStore::Row row = m_store->row(rowIndex);
    // A position inside the line break is drawn just after the row's last character.
    const qsizetype column = std::clamp<qsizetype>(pos - row.start, 0, row.length);
    const qsizetype y = (rowIndex - m_topRow) * m_lineHeight + TopMargin;
    const qreal x = Margin + column * m_cellWidth;
    // A row far outside the view may be billions of pixels away. The limit of 2^24 keeps the
    // number within int and still well off the screen.
    return QRect(int(x), int(std::clamp<qsizetype>(y, -(1 << 24), 1 << 24)),
                 int(std::ceil(m_cellWidth)), m_lineHeight);
}

TextView::Place TextView::placeAt(const QPoint &point) const
{
    // A point above the viewport must give a row above the top one: with rows of 20 pixels, y = -5
    // is one row up. Dragging upwards depends on this.
    const qsizetype rowIndex = m_topRow + floorDiv(point.y() - TopMargin, m_lineHeight);
    if (rowIndex < 0)
        return {0, false};
    if (rowIndex >= m_store->rowCount())
        return {m_store->length(), false};
    const TextStore::Row row = m_store->row(rowIndex);
    // Rounding picks the nearer edge of a cell. With cells of 8 pixels, x = 16 is 13 past the
    // margin, or 1.6 cells, and the place is after the second character.
    const qsizetype column =
        std::clamp<qsizetype>(qRound((point.x() - Margin) / m_cellWidth), 0, row.length);
    qsizetype pos = row.start + column;
    // A place between the halves of a surrogate pair moves in front of the pair, so the caret
    // cannot split it.
    if (column > 0 && column < row.length && QChar::isLowSurrogate(m_store->at(pos)) &&
        QChar::isHighSurrogate(m_store->at(pos - 1)))
        --pos;
    // Past the end of a wrapped row the caret stays on that row instead of appearing at the start
    // of the next.
    return {pos, column == row.length && !row.lastOfLine && row.length > 0};
}

qsizetype TextView::positionAt(const QPoint &viewportPoint) const
{
    return placeAt(viewportPoint).pos;
}

// CR LF and a surrogate pair are crossed in one step: in "a", CR, LF, "b" the position after 1 is
// 3. previousPosition() mirrors this, going from 3 to 1.
qsizetype TextView::nextPosition(qsizetype pos) const
{
    const qsizetype length = m_store->length();
    if (pos >= length)
        return length;
    const char16_t ch = m_store->at(pos);
    const char16_t next = m_store->at(pos + 1);
    if (pos + 1 < length && ((ch == '\r' && next == '\n') ||
                             (QChar::isHighSurrogate(ch) && QChar::isLowSurrogate(next))))
        return pos + 2;
    return pos + 1;
}

qsizetype TextView::previousPosition(qsizetype pos) const
{
    if (pos <= 0)
        return 0;
    const char16_t ch = m_store->at(pos - 1);
    const char16_t before = pos >= 2 ? m_store->at(pos - 2) : 0;
    if (pos >= 2 && ((ch == '\n' && before == '\r') ||
                     (QChar::isLowSurrogate(ch) && QChar::isHighSurrogate(before))))
        return pos - 2;
    return pos - 1;
}

// Skips the separators before the caret, then the word. In "foo bar" with two spaces after it,
// position 9 goes to 7 and then to 4. Both loops share one limit, so a long run is crossed in
// several steps.
qsizetype TextView::wordStartBefore(qsizetype pos) const
{
    const qsizetype limit = std::max<qsizetype>(0, pos - TextStore::WordScanLimit);
    while (pos > limit && !m_store->isWordCharacter(pos - 1))
        --pos;
    while (pos > limit && m_store->isWordCharacter(pos - 1))
        --pos;
    return pos;
}

// Skips the rest of the word, then the separators, and so lands on the start of the next word:
// from 0 in "foo bar" it goes to 4. Line breaks are separators too.
qsizetype TextView::wordEndAfter(qsizetype pos) const
{
    const qsizetype limit = std::min(m_store->length(), pos + TextStore::WordScanLimit);
    while (pos < limit && m_store->isWordCharacter(pos))
        ++pos;
    while (pos < limit && !m_store->isWordCharacter(pos))
        ++pos;
    return pos;
}

// Returns false for a key that moves nothing, which leaves it to the caller. Each table row pairs
// a plain move with the one that extends the selection.
bool TextView::handleMoveKey(QKeyEvent *e)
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
    // Left or Right without selecting goes to that edge of an existing selection: with anchor 2
    // and caret 6, Left ends at 2 and Right at 6.
    const bool collapse = !keepAnchor && m_caret != m_anchor;

    auto vertical = [this, keepAnchor](qsizetype rows) {
        const qsizetype current = caretRow();
        // The column wanted by the first vertical step is kept through shorter rows. Starting at
        // column 10, a row of 3 characters puts the caret at 3, and a longer row after it at 10
        // again.
        const qsizetype goal =
            m_goalColumn >= 0 ? m_goalColumn : m_caret - m_store->row(current).start;
        const qsizetype target = current + rows;
        // Beyond the first or last row the caret goes to the very start or end of the text.
        if (target < 0) {
            moveCaret({0, false}, keepAnchor);
        } else if (target >= m_store->rowCount()) {
            moveCaret({m_store->length(), false}, keepAnchor);
        } else {
            const TextStore::Row row = m_store->row(target);
            const qsizetype column = std::min(goal, row.length);
            moveCaret(
                {row.start + column, column == row.length && !row.lastOfLine && row.length > 0},
                keepAnchor);
        }
        // Set after the move, because moveCaret() clears it.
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
        // The page is scrolled before the caret moves, so the caret keeps its height on the
        // screen. Moving it first would scroll just far enough to reveal it.
        setTopRow(m_topRow + visibleRows());
        vertical(visibleRows());
        break;
    case PreviousPage:
        setTopRow(m_topRow - visibleRows());
        vertical(-visibleRows());
        break;
    case StartOfLine:
        // Start and end mean those of the wrapped row, not of the whole line.
        moveCaret({m_store->row(caretRow()).start, false}, keepAnchor);
        break;
    case EndOfLine: {
        const TextStore::Row row = m_store->row(caretRow());
        moveCaret({row.start + row.length, !row.lastOfLine && row.length > 0}, keepAnchor);
        break;
    }
    case StartOfDocument:
        moveCaret({0, false}, keepAnchor);
        break;
    case EndOfDocument:
        moveCaret({m_store->length(), false}, keepAnchor);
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

bool TextView::handleCopyOrSelectAll(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
    } else if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        // selectAll() merely schedules the catching up; for a key press it is done right away.
        syncIfPending();
    } else {
        return false;
    }
    return true;
}

bool TextView::isEditingKey(QKeyEvent *e)
{
    // Backspace is recognised by the key itself, so it counts with any modifiers.
    return e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste) ||
           e->matches(QKeySequence::Delete) || e->matches(QKeySequence::Undo) ||
           e->matches(QKeySequence::Redo) || e->matches(QKeySequence::DeleteStartOfWord) ||
           e->matches(QKeySequence::DeleteEndOfWord) || e->key() == Qt::Key_Backspace;
}

// Says which keys the view wants for itself before a shortcut elsewhere takes them. The moving
// keys are compared without their modifiers, which covers selecting and moving by words.
bool TextView::overridesShortcut(QKeyEvent *e) const
{
    static const Qt::Key moves[] = {Qt::Key_Home, Qt::Key_End,  Qt::Key_Left,   Qt::Key_Right,
                                    Qt::Key_Up,   Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown};
    return e->matches(QKeySequence::Copy) || e->matches(QKeySequence::SelectAll) ||
           isEditingKey(e) ||
           std::find(std::begin(moves), std::end(moves), e->key()) != std::end(moves);
}

bool TextView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto *ke = static_cast<QKeyEvent *>(e);
        if (overridesShortcut(ke)) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // triggering the shortcut.
            ke->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextView::mousePressEvent(QMouseEvent *e)
{
    // Brings the rows up to date before the point is turned into a position.
    syncIfPending();
    if (e->button() == Qt::LeftButton) {
        moveCaret(placeAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
        m_dragging = true;
        m_dragPoint = e->position().toPoint();
    }
    e->accept();
}

void TextView::mouseDoubleClickEvent(QMouseEvent *e)
{
    syncIfPending();
    if (e->button() != Qt::LeftButton)
        return;
    const qsizetype pos = placeAt(e->position().toPoint()).pos;
    qsizetype start = pos;
    qsizetype end = pos;
    const qsizetype low = std::max<qsizetype>(0, pos - TextStore::WordScanLimit);
    const qsizetype high = std::min(m_store->length(), pos + TextStore::WordScanLimit);
    while (start > low && m_store->isWordCharacter(start - 1))
        --start;
    while (end < high && m_store->isWordCharacter(end))
        ++end;
    // Off a word, a double click selects one character, or a whole CR LF or surrogate pair.
    if (start == end)
        end = nextPosition(pos);
    // The first move sets the anchor at the word's start; the second takes the caret to its end
    // and keeps the anchor.
    moveCaret({start, false}, false);
    moveCaret({end, false}, true);
    // The button is still down, and without this a small movement would change the selected word.
    m_dragging = false;
    e->accept();
}

void TextView::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging || !(e->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = e->position().toPoint();
    moveCaret(placeAt(m_dragPoint), true);
    // Outside the viewport no further mouse events come while the pointer rests, so the timer
    // keeps the text scrolling until it returns or the button is released.
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (outside && !m_dragTimer->isActive())
        m_dragTimer->start();
    else if (!outside)
        m_dragTimer->stop();
}

void TextView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_dragTimer->stop();
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Where the platform has a separate selection clipboard, finishing a drag fills it; the
        // ordinary clipboard is untouched.
        if (clipboard->supportsSelection() && selectionLength() > 0)
            clipboard->setMimeData(ClipboardText::mimeDataOf(selectedText()),
                                   QClipboard::Selection);
    }
}

void TextView::dragScroll()
{
    if (!m_dragging) {
        m_dragTimer->stop();
        return;
    }
    const int y = m_dragPoint.y();
    const int height = viewport()->height();
    // The further outside, the faster: with rows of 20 pixels, 45 above the view scrolls 3 rows
    // per tick, and the first pixel below scrolls 1.
    const qsizetype step =
        y < 0 ? -(1 + (-y) / m_lineHeight) : (y >= height ? 1 + (y - height) / m_lineHeight : 0);
    // Scrolled first, because placeAt() counts rows from the top one.
    setTopRow(m_topRow + step);
    moveCaret(placeAt(m_dragPoint), true);
}

void TextView::contextMenuEvent(QContextMenuEvent *e)
{
    syncIfPending();
    QMenu *menu = createStandardContextMenu();
    // popup() returns while the menu is open, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void TextView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    m_blinkTimer->stop();
    viewport()->update();
}

// Starts with the caret shown, so it stays visible while it is being moved. The platform's flash
// time is a full cycle: 1000 ms means a change every 500. Without focus or with a time of 0 the
// timer stops.
void TextView::restartBlink()
{
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime() / 2;
    if (flash > 0 && hasFocus())
        m_blinkTimer->start(flash);
    else
        m_blinkTimer->stop();
}

void TextView::announceCaret()
{
    if (!QAccessible::isActive())
        return;
    const int caret = int(std::min<qsizetype>(m_caret, INT_MAX));
    // A selection is reported before the caret. Offsets are capped at INT_MAX, as the events hold
    // int.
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

// Cut to AnnounceLimit characters, so a huge paste is not copied whole for the event. Removals are
// treated the same.
void TextView::announceInserted(qsizetype position, QStringView text)
{
    announceChange<QAccessibleTextInsertEvent>(this, position, text.left(AnnounceLimit));
}

void TextView::announceRemoved(qsizetype position, QStringView text)
{
    announceChange<QAccessibleTextRemoveEvent>(this, position, text.left(AnnounceLimit));
}

void TextView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateColumns();
    updateScrollBar();
    // A pending reveal is done now, with the new height, and its flag cleared so that the next
    // sync() does not repeat it.
    if (m_revealPending) {
        m_revealPending = false;
        revealCaret();
    }
}

void TextView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Wrapping is arithmetic only while every character takes one cell.
        if (!QFontInfo(font()).fixedPitch()) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // The point size is not positive when a font was sized in pixels; the system's size
            // then stays.
            if (font().pointSizeF() > 0)
                fixed.setPointSizeF(font().pointSizeF());
            // This raises another font change, which passes the test above and does the updating,
            // so the present one stops here.
            setFont(fixed);
            return;
        }
        updateMetrics();
        updateColumns();
        updateScrollBar();
        viewport()->update();
    }
}

void TextView::paintEvent(QPaintEvent *e)
{
    QElapsedTimer timer;
    timer.start();
    const auto told = qScopeGuard([&timer] { FrameClock::painted(timer.nsecsElapsed()); });
    // Caught up here, the paint under way shows the change: asking for another one would paint
    // again on every pass while a flood goes on.
    m_paintingWhole = e->rect().contains(viewport()->rect());
    // When just a part is being painted, sync() still requests an update, since rows outside that
    // part may have changed too.
    syncIfPending();
    m_paintingWhole = false;
    QPainter p(viewport());
    p.setFont(font());
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selStart + selectionLength();
    const qsizetype rows = m_store->rowCount();
    const RowPainter::Metrics metrics{Margin, m_cellWidth, m_lineHeight, m_ascent, m_hexFont};
    RowPainter painter(p, palette(), metrics);
    // Rows are taken from the damaged rectangle alone, so a blinking caret costs one or two rows
    // and not the whole view.
    const int first = std::max(0, (e->rect().top() - TopMargin) / m_lineHeight);
    const int last = (e->rect().bottom() - TopMargin) / m_lineHeight;
    for (int i = first; i <= last && m_topRow + i < rows; ++i) {
        const TextStore::Row row = m_store->row(m_topRow + i);
        const qsizetype end = row.start + row.length;
        // A selected line break has no cell of its own. With "ab" at 0 and a selection from 1 to
        // 4, the row ends at 2 and the selection goes past it, so the break is marked. Wrapped
        // rows and the last line have no break to mark.
        const bool breakSelected = row.lastOfLine && row.line + 1 < m_store->lineCount() &&
                                   selStart <= end && selEnd > end;
        // The clamps turn the selection into columns of this row. A row outside it gets two equal
        // ends, 0 and 0 or length and length, which select nothing.
        painter.paint(m_store->mid(row.start, row.length), TopMargin + qreal(i) * m_lineHeight,
                      std::clamp<qsizetype>(selStart - row.start, 0, row.length),
                      std::clamp<qsizetype>(selEnd - row.start, 0, row.length), breakSelected);
    }

    if (hasFocus() && m_caretShown) {
        const QRect caret = characterRect(m_caret);
        // Beside a code's box, which has the text's colour, the caret keeps a column of the
        // background on either side.
        const QString around =
            m_store->mid(std::max<qsizetype>(0, m_caret - 1), m_caret > 0 ? 2 : 1);
        if (std::any_of(around.begin(), around.end(),
                        [](QChar c) { return RowPainter::drawsCode(c.unicode()); }))
            p.fillRect(QRect(caret.left() - 1, caret.top(), 3, caret.height() - 1),
                       palette().color(QPalette::Base));
        p.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()),
                   palette().color(QPalette::Text));
    }
}
