#include "keptscrollbar.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// Qt's raster engine hands a fill of more than about 96 rows to its thread pool in slices and
// waits for them; on busy cores the UI thread then sleeps until a pool thread gets one. In bands
// of at most this many rows, each on an image of its own height, every fill stays on this thread,
// pixel for pixel the same.
constexpr int BandRows = 64;

} // namespace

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
        // Each band is painted whole on a device of its own height, then put in place.
        const int band = std::max(1, int(BandRows / look.pixelRatio));
        QPainter picture(&m_picture);
        picture.setCompositionMode(QPainter::CompositionMode_Source);
        QImage rows(QSize(width(), band) * look.pixelRatio, QImage::Format_ARGB32_Premultiplied);
        rows.setDevicePixelRatio(look.pixelRatio);
        for (int top = 0; top < height(); top += band) {
            {
                QPainter painter(&rows);
                painter.translate(0, -top);
                // As a painter on the widget would begin.
                painter.setPen(QPen(palette().brush(foregroundRole()), 1));
                painter.setFont(font());
                painter.fillRect(rect(), palette().brush(backgroundRole()));
                style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            }
            picture.drawImage(QPoint(0, top), rows);
        }
        m_look = look;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}
