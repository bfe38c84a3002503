#include "logview.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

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
        emit memoryCostChanged();
}

QString LogView::text() const
{
    return buffer().text();
}

void LogView::setText(const QString &text)
{
    if (QAccessible::isActive() && m_announcedLength > 0)
        announceRemoved(0, buffer().mid(0, AnnounceLimit));
    m_announcedLength = 0;
    logBuffer().clear();
    logBuffer().append(text);
    resetTopRow();
    textChanged();
}

void LogView::clear()
{
    setText({});
}

void LogView::appendLog(QStringView message)
{
    logBuffer().appendBytes("\r\n");
    logBuffer().append(message);
    textChanged();
}

void LogView::appendLogBytes(QByteArrayView message)
{
    logBuffer().appendBytes("\r\n");
    logBuffer().appendBytes(message);
    textChanged();
}

void LogView::appendLogBytes(QByteArrayView prefix, QByteArrayView data)
{
    logBuffer().appendBytes("\r\n");
    logBuffer().appendBytes(prefix);
    logBuffer().appendBytes(data);
    textChanged();
}

void LogView::appendToLastLogBytes(QByteArrayView more)
{
    logBuffer().appendBytes(more);
    textChanged();
}

void LogView::textChanged()
{
    if (buffer().isCompressing() && !m_adoptTimer->isActive())
        m_adoptTimer->start();
    textReplaced(buffer().length(), buffer().length());
}

void LogView::setSelectionStart(qsizetype pos)
{
    setCaretPosition(pos);
}

void LogView::synced()
{
    const qsizetype length = buffer().length();
    if (!QAccessible::isActive()) {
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
