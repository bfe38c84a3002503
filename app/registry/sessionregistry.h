#pragma once

#include "platform/imagelist.h"
#include "sessions/sessionentries.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

class QTreeWidget;
class QTreeWidgetItem;

class RegistryError : public std::runtime_error
{
public:
    explicit RegistryError(const QString &key);
};

// The session list lstWindows: one entry per open session window, in the order they were added,
// each with Key, Text, Icon/SmallIcon, ToolTipText and Tag (the window handle).
class SessionRegistry : public QObject, public SessionEntries
{
    Q_OBJECT

public:
    SessionRegistry(QTreeWidget *list, const ImageList *images, QObject *parent);

    void addEntry(const QString &key, const QString &text, const QString &imageKey, quint32 handle);
    Entry findEntry(const QString &key) const; // throws RegistryError when no entry has the key
    // Setting or removing an entry that is not there throws RegistryError.
    bool contains(const QString &key) const override { return m_items.contains(key); }
    std::optional<Entry> tryFindEntry(const QString &key) const override;
    void setEntryIcon(const QString &key, const QString &imageKey) override;
    void setEntryText(const QString &key, const QString &text) override;
    void setEntryToolTip(const QString &key, const QString &text) override;
    void removeEntry(const QString &key) override;

    int count() const;
    Entry entryAt(int position) const;                   // positions count from 1
    std::optional<Entry> tryEntryAt(int position) const; // nullopt outside 1..count()
    int positionOf(const QTreeWidgetItem *item) const;   // 0 when the item is not an entry

signals:
    // Each write of an entry's text, tooltip or icon, whether or not it changed what shows.
    void entryTextChanged(const QString &key);
    void entryToolTipChanged(const QString &key);
    void entryIconChanged(const QString &key);

private:
    QTreeWidgetItem *item(const QString &key) const;
    Entry entryOf(const QTreeWidgetItem *item) const;

    QTreeWidget *m_list;
    const ImageList *m_images;
    QHash<QString, QTreeWidgetItem *> m_items;
};
