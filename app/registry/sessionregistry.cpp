#include "app/registry/sessionregistry.h"

#include <QTreeWidget>

namespace {
// Starting at Qt::UserRole keeps these clear of the roles Qt itself uses for text, icon and
// tooltip.
enum Role { KeyRole = Qt::UserRole, IconRole, SmallIconRole, TagRole, ToolTipTextRole };
}

RegistryError::RegistryError(const QString &key)
    : std::runtime_error(("no session entry with key " + key).toStdString())
{
}

SessionRegistry::SessionRegistry(QTreeWidget *list, const ImageList *images, QObject *parent)
    : QObject(parent), m_list(list), m_images(images)
{
}

void SessionRegistry::addEntry(const QString &key, const QString &text, const QString &imageKey,
                               quint32 handle)
{
    // A duplicate key is refused before anything is created, so the list and the hash stay as they
    // were.
    if (m_items.contains(key))
        throw RegistryError(key);
    auto *entry = new QTreeWidgetItem(QStringList{text});
    entry->setData(0, KeyRole, key);
    entry->setData(0, IconRole, imageKey);
    entry->setData(0, SmallIconRole, imageKey);
    entry->setIcon(0, m_images->icon(imageKey));
    m_list->addTopLevelItem(entry);
    m_items.insert(key, entry);
    // The new entry is the last one, at position count().
    m_list->topLevelItem(count() - 1)->setData(0, TagRole, handle);
}

// The lookup behind the setters and removeEntry(): value() gives null for an unknown key, which
// becomes an exception here, so callers can use the result unchecked.
QTreeWidgetItem *SessionRegistry::item(const QString &key) const
{
    QTreeWidgetItem *entry = m_items.value(key);
    if (!entry)
        throw RegistryError(key);
    return entry;
}

// The result is a snapshot; later changes to the item do not show in it.
SessionRegistry::Entry SessionRegistry::entryOf(const QTreeWidgetItem *entry) const
{
    Entry e;
    e.key = entry->data(0, KeyRole).toString();
    e.text = entry->text(0);
    e.icon = entry->data(0, IconRole).toString();
    e.smallIcon = entry->data(0, SmallIconRole).toString();
    e.toolTipText = entry->data(0, ToolTipTextRole).toString();
    e.tag = entry->data(0, TagRole).toUInt();
    return e;
}

SessionRegistry::Entry SessionRegistry::findEntry(const QString &key) const
{
    return entryOf(item(key));
}

std::optional<SessionRegistry::Entry> SessionRegistry::tryFindEntry(const QString &key) const
{
    const QTreeWidgetItem *entry = m_items.value(key);
    if (!entry)
        return std::nullopt;
    return entryOf(entry);
}

void SessionRegistry::setEntryIcon(const QString &key, const QString &imageKey)
{
    QTreeWidgetItem *entry = item(key);
    entry->setData(0, IconRole, imageKey);
    entry->setData(0, SmallIconRole, imageKey);
    entry->setIcon(0, m_images->icon(imageKey));
    emit entryIconChanged(key);
}

void SessionRegistry::setEntryText(const QString &key, const QString &text)
{
    item(key)->setText(0, text);
    emit entryTextChanged(key);
}

void SessionRegistry::setEntryToolTip(const QString &key, const QString &text)
{
    QTreeWidgetItem *entry = item(key);
    entry->setData(0, ToolTipTextRole, text);
    // A screen reader takes the same text, as it stands, as the entry's description.
    entry->setData(0, Qt::AccessibleDescriptionRole, text);
    // Tooltips guess at rich text; the entry's text is shown as it stands, whatever it holds,
    // runs of blanks included.
    entry->setToolTip(0, text.isEmpty()
                             ? QString()
                             : "<p style=\"white-space:pre\">" + text.toHtmlEscaped() + "</p>");
    emit entryToolTipChanged(key);
}

void SessionRegistry::removeEntry(const QString &key)
{
    QTreeWidgetItem *entry = item(key);
    // Out of the hash first, so no lookup can find the item while it is being destroyed. Deleting
    // the item also takes it out of the tree.
    m_items.remove(key);
    delete entry;
}

int SessionRegistry::count() const
{
    return m_list->topLevelItemCount();
}

SessionRegistry::Entry SessionRegistry::entryAt(int position) const
{
    const std::optional<Entry> entry = tryEntryAt(position);
    if (!entry)
        throw RegistryError(QString::number(position));
    return *entry;
}

std::optional<SessionRegistry::Entry> SessionRegistry::tryEntryAt(int position) const
{
    // The test keeps 0 and negative positions away from the index; past the end topLevelItem()
    // itself gives null.
    const QTreeWidgetItem *entry = position >= 1 ? m_list->topLevelItem(position - 1) : nullptr;
    if (!entry)
        return std::nullopt;
    return entryOf(entry);
}

int SessionRegistry::positionOf(const QTreeWidgetItem *entry) const
{
    // A null or foreign item gives -1, which becomes 0 below, a position tryEntryAt() answers with
    // nullopt.
    const int index =
        entry ? m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(entry)) : -1;
    return index + 1;
}
