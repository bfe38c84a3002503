/*
 * Arming a step sets its bit in a mask; the step's next check clears the bit and throws
 * std::bad_alloc.
 */
#include "memoryfault.h"

#include <new>

#ifdef TESSALINK_MEMORY_FAULTS

namespace {

unsigned armed = 0; // one bit per step

unsigned bitOf(MemoryFault::Step step)
{
    return 1u << unsigned(step);
}

} // namespace

void MemoryFault::failNext(Step step)
{
    armed |= bitOf(step);
}

void MemoryFault::check(Step step)
{
    if (!(armed & bitOf(step)))
        return;
    armed &= ~bitOf(step);
    throw std::bad_alloc();
}

#endif
