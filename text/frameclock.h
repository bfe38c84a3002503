#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class TextView;

// The one clock the text views catch up by: every view changed since the last frame catches up
// once in the frame, the first change after a quiet spell on the next pass of the event loop,
// during a flood at most once a frame. The views of a few windows catch up on each pass, those of
// the next few on the pass after, so that many flooded windows do not hold the event loop for
// all their paints at once. A child of the application.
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
    void catchUp();

    QTimer *m_timer;
    QTimer *m_nextPass;
    QElapsedTimer m_sinceTick;
    qint64 m_paintedSinceTick = 0;        // ns
    int m_interval = Interval;            // ms
    QList<QPointer<TextView>> m_views;    // for the next frame
    QList<QPointer<TextView>> m_catching; // this frame's, not yet caught up
};
