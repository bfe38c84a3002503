#pragma once

// The process's file descriptors. Qt and GLib need a few of their own at unpredictable moments
// (a helper thread's wake-up pipe, a font, a dialog): running out there aborts the process. So a
// reserve is kept: a new connection or listener that would eat into it fails that one step.
namespace Descriptors {

constexpr int Reserve = 24;

// Raises the soft RLIMIT_NOFILE to the hard limit; called once at start.
void raiseLimit();
// True when `count` more descriptors can be had with the reserve still free.
bool haveRoomFor(int count);

} // namespace Descriptors
