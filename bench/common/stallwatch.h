#pragma once

#include <QElapsedTimer>
#include <QObject>

class QTimer;

// How long the event loop was kept from running: the longest gap between two ticks of a 10 ms
// timer, less those 10 ms.
class StallWatch : public QObject
{
public:
    explicit StallWatch(QObject *parent);

    void start();
    void stop();
    double longestStallMs() const;

private:
    QTimer *m_ticker;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_worstGap = 0;
};
