#pragma once

class QDialog;

// How every dialog and message box of the program sits on the desktop: no minimise or maximise
// is asked of the window manager, its size is fixed, and should a window manager minimise it all
// the same (some offer it on every dialog, whatever the hints say, and take the owner along),
// the dialog and its owner come back at once, so a modal dialog can never be lost from the
// screen with the whole program waiting on it.
namespace DialogWindow {
void prepare(QDialog *dialog);
} // namespace DialogWindow
