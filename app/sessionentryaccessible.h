#pragma once

#include <QAccessibleInterface>
#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// One entry of the session list as a screen reader meets it: its text as its name, its tooltip's
// text (the state, and why receiving is paused) as its description; its default action brings its
// window forward with the focus, as a click does.
class SessionEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    SessionEntryAccessible(QTreeWidget *list, const QModelIndex &index,
                           std::function<void(QTreeWidgetItem *)> press);

    int row() const { return m_index.row(); }
    bool isEntry(const QModelIndex &index) const { return m_index == index; }

    void *interface_cast(QAccessible::InterfaceType t) override;
    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QTreeWidgetItem *item() const;

    QPointer<QTreeWidget> m_list;
    QPersistentModelIndex m_index;
    std::function<void(QTreeWidgetItem *)> m_press;
};
