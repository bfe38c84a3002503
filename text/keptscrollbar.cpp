#include "keptscrollbar.h"

#include <QPainter>
#include <QStyleOptionSlider>

KeptScrollBar::KeptScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    // Opaque: what lies under it is not repainted when it moves, and Qt leaves its background to
    // the picture.
    setAutoFillBackground(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KeptScrollBar::paintEvent(QPaintEvent *event)
{
    // Hovered or pressed, which part is lit is QScrollBar's own to say.
    if (underMouse() || QWidget::mouseGrabber() == this || isSliderDown()) {
        m_picture = QPixmap();
        {
            QPainter painter(this);
            painter.fillRect(rect(), palette().brush(backgroundRole()));
        }
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const Look look{
        size(),
        devicePixelRatioF(),
        option.state,
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        option.sliderValue == option.minimum,
        option.sliderValue == option.maximum,
        palette().cacheKey(),
        style()};
    if (m_picture.isNull() || !(look == m_look)) {
        m_picture = QPixmap(size() * look.pixelRatio);
        m_picture.setDevicePixelRatio(look.pixelRatio);
        QPainter painter(&m_picture);
        // As a painter on the widget would begin.
        painter.setPen(QPen(palette().brush(foregroundRole()), 1));
        painter.setFont(font());
        painter.fillRect(rect(), palette().brush(backgroundRole()));
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        m_look = look;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}
