#include "sessions/titlebutton.h"

#include "sessions/titlebuttonaccessible.h"

#include <QMouseEvent>

TitleButton::TitleButton(const QString &text, QWidget *parent) : QLabel(parent)
{
    TitleButtonAccessible::install();
    // Set once this is a TitleButton, so that a screen reader never meets it as a plain label.
    setText(text);
}

void TitleButton::click()
{
    emit clicked();
}

void TitleButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        click();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
