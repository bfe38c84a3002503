#pragma once

#include <QColor>

class QWidget;

// The program's colours, one name each, and the one way a form and its controls take theirs. A
// surface in a colour of its own carries its own text colour too, so that its text stays readable
// whatever palette the desktop has (a dark or a high-contrast scheme among them).
namespace Palette {
inline const QColor Form(147, 180, 217); // session windows, their frames and buttons, the dialogs
inline const QColor Pane(52, 98, 148);   // the frame's pane, list and MDI area; "_" and "X"
inline const QColor TitleBar(17, 31, 159);

// How far apart two colours are to the eye: the WCAG contrast ratio, 1 to 21.
double contrast(const QColor &a, const QColor &b);

// Black or white, whichever stands further from the surface: at least 4.58 : 1 on any colour.
QColor textOn(const QColor &surface);

// Window and button background in the colour, filled, with their text colours to match.
void fill(QWidget *widget, const QColor &colour);

// The window background alone in the colour, filled, with its text colour; buttons and the like
// inside keep the desktop's.
void fillWindow(QWidget *widget, const QColor &colour);

// Text boxes on the colour: their background and text.
void fillText(QWidget *widget, const QColor &colour);
} // namespace Palette
