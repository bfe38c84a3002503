#include "frameclock.h"

#include "textview.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

FrameClock::FrameClock(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)), m_nextPass(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &FrameClock::tick);
    m_nextPass->setSingleShot(true);
    connect(m_nextPass, &QTimer::timeout, this, &FrameClock::catchUp);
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
    // A view still waiting from the frame before catches up now, in this frame's turn.
    for (const QPointer<TextView> &view : std::exchange(m_views, {})) {
        if (view && !m_catching.contains(view))
            m_catching.append(view);
    }
    catchUp();
}

void FrameClock::catchUp()
{
    // Each window paints its views together: the views of a window go in the same pass.
    constexpr int WindowsPerPass = 4;
    QList<const QWidget *> windows;
    QList<QPointer<TextView>> rest;
    for (const QPointer<TextView> &view : std::exchange(m_catching, {})) {
        if (!view)
            continue;
        const QWidget *window = view->window();
        if (!windows.contains(window)) {
            if (windows.size() == WindowsPerPass) {
                rest.append(view);
                continue;
            }
            windows.append(window);
        }
        view->frameTick();
    }
    m_catching = std::move(rest);
    if (!m_catching.isEmpty())
        m_nextPass->start(0);
}
