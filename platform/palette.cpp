/*
 * Gives a widget one background colour by changing a copy of its palette.
 */
#include "platform/palette.h"

#include <QWidget>

void Palette::fill(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::Button, colour);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}
