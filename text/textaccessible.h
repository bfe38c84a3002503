#pragma once

#include <QAccessibleWidget>

class TextView;

// What a screen reader sees of a TextView: multi-line text with caret and selection, read as it
// reads a plain text edit. Offsets past 2^31 characters are out of its reach.
class TextAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TextAccessible(TextView *view);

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

protected:
    // Registers, once, the factory that gives every View an Accessible.
    template <typename View, typename Accessible> static void installFor()
    {
        static const bool installed = [] {
            QAccessible::installFactory(
                [](const QString &className, QObject *object) -> QAccessibleInterface * {
                    if (className != QLatin1String(View::staticMetaObject.className()))
                        return nullptr;
                    auto *view = qobject_cast<View *>(object);
                    return view ? new Accessible(view) : nullptr;
                });
            return true;
        }();
        Q_UNUSED(installed);
    }

    TextView *view() const;
    int clampOffset(qsizetype offset) const;

private:
    // The unit of the given kind around offset, as [start, end).
    void unitAt(qsizetype offset, QAccessible::TextBoundaryType boundaryType, qsizetype *start,
                qsizetype *end) const;
};
