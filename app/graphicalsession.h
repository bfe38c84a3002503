#pragma once

// Whether the program can open its windows, asked before Qt tries: without a display Qt's
// platform plugin aborts the process with a core file and advice to reinstall.
namespace GraphicalSession {
// False when no platform is named (QT_QPA_PLATFORM) and neither DISPLAY nor WAYLAND_DISPLAY is
// set; a named platform is left to Qt.
bool available();
// The one line said on stderr when there is none.
const char *missingMessage();
// While the application object is built: a display that is set but cannot be opened ends the
// process with status 1 and one line of ours, where Qt would abort.
void guardStart();
void endGuard();
} // namespace GraphicalSession
