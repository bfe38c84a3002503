#pragma once

#include <functional>

// Ending the process at once: no window is closed, no close handling runs, no destructor runs;
// the system closes the sockets.
namespace Process {
void endNow();
// Tests put a handler in place of the ending, to see that it was asked for.
void setEndHandler(std::function<void()> handler);
} // namespace Process
