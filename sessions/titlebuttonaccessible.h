#pragma once

#include <QAccessibleWidget>

class TitleButton;

// What a screen reader meets in "_" and "X": a button read by its own text, its description
// saying what it does, with a press action that does what a click does.
class TitleButtonAccessible : public QAccessibleWidget
{
public:
    explicit TitleButtonAccessible(TitleButton *button);

    // Gives every TitleButton this interface from now on; safe to call repeatedly.
    static void install();

    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    TitleButton *button() const;
};
