#pragma once

#include <QString>
#include <Qt>

class QWidget;

// Keystrokes synthesised as if typed: a text into the control given, a chord into whichever control
// has the keyboard focus. The events are queued: the call returns before the control has processed
// them. No synthesised keystroke
// triggers a shortcut, so a command that types a chord can never be run again by it.
namespace Typing {
bool typeTextInto(QWidget *target, const QString &text); // false when there is no target
bool typeChord(Qt::KeyboardModifiers modifiers, Qt::Key key);
} // namespace Typing
