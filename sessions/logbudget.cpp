#include "logbudget.h"

#include "sessions/sessionlog.h"
#include "text/chunkreaper.h"
#include "text/logview.h"
#include "text/memorysystem.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Half of what the process may use goes to the logs. The other half is for everything a full log
// does not count: Qt and its caches, the send boxes (two bytes a character, with undo copies and
// the text's copies during a Send), the batches in flight (up to 1 MiB in Qt's read buffer and
// 1 MiB in ours per session), caches of decompressed chunks, a copy of a selection, and the
// allocator's fragmentation and rounding. Half also leaves the machine to its other programs
// when only physical memory bounds us.
constexpr qint64 Numerator = 1;
constexpr qint64 Denominator = 2;

// Never less than this, so that a tight limit still leaves a usable log.
constexpr qint64 Floor = qint64(16) << 20;

// Address space kept back for the notice of a failure: a log line may need a new chunk of 1 MiB.
// Never written, so it costs no resident memory.
constexpr size_t ReserveSize = size_t(4) << 20;

qint64 smallest(qint64 a, qint64 b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

} // namespace

LogBudget::LogBudget(QObject *parent) : QObject(parent)
{
    m_limit = budgetFor(currentLimits());
    m_ceiling = m_limit;
    m_reserve.reset(new (std::nothrow) char[ReserveSize]);
    if (ChunkReaper *reaper = ChunkReaper::instance())
        connect(reaper, &ChunkReaper::released, this, &LogBudget::released);
    // What a log dropped outside its blocks (its index) goes back to the allocator at once and
    // to the system with the reaper's next trim; a closed window hands its blocks over only when
    // its widgets are deleted, a moment after it stopped counting. Once the reaper has been idle
    // that long, nothing more of what was dropped is on its way.
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(200);
    connect(m_settle, &QTimer::timeout, this, [this] {
        if (!reaperIdle())
            return;
        m_returning = 0;
        roomMayHaveCome();
    });
}

LogBudget &LogBudget::instance()
{
    static QPointer<LogBudget> budget;
    if (!budget)
        budget = new LogBudget(QCoreApplication::instance());
    return *budget;
}

qint64 LogBudget::usableMemory(const Limits &limits)
{
    qint64 usable = smallest(limits.physical, limits.cgroup);
    if (limits.addressSpace >= 0)
        usable =
            smallest(usable, std::max<qint64>(0, limits.addressSpace - limits.addressSpaceUsed));
    if (limits.data >= 0)
        usable = smallest(usable, std::max<qint64>(0, limits.data - limits.dataUsed));
    return usable;
}

qint64 LogBudget::budgetFor(const Limits &limits)
{
    const qint64 usable = usableMemory(limits);
    if (usable < 0)
        return qint64(1) << 62; // nothing bounds us that we can see
    return std::max(Floor, usable / Denominator * Numerator);
}

LogBudget::Limits LogBudget::currentLimits()
{
    return MemorySystem::limits();
}

QString LogBudget::sizeText(qint64 bytes)
{
    constexpr double KiB = 1024.0;
    if (bytes >= qint64(1) << 30)
        return QString::number(double(bytes) / (KiB * KiB * KiB), 'f', 1) + QStringLiteral(" GiB");
    if (bytes >= qint64(1) << 20)
        return QString::number(double(bytes) / (KiB * KiB), 'f', 1) + QStringLiteral(" MiB");
    return QString::number(double(bytes) / KiB, 'f', 1) + QStringLiteral(" KiB");
}

void LogBudget::enrol(SessionLog *session, const LogView *view)
{
    auto log = std::make_unique<Log>();
    log->session = session;
    Log *counted = log.get();
    log->reports = {
        connect(view, &LogView::memoryCostChanged, this,
                [this, counted](qint64 delta, bool freedAtOnce) {
                    costChanged(*counted, delta, freedAtOnce);
                }),
        connect(view, &LogView::cleared, this, [this, counted](qint64 dropped, qint64 handedOver) {
            cleared(*counted, dropped, handedOver);
        })};
    m_logs.push_back(std::move(log));
}

// What the log held counts until the reaper has given it back: a closed window hands its blocks
// over only when its widgets are deleted.
void LogBudget::withdraw(SessionLog *session)
{
    const auto it = std::find_if(m_logs.begin(), m_logs.end(),
                                 [session](const auto &log) { return log->session == session; });
    if (it == m_logs.end())
        return;
    for (const QMetaObject::Connection &report : (*it)->reports)
        disconnect(report);
    const qint64 cost = (*it)->cost;
    m_logs.erase(it);
    if (cost != 0)
        add(-cost);
}

// Plain chunks replaced by their packed bytes are free at once: nothing waits for the reaper.
void LogBudget::costChanged(Log &log, qint64 delta, bool freedAtOnce)
{
    if (freedAtOnce && log.session->isReceivePaused()) {
        // Paused, the count stays at what the log held, above it only while the log really is.
        if (delta < 0) {
            const qint64 back = std::min(log.raisedWhilePaused, -delta);
            log.raisedWhilePaused -= back;
            log.cost -= back;
            freed(back);
            log.gainedWhilePaused += -delta - back;
        } else {
            const qint64 taken = std::min(log.gainedWhilePaused, delta);
            log.gainedWhilePaused -= taken;
            log.raisedWhilePaused += delta - taken;
            log.cost += delta - taken;
            add(delta - taken);
        }
        return;
    }
    log.raisedWhilePaused = 0;
    if (log.gainedWhilePaused > 0) {
        // What compressing gained while reading was paused is free at once.
        const qint64 gained = std::exchange(log.gainedWhilePaused, 0);
        log.cost -= gained;
        freed(gained);
    }
    log.cost += delta;
    if (freedAtOnce && delta < 0)
        freed(-delta);
    else
        add(delta);
}

// What the reaper took counts until it is given back; the rest (the packed room of chunks in
// flight, buffers kept for reuse, what compressing gained while paused) is free at once.
void LogBudget::cleared(Log &log, qint64 dropped, qint64 handedOver)
{
    dropped += std::exchange(log.gainedWhilePaused, 0);
    log.raisedWhilePaused = 0;
    log.cost -= dropped;
    const qint64 viaReaper = std::clamp<qint64>(handedOver, 0, std::max<qint64>(dropped, 0));
    if (dropped > viaReaper)
        freed(dropped - viaReaper);
    add(-viaReaper);
    if (dropped < 0)
        add(-dropped);
}

void LogBudget::add(qint64 delta)
{
    const qint64 before = m_used;
    m_used = std::max<qint64>(0, m_used + delta);
    if (m_used >= before)
        return;
    // Not free until the reaper has given it back: readers wait for the memory, not the count.
    m_returning += before - m_used;
    settleLater();
    roomMayHaveCome();
}

// Not a reason to resume: a session paused at the budget waits for the user to clear a log or
// close a session, whatever compressing gains meanwhile.
void LogBudget::freed(qint64 bytes)
{
    m_used = std::max<qint64>(0, m_used - bytes);
}

bool LogBudget::reaperIdle()
{
    const ChunkReaper *reaper = ChunkReaper::instance();
    return !reaper || reaper->isIdle();
}

void LogBudget::released(qint64 bytes)
{
    m_returning = std::max<qint64>(0, m_returning - bytes);
    settleLater();
    roomMayHaveCome();
}

void LogBudget::settleLater()
{
    if (m_returning > 0 && reaperIdle())
        m_settle->start();
}

// After memory ran out the logs stay full until everything dropped is back with the system; the
// reserve is taken again as soon as anything is.
void LogBudget::roomMayHaveCome()
{
    if (m_returning == 0)
        m_ceiling = m_limit;
    if (!m_reserve)
        m_reserve.reset(new (std::nothrow) char[ReserveSize]);
    if (!isExhausted())
        emit roomAvailable();
}

void LogBudget::memoryRanOut()
{
    m_reserve.reset();
    m_ceiling = std::min(m_ceiling, used());
}

// The session log is a child of its window; finding it allocates nothing.
bool LogBudget::memoryRanOutHandling(const QObject *receiver)
{
    for (const QObject *o = receiver; o; o = o->parent()) {
        if (auto *log = o->findChild<SessionLog *>(QString(), Qt::FindDirectChildrenOnly)) {
            log->memoryRanOut();
            return true;
        }
    }
    return false;
}

void LogBudget::setLimit(qint64 bytes)
{
    m_limit = bytes;
    m_ceiling = bytes;
    if (!isExhausted())
        emit roomAvailable();
}
