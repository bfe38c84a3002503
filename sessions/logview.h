#pragma once

#include "sessions/logbuffer.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>

class QMenu;
class QTimer;

// A read-only log that stays responsive however much arrives and however long a line gets: it
// keeps its text in a LogBuffer, paints only the rows on screen, and catches its scroll bar and
// caret up with the text at most about sixty times a second.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent);

    QString text() const;
    qsizetype length() const;
    void setText(const QString &text);
    void clear();
    void appendLog(QStringView message);
    void appendLogBytes(QByteArrayView message); // Windows-1252

    qsizetype caretPosition() const;
    qsizetype selectionStart() const;
    qsizetype selectionLength() const;
    void setSelectionStart(qsizetype pos);
    // The caret goes to caret; the text between anchor and caret is selected.
    void setSelection(qsizetype anchor, qsizetype caret);
    QString selectedText() const;
    void selectAll();
    void copy() const;

    void ensureVisible(qsizetype pos);
    QMenu *createStandardContextMenu(); // the caller owns it
    const LogBuffer &buffer() const { return m_buffer; }
    int visibleRows() const;
    qsizetype topRow() const { return m_topRow; }
    // Where the character at pos is drawn, in viewport coordinates.
    QRect characterRect(qsizetype pos) const;
    qsizetype positionAt(const QPoint &viewportPoint) const;

signals:
    void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    struct Place
    {
        qsizetype pos = 0;
        bool atRowEnd = false;
    };

    void textChanged();
    void scheduleSync();
    void sync();
    void syncIfPending();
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
    qsizetype nextPosition(qsizetype pos) const;
    qsizetype previousPosition(qsizetype pos) const;
    qsizetype wordStartBefore(qsizetype pos) const;
    qsizetype wordEndAfter(qsizetype pos) const;
    bool isWordCharacter(qsizetype pos) const;
    bool handleMoveKey(QKeyEvent *e);
    void dragScroll();
    void restartBlink();
    void announceCaret();
    void drawRow(QPainter &p, qsizetype row, qreal y, qsizetype selStart, qsizetype selEnd);

    LogBuffer m_buffer;
    qsizetype m_caret = 0;
    qsizetype m_anchor = 0;
    bool m_caretAtRowEnd = false; // a caret at a wrap point is drawn at the end of the upper row
    qsizetype m_goalColumn = -1;  // kept while moving up and down
    qsizetype m_topRow = 0;
    qsizetype m_scrollScale = 1; // rows per scroll bar step, above 1 only past 2^30 rows
    bool m_settingScrollBar = false;

    bool m_syncPending = false;
    bool m_revealPending = false;
    QTimer *m_syncTimer;
    QElapsedTimer m_sinceSync;
    qsizetype m_announcedLength = 0; // how much of the text screen readers have been told of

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
