#include "logview.h"

#include "text/logaccessible.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPointer>

#include <climits>

namespace {

constexpr qsizetype AnnounceLimit = 65536;

} // namespace

LogView::LogView(QWidget *parent) : TextView(std::make_unique<LogBuffer>(), parent)
{
    LogAccessible::install();
}

QString LogView::text() const
{
    return buffer().text();
}

void LogView::setText(const QString &text)
{
    if (QAccessible::isActive() && m_announcedLength > 0) {
        QAccessibleTextRemoveEvent ev(this, 0, buffer().mid(0, AnnounceLimit));
        QAccessible::updateAccessibility(&ev);
    }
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
        // A screen reader is told of at most the last AnnounceLimit characters of a burst; the
        // rest stays readable through the text interface.
        const qsizetype from = std::max(m_announcedLength, length - AnnounceLimit);
        QAccessibleTextInsertEvent ev(this, int(std::min<qsizetype>(from, INT_MAX)),
                                      buffer().mid(from, length - from));
        QAccessible::updateAccessibility(&ev);
    }
    m_announcedLength = length;
    announceCaret();
}

void LogView::keyPressEvent(QKeyEvent *e)
{
    syncIfPending();
    if (e->matches(QKeySequence::Copy)) {
        copy();
    } else if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        syncIfPending();
    } else if (isEditingKey(e)) {
        // read-only: swallowed, as a locked text box does
    } else if (!handleMoveKey(e)) {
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
