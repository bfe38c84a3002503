#pragma once

#include <QAccessibleWidget>

class TextView;

// What a screen reader sees of a TextView: multi-line text with caret and selection, read as it
// reads a plain text edit, read-only or editable as the view is; the reader changes an editable
// one through TextView::replaceText(). Offsets past 2^31 characters are out of its reach.
class TextAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface
{
public:
    explicit TextAccessible(TextView *view);

    // Gives every TextView this interface from now on; safe to call repeatedly.
    static void install();
    // The text as a screen reader is given it.
    static QString readable(QString text);
    static constexpr QChar NulStandIn = QChar(0x2400);

    void *interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    TextView *view() const;
    int clampOffset(qsizetype offset) const;
    // The unit [start, end) clamped into the offsets, and its text.
    QString unitText(qsizetype start, qsizetype end, int *startOffset, int *endOffset) const;
    // The unit before or after the one at offset; none at either end of the text.
    QString unitBeside(int offset, QAccessible::TextBoundaryType boundaryType, bool after,
                       int *startOffset, int *endOffset) const;
    // The unit of the given kind around offset, as [start, end).
    void unitAt(qsizetype offset, QAccessible::TextBoundaryType boundaryType, qsizetype *start,
                qsizetype *end) const;
};
