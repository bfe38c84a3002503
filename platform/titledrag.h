#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;

// Lets a label stand in for a title bar: a press of any mouse button on it moves the window with
// the mouse until the button is released.
class TitleDrag : public QObject
{
    Q_OBJECT

public:
    TitleDrag(QWidget *handle, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_handle;
    QPointer<QWidget> m_window;
    QPoint m_grabOffset;
    bool m_dragging = false;
};
