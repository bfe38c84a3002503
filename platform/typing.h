#pragma once

#include <QString>
#include <Qt>

class QWidget;

// Keystrokes synthesised into whichever control has the keyboard focus, as if typed. The events are
// posted: the call returns before the control has processed them.
namespace Typing {
bool typeText(const QString &text); // false when no control has the focus
bool typeTextInto(QWidget *target, const QString &text);
bool typeChord(Qt::KeyboardModifiers modifiers, Qt::Key key);
} // namespace Typing
