#pragma once

#include "net/socketbounds.h"

#include <QByteArray>

#include <chrono>

class SocketControl;

// What only tests and benches set; the program itself never does.
class NetTesting
{
public:
    // The bounds every control made from now on takes by default.
    static void setDefaultBounds(const SocketBounds &bounds);
    // The same for the drain bound alone.
    static void setDefaultDrainBound(std::chrono::milliseconds bound);

    // LocalPort as set: the control only keeps it for listen().
    static qint32 localPort(const SocketControl &control);
    // Puts bytes taken but not used back in front of what waits; they are offered again first.
    static void untakeData(SocketControl &control, QByteArray bytes);
};
