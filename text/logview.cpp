/*
 * Feeds a LogBuffer and keeps the view, screen readers and cost listeners in step with it. The
 * message appends share one template that runs the write, then textChanged, which starts the adopt
 * timer if chunks are being compressed, refreshes the view and reports the cost change. Running
 * out of memory skips that refresh, and the caller learns how much was stored. The timer takes
 * packed chunks until none is in flight. synced announces text added since the last announcement,
 * and clear resets that mark.
 */
#include "logview.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

// Chunks sealed by an arrival are compressed on helper threads; the log takes their results on
// this thread, a few times a frame, for as long as any are in flight.
constexpr int AdoptIntervalMs = 5;

LogView::LogView(QWidget *parent)
    : TextView(std::make_unique<LogBuffer>(), parent), m_adoptTimer(new QTimer(this))
{
    m_adoptTimer->setInterval(AdoptIntervalMs);
    connect(m_adoptTimer, &QTimer::timeout, this, &LogView::adoptCompressed);
}

void LogView::adoptCompressed()
{
    const bool changed = logBuffer().adoptCompressed();
    if (!buffer().isCompressing())
        m_adoptTimer->stop();
    if (changed)
        reportCost(true);
}

// Reading the change also marks it as reported: a cost going from 1000 to 1400 gives 400, and
// asking again at once gives 0. A caller that drops the result loses it for the listeners.
qint64 LogView::costChange()
{
    const qint64 cost = buffer().memoryCost();
    return cost - std::exchange(m_reportedCost, cost);
}

void LogView::reportCost(bool freedAtOnce)
{
    if (const qint64 delta = costChange(); delta != 0)
        emit memoryCostChanged(delta, freedAtOnce);
}

QString LogView::text() const
{
    return buffer().text();
}

void LogView::setText(const QString &text)
{
    clear();
    logBuffer().append(text);
    textChanged();
}

void LogView::clear()
{
    // The announcement quotes the removed text from the buffer, so it must come before the buffer
    // is cleared.
    if (QAccessible::isActive() && m_announcedLength > 0)
        announceRemoved(0, buffer().mid(0, AnnounceLimit));
    m_announcedLength = 0;
    const qint64 handedOver = logBuffer().clear();
    resetTopRow();
    textReplaced(0, 0);
    // The change is negative when the log shrank; the signal carries the drop as a positive
    // number.
    emit cleared(-costChange(), handedOver);
}

// ahead: what goes in before the part counted, size: that part's length. Whatever the end, the
// log's cost is told.
template <typename Write>
LogView::Appended LogView::append(qsizetype ahead, qsizetype size, Write write)
{
    const qsizetype before = buffer().length();
    try {
        write();
        textChanged();
        return {size, true};
    } catch (const std::bad_alloc &) {
        reportCost(false);
        // With 100 characters before and 7 ahead, a log that reached 110 stored 3 of the message;
        // one that stopped at 102 gives -5, clamped to 0.
        return {std::clamp<qsizetype>(buffer().length() - before - ahead, 0, size), false};
    }
}

LogView::Appended LogView::appendLog(QStringView message)
{
    return append(2, message.size(), [&] {
        logBuffer().appendBytes("\r\n");
        logBuffer().append(message);
    });
}

LogView::Appended LogView::appendLogBytes(QByteArrayView message)
{
    return append(2, message.size(), [&] {
        logBuffer().appendBytes("\r\n");
        logBuffer().appendBytes(message);
    });
}

LogView::Appended LogView::appendLogBytes(QByteArrayView prefix, QByteArrayView data)
{
    return append(2 + prefix.size(), data.size(), [&] {
        logBuffer().appendBytes("\r\n");
        logBuffer().appendBytes(prefix);
        logBuffer().appendBytes(data);
    });
}

LogView::Appended LogView::appendLogBytes(QByteArrayView prefix, qsizetype size, const Reader &read)
{
    qsizetype got = 0;
    Appended appended = append(2 + prefix.size(), size, [&] {
        logBuffer().appendBytes("\r\n");
        logBuffer().appendBytes(prefix);
        while (got < size) {
            // The room can be smaller than asked, as it ends with the chunk, so a read that fills
            // it goes round again for the rest.
            const std::span<char> room = logBuffer().roomForBytes(size - got);
            qint64 n = 0;
            try {
                n = read(room.data(), qint64(room.size()));
            } catch (...) {
                logBuffer().commitBytes(0); // the room closes again, and the bytes stay unread
                throw;
            }
            logBuffer().commitBytes(qsizetype(n));
            got += qsizetype(n);
            if (n < qint64(room.size()))
                break;
        }
    });
    // append reports the full size when nothing threw, but the reader may have run short, so the
    // bytes counted here replace it.
    if (appended.complete)
        appended.stored = got;
    return appended;
}

LogView::Appended LogView::adoptLogBytes(QByteArrayView prefix, QByteArray &bytes)
{
    const qsizetype head = 2 + prefix.size();
    if (bytes.size() <= head)
        return {};
    char *data = bytes.data();
    data[0] = '\r';
    data[1] = '\n';
    std::memcpy(data + 2, prefix.data(), size_t(prefix.size()));
    const qsizetype size = bytes.size() - head;
    bool adopted = false;
    const Appended appended = append(head, size, [&] { adopted = logBuffer().adoptBytes(bytes); });
    // append reports success even when the log refused the buffer, since a refusal does not throw;
    // adopted decides.
    return adopted ? appended : Appended{};
}

LogView::Appended LogView::appendToLastLogBytes(QByteArrayView more)
{
    return append(0, more.size(), [&] { logBuffer().appendBytes(more); });
}

void LogView::textChanged()
{
    if (buffer().isCompressing() && !m_adoptTimer->isActive())
        m_adoptTimer->start();
    textReplaced(buffer().length(), buffer().length());
    reportCost(false);
}

void LogView::synced()
{
    const qsizetype length = buffer().length();
    if (!QAccessible::isActive()) {
        // The mark moves on with no screen reader active, so one started later is not told the
        // backlog.
        m_announcedLength = length;
        return;
    }
    if (length > m_announcedLength) {
        // Of a burst, the last characters.
        const qsizetype from = std::max(m_announcedLength, length - AnnounceLimit);
        announceInserted(from, buffer().mid(from, length - from));
    }
    m_announcedLength = length;
    announceCaret();
}

void LogView::keyPressEvent(QKeyEvent *e)
{
    syncIfPending();
    // Read-only: an editing key is swallowed, as a locked text box does.
    if (!handleCopyOrSelectAll(e) && !isEditingKey(e) && !handleMoveKey(e)) {
        e->ignore();
        return;
    }
    e->accept();
}

void LogView::mousePressEvent(QMouseEvent *e)
{
    // A slot may delete this view; the pointer is then null, and the base handler is not run on a
    // destroyed object.
    QPointer<LogView> alive(this);
    emit mousePressed(e->button(), e->modifiers());
    if (alive)
        TextView::mousePressEvent(e);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *e)
{
    QPointer<LogView> alive(this);
    emit mousePressed(e->button(), e->modifiers());
    if (alive)
        TextView::mouseDoubleClickEvent(e);
}
