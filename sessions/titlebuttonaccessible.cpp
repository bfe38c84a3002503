/*
 * Gives screen readers a button interface to a TitleButton, through a factory that Qt asks when it
 * needs one for an object. The press action runs the button's click(), so it ends in the same
 * clicked() signal as the mouse; other actions fall back to QAccessibleWidget.
 */
#include "sessions/titlebuttonaccessible.h"

#include "sessions/titlebutton.h"

TitleButtonAccessible::TitleButtonAccessible(TitleButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

void TitleButtonAccessible::install()
{
    // A local static is initialised once, so later calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString &className, QObject *object) -> QAccessibleInterface * {
                auto *button = qobject_cast<TitleButton *>(object);
                // Qt asks by class name, from the object's own class up through its bases; a null
                // answer lets it go on.
                if (!button || className != QLatin1String("TitleButton"))
                    return nullptr;
                return new TitleButtonAccessible(button);
            });
        return true;
    }();
    Q_UNUSED(installed);
}

TitleButton *TitleButtonAccessible::button() const
{
    return static_cast<TitleButton *>(widget());
}

QString TitleButtonAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && button()->accessibleName().isEmpty())
        return button()->text();
    return QAccessibleWidget::text(t);
}

QStringList TitleButtonAccessible::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void TitleButtonAccessible::doAction(const QString &actionName)
{
    if (actionName == pressAction()) {
        button()->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}
