#pragma once

#include <QtGlobal>

#include <cstddef>

// The operating system's part of the text engine's memory, the one place it reaches past standard
// C++ and Qt. Two back ends: memorysystem_linux.cpp asks the kernel for pages and for the limits
// the logs' budget derives from; memorysystem_portable.cpp is standard C++ alone, and so gives up:
// - huge pages for large texts and for the logs' chunks: their pages are faulted in 4 KiB at a
//   time;
// - giving pages back: a cleared log's memory goes back only as the allocator returns it of its
//   own accord, neither page by page while a block is still held nor by a trim of the heap;
// - index pages mapped from the system: they come from the heap, zero-filled by hand;
// - every limit: nothing bounds the logs' budget but a failed allocation.
namespace MemorySystem {

// True when this back end sees the system's memory: it gives pages back and tells the limits
// below. Without it (the portable back end) the limits are all unknown.
bool hasSystemAccess();

// The size of a page, a power of two (the portable back end's guess is 4 KiB).
qsizetype pageSize();

// The whole pages inside [data, data + bytes) go back to the system while the block stays
// allocated; they read as zeros when touched again.
void givePagesBack(const void *data, qint64 bytes);

// Faults in the whole pages inside [data, data + bytes) in one call, for writing; false where it
// cannot (an older kernel, the portable back end), and the caller touches them itself.
bool populate(void *data, qint64 bytes);

// What the allocator keeps of freed blocks goes back to the system, as far as it can tell.
void trimHeap();

// A block of at least `bytes`, which may be rounded up (to whole huge pages for a large one), so
// `bytes` gets the size given; nullptr when none can be had. freeBlock() frees it.
void *allocateBlock(size_t &bytes);
void freeBlock(void *block);

// One huge page's worth (HugePageBytes), aligned to it, which the kernel may back with a single
// page: one fault instead of 512. Allocated as by std::aligned_alloc, so std::free frees it;
// nullptr when none can be had, and where such blocks would cost the process more than they
// hold (a limit on its address space, data or commit; the portable back end).
constexpr size_t HugePageBytes = size_t(2) << 20;
void *allocateHugePage();

// A zero-filled block of `bytes` for an index, with pages of its own; throws std::bad_alloc when
// none can be had. unmapPage() frees it with the same size.
void *mapPage(size_t bytes);
void unmapPage(void *page, size_t bytes);

// What bounds the process's memory; -1 where nothing does or it cannot be told.
struct Limits
{
    qint64 physical = -1;        // the machine's memory
    qint64 cgroup = -1;          // memory.max (v2) or memory.limit_in_bytes (v1), the smallest
    qint64 addressSpace = -1;    // RLIMIT_AS
    qint64 addressSpaceUsed = 0; // mapped already (VmSize)
    qint64 data = -1;            // RLIMIT_DATA
    qint64 dataUsed = 0;         // used already (VmData)
};
Limits limits();

} // namespace MemorySystem
