#pragma once

#include <QPointF>

// Where the session list's popup menu opens, in twips of the frame's client area: centred on the
// selected entry's width less 150, 500 below the entry's top. The pointer's position is not used.
QPointF popupPositionTwips(float listLeft, float listTop, float entryWidth, float entryTop);
