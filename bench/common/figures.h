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

} // namespace Figures
