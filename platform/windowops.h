#pragma once

#include <QtGlobal>

class QWidget;

// Operations on a window reached by its handle, as the frame uses them. A session window lives in
// an MDI sub-window; these act on that sub-window.
namespace WindowOps {
QWidget *frameOf(QWidget *window); // the MDI sub-window holding the window, or the window itself
bool show(quint32 handle);         // shown if hidden
bool bringToTop(quint32 handle);   // in front of its siblings, place and size kept
bool setFocus(quint32 handle);     // keyboard focus; becomes the MDI area's active window
bool hide(quint32 handle);         // hidden, not destroyed; activation passes to a visible window
bool close(quint32 handle);        // synchronous, the same path as the window's own close
void hideWindow(QWidget *window);
} // namespace WindowOps
