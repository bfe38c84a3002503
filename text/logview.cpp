#include "logview.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPointer>

LogView::LogView(QWidget *parent) : TextView(std::make_unique<LogBuffer>(), parent) {}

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
