#pragma once

#include <QAccessibleWidget>

class QToolButton;

// What assistive technology learns of a toolbar button that stands for an action: its name, its
// tooltip, whether it can be pressed, and the keys of its action (F5 to F8 on tb1). Qt's own
// interface reads the button's keys only, and a toolbar's keys belong to its actions.
class ToolButtonAccessible : public QAccessibleWidget
{
public:
    explicit ToolButtonAccessible(QToolButton *button);

    // For QAccessible::installFactory: tool buttons that carry an action and no menu; and the
    // toolbar's separators, as separators.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QToolButton *button() const;
};
