#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QTimer;

// The share of one pass of the UI thread's event loop that arrivals may take: the offers of many
// flooded connections are all posted before a pass begins, and Qt delivers them in one go, pass
// after pass, with timers, input and painting waiting behind. Past the share, offers wait their
// turn in order, and go a share's worth at a time from a timer, after which the timers then due
// run. Only on the application's thread; a child of the application.
class PassShare : public QObject
{
public:
    // Whether an offer may go now: nothing waits for its turn and this pass's share is not taken.
    // The first call of a pass begins its share.
    static bool mayOffer();
    // The offer goes after those waiting before it; not once queue has gone.
    static void waitTurn(QObject *queue, std::function<void()> offer);

protected:
    bool event(QEvent *event) override;

private:
    explicit PassShare(QObject *parent);
    static PassShare *instance();
    bool spent();
    void takeTurns();

    struct Waiting
    {
        QPointer<QObject> queue;
        std::function<void()> offer;
    };
    std::deque<Waiting> m_waiting;
    QTimer *m_turns;
    QElapsedTimer m_since; // valid while a pass is under way
};
