#pragma once

#include <QString>

#include <optional>

// The entries of the frame's list of open session windows, addressed by registry key. Each window
// keeps its own entry current through this and removes it when it unloads; the list itself is the
// frame's, so a window needs no list widget to be built or tested.
class SessionEntries
{
public:
    struct Entry
    {
        QString key;
        QString text;
        QString icon;
        QString smallIcon;
        QString toolTipText;
        quint32 tag = 0; // the window handle
    };

    virtual ~SessionEntries() = default;

    virtual bool contains(const QString &key) const = 0;
    virtual std::optional<Entry> tryFindEntry(const QString &key) const = 0; // nullopt when none
    // These expect an entry with the key.
    virtual void setEntryText(const QString &key, const QString &text) = 0;
    virtual void setEntryToolTip(const QString &key, const QString &text) = 0;
    virtual void setEntryIcon(const QString &key, const QString &imageKey) = 0;
    virtual void removeEntry(const QString &key) = 0;
};
