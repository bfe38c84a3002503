#include "platform/palette.h"

#include <QPalette>
#include <QWidget>

#include <cmath>

namespace {

double luminance(const QColor &c)
{
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A control that cannot be used shows its text fainter, half way to its background.
QColor faint(const QColor &text, const QColor &surface)
{
    return QColor::fromRgbF((text.redF() + surface.redF()) / 2,
                            (text.greenF() + surface.greenF()) / 2,
                            (text.blueF() + surface.blueF()) / 2);
}

void setPair(QPalette &p, QPalette::ColorRole background, QPalette::ColorRole text,
             const QColor &colour)
{
    const QColor ink = Palette::textOn(colour);
    p.setColor(background, colour);
    p.setColor(text, ink);
    p.setColor(QPalette::Disabled, text, faint(ink, colour));
}

} // namespace

double Palette::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Palette::textOn(const QColor &surface)
{
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    return contrast(black, surface) >= contrast(white, surface) ? black : white;
}

void Palette::fill(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    setPair(p, QPalette::Window, QPalette::WindowText, colour);
    setPair(p, QPalette::Button, QPalette::ButtonText, colour);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void Palette::fillWindow(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    setPair(p, QPalette::Window, QPalette::WindowText, colour);
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void Palette::fillText(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    setPair(p, QPalette::Base, QPalette::Text, colour);
    widget->setPalette(p);
}
