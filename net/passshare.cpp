#include "net/passshare.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

constexpr qint64 ShareNs = 4'000'000;

// Posted when a pass's share begins; delivered first in the next pass, it ends this one.
const QEvent::Type PassEnded = QEvent::Type(QEvent::registerEventType());

} // namespace

PassShare::PassShare(QObject *parent) : QObject(parent), m_turns(new QTimer(this))
{
    m_turns->setSingleShot(true);
    connect(m_turns, &QTimer::timeout, this, &PassShare::takeTurns);
}

PassShare *PassShare::instance()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return nullptr;
    static QPointer<PassShare> share;
    if (!share)
        share = new PassShare(application);
    return share;
}

bool PassShare::mayOffer()
{
    PassShare *share = instance();
    return !share || (share->m_waiting.empty() && !share->spent());
}

void PassShare::waitTurn(QObject *queue, std::function<void()> offer)
{
    PassShare *share = instance();
    if (!share) {
        offer();
        return;
    }
    share->m_waiting.push_back({queue, std::move(offer)});
    if (!share->m_turns->isActive())
        share->m_turns->start(0);
}

bool PassShare::spent()
{
    if (m_since.isValid())
        return m_since.nsecsElapsed() > ShareNs;
    m_since.start();
    QCoreApplication::postEvent(this, new QEvent(PassEnded), Qt::HighEventPriority);
    return false;
}

// At least one offer goes each time, so that every connection moves on.
void PassShare::takeTurns()
{
    do {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (next.queue)
            next.offer();
    } while (!m_waiting.empty() && !spent());
    if (!m_waiting.empty())
        m_turns->start(0);
}

bool PassShare::event(QEvent *event)
{
    if (event->type() != PassEnded)
        return QObject::event(event);
    m_since.invalidate();
    return true;
}
