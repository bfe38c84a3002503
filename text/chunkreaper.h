#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <utility>

class QTimer;

// Frees the blocks of a cleared or closed log a slice at a time, on later passes of the event
// loop, and gives each slice's pages back to the system as it goes: dropping a log of gigabytes
// at once would stall the window for a second. Its index, many small allocations, is freed whole
// in a pass of its own after the blocks. Qt Core only. One reaper serves the process, a child of
// the application object; where there is none (or on another thread) a log frees at once.
class ChunkReaper : public QObject
{
    Q_OBJECT

public:
    explicit ChunkReaper(QObject *parent);
    ~ChunkReaper() override; // frees what is left, at once

    // The process's reaper, made on first use; null without an application object or off its
    // thread.
    static ChunkReaper *instance();

    void take(QByteArray &&bytes);
    void take(QString &&chars);
    // Anything else whose freeing takes a while, such as a container of many allocations.
    template <typename T> void takeWhole(T object)
    {
        m_wholes.push_back(std::make_unique<Held<T>>(std::move(object)));
        schedule();
    }
    // The bytes taken and not yet given back.
    qint64 pendingBytes() const { return m_pending; }
    // Nothing left to free, blocks or whole objects.
    bool isIdle() const { return m_bytes.empty() && m_chars.empty() && m_wholes.empty(); }

    // One slice: gives blocks up to a slice's worth back to the system and frees them, or frees
    // one whole object once the blocks are done; after the last, what the allocator still keeps
    // of it all goes back too. Returns whether anything remains. The reaper calls this itself;
    // tests may too.
    bool reapSlice();

    // For tests only: slices of this many bytes (0: the default); returns the size before.
    qint64 setSliceBytesForTests(qint64 bytes);

signals:
    // Bytes taken earlier are now back with the system.
    void released(qint64 bytes);

private:
    struct Piece
    {
        virtual ~Piece() = default;
    };
    template <typename T> struct Held final : Piece
    {
        explicit Held(T &&o) : object(std::move(o)) {}
        T object;
    };

    void schedule();

    static constexpr qint64 DefaultSliceBytes = qint64(64) << 20;

    std::deque<QByteArray> m_bytes;
    std::deque<QString> m_chars;
    std::deque<std::unique_ptr<Piece>> m_wholes;
    qint64 m_pending = 0;
    qint64 m_sliceBytes = DefaultSliceBytes;
    QTimer *m_timer = nullptr;
};
