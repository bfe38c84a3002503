#pragma once

#include "text/logbuffer.h"
#include "text/textview.h"

class QTimer;

// A read-only log that stays responsive however much arrives and however long a line gets: it
// keeps its text in a LogBuffer, and the view catches up with arrivals at most about sixty times
// a second. Setting or appending text moves the caret to the end.
class LogView : public TextView
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent);

    QString text() const;
    void setText(const QString &text);
    void clear();
    void appendLog(QStringView message);
    void appendLogBytes(QByteArrayView message); // Windows-1252
    // The same for a message in two parts, prefix then data, so an arrival is not copied once
    // more just to put its prefix in front.
    void appendLogBytes(QByteArrayView prefix, QByteArrayView data);
    // More bytes of the message appended last, as if they had come with it: a long message can
    // go in a slice at a time.
    void appendToLastLogBytes(QByteArrayView more);

    void setSelectionStart(qsizetype pos);
    const LogBuffer &buffer() const { return static_cast<const LogBuffer &>(store()); }

signals:
    void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // Chunks compressed on helper threads took their packed bytes: the log holds less.
    void memoryCostChanged();

protected:
    void synced() override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    LogBuffer &logBuffer() { return static_cast<LogBuffer &>(mutableStore()); }
    void textChanged();
    void adoptCompressed();

    qsizetype m_announcedLength = 0; // how much of the text screen readers have been told of
    QTimer *m_adoptTimer;
};
