#pragma once

#include <chrono>

// How long the socket layer waits before it calls a connection lost. Every connection takes the
// defaults; a test may pass shorter ones to the control it makes (or set them for the windows it
// opens, see testing.h).
struct SocketBounds
{
    // A connection with bytes of ours outstanding and no acknowledgement for this long is lost:
    // a live one by TCP_USER_TIMEOUT, a drain by the drainer's own clock, with a reset (the user
    // timeout is twice this while it drains). Long enough for TCP to ride out retransmission
    // back-off and outages of a minute or two.
    std::chrono::milliseconds drain = std::chrono::minutes(3);
    // An unanswered connect ends as timed out: three SYNs with a 3 s initial timeout (3 + 6 + 12).
    std::chrono::milliseconds connect = std::chrono::seconds(21);
    // An idle connection whose peer vanished is found within idle + interval * probes (105 s).
    std::chrono::seconds keepAliveIdle = std::chrono::seconds(45);
    std::chrono::seconds keepAliveInterval = std::chrono::seconds(10);
    int keepAliveProbes = 6;

    static SocketBounds defaults(); // what a control made without bounds takes
};
