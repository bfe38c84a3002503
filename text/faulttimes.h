#pragma once

#include <chrono>

// How long the chunk stock took to make a buffer of each kind, and which kind to make next. One
// kind fills a single huge page, the other is faulted in 4 KiB at a time. Which is cheaper
// depends on the machine and changes while it runs: a huge page faults in at one fault, many
// times faster than 512 small pages while the kernel has freed memory of its own to hand out, but
// on a virtual machine whose host has taken free memory back it can fault in slower than small
// pages; and small pages slow down as more threads fault them in at once. So the stock times
// both: it makes the cheaper kind, and one buffer in TryEvery of the other to see whether it has
// become cheaper. Not thread-safe: the stock asks under its lock.
class FaultTimes
{
public:
    enum Kind { HugePage, SmallPages };

    // The kind of the next buffer the stock makes: each kind once to begin with, then as above.
    Kind next();
    // The kind a buffer made now, outside the stock's own round, had best be.
    Kind cheaper() const;
    // A buffer of `kind` took `time` to make and fault in.
    void took(Kind kind, std::chrono::nanoseconds time);

    static constexpr unsigned TryEvery = 16;

private:
    // Each kind's time per buffer, an average that follows the last few: memory freed a moment
    // ago and memory the host has taken back cost very differently, and a flood moves from one to
    // the other.
    double m_average[2] = {};
    bool m_known[2] = {};
    unsigned m_made = 0;
};
