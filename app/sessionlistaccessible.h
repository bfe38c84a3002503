#pragma once

#include <QAccessibleWidget>
#include <QList>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// What a screen reader meets in the session list lstWindows: a list of entries after its heading,
// each read by its text, described by its tooltip, and pressed as a click presses it. Qt's own
// interface offers an entry nothing but selecting it. Children count as Qt's item views count
// them (the heading first, while it shows), so the list's own focus and selection events point at
// the right entry.
class SessionListAccessible : public QAccessibleWidget
{
public:
    // press: what a click on the entry does.
    SessionListAccessible(QTreeWidget *list, std::function<void(QTreeWidgetItem *)> press);
    ~SessionListAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

private:
    QTreeWidget *list() const;
    int firstEntry() const; // the child index of the first entry
    QAccessibleInterface *entry(int row) const;

    std::function<void(QTreeWidgetItem *)> m_press;
    mutable QList<QAccessible::Id> m_entries; // the entries' interfaces handed out so far
};
