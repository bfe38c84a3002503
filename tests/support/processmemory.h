#pragma once

#include <QtGlobal>

// What a test can read of this process's memory.
namespace ProcessMemory {

// Bytes in live heap allocations: what the program holds, unlike resident memory, which also
// counts what the allocator keeps for reuse (glibc's retained memory varies from run to run).
// -1 where that is unknown.
qint64 liveHeapBytes();

// Resident memory from /proc/self/status, in KiB; -1 where that is unknown.
qint64 residentKiB();

} // namespace ProcessMemory
