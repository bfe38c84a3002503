#pragma once

#include <QLabel>

// "_" or "X" on a session window's own title bar: a label that a click presses. A click is a
// left-button release over the label that was pressed; a screen reader presses it through
// click().
class TitleButton : public QLabel
{
    Q_OBJECT

public:
    TitleButton(const QString &text, QWidget *parent);

    void click();

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
