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
        clock.m_timer->start(
            int(std::clamp<qint64>(Interval - clock.m_sinceTick.elapsed(), 0, Interval)));
}

void FrameClock::tick()
{
    m_sinceTick.restart();
    const QList<QPointer<TextView>> views = std::exchange(m_views, {});
    for (const QPointer<TextView> &view : views) {
        if (view)
            view->frameTick();
    }
}
