#pragma once

class QKeyEvent;
class QWidget;

// Key-down messages sent by the program to a window. A window acts on a key-down only when it was
// addressed to that window itself, so keys typed (or synthesised) into its child controls, which
// propagate to the window when the control ignores them, never run a command.
namespace KeyDown {
void send(QWidget *window, int keyCode); // synchronous: returns when the window has handled it
bool isAddressedTo(const QWidget *window, const QKeyEvent *event);
} // namespace KeyDown
