#pragma once

#include <QtGlobal>

class QWidget;

// Process-wide 32-bit window handles, unique among the windows that exist. We hand out our own
// numbers instead of native ids because native ids would turn MDI children into native windows.
namespace WindowHandles {
quint32 allocate(QWidget *window); // the window keeps the handle until release()
void release(quint32 handle);
QWidget *find(quint32 handle); // nullptr when no window has the handle
} // namespace WindowHandles
