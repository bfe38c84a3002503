/*
 * Defines the one shared pointer, null until a socket is assigned.
 */
#include "sessions/wstarget.h"

#include "net/socketcontrol.h"

QPointer<SocketControl> wsTarget;
