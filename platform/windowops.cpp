#include "platform/windowops.h"

#include "platform/windowhandles.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QVariant>

namespace {

const char *const FocusWhenHidden = "tessalinkFocusWhenHidden";

bool canTakeFocus(const QWidget *window, const QWidget *control)
{
    return control && window->isAncestorOf(control) && control->isVisibleTo(window) &&
           control->isEnabled() && (control->focusPolicy() & Qt::TabFocus);
}

QWidget *firstInTabOrder(QWidget *window)
{
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (canTakeFocus(window, w))
            return w;
    }
    return window;
}

} // namespace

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
    // Focus goes where the window had it when it was hidden, or where it last had it, or to the
    // first control of its tab order.
    QWidget *target = window->property(FocusWhenHidden).value<QPointer<QWidget>>().data();
    window->setProperty(FocusWhenHidden, QVariant());
    if (!canTakeFocus(window, target))
        target = window->focusWidget();
    if (!canTakeFocus(window, target))
        target = firstInTabOrder(window);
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
    // Hiding moves the focus on to the next control of the hidden window's own chain, and that
    // would be taken for where the window had it; remember the control that really had it.
    if (QWidget *had = window->focusWidget(); window->isAncestorOf(had))
        window->setProperty(FocusWhenHidden, QVariant::fromValue(QPointer<QWidget>(had)));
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
    // Keys must never go to a control nobody can see.
    if (QWidget *focus = QApplication::focusWidget(); focus && frame->isAncestorOf(focus))
        focus->clearFocus();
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
