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
    // Reader threads for the connections made from now on, whatever the cores (0: none; -1:
    // as the cores say). Only with no connection open.
    static void setReaderThreads(int count);
};
