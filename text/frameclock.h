#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class TextView;

// The one clock the text views catch up by: every view changed since the last frame catches up
// on the same tick, the first change after a quiet spell on the next pass of the event loop,
// during a flood at most once a frame. A child of the application.
class FrameClock : public QObject
{
public:
    // The view catches up on the next tick (TextView::frameTick).
    static void schedule(TextView *view);
    // A view's paint took this long: a frame that paints for longer than half its interval
    // stretches the next one, so that painting many flooded logs leaves the event loop time for
    // what they take in.
    static void painted(qint64 nanoseconds);

    static constexpr int Interval = 16; // ms

private:
    explicit FrameClock(QObject *parent);
    static FrameClock &instance();
    void tick();

    QTimer *m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_paintedSinceTick = 0; // ns
    int m_interval = Interval;     // ms
    QList<QPointer<TextView>> m_views;
};
