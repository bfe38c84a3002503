#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

class QTimer;

// Frees the blocks of a cleared or closed log a slice at a time, on later passes of the event
// loop, and gives each slice's pages back to the system as it goes: dropping a log of gigabytes
// at once would stall the window for a second. Its index, many small allocations, is freed after
// the blocks, a slice per pass too: the index of a log of bare line breaks holds a gigabyte. Qt
// Core only. One reaper serves the process, a child of the application object; where there is none
// (or on another thread) a log frees at once.
class ChunkReaper : public QObject
{
    Q_OBJECT

public:
    explicit ChunkReaper(QObject *parent);
    ~ChunkReaper() override; // frees what is left, at once

    // The process's reaper, made on first use; null without an application object or off its
    // thread.
    static ChunkReaper *instance();

    // Each take returns the bytes it counts until they are released (see released()).
    qint64 take(QByteArray &&bytes);
    qint64 take(QString &&chars);
    // A page of a log's index, given back like a block.
    template <typename T> qint64 take(std::vector<T> &&page)
    {
        if (page.capacity() == 0)
            return 0;
        const qint64 bytes = qint64(page.capacity() * sizeof(T));
        m_pages.push_back(std::make_unique<Page<T>>(std::move(page)));
        return pending(bytes);
    }
    // A page mapped on its own: it goes back to the system as its deleter unmaps it.
    template <typename T, typename D> qint64 take(std::unique_ptr<T[], D> &&page, qint64 bytes)
    {
        if (!page)
            return 0;
        m_pages.push_back(std::make_unique<Mapped<T, D>>(std::move(page), bytes));
        return pending(bytes);
    }
    // A block of the heap a log owns alone (its index's code pages): its whole pages go back
    // before it is freed, so that no trim at the end has them to give back at once.
    template <typename T> qint64 takeOwned(std::unique_ptr<T[]> &&block, qint64 bytes)
    {
        if (!block)
            return 0;
        m_pages.push_back(std::make_unique<Owned<T>>(std::move(block), bytes));
        return pending(bytes);
    }
    // Anything else whose freeing takes a while, such as a container of many allocations.
    template <typename T> void takeWhole(T object)
    {
        m_wholes.push_back(std::make_unique<Held<T>>(std::move(object)));
        schedule();
    }
    // A container of many allocations (a deque, a vector of owning pointers), freed from its end
    // a slice at a time; each element holds about bytesPerElement.
    template <typename T> void takeInSlices(T container, qint64 bytesPerElement)
    {
        if (container.empty())
            return;
        m_wholes.push_back(std::make_unique<Sliced<T>>(std::move(container), bytesPerElement));
        schedule();
    }
    // Nothing left to free, blocks or whole objects.
    bool isIdle() const
    {
        return m_bytes.empty() && m_chars.empty() && m_pages.empty() && m_wholes.empty();
    }

    // One slice: gives blocks up to a slice's worth back to the system and frees them, or frees
    // one whole object once the blocks are done; after the last, what the allocator still keeps
    // of it all goes back too. Returns whether anything remains. The reaper calls this itself;
    // tests may too.
    bool reapSlice();

    // A log sealed a chunk: every so many, what the allocator kept of the blocks freed meanwhile
    // (batches, buffers of packed chunks) goes back, on a helper thread, so that neither the peak
    // nor the trim after a clear has hundreds of megabytes of it.
    static void chunkSealed();

    // Gives the whole pages within these bytes back to the system; their contents are lost.
    static void givePagesBack(const void *data, qint64 bytes);

signals:
    // Bytes taken earlier are now back with the system.
    void released(qint64 bytes);

private:
    friend class TextTesting;

    qint64 setSliceBytes(qint64 bytes);

    struct Piece
    {
        virtual ~Piece() = default;
        // Frees about this many bytes of it; returns whether it is all gone.
        virtual bool freeSlice(qint64) { return true; }
    };
    template <typename T> struct Held final : Piece
    {
        explicit Held(T &&o) : object(std::move(o)) {}
        T object;
    };
    struct AnyPage
    {
        virtual ~AnyPage() = default;
        virtual qint64 bytes() const = 0;
        // Before it is freed: pages of the heap go back now, so freeing them costs little.
        virtual void giveBack() const {}
    };
    template <typename T> struct Page final : AnyPage
    {
        explicit Page(std::vector<T> &&p) : page(std::move(p)) {}
        qint64 bytes() const override { return qint64(page.capacity() * sizeof(T)); }
        void giveBack() const override { givePagesBack(page.data(), bytes()); }
        std::vector<T> page;
    };
    template <typename T, typename D> struct Mapped final : AnyPage
    {
        Mapped(std::unique_ptr<T[], D> &&p, qint64 b) : page(std::move(p)), size(b) {}
        qint64 bytes() const override { return size; }
        std::unique_ptr<T[], D> page;
        qint64 size;
    };
    template <typename T> struct Owned final : AnyPage
    {
        Owned(std::unique_ptr<T[]> &&b, qint64 n) : block(std::move(b)), size(n) {}
        qint64 bytes() const override { return size; }
        void giveBack() const override { givePagesBack(block.get(), size); }
        std::unique_ptr<T[]> block;
        qint64 size;
    };

    template <typename T> struct Sliced final : Piece
    {
        Sliced(T &&c, qint64 perElement)
            : container(std::move(c)), bytesPerElement(std::max<qint64>(1, perElement))
        {
        }
        bool freeSlice(qint64 bytes) override
        {
            const auto n = std::min<size_t>(container.size(),
                                            size_t(std::max<qint64>(1, bytes / bytesPerElement)));
            container.erase(container.end() - qsizetype(n), container.end());
            return container.empty();
        }
        T container;
        qint64 bytesPerElement;
    };

    void schedule();
    qint64 pending(qint64 bytes)
    {
        schedule();
        return bytes;
    }

    static constexpr qint64 DefaultSliceBytes = qint64(32) << 20;
    static constexpr int MaxBlocksPerSlice = 2048;
    static constexpr int TrimEverySealed = 256;
    // The index is freed in smaller slices: its pages cost more to give back.
    static constexpr qint64 IndexSliceBytes = qint64(16) << 20;

    std::deque<QByteArray> m_bytes;
    std::deque<QString> m_chars;
    std::deque<std::unique_ptr<AnyPage>> m_pages;
    std::deque<std::unique_ptr<Piece>> m_wholes;
    qint64 m_sliceBytes = DefaultSliceBytes;
    QTimer *m_timer = nullptr;
};
