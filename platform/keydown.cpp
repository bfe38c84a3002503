#include "platform/keydown.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {
const QWidget *s_target = nullptr;
const QKeyEvent *s_event = nullptr;
} // namespace

void KeyDown::send(QWidget *window, int keyCode)
{
    if (!window)
        return;
    QKeyEvent event(QEvent::KeyPress, keyCode, Qt::NoModifier);
    // Nested sends (a command that opens a dialog that sends again) restore the outer target.
    const QWidget *outerTarget = s_target;
    const QKeyEvent *outerEvent = s_event;
    s_target = window;
    s_event = &event;
    QCoreApplication::sendEvent(window, &event);
    s_target = outerTarget;
    s_event = outerEvent;
}

bool KeyDown::isAddressedTo(const QWidget *window, const QKeyEvent *event)
{
    return window && event == s_event && window == s_target && !event->spontaneous();
}
