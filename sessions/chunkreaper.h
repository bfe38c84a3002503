#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

class QTimer;

// Frees the blocks of a cleared or closed log a slice at a time, on later passes of the event
// loop, and gives each slice back to the system as it goes: dropping a log of gigabytes at once
// would stall the window for a second. Qt Core only. One reaper serves the process, a child of
// the application object; where there is none (or on another thread) blocks are freed at once.
class ChunkReaper : public QObject
{
    Q_OBJECT

public:
    explicit ChunkReaper(QObject *parent);
    ~ChunkReaper() override; // frees what is left, at once

    // The process's reaper, made on first use; null without an application object or off its
    // thread.
    static ChunkReaper *instance();

    // Hands a block over to the process's reaper, or frees it now where there is none.
    static void dispose(QByteArray &&bytes);
    static void dispose(QString &&chars);

    void take(QByteArray &&bytes);
    void take(QString &&chars);
    // The bytes taken and not yet given back.
    qint64 pendingBytes() const { return m_pending; }

    // One slice: frees blocks up to a slice's worth, then gives them back to the system. Returns
    // whether blocks remain. The reaper calls this itself; tests may too.
    bool reapSlice();

    // For tests only: slices of this many bytes (0: the default); returns the size before.
    qint64 setSliceBytesForTests(qint64 bytes);

signals:
    // Bytes taken earlier are now back with the system.
    void released(qint64 bytes);

private:
    void schedule();

    static constexpr qint64 DefaultSliceBytes = qint64(32) << 20;

    std::deque<QByteArray> m_bytes;
    std::deque<QString> m_chars;
    qint64 m_pending = 0;
    qint64 m_sliceBytes = DefaultSliceBytes;
    QTimer *m_timer = nullptr;
};
