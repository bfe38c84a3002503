#pragma once

#include <QtGlobal>

// Where a step allocates, a fault tests can arm (TextTesting::failNextAllocation): the step's next
// allocation fails the way the allocator does, with std::bad_alloc, so that tests can show the
// step fails alone and the program goes on. Nothing in the program arms it.
class MemoryFault
{
public:
    enum class Step { Arrival, AppendLog, Paste, Send, NewChunk };

    // Throws std::bad_alloc once if the step is armed.
    static void check(Step step);

private:
    friend class TextTesting;

    static void failNext(Step step);
};
