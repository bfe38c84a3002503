// The portable back end: standard C++ alone. It sees no system, so it gives nothing back and
// knows no limit.
#include "text/memorysystem.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace MemorySystem {

bool hasSystemAccess()
{
    return false;
}

qsizetype pageSize()
{
    return 4096;
}

bool populate(void *, qint64)
{
    return false;
}

void givePagesBack(const void *data, qint64 bytes)
{
    Q_UNUSED(data);
    Q_UNUSED(bytes);
}

void trimHeap() {}

void *allocateBlock(size_t &bytes)
{
    return std::malloc(bytes);
}

void freeBlock(void *block)
{
    std::free(block);
}

void *allocateHugePage()
{
    return nullptr;
}

void *mapPage(size_t bytes)
{
    void *page = ::operator new(bytes);
    std::memset(page, 0, bytes);
    return page;
}

void unmapPage(void *page, size_t bytes)
{
    Q_UNUSED(bytes);
    ::operator delete(page);
}

Limits limits()
{
    return {};
}

} // namespace MemorySystem
