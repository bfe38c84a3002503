#include "platform/windowops.h"

#include "platform/windowhandles.h"

#include <QMdiArea>
#include <QMdiSubWindow>

QWidget *WindowOps::frameOf(QWidget *window)
{
    if (!window)
        return nullptr;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget()))
        return sub;
    return window;
}

bool WindowOps::show(quint32 handle)
{
    QWidget *frame = frameOf(WindowHandles::find(handle));
    if (!frame)
        return false;
    frame->show();
    return true;
}

bool WindowOps::bringToTop(quint32 handle)
{
    QWidget *frame = frameOf(WindowHandles::find(handle));
    if (!frame)
        return false;
    frame->raise();
    return true;
}

bool WindowOps::setFocus(quint32 handle)
{
    QWidget *window = WindowHandles::find(handle);
    if (!window)
        return false;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(frameOf(window)); sub && sub->mdiArea())
        sub->mdiArea()->setActiveSubWindow(sub);
    // Focus goes where the window last had it, or to the first control of its tab order.
    QWidget *target = window->focusWidget() ? window->focusWidget() : window->nextInFocusChain();
    if (!window->isAncestorOf(target))
        target = window;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

void WindowOps::hideWindow(QWidget *window)
{
    QWidget *frame = frameOf(window);
    if (!frame)
        return;
    auto *sub = qobject_cast<QMdiSubWindow *>(frame);
    QMdiArea *area = sub ? sub->mdiArea() : nullptr;
    const bool wasActive = area && area->activeSubWindow() == sub;
    frame->hide();
    // The MDI area keeps a hidden sub-window as its active one; hand activation on to a visible
    // window, or to none, so that commands never reach a hidden window as "active".
    if (wasActive) {
        QMdiSubWindow *next = nullptr;
        const auto order = area->subWindowList(QMdiArea::ActivationHistoryOrder);
        for (auto it = order.crbegin(); it != order.crend(); ++it) {
            if (*it != sub && (*it)->isVisible()) {
                next = *it;
                break;
            }
        }
        area->setActiveSubWindow(next);
    }
}

bool WindowOps::hide(quint32 handle)
{
    QWidget *window = WindowHandles::find(handle);
    if (!window)
        return false;
    hideWindow(window);
    return true;
}

bool WindowOps::close(quint32 handle)
{
    QWidget *frame = frameOf(WindowHandles::find(handle));
    if (!frame)
        return false;
    frame->close();
    return true;
}
