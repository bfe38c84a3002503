#include "platform/focusframe.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOption>

FocusFrameStyle::FocusFrameStyle(const QString &baseKey) : QProxyStyle(baseKey) {}

void FocusFrameStyle::apply(QPushButton *button)
{
    // One for the application, on the style it has; the buttons do not own it.
    static QPointer<FocusFrameStyle> shared;
    if (!shared) {
        shared = new FocusFrameStyle(QApplication::style()->name());
        shared->setParent(qApp);
    }
    button->setStyle(shared);
}

void FocusFrameStyle::drawControl(ControlElement element, const QStyleOption *option,
                                  QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !(option->state & State_HasFocus))
        return;
    // Two pixels wide, three in from the edge: clear of the border and of the label.
    const int inset = 3;
    const int width = 2;
    const QRect r = option->rect.adjusted(inset, inset, -inset, -inset);
    const QColor ink = option->palette.color(QPalette::ButtonText);
    painter->fillRect(QRect(r.left(), r.top(), r.width(), width), ink);
    painter->fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), ink);
    painter->fillRect(QRect(r.left(), r.top(), width, r.height()), ink);
    painter->fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), ink);
}
