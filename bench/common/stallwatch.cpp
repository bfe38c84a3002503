#include "stallwatch.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr int TickMs = 10;

} // namespace

StallWatch::StallWatch(QObject *parent) : QObject(parent), m_ticker(new QTimer(this))
{
    m_ticker->setTimerType(Qt::PreciseTimer);
    m_ticker->setInterval(TickMs);
    connect(m_ticker, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        m_worstGap = std::max(m_worstGap, now - m_lastTick);
        m_lastTick = now;
    });
}

void StallWatch::start()
{
    m_clock.start();
    m_lastTick = 0;
    m_worstGap = 0;
    m_ticker->start();
}

void StallWatch::stop()
{
    m_ticker->stop();
}

double StallWatch::longestStallMs() const
{
    return double(std::max<qint64>(0, m_worstGap - qint64(TickMs) * 1'000'000)) / 1e6;
}
