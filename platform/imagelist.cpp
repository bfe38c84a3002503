#include "platform/imagelist.h"

void ImageList::add(const QString &key, const QString &resourcePath)
{
    // QIcon picks up a "@2x" file beside the picture for high-DPI screens.
    m_icons.insert(key, QIcon(resourcePath));
}

QIcon ImageList::icon(const QString &key) const
{
    return m_icons.value(key);
}
