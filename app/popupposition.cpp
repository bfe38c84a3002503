/*
 * Adds offsets: list (0, 700), width 2000, entry 300 give (850, 1500).
 */
#include "app/popupposition.h"

QPointF popupPositionTwips(float listLeft, float listTop, float entryWidth, float entryTop)
{
    const float x = listLeft + entryWidth / 2.0f - 150.0f;
    const float y = listTop + entryTop + 500.0f;
    return QPointF(x, y);
}
