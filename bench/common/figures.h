#pragma once

#include <QString>

// What the benchmarks of this folder print and how they measure it.
namespace Figures {

inline constexpr double MiB = 1024.0 * 1024.0;

// One "key value" line on stdout, flushed: the parent process reads them as they come.
void print(const QString &key, double value);

// The most memory this process has held, from /proc/self/status; -1 where that is unknown.
double peakMemoryMiB();
// This process's resident memory now; -1 where that is unknown.
double residentMemoryMiB();
// Lets the event loop run for ms milliseconds.
void wait(int ms);

// On a virtual machine whose host takes the guest's free memory back, memory freed a few seconds
// ago faults in many times faster than memory at rest (on the machine these figures come from, 11
// against 0.9 GiB/s as huge pages; at rest after about 16 s). So a run that keeps what it
// receives starts once the memory the last such run freed has rested RestSeconds, and every run,
// at every session count, meets the same memory.
inline constexpr int RestSeconds = 20;
// A run that kept memory has just ended (or this process has just started).
void memoryFreed();
// Sleeps until RestSeconds have passed since then.
void restMemory();

} // namespace Figures
