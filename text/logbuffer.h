#pragma once

#include "text/chunkcompressor.h"
#include "text/chunkstock.h"
#include "text/indexhelper.h"
#include "text/textstore.h"
#include "text/wrapping.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// The text of a session log and its line and row index, without any widget.
//
// Text the code page can hold is kept as one Windows-1252 byte per character, in chunks; a chunk
// no longer written to is kept LZ4-compressed where that saves memory, and unpacked on demand
// into a small cache; the compressing happens on helper threads, and a chunk counts at its plain
// size until its packed bytes replace it whole. Only messages holding other characters are kept as
// UTF-16. Line starts are kept per block of lines as run-length coded deltas, so the index costs
// well under a byte per line even for a flood of bare line breaks. Every character takes one
// column, which makes wrapping arithmetic on line lengths.
//
// The breaks and rows of bytes appended in bulk are found on the log's helper thread
// (IndexHelper) while this thread takes the next arrival; every read of the index waits for the
// helper to be done first, so what a reader sees is always the index of the whole text.
class LogBuffer final : public TextStore
{
public:
    LogBuffer();
    ~LogBuffer() override;
    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

    qsizetype length() const override { return m_length; }
    QString text() const;
    QString mid(qsizetype position, qsizetype count) const override;
    char16_t at(qsizetype position) const override;

    // Frees the text and gives the memory back to the system: returns the bytes handed to the
    // reaper (ChunkReaper), which it gives back later; the rest is free at once.
    qint64 clear();
    void append(QStringView text);
    void appendBytes(QByteArrayView bytes); // Windows-1252
    // Bytes written in place, so that a reader puts them straight into the log: room at the end
    // of the last chunk for up to wanted bytes (at least one, at most what the chunk has left),
    // then commitBytes(n) appends the first n of them as appendBytes would. Nothing else may
    // change the buffer in between.
    std::span<char> roomForBytes(qsizetype wanted);
    void commitBytes(qsizetype count);
    // Bytes a reader has already put into a buffer of the chunks' size (ChunkStock's), appended
    // without a copy: the buffer becomes the log's next chunk. False, with bytes left as they
    // were, when it does not fit the log's chunks or memory for the chunk runs out.
    bool adoptBytes(QByteArray &bytes);
    qsizetype chunkSize() const { return m_chunkSize; }
    // The bytes this log holds: its chunks as stored (those being compressed at their plain
    // size), the index, the cache of unpacked chunks and the chunk buffers kept for reuse.
    qsizetype memoryCost() const;
    // Sealed chunks still being compressed.
    bool isCompressing() const { return !m_inFlight.empty(); }
    // Takes the packed bytes of every chunk whose compressing is done; returns whether any.
    bool adoptCompressed();

    // Lines end at CR LF, LF or a lone CR; a CR LF split across two appends is one break.
    qsizetype lineCount() const override
    {
        settle();
        return m_lineCount;
    }
    qsizetype lineStart(qsizetype line) const override
    {
        settle();
        return entry(line) >> 1;
    }
    qsizetype lineLength(qsizetype line) const; // without its break
    qsizetype lineAt(qsizetype position) const override;

    void setColumns(int columns) override;
    int columns() const override { return m_columns; }
    qsizetype rowCount() const override
    {
        settle();
        return m_blocks.back().rowStart + m_blocks.back().rows;
    }
    Row row(qsizetype row) const override;
    qsizetype rowAt(qsizetype position, bool atRowEnd = false) const override;
    qsizetype firstRowOfLine(qsizetype line) const;

private:
    friend class TextTesting;

    static qsizetype setChunkSizeForNew(qsizetype size);
    static qsizetype setSmallestPieceForHelper(qsizetype size);

    struct Chunk
    {
        qsizetype start = 0;
        qsizetype size = 0;
        bool wide = false;
        bool compressed = false;
        bool sealed = false; // never written again; sealed once, even if an append failed after
        QByteArray bytes;    // plain or LZ4
        QString chars;
    };

    // BlockLines lines: the first one's entry (start shifted left by one, the low bit saying the
    // break before it is CR LF), then the others' as delta tokens; its rows at m_columns, its
    // first row and its longest line. A delta is the step from the line before, shifted left by
    // one, with the same low bit; a token is a varint of the delta shifted left by one, the low
    // bit saying a varint count of repeats follows.
    struct Block
    {
        qsizetype first = 0;
        qsizetype rows = 0;
        qsizetype rowStart = 0;
        qsizetype longest = 0;
        qsizetype code = 0; // where its tokens start in the code pages
    };

    // Pages of blocks after the first are mapped on their own: one goes back to the system at
    // once, without the allocator's walk over a gigabyte of freed heap after a clear.
    struct UnmapPage
    {
        void operator()(void *page) const;
    };
    using BlockPage = std::unique_ptr<Block[], UnmapPage>;

    // The blocks: the first BlocksPerPage in a vector that grows, the rest in mapped pages of
    // that many. A flood of bare line breaks makes a gigabyte of blocks.
    class BlockList
    {
    public:
        static constexpr size_t BlocksPerPage = 16384;
        static constexpr qint64 PageBytes = qint64(BlocksPerPage * sizeof(Block));
        size_t size() const { return m_size; }
        Block &operator[](size_t i)
        {
            return i < BlocksPerPage ? m_first[i]
                                     : m_pages[i / BlocksPerPage - 1][i % BlocksPerPage];
        }
        const Block &operator[](size_t i) const
        {
            return i < BlocksPerPage ? m_first[i]
                                     : m_pages[i / BlocksPerPage - 1][i % BlocksPerPage];
        }
        Block &back() { return (*this)[m_size - 1]; }
        const Block &back() const { return (*this)[m_size - 1]; }
        void push_back(const Block &block);
        qsizetype memoryCost() const
        {
            return qsizetype(m_first.capacity() * sizeof(Block) +
                             m_pages.capacity() * sizeof(BlockPage)) +
                   qsizetype(m_pages.size()) * PageBytes;
        }
        std::vector<Block> takeFirst() { return std::exchange(m_first, {}); }
        std::vector<BlockPage> takePages() { return std::exchange(m_pages, {}); }
        // The last block whose key is at most value, or 0; key(block) grows with the block.
        template <typename Key> qsizetype lastNotAfter(qsizetype value, Key key) const
        {
            qsizetype lo = 0;
            qsizetype hi = qsizetype(m_size); // the first one after value is in (lo, hi]
            while (hi - lo > 1) {
                const qsizetype mid = lo + (hi - lo) / 2;
                if (key((*this)[size_t(mid)]) <= value)
                    lo = mid;
                else
                    hi = mid;
            }
            return lo;
        }

    private:
        std::vector<Block> m_first;
        std::vector<BlockPage> m_pages;
        size_t m_size = 0;
    };

    struct Unpacked
    {
        qsizetype chunk = -1;
        quint64 used = 0;
        QByteArray bytes;
    };

    struct InFlight
    {
        qsizetype chunk = 0;
        std::shared_ptr<ChunkCompressor::Job> job;
    };

    qint64 release(); // returns the bytes handed to the reaper
    void adopt(const InFlight &flight);
    QByteArray freshChunkBytes(qsizetype capacity);
    qsizetype chunkAt(qsizetype position) const;
    const char *bytesOf(qsizetype chunk) const;
    void sealChunk(qsizetype chunk);
    Chunk &byteChunkFor(qsizetype count);
    void storeBytes(const char *data, qsizetype count);
    // Waits for the helper, if it has work: the index is then this thread's.
    void settle() const
    {
        if (m_indexQueued)
            waitForIndex();
    }
    void waitForIndex() const;
    void noteIndexDone();
    // Indexes stored bytes, on the helper or, for a few bytes while it is idle, at once.
    void addToIndex(const char *data, qsizetype count, qsizetype base);
    void indexPiece(const IndexHelper::Piece &piece);
    void publishIndex(qsizetype end);
    void storeChars(const char16_t *data, qsizetype count);
    template <typename Char> void indexLines(const Char *data, qsizetype count, qsizetype base);
    void indexLinesOfBytes(const char *data, qsizetype count, qsizetype base);
    template <typename Store, typename Index> void storeAndIndex(Store store, Index index);
    void beginAppend(qsizetype end);
    void endAppend(qsizetype end);
    void addLine(qsizetype start, bool afterCrLf);
    void addEmptyLines(qsizetype count, bool afterCrLf);
    void moveLastLineStart(qsizetype start, bool afterCrLf);
    void pushDelta(quint64 delta);
    void flushPending();
    void codeRun(quint64 delta, qsizetype times);
    uchar *codeAt(qsizetype offset) const;
    qsizetype entry(qsizetype line) const;
    template <typename Fn> void forEachDelta(qsizetype block, Fn add) const;
    void decode(qsizetype block) const;
    qsizetype rowsOfBlock(qsizetype block) const;
    qsizetype decodedLength(qsizetype block, qsizetype k) const;
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Wide;
#endif
    qsizetype rowsOfLength(qsizetype length) const
    {
#ifdef __SIZEOF_INT128__
        // A product with the width's inverse in place of a division, exact below 2^32, and no
        // branch on whether the line wraps: the index asks once per run of lines, a re-wrap once
        // per line.
        if (m_columnsInverse != 0 && quint64(length) <= 0xffffffffu - quint64(m_columns)) {
            const quint64 n = quint64(length) + quint64(m_columns) - 1;
            return std::max<qsizetype>(1, qsizetype(Wide(m_columnsInverse) * n >> 64));
        }
#endif
        return Wrapping::rowsOf(length, m_columns);
    }
    static quint64 inverseOf(int columns)
    {
        return columns > 1 ? ~quint64(0) / quint64(columns) + 1 : 0;
    }
    void rebuildRows();

    static constexpr qsizetype DefaultChunkSize = ChunkStock::BufferSize;
    static constexpr qsizetype BlockLines = 512;

    qsizetype m_chunkSize = DefaultChunkSize;
    std::vector<Chunk> m_chunks;
    qsizetype m_length = 0;
    qsizetype m_sealedChunkBytes = 0;
    mutable std::array<Unpacked, 2> m_unpacked;
    mutable quint64 m_useClock = 0;
    mutable qsizetype m_lastChunk = 0;
    std::deque<InFlight> m_inFlight; // in the order sealed
    // Buffers of chunks now kept compressed, their pages already faulted in, for the next chunks.
    std::vector<QByteArray> m_spare;
    static constexpr size_t MaxSpare = 4;
    static constexpr size_t MaxInFlight = 16;

    static constexpr qsizetype CodeBytesPerPage = 16384;

    BlockList m_blocks;
    // Every block's tokens, in pages filled in turn; a page is zeroed where it is not written.
    std::vector<std::unique_ptr<uchar[]>> m_codePages;
    qsizetype m_codeEnd = 0;
    qsizetype m_lineCount = 1;
    qsizetype m_lastStart = 0; // of the last line
    // The last block's newest delta, repeated m_pendingCount times, not yet coded.
    quint64 m_pending = 0;
    qsizetype m_pendingCount = 0;
    bool m_endsWithCr = false;
    // The entries of one block, decoded.
    mutable qsizetype m_decodedBlock = -1;
    mutable std::vector<qsizetype> m_decoded;

    int m_columns = 80;
    quint64 m_columnsInverse = inverseOf(80);

    // Whether pieces went to the helper since the last wait. The helper writes the index only
    // between add() and wait(); these two it publishes for this thread to read at any time: how
    // far the index is built (a chunk's plain bytes go, or move, only once it is past them) and
    // what the index costs.
    mutable bool m_indexQueued = false;
    std::atomic<qsizetype> m_indexedEnd{0};
    std::atomic<qsizetype> m_indexCost{0};
    std::unique_ptr<IndexHelper> m_indexHelper; // last: it stops first
};
