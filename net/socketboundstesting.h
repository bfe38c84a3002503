#pragma once

#include "net/socketbounds.h"

// For tests only: the bounds every control made from now on takes by default.
void setDefaultSocketBounds(const SocketBounds &bounds);
