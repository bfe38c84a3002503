#include "app/sessionlistaccessible.h"

#include "app/sessionentryaccessible.h"

#include <QHeaderView>
#include <QTreeWidget>

SessionListAccessible::SessionListAccessible(QTreeWidget *list,
                                             std::function<void(QTreeWidgetItem *)> press)
    : QAccessibleWidget(list, QAccessible::List), m_press(std::move(press))
{
}

SessionListAccessible::~SessionListAccessible()
{
    for (QAccessible::Id id : std::as_const(m_entries))
        QAccessible::deleteAccessibleInterface(id);
}

QTreeWidget *SessionListAccessible::list() const
{
    return static_cast<QTreeWidget *>(widget());
}

int SessionListAccessible::firstEntry() const
{
    return list()->header()->isHidden() ? 0 : 1;
}

int SessionListAccessible::childCount() const
{
    return firstEntry() + list()->topLevelItemCount();
}

QAccessibleInterface *SessionListAccessible::entry(int row) const
{
    const QModelIndex index = list()->model()->index(row, 0);
    if (!index.isValid())
        return nullptr;
    QAccessibleInterface *found = nullptr;
    // An entry's interface lives as long as its entry; those of removed entries go here.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto *e = static_cast<SessionEntryAccessible *>(QAccessible::accessibleInterface(*it));
        if (!e || !e->isValid()) {
            QAccessible::deleteAccessibleInterface(*it);
            it = m_entries.erase(it);
            continue;
        }
        if (e->isEntry(index))
            found = e;
        ++it;
    }
    if (found)
        return found;
    auto *created = new SessionEntryAccessible(list(), index, m_press);
    m_entries.append(QAccessible::registerAccessibleInterface(created));
    return created;
}

QAccessibleInterface *SessionListAccessible::child(int index) const
{
    if (index < 0)
        return nullptr;
    if (index < firstEntry())
        return QAccessible::queryAccessibleInterface(list()->header());
    return entry(index - firstEntry());
}

int SessionListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    if (firstEntry() && child->object() == list()->header())
        return 0;
    for (QAccessible::Id id : std::as_const(m_entries)) {
        if (QAccessible::accessibleInterface(id) == child) {
            const int row = static_cast<const SessionEntryAccessible *>(child)->row();
            return row < 0 ? -1 : firstEntry() + row;
        }
    }
    return -1;
}

QAccessibleInterface *SessionListAccessible::childAt(int x, int y) const
{
    const QPoint global(x, y);
    if (firstEntry() && list()->header()->rect().contains(list()->header()->mapFromGlobal(global)))
        return child(0);
    const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(global));
    return index.isValid() ? entry(index.row()) : nullptr;
}

QAccessibleInterface *SessionListAccessible::focusChild() const
{
    if (!list()->hasFocus() || !list()->currentIndex().isValid())
        return nullptr;
    return entry(list()->currentIndex().row());
}
