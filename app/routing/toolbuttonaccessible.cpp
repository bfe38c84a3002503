#include "app/routing/toolbuttonaccessible.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QToolButton>

ToolButtonAccessible::ToolButtonAccessible(QToolButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

QAccessibleInterface *ToolButtonAccessible::create(const QString &className, QObject *object)
{
    // A toolbar's separator is read as one, not as an unnamed panel.
    if (className == QLatin1String("QToolBarSeparator") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Separator);
    if (className != QLatin1String("QToolButton") || !object || !object->isWidgetType())
        return nullptr;
    auto *button = static_cast<QToolButton *>(object);
    if (!button->defaultAction() || button->menu() || button->defaultAction()->menu())
        return nullptr;
    return new ToolButtonAccessible(button);
}

QToolButton *ToolButtonAccessible::button() const
{
    return static_cast<QToolButton *>(widget());
}

QAccessible::State ToolButtonAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    const QToolButton *b = button();
    s.pressed = b->isDown();
    s.checkable = b->isCheckable();
    s.checked = b->isChecked();
    return s;
}

QString ToolButtonAccessible::text(QAccessible::Text t) const
{
    const QToolButton *b = button();
    switch (t) {
    case QAccessible::Name:
        if (!b->accessibleName().isEmpty())
            return b->accessibleName();
        // Without an explicit accessible name the caption serves, minus its mnemonic mark:
        // "&Listen" is read as "Listen".
        return QString(b->text()).remove(QLatin1Char('&'));
    case QAccessible::Accelerator:
        if (const QAction *action = b->defaultAction())
            return action->shortcut().toString(QKeySequence::NativeText);
        return QString();
    default:
        return QAccessibleWidget::text(t);
    }
}

QStringList ToolButtonAccessible::actionNames() const
{
    // As Qt's own buttons: a disabled button offers nothing to press.
    QStringList names;
    if (button()->isEnabled())
        names << pressAction();
    return names + QAccessibleWidget::actionNames();
}

void ToolButtonAccessible::doAction(const QString &actionName)
{
    if (actionName == pressAction()) {
        if (button()->isEnabled())
            button()->click();
        // A press on a disabled button ends here too, so the base class handles only the other
        // actions.
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList ToolButtonAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName != pressAction())
        return QAccessibleWidget::keyBindingsForAction(actionName);
    QStringList keys;
    const QAction *action = button()->defaultAction();
    // The factory saw a default action, but it may have been removed since.
    if (!action)
        return keys;
    for (const QKeySequence &key : action->shortcuts())
        keys << key.toString(QKeySequence::NativeText);
    return keys;
}
