#pragma once

// Ending the process at once: no window is closed, no close handling runs, no destructor runs;
// the system closes the sockets.
namespace Process {
void endNow();
} // namespace Process
