/*
 * Filters the mouse events of the handle widget and moves the window's frame with them. A press
 * stores the grab offset, moves apply it, and the release of the last button ends the drag.
 */
#include "platform/titledrag.h"

#include "platform/windowops.h"

#include <QMouseEvent>
#include <QWidget>

TitleDrag::TitleDrag(QWidget *handle, QWidget *window)
    : QObject(handle), m_handle(handle), m_window(window)
{
    handle->installEventFilter(this);
}

bool TitleDrag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_handle)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        QWidget *frame = WindowOps::frameOf(m_window);
        if (!frame)
            return false;
        frame->raise();
        // Keeps the grabbed point under the mouse: pressed at x 130 with the frame at 100, the
        // offset is 30; a move to 150 puts the frame at 120.
        m_grabOffset = e->globalPosition().toPoint() - frame->pos();
        m_dragging = true;
        return true;
    }
    case QEvent::MouseMove: {
        QWidget *frame = WindowOps::frameOf(m_window);
        if (!m_dragging || !frame)
            return false;
        auto *e = static_cast<QMouseEvent *>(event);
        frame->move(e->globalPosition().toPoint() - m_grabOffset);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (m_dragging && e->buttons() == Qt::NoButton)
            m_dragging = false;
        return true;
    }
    default:
        return false;
    }
}
