#include "net/descriptors.h"

#include "net/socketsystem.h"

void Descriptors::raiseLimit()
{
    SocketSystem::raiseDescriptorLimit();
}

bool Descriptors::haveRoomFor(int count)
{
    return SocketSystem::haveDescriptors(count + Reserve);
}
