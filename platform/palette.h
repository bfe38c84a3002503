#pragma once

#include <QColor>

class QWidget;

// The program's colours, one name each, and the one way a form and its controls take theirs.
namespace Palette {
inline const QColor Form(147, 180, 217); // session windows, their frames and buttons, the dialogs
inline const QColor Pane(52, 98, 148);   // the frame's pane, list and MDI area; "_" and "X"
inline const QColor TitleBar(17, 31, 159);

// Window and button background in the colour, filled.
void fill(QWidget *widget, const QColor &colour);
} // namespace Palette
