#pragma once

#include <QtGlobal>

// Where a step allocates, a fault tests can arm (TextTesting::failNextAllocation): the step's next
// allocation fails the way the allocator does, with std::bad_alloc, so that tests can show the
// step fails alone and the program goes on. Only the libraries' test builds have the hook
// (TESSALINK_MEMORY_FAULTS, see tessalink_add_fault_variant); in the program every check
// compiles to nothing.
class MemoryFault
{
public:
    enum class Step { Arrival, AppendLog, Paste, Send, NewChunk };

#ifdef TESSALINK_MEMORY_FAULTS
    // Throws std::bad_alloc once if the step is armed.
    static void check(Step step);
#else
    static void check(Step) {}
#endif

private:
    friend class TextTesting;

#ifdef TESSALINK_MEMORY_FAULTS
    static void failNext(Step step);
#endif
};
