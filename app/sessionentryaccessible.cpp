#include "app/sessionentryaccessible.h"

#include <QItemSelectionModel>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>

SessionEntryAccessible::SessionEntryAccessible(QTreeWidget *list, const QModelIndex &index,
                                               std::function<void(QTreeWidgetItem *)> press)
    : m_list(list), m_index(index), m_press(std::move(press))
{
}

QTreeWidgetItem *SessionEntryAccessible::item() const
{
    return isValid() ? m_list->topLevelItem(m_index.row()) : nullptr;
}

void *SessionEntryAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

bool SessionEntryAccessible::isValid() const
{
    return m_list && m_index.isValid();
}

QObject *SessionEntryAccessible::object() const
{
    return nullptr;
}

QWindow *SessionEntryAccessible::window() const
{
    return m_list ? m_list->window()->windowHandle() : nullptr;
}

QAccessibleInterface *SessionEntryAccessible::parent() const
{
    return QAccessible::queryAccessibleInterface(m_list.data());
}

QAccessibleInterface *SessionEntryAccessible::child(int) const
{
    return nullptr;
}

int SessionEntryAccessible::childCount() const
{
    return 0;
}

int SessionEntryAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

QAccessibleInterface *SessionEntryAccessible::childAt(int, int) const
{
    return nullptr;
}

QAccessibleInterface *SessionEntryAccessible::focusChild() const
{
    return nullptr;
}

QString SessionEntryAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    switch (t) {
    case QAccessible::Name:
        return m_index.data(Qt::DisplayRole).toString();
    case QAccessible::Description:
        return m_index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

void SessionEntryAccessible::setText(QAccessible::Text, const QString &)
{
    // The session window writes its entry's texts; nothing else may.
}

QRect SessionEntryAccessible::rect() const
{
    if (!isValid())
        return {};
    const QRect r = m_list->visualRect(m_index);
    if (!r.isValid())
        return {};
    return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::Role SessionEntryAccessible::role() const
{
    return QAccessible::ListItem;
}

QAccessible::State SessionEntryAccessible::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.selectable = true;
    s.focusable = true;
    s.selected = m_list->selectionModel()->isSelected(m_index);
    s.focused = m_list->hasFocus() && m_list->currentIndex() == m_index;
    s.disabled = !m_list->isEnabled();
    const QRect shown = m_list->visualRect(m_index);
    s.invisible = !m_list->isVisible();
    s.offscreen = s.invisible || !m_list->viewport()->rect().intersects(shown);
    return s;
}

QStringList SessionEntryAccessible::actionNames() const
{
    if (!isValid())
        return {};
    return {pressAction(), setFocusAction()};
}

void SessionEntryAccessible::doAction(const QString &actionName)
{
    QTreeWidgetItem *entry = item();
    if (!entry)
        return;
    // As a click: the entry becomes the list's current and selected one first.
    m_list->setCurrentItem(entry);
    if (actionName == pressAction())
        m_press(entry);
}

QStringList SessionEntryAccessible::keyBindingsForAction(const QString &actionName) const
{
    // Enter on the focused entry does what pressing it does.
    if (actionName == pressAction())
        return {QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)};
    return {};
}
