#pragma once

#include <functional>

// What only tests set; the program itself never does.
namespace Process {
// A handler in place of the ending, to see that it was asked for; nullptr ends for real again.
void setEndHandler(std::function<void()> handler);
} // namespace Process
