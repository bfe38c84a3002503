/*
 * Prints benchmark figures as "key value" lines and reads peak resident memory from Linux's /proc.
 */
#include "figures.h"

#include <QFile>

#include <cstdio>

namespace Figures {

void print(const QString &key, double value)
{
    std::printf("%s %.3f\n", qPrintable(key), value);
    // Piped stdout is block-buffered; unflushed, a finished step would reach the parent's watchdog
    // late.
    std::fflush(stdout);
}

double peakMemoryMiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line counts kB: "VmHWM: 2048 kB" gives 2.0.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

} // namespace Figures
