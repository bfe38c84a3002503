#pragma once

#include <QtGlobal>

// A test hook: makes the next allocation of one step fail the way the allocator does, with
// std::bad_alloc, so that tests can show the step fails alone and the program goes on.
// Nothing in the program arms it.
namespace MemoryFault {

enum class Step { Arrival, AppendLog, Paste, Send };

void failNext(Step step);
// Where the step allocates: throws std::bad_alloc once after failNext(step).
void check(Step step);

} // namespace MemoryFault
