#include "platform/windowhandles.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

namespace {

struct Table
{
    QHash<quint32, QPointer<QWidget>> windows;
    quint32 next = 1000;
};

Table &table()
{
    static Table t;
    return t;
}

} // namespace

quint32 WindowHandles::allocate(QWidget *window)
{
    Table &t = table();
    // Skip 0 and any handle still held, so a handle names one window at a time even after wrapping.
    while (t.next == 0 || t.windows.contains(t.next))
        ++t.next;
    const quint32 handle = t.next++;
    t.windows.insert(handle, window);
    return handle;
}

void WindowHandles::release(quint32 handle)
{
    table().windows.remove(handle);
}

QWidget *WindowHandles::find(quint32 handle)
{
    return table().windows.value(handle).data();
}
