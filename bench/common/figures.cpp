#include "figures.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace Figures {

void print(const QString &key, double value)
{
    std::printf("%s %.3f\n", qPrintable(key), value);
    std::fflush(stdout);
}

namespace {

// A "Vm...:" figure of /proc/self/status in MiB; -1 where that is unknown.
double statusMiB(const QByteArray &field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

} // namespace

double peakMemoryMiB()
{
    return statusMiB("VmHWM:");
}

double residentMemoryMiB()
{
    return statusMiB("VmRSS:");
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {

std::chrono::steady_clock::time_point &lastFreed()
{
    static auto at = std::chrono::steady_clock::now();
    return at;
}

} // namespace

void memoryFreed()
{
    lastFreed() = std::chrono::steady_clock::now();
}

void restMemory()
{
    std::this_thread::sleep_until(lastFreed() + std::chrono::seconds(RestSeconds));
}

} // namespace Figures
