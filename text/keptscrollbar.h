#pragma once

#include <QPixmap>
#include <QScrollBar>
#include <QStyle>

// A scroll bar that keeps its last picture and shows it again while it would look the same: a
// flood moves a log's bar every frame, mostly without one pixel of it changing, and Qt fills a
// tall bar in slices on its thread pool, waiting for each. Under the mouse or held it paints
// afresh, as QScrollBar does. It paints every pixel of itself, its background too.
class KeptScrollBar : public QScrollBar
{
public:
    KeptScrollBar(Qt::Orientation orientation, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What the picture depends on.
    struct Look
    {
        QSize size;
        qreal pixelRatio = 0;
        QStyle::State state;
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        qint64 palette = 0;
        const QStyle *style = nullptr;
        bool operator==(const Look &) const = default;
    };

    QPixmap m_picture;
    Look m_look;
};
