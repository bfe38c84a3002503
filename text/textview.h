#pragma once

#include "text/textstore.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QKeySequence>

#include <memory>

class QAction;
class QMenu;
class QTimer;

// A view of a TextStore that stays responsive however long the text and its lines get: it paints
// only the rows on screen in a fixed-pitch font, and catches its scroll bar and caret up with the
// text at most about sixty times a second, all views on the same tick; one hidden or covered
// catches up only when it is painted or asked. It moves the caret and selects with the keyboard and
// the mouse; what the text is and who changes it is up to the subclass.
class TextView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    qsizetype length() const;

    qsizetype caretPosition() const;
    qsizetype anchorPosition() const { return m_anchor; }
    qsizetype selectionStart() const;
    qsizetype selectionLength() const;
    void setCaretPosition(qsizetype pos); // nothing selected
    // The caret goes to caret; the text between anchor and caret is selected.
    void setSelection(qsizetype anchor, qsizetype caret);
    QString selectedText() const;
    void selectAll();
    void copy() const;

    void ensureVisible(qsizetype pos);
    virtual QMenu *createStandardContextMenu(); // the caller owns it
    const TextStore &store() const { return *m_store; }
    int visibleRows() const;
    // Where the character at pos is drawn, in viewport coordinates.
    QRect characterRect(qsizetype pos) const;
    qsizetype positionAt(const QPoint &viewportPoint) const;
    // Whether the user may change the text; screen readers change it through replaceText(),
    // which a read-only view ignores.
    virtual bool isReadOnly() const { return true; }
    virtual void replaceText(qsizetype from, qsizetype to, const QString &text);

protected:
    TextView(std::unique_ptr<TextStore> store, QWidget *parent);
    ~TextView() override;

    TextStore &mutableStore() { return *m_store; }

    // After the text changed: the caret stands at caret and anchor, already within the text.
    void textReplaced(qsizetype anchor, qsizetype caret);
    void resetTopRow(); // for a new text, shown from its first row
    void syncIfPending();
    // Called at the end of every catch-up; tells screen readers where the caret is.
    virtual void synced();
    // Keys a text box acts on reach it rather than the window's shortcuts.
    virtual bool overridesShortcut(QKeyEvent *e) const;
    static bool isEditingKey(QKeyEvent *e);
    bool handleMoveKey(QKeyEvent *e);
    bool handleCopyOrSelectAll(QKeyEvent *e); // what every view does with these keys
    qsizetype nextPosition(qsizetype pos) const;
    qsizetype previousPosition(qsizetype pos) const;
    qsizetype wordStartBefore(qsizetype pos) const;
    qsizetype wordEndAfter(qsizetype pos) const;
    void announceCaret();
    // A screen reader hears of at most AnnounceLimit characters of a change; the rest stays
    // readable through the text interface. Both do nothing while no reader listens.
    static constexpr qsizetype AnnounceLimit = 65536;
    void announceInserted(qsizetype position, QStringView text);
    void announceRemoved(qsizetype position, QStringView text);
    // A context menu entry with the shortcut it stands for; the caller connects it.
    static QAction *addMenuAction(QMenu *menu, const QString &text, QKeySequence::StandardKey key,
                                  bool enabled);
    qreal cellWidth() const { return m_cellWidth; }
    int lineHeight() const { return m_lineHeight; }
    int ascent() const { return m_ascent; }

    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    friend class TextTesting;
    friend class FrameClock;

    struct Place
    {
        qsizetype pos = 0;
        bool atRowEnd = false;
    };

    void scheduleSync();
    void frameTick();
    void sync();
    void updateMetrics();
    void updateColumns();
    void updateScrollBar();
    void setTopRow(qsizetype row);
    void onScrollBarMoved(int value);
    qsizetype maxTopRow() const;
    qsizetype caretRow() const;
    void revealCaret();
    void moveCaret(Place place, bool keepAnchor);
    Place placeAt(const QPoint &viewportPoint) const;
    void dragScroll();
    void restartBlink();

    std::unique_ptr<TextStore> m_store;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    bool m_caretAtRowEnd = false; // a caret at a wrap point is drawn at the end of the upper row
    qsizetype m_goalColumn = -1;  // kept while moving up and down
    qsizetype m_topRow = 0;
    qsizetype m_scrollScale = 1; // rows per scroll bar step, above 1 only past 2^30 rows
    bool m_settingScrollBar = false;

    bool m_paintingWhole = false; // a paint of the whole viewport catches up
    bool m_syncPending = false;
    bool m_revealPending = false;
    bool m_frameScheduled = false; // with the FrameClock

    QFont m_hexFont;
    qreal m_cellWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;

    QTimer *m_blinkTimer;
    bool m_caretShown = true;
    QTimer *m_dragTimer;
    bool m_dragging = false;
    QPoint m_dragPoint;
};
