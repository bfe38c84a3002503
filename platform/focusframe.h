#pragma once

#include <QProxyStyle>

class QPushButton;

// The desktop's style for a push button, with a plain frame inside it while it has the focus,
// drawn in the button's text colour: the mark a style gives a focused button on its own (in
// Fusion a faint tint of the border) is hard to see on the program's own colours.
class FocusFrameStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // The button is drawn so from now on.
    static void apply(QPushButton *button);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;

private:
    explicit FocusFrameStyle(const QString &baseKey);
};
