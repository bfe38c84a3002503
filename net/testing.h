#pragma once

#include "net/socketbounds.h"

#include <chrono>

// What only tests and benches set; the program itself never does.
class NetTesting
{
public:
    // The bounds every control made from now on takes by default.
    static void setDefaultBounds(const SocketBounds &bounds);
    // The same for the drain bound alone.
    static void setDefaultDrainBound(std::chrono::milliseconds bound);
};
