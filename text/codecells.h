#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>

class QPainter;

// Cells already painted, one per code, size and pair of colours: a log of random bytes shows a
// code in every sixth cell, each box and its two digits a score of rectangles, and a flood
// repaints every row each frame. The UI thread's alone; a few hundred cells at most are kept.
class CodeCells
{
public:
    // The cell for ch, painted by paint (into a painter on an image of the cell's size at its top
    // left) the first time it is asked for; digitWidth is the width its digits take, which the
    // font's cell sets. nullptr while cells are not kept: the caller paints it itself.
    static const QImage *cell(char16_t ch, QSize size, qreal pixelRatio, QColor box, QColor ink,
                              int digitWidth, const std::function<void(QPainter &)> &paint);

private:
    friend class TextTesting;
    static bool setKept(bool kept); // returns whether they were
};
