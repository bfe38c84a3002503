#pragma once

#include <QRect>
#include <QtMath>

// Layouts are given in twips: 15 twips are one device-independent pixel; Qt scales for high DPI.
namespace Twips {
inline constexpr double PerPixel = 15.0;
inline int px(int twips)
{
    return qRound(twips / PerPixel);
}
inline QRect rect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}
} // namespace Twips
