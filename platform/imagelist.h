#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

// 16 x 16 pictures addressed by key.
class ImageList
{
public:
    void add(const QString &key, const QString &resourcePath);
    bool contains(const QString &key) const { return m_icons.contains(key); }
    QIcon icon(const QString &key) const; // a null icon for an unknown key

private:
    QHash<QString, QIcon> m_icons;
};
