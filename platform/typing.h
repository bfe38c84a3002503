#pragma once

#include <QString>
#include <Qt>

class QWidget;

// Keystrokes synthesised into whichever control has the keyboard focus, as if typed. The events are
// queued: the call returns before the control has processed them. No synthesised keystroke
// triggers a shortcut, so a command that types a chord can never be run again by it.
namespace Typing {
bool typeText(const QString &text); // false when no control has the focus
bool typeTextInto(QWidget *target, const QString &text);
bool typeChord(Qt::KeyboardModifiers modifiers, Qt::Key key);
} // namespace Typing
