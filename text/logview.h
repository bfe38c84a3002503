#pragma once

#include "text/logbuffer.h"
#include "text/textview.h"

#include <functional>

class QTimer;

// A read-only log that stays responsive however much arrives and however long a line gets: it
// keeps its text in a LogBuffer, and the view catches up with arrivals at most about sixty times
// a second. Setting or appending text moves the caret to the end.
class LogView : public TextView
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent);

    // What an append stored: short of memory it stops where it got to, and that much stays.
    struct Appended
    {
        qsizetype stored = 0;  // characters of the message, or bytes of the data
        bool complete = false; // all of it, and the view told
    };

    QString text() const;
    void setText(const QString &text);
    void clear();
    Appended appendLog(QStringView message);
    Appended appendLogBytes(QByteArrayView message); // Windows-1252
    // The same for a message in two parts, prefix then data, so an arrival is not copied once
    // more just to put its prefix in front; stored counts the data's bytes.
    Appended appendLogBytes(QByteArrayView prefix, QByteArrayView data);
    // Gives up to max bytes into to, returns how many; fewer than max when no more wait.
    using Reader = std::function<qint64(char *to, qint64 max)>;
    // The same for data that read puts straight into the log, up to size bytes, asked again
    // until it has given them or gives fewer than asked: nothing is copied on the way.
    Appended appendLogBytes(QByteArrayView prefix, qsizetype size, const Reader &read);
    // The same for data a reader has put into a buffer of the log's chunk size (ChunkStock's)
    // behind room for the line break and the prefix: the buffer becomes the log's next chunk,
    // without a copy. Nothing stored, bytes as they were, when the log cannot take it so.
    Appended adoptLogBytes(QByteArrayView prefix, QByteArray &bytes);
    // More bytes of the message appended last, as if they had come with it: a long message can
    // go in a slice at a time.
    Appended appendToLastLogBytes(QByteArrayView more);

    const LogBuffer &buffer() const { return static_cast<const LogBuffer &>(store()); }

signals:
    void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    // The log holds delta bytes more, or fewer, after an append or the compressing. What packed
    // chunks replace is free at once (freedAtOnce).
    void memoryCostChanged(qint64 delta, bool freedAtOnce);
    // The text is gone: the log holds dropped bytes fewer, of which handedOver went to the reaper
    // (ChunkReaper), to be given back a slice at a time; the rest is free at once.
    void cleared(qint64 dropped, qint64 handedOver);

protected:
    void synced() override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    LogBuffer &logBuffer() { return static_cast<LogBuffer &>(mutableStore()); }
    template <typename Write> Appended append(qsizetype ahead, qsizetype size, Write write);
    void textChanged();
    void adoptCompressed();
    qint64 costChange(); // since the last report
    void reportCost(bool freedAtOnce);

    qsizetype m_announcedLength = 0; // how much of the text screen readers have been told of
    qint64 m_reportedCost = 0;
    QTimer *m_adoptTimer;
};
