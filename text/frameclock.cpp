#include "frameclock.h"

#include "textview.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

FrameClock::FrameClock(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &FrameClock::tick);
    m_sinceTick.start();
}

FrameClock &FrameClock::instance()
{
    static QPointer<FrameClock> clock;
    if (!clock)
        clock = new FrameClock(QCoreApplication::instance());
    return *clock;
}

void FrameClock::schedule(TextView *view)
{
    FrameClock &clock = instance();
    clock.m_views.append(view);
    if (!clock.m_timer->isActive())
        clock.m_timer->start(int(std::clamp<qint64>(clock.m_interval - clock.m_sinceTick.elapsed(),
                                                    0, clock.m_interval)));
}

void FrameClock::painted(qint64 nanoseconds)
{
    instance().m_paintedSinceTick += nanoseconds;
}

void FrameClock::tick()
{
    // Painting takes at most about half of the time; never slower than a few frames a second.
    constexpr qint64 Slowest = 4 * Interval;
    m_interval = int(
        std::clamp<qint64>(2 * std::exchange(m_paintedSinceTick, 0) / 1000000, Interval, Slowest));
    m_sinceTick.restart();
    const QList<QPointer<TextView>> views = std::exchange(m_views, {});
    for (const QPointer<TextView> &view : views) {
        if (view)
            view->frameTick();
    }
}
