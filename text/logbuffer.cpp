#include "logbuffer.h"

#include "chunkreaper.h"
#include "chunkstock.h"
#include "encoding/codepage.h"
#include "encoding/scan.h"
#include "memoryfault.h"
#include "memorysystem.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

#include <lz4.h>

namespace {

struct ByteCharacters
{
    char16_t of[256];
    ByteCharacters()
    {
        for (int b = 0; b < 256; ++b)
            of[b] = CodePage::character(uchar(b));
    }
};

const ByteCharacters &byteCharacters()
{
    static const ByteCharacters table;
    return table;
}

void widen(const char *bytes, qsizetype count, char16_t *out)
{
    const char16_t *of = byteCharacters().of;
    for (qsizetype i = 0; i < count; ++i)
        out[i] = of[uchar(bytes[i])];
}

qsizetype chunkSizeForNew = 0;
// A piece this small costs the helper more to hand over than to index at once.
qsizetype smallestPieceForHelper = 16 * 1024;

// Writes up to 10 bytes, and may write a zero after the varint where it takes one byte.
inline int putVarint(uchar *out, quint64 v)
{
    if (v < (1 << 14)) {
        // One or two bytes, as most steps between lines take, without a branch on which.
        const int two = v >= 0x80;
        out[0] = uchar(v | quint64(two) << 7);
        out[1] = uchar(v >> 7);
        return 1 + two;
    }
    int n = 0;
    while (v >= 0x80) {
        out[n++] = uchar(v | 0x80);
        v >>= 7;
    }
    out[n++] = uchar(v);
    return n;
}

quint64 getVarint(const uchar *&p)
{
    quint64 v = 0;
    int shift = 0;
    while (*p & 0x80) {
        v |= quint64(*p++ & 0x7f) << shift;
        shift += 7;
    }
    return v | (quint64(*p++) << shift);
}

} // namespace

void LogBuffer::UnmapPage::operator()(void *page) const
{
    MemorySystem::unmapPage(page, size_t(BlockList::PageBytes));
}

void LogBuffer::BlockList::push_back(const Block &block)
{
    if (m_size < BlocksPerPage) {
        m_first.push_back(block);
    } else {
        if (m_size % BlocksPerPage == 0) {
            // Zero-filled, which is what a new Block holds.
            void *page = MemorySystem::mapPage(size_t(PageBytes));
            m_pages.reserve(m_pages.size() + 1);
            m_pages.emplace_back(static_cast<Block *>(page));
        }
        m_pages.back()[m_size % BlocksPerPage] = block;
    }
    ++m_size;
}

qsizetype LogBuffer::setChunkSizeForNew(qsizetype size)
{
    return std::exchange(chunkSizeForNew, size);
}

qsizetype LogBuffer::setSmallestPieceForHelper(qsizetype size)
{
    return std::exchange(smallestPieceForHelper, size);
}

LogBuffer::LogBuffer()
{
    if (chunkSizeForNew > 0)
        m_chunkSize = chunkSizeForNew;
    clear();
}

LogBuffer::~LogBuffer()
{
    release();
}

// The text's blocks and its index go to the reaper, which frees them and gives them back to the
// system a slice at a time: the log is empty at once whatever it held.
qint64 LogBuffer::release()
{
    // The helper reads the chunks until it is done.
    settle();
    // A chunk in flight is dropped with its job: a queued job never runs, a running one ends on
    // its helper and its result goes with it.
    for (InFlight &f : m_inFlight)
        ChunkCompressor::cancel(*f.job);
    std::deque<InFlight>().swap(m_inFlight);
    std::vector<QByteArray>().swap(m_spare);
    qint64 handedOver = 0;
    if (ChunkReaper *reaper = ChunkReaper::instance()) {
        for (Chunk &c : m_chunks) {
            handedOver += reaper->take(std::move(c.bytes));
            handedOver += reaper->take(std::move(c.chars));
        }
        for (Unpacked &u : m_unpacked)
            handedOver += reaper->take(std::move(u.bytes));
        for (std::unique_ptr<uchar[]> &page : m_codePages)
            handedOver += reaper->takeOwned(std::move(page), CodeBytesPerPage);
        if (m_blocks.size() > 1) {
            handedOver += reaper->take(m_blocks.takeFirst());
            for (BlockPage &page : m_blocks.takePages())
                handedOver += reaper->take(std::move(page), BlockList::PageBytes);
        }
    }
    std::vector<Chunk>().swap(m_chunks);
    for (Unpacked &u : m_unpacked)
        u = Unpacked();
    std::vector<qsizetype>().swap(m_decoded);
    m_decodedBlock = -1;
    std::vector<std::unique_ptr<uchar[]>>().swap(m_codePages);
    m_blocks = BlockList();
    m_codeEnd = 0;
    m_lastChunk = 0;
    m_sealedChunkBytes = 0;
    return handedOver;
}

qint64 LogBuffer::clear()
{
    const qint64 handedOver = release();
    m_length = 0;
    m_blocks.push_back(Block());
    m_blocks.back().rows = 1;
    m_lineCount = 1;
    m_lastStart = 0;
    m_pending = 0;
    m_pendingCount = 0;
    m_endsWithCr = false;
    publishIndex(0);
    return handedOver;
}

qsizetype LogBuffer::memoryCost() const
{
    qsizetype cost = m_sealedChunkBytes + qsizetype(m_chunks.capacity() * sizeof(Chunk));
    if (!m_chunks.empty()) {
        const Chunk &c = m_chunks.back();
        cost += c.wide ? c.chars.capacity() * qsizetype(sizeof(char16_t))
                       : ChunkStock::footprint(c.bytes);
    }
    for (const Unpacked &u : m_unpacked)
        cost += u.bytes.capacity();
    for (const QByteArray &b : m_spare)
        cost += ChunkStock::footprint(b);
    // A chunk in flight costs its plain bytes (above) until its packed bytes replace them.
    cost += qsizetype(m_inFlight.size() * (sizeof(InFlight) + sizeof(ChunkCompressor::Job)));
    // The index as the helper last published it: it may be writing it now.
    cost += m_indexCost.load(std::memory_order_relaxed) +
            qsizetype(m_decoded.capacity() * sizeof(qsizetype));
    return cost;
}

QString LogBuffer::text() const
{
    return mid(0, m_length);
}

qsizetype LogBuffer::chunkAt(qsizetype position) const
{
    const qsizetype hint = m_lastChunk;
    if (hint < qsizetype(m_chunks.size())) {
        const Chunk &c = m_chunks[size_t(hint)];
        if (position >= c.start && position < c.start + c.size)
            return hint;
    }
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), position,
                                     [](qsizetype pos, const Chunk &c) { return pos < c.start; });
    m_lastChunk = std::max<qsizetype>(0, qsizetype(it - m_chunks.begin()) - 1);
    return m_lastChunk;
}

const char *LogBuffer::bytesOf(qsizetype chunk) const
{
    const Chunk &c = m_chunks[size_t(chunk)];
    if (!c.compressed)
        return c.bytes.constData();
    Unpacked *slot = &m_unpacked[0];
    for (Unpacked &u : m_unpacked) {
        if (u.chunk == chunk) {
            u.used = ++m_useClock;
            return u.bytes.constData();
        }
        if (u.used < slot->used)
            slot = &u;
    }
    slot->chunk = -1;
    slot->bytes.resize(c.size);
    const int n = LZ4_decompress_safe(c.bytes.constData(), slot->bytes.data(), int(c.bytes.size()),
                                      int(c.size));
    if (n != c.size) // cannot happen with our own data; show zeros rather than garbage
        std::memset(slot->bytes.data(), 0, size_t(c.size));
    slot->chunk = chunk;
    slot->used = ++m_useClock;
    return slot->bytes.constData();
}

void LogBuffer::sealChunk(qsizetype chunk)
{
    Chunk &c = m_chunks[size_t(chunk)];
    if (std::exchange(c.sealed, true))
        return;
    ChunkReaper::chunkSealed();
    if (c.wide) {
        c.chars.squeeze();
        m_sealedChunkBytes += c.chars.capacity() * qsizetype(sizeof(char16_t));
        return;
    }
    // Kept compressed only when that saves an eighth or more; until a helper has tried, the chunk
    // stays plain and counts as such.
    constexpr qsizetype SmallestWorthIt = 16;
    if (c.size < SmallestWorthIt) {
        settle(); // squeezing moves the bytes
        c.bytes.squeeze();
        m_sealedChunkBytes += ChunkStock::footprint(c.bytes);
        return;
    }
    m_sealedChunkBytes += ChunkStock::footprint(c.bytes);
    // Faster than the helpers, this thread waits for them: what is in flight stays bounded.
    if (m_inFlight.size() >= MaxInFlight)
        ChunkCompressor::wait(*m_inFlight[m_inFlight.size() - MaxInFlight].job);
    try {
        m_inFlight.push_back({chunk, ChunkCompressor::submit(c.bytes, int(c.size - c.size / 8))});
    } catch (const std::bad_alloc &) {
        // Short of memory the chunk stays plain: it costs more, nothing is lost.
    }
}

void LogBuffer::adopt(const InFlight &flight)
{
    Chunk &c = m_chunks[size_t(flight.chunk)];
    ChunkCompressor::Job &job = *flight.job;
    m_sealedChunkBytes -= ChunkStock::footprint(c.bytes);
    if (!job.packed.isEmpty()) {
        QByteArray plain = std::exchange(c.bytes, std::move(job.packed));
        c.compressed = true;
        if (m_spare.size() < MaxSpare && plain.isDetached() && plain.capacity() >= m_chunkSize) {
            plain.resize(0);
            m_spare.push_back(std::move(plain));
        }
    } else {
        c.bytes.squeeze();
    }
    m_sealedChunkBytes += ChunkStock::footprint(c.bytes);
}

bool LogBuffer::adoptCompressed()
{
    noteIndexDone();
    // A chunk's plain bytes go, or are squeezed, only once the helper is past them.
    const qsizetype indexed =
        m_indexQueued ? m_indexedEnd.load(std::memory_order_acquire) : m_length;
    bool any = false;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        const Chunk &c = m_chunks[size_t(it->chunk)];
        if (it->job->state.load(std::memory_order_acquire) != ChunkCompressor::Done ||
            c.start + c.size > indexed) {
            ++it;
            continue;
        }
        adopt(*it);
        it = m_inFlight.erase(it);
        any = true;
    }
    if (m_inFlight.empty()) {
        // Between bursts the log keeps no spare buffers.
        any = any || !m_spare.empty();
        std::vector<QByteArray>().swap(m_spare);
        std::deque<InFlight>().swap(m_inFlight);
    }
    return any;
}

QByteArray LogBuffer::freshChunkBytes(qsizetype capacity)
{
    MemoryFault::check(MemoryFault::Step::NewChunk);
    if (capacity >= m_chunkSize && !m_spare.empty()) {
        QByteArray bytes = std::move(m_spare.back());
        m_spare.pop_back();
        return bytes;
    }
    return ChunkStock::take(capacity);
}

char16_t LogBuffer::at(qsizetype position) const
{
    if (position < 0 || position >= m_length)
        return 0;
    const qsizetype k = chunkAt(position);
    const Chunk &c = m_chunks[size_t(k)];
    const qsizetype i = position - c.start;
    return c.wide ? c.chars.at(i).unicode() : byteCharacters().of[uchar(bytesOf(k)[i])];
}

QString LogBuffer::mid(qsizetype position, qsizetype count) const
{
    position = std::clamp<qsizetype>(position, 0, m_length);
    count = std::clamp<qsizetype>(count, 0, m_length - position);
    QString out(count, Qt::Uninitialized);
    if (count == 0)
        return out;
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype k = chunkAt(position); count > 0; ++k) {
        const Chunk &c = m_chunks[size_t(k)];
        const qsizetype from = position - c.start;
        const qsizetype n = std::min(count, c.size - from);
        if (c.wide)
            std::memcpy(dst, c.chars.utf16() + from, size_t(n) * sizeof(char16_t));
        else
            widen(bytesOf(k) + from, n, dst);
        dst += n;
        position += n;
        count -= n;
    }
    return out;
}

void LogBuffer::append(QStringView text)
{
    if (text.isEmpty())
        return;
    // Converting first and checking after makes one slow pass, not two: the text fits the code
    // page when the conversion neither joined surrogates nor added a '?'.
    const QByteArray bytes = CodePage::fromUnicode(text);
    if (bytes.size() == text.size() && bytes.count('?') == text.count(u'?')) {
        appendBytes(bytes);
        return;
    }
    // Rare enough to be indexed here, once the helper is done.
    settle();
    const qsizetype base = m_length;
    beginAppend(base);
    storeAndIndex([&] { storeChars(text.utf16(), text.size()); },
                  [&] { indexLines(text.utf16(), m_length - base, base); });
}

void LogBuffer::appendBytes(QByteArrayView bytes)
{
    // Each chunk's part is indexed as it is stored: short of memory part way, what was stored is
    // indexed.
    storeBytes(bytes.data(), bytes.size());
}

// When memory runs out part way (a new chunk, a page of the index), what was stored is indexed
// and the last line's rows counted again before the failure leaves: the log stays whole up to
// there and takes the next append as if nothing had happened.
template <typename Store, typename Index> void LogBuffer::storeAndIndex(Store store, Index index)
{
    try {
        store();
    } catch (const std::bad_alloc &) {
        try {
            index();
        } catch (const std::bad_alloc &) {
        }
        endAppend(m_length);
        throw;
    }
    try {
        index();
    } catch (const std::bad_alloc &) {
        endAppend(m_length);
        throw;
    }
    endAppend(m_length);
}

std::span<char> LogBuffer::roomForBytes(qsizetype wanted)
{
    Chunk &c = byteChunkFor(std::max<qsizetype>(wanted, 1));
    const qsizetype n = std::clamp<qsizetype>(wanted, 1, m_chunkSize - c.size);
    // Grown within its capacity the array keeps its bytes and leaves the new ones as they are.
    c.bytes.resize(c.size + n);
    return {c.bytes.data() + c.size, size_t(n)};
}

void LogBuffer::commitBytes(qsizetype count)
{
    Chunk &c = m_chunks.back();
    c.bytes.resize(c.size + count);
    if (count <= 0)
        return;
    const qsizetype base = m_length;
    const char *data = c.bytes.constData() + c.size;
    c.size += count;
    m_length += count;
    addToIndex(data, count, base);
}

bool LogBuffer::adoptBytes(QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > m_chunkSize || !bytes.isDetached())
        return false;
    try {
        m_chunks.emplace_back();
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (m_chunks.size() > 1) {
        // What the last chunk has left stays empty: copying the new bytes into it is the copy
        // this saves.
        Chunk &last = m_chunks[m_chunks.size() - 2];
        if (!last.wide)
            last.bytes.resize(last.size);
        sealChunk(qsizetype(m_chunks.size()) - 2);
    }
    Chunk &c = m_chunks.back();
    c.start = m_length;
    c.bytes = std::move(bytes);
    c.size = c.bytes.size();
    const qsizetype base = m_length;
    m_length += c.size;
    addToIndex(c.bytes.constData(), c.size, base);
    return true;
}

// The chunk the next bytes go into, with room for at least one and, up to the chunk's size,
// capacity for count.
LogBuffer::Chunk &LogBuffer::byteChunkFor(qsizetype count)
{
    // Fixed-size chunks: growing one array would copy the whole log now and then and briefly
    // need twice its memory.
    if (m_chunks.empty() || m_chunks.back().wide || m_chunks.back().size >= m_chunkSize) {
        const bool afterFullChunk = !m_chunks.empty() && !m_chunks.back().wide;
        if (!m_chunks.empty())
            sealChunk(qsizetype(m_chunks.size()) - 1);
        Chunk c;
        c.start = m_length;
        c.bytes = freshChunkBytes(afterFullChunk ? m_chunkSize : std::min(m_chunkSize, count));
        m_chunks.push_back(std::move(c));
    }
    Chunk &c = m_chunks.back();
    QByteArray &bytes = c.bytes;
    bytes.resize(c.size); // no room left open
    const qsizetype n = std::min(count, m_chunkSize - c.size);
    if (c.size + n > bytes.capacity()) {
        settle(); // growing moves the bytes
        bytes.reserve(std::min(m_chunkSize, std::max(c.size + n, 2 * bytes.capacity())));
    }
    return c;
}

void LogBuffer::storeBytes(const char *data, qsizetype count)
{
    while (count > 0) {
        Chunk &c = byteChunkFor(count);
        const qsizetype n = std::min(count, m_chunkSize - c.size);
        const qsizetype base = m_length;
        c.bytes.append(data, n);
        c.size += n;
        m_length += n;
        addToIndex(c.bytes.constData() + base - c.start, n, base);
        data += n;
        count -= n;
    }
}

void LogBuffer::storeChars(const char16_t *data, qsizetype count)
{
    if (m_chunks.empty() || !m_chunks.back().wide || m_chunks.back().size >= m_chunkSize) {
        if (!m_chunks.empty())
            sealChunk(qsizetype(m_chunks.size()) - 1);
        Chunk c;
        c.start = m_length;
        c.wide = true;
        m_chunks.push_back(std::move(c));
    }
    m_chunks.back().chars.append(QStringView(data, count));
    m_chunks.back().size += count;
    m_length += count;
}

void LogBuffer::beginAppend(qsizetype end)
{
    // The last line's rows are counted again when the append is done.
    m_blocks.back().rows -= rowsOfLength(end - m_lastStart);
}

void LogBuffer::endAppend(qsizetype end)
{
    Block &b = m_blocks.back();
    const qsizetype length = end - m_lastStart;
    b.rows += rowsOfLength(length);
    b.longest = std::max(b.longest, length);
    publishIndex(end);
}

// A helper done with every piece leaves the index this thread's, without a wait.
void LogBuffer::noteIndexDone()
{
    if (m_indexQueued && m_indexHelper->isIdle())
        m_indexQueued = false;
}

void LogBuffer::waitForIndex() const
{
    m_indexHelper->wait();
    m_indexQueued = false;
}

void LogBuffer::addToIndex(const char *data, qsizetype count, qsizetype base)
{
    if (count <= 0)
        return;
    // Held within this much of the arrivals, so that a reader never waits long for the index.
    constexpr qsizetype MostBehind = 8 << 20;
    const IndexHelper::Piece piece{data, count, base};
    qsizetype behind = 0;
    noteIndexDone();
    if (!m_indexQueued && count < smallestPieceForHelper) {
        indexPiece(piece);
        return;
    }
    try {
        if (!m_indexHelper) {
            m_indexHelper = std::make_unique<IndexHelper>([this](const IndexHelper::Piece &p) {
                try {
                    indexPiece(p);
                } catch (const std::bad_alloc &) {
                    // The lines found so far stay in the index, whole; the rest of the piece
                    // makes its last line longer.
                }
            });
        }
        behind = m_indexHelper->add(piece);
    } catch (...) {
        // No helper to be had: the piece is indexed here.
        settle();
        indexPiece(piece);
        return;
    }
    m_indexQueued = true;
    // Caught up half way, not all the way: the arrival waits a few milliseconds at most.
    if (behind > MostBehind)
        m_indexHelper->waitBelow(MostBehind / 2);
}

// On the helper, or on this thread while the helper is idle.
void LogBuffer::indexPiece(const IndexHelper::Piece &piece)
{
    const qsizetype end = piece.base + piece.count;
    beginAppend(piece.base);
    try {
        indexLinesOfBytes(piece.data, piece.count, piece.base);
    } catch (const std::bad_alloc &) {
        endAppend(end);
        throw;
    }
    endAppend(end);
}

void LogBuffer::publishIndex(qsizetype end)
{
    const qsizetype cost = m_blocks.memoryCost() +
                           qsizetype(m_codePages.size()) * CodeBytesPerPage +
                           qsizetype(m_codePages.capacity() * sizeof(m_codePages[0]));
    m_indexCost.store(cost, std::memory_order_relaxed);
    m_indexedEnd.store(end, std::memory_order_release);
}

void LogBuffer::flushPending()
{
    if (m_pendingCount == 0)
        return;
    codeRun(m_pending, m_pendingCount);
    m_pendingCount = 0;
}

void LogBuffer::codeRun(quint64 delta, qsizetype times)
{
    const auto put = [&](uchar *out) {
        if (times == 1)
            return putVarint(out, delta << 1);
        const int n = putVarint(out, (delta << 1) | 1);
        return n + putVarint(out + n, quint64(times));
    };
    constexpr int Longest = 21; // two varints of 64 bits, and the zero that may follow
    const qsizetype room = qsizetype(m_codePages.size()) * CodeBytesPerPage - m_codeEnd;
    if (room >= Longest) [[likely]] {
        m_codeEnd += put(m_codePages.back().get() + m_codeEnd % CodeBytesPerPage);
        return;
    }
    uchar token[Longest];
    const int n = put(token);
    // A block's code lies within one page: when the page is full, the open block's code so far
    // (at most a few KiB) moves to a fresh one, and the old page's zeroed tail ends its last block.
    Block &b = m_blocks.back();
    if (n > room) {
        const qsizetype sofar = m_codeEnd - b.code;
        auto page = std::make_unique<uchar[]>(size_t(CodeBytesPerPage));
        if (sofar > 0) {
            std::memcpy(page.get(), codeAt(b.code), size_t(sofar));
            std::memset(codeAt(b.code), 0, size_t(sofar));
        }
        m_codePages.push_back(std::move(page));
        b.code = qsizetype(m_codePages.size() - 1) * CodeBytesPerPage;
        m_codeEnd = b.code + sofar;
    }
    std::memcpy(codeAt(m_codeEnd), token, size_t(n));
    m_codeEnd += n;
}

uchar *LogBuffer::codeAt(qsizetype offset) const
{
    return m_codePages[size_t(offset / CodeBytesPerPage)].get() + offset % CodeBytesPerPage;
}

void LogBuffer::pushDelta(quint64 delta)
{
    // Runs of equal deltas (a flood of bare breaks, fixed-length lines) code as one token.
    if (m_pendingCount > 0 && delta == m_pending) {
        ++m_pendingCount;
        return;
    }
    flushPending();
    m_pending = delta;
    m_pendingCount = 1;
}

void LogBuffer::addLine(qsizetype start, bool afterCrLf)
{
    Block &b = m_blocks.back();
    const qsizetype length = start - (afterCrLf ? 2 : 1) - m_lastStart;
    b.rows += rowsOfLength(length);
    b.longest = std::max(b.longest, length);
    if (m_lineCount % BlockLines == 0) {
        flushPending();
        Block next;
        next.first = start * 2 + (afterCrLf ? 1 : 0);
        next.rowStart = b.rowStart + b.rows;
        next.code = m_codeEnd;
        m_blocks.push_back(next);
    } else {
        pushDelta(quint64(start - m_lastStart) * 2 + (afterCrLf ? 1 : 0));
        if (m_decodedBlock == qsizetype(m_blocks.size()) - 1)
            m_decodedBlock = -1;
    }
    m_lastStart = start;
    ++m_lineCount;
}

void LogBuffer::addEmptyLines(qsizetype count, bool afterCrLf)
{
    // The last line is empty, and so is each one added but the last: one row each, the same delta.
    const qsizetype step = afterCrLf ? 2 : 1;
    const quint64 delta = quint64(step) * 2 + (afterCrLf ? 1 : 0);
    while (count > 0) {
        if (m_lineCount % BlockLines == 0 || m_pendingCount == 0 || m_pending != delta) {
            addLine(m_lastStart + step, afterCrLf);
            --count;
            continue;
        }
        const qsizetype n = std::min(count, BlockLines - m_lineCount % BlockLines);
        m_blocks.back().rows += n;
        m_pendingCount += n;
        m_lastStart += n * step;
        m_lineCount += n;
        count -= n;
        if (m_decodedBlock == qsizetype(m_blocks.size()) - 1)
            m_decodedBlock = -1;
    }
}

void LogBuffer::moveLastLineStart(qsizetype start, bool afterCrLf)
{
    // The last line's delta is always the pending one, or the line opens its block.
    if ((m_lineCount - 1) % BlockLines == 0) {
        m_blocks.back().first = start * 2 + (afterCrLf ? 1 : 0);
    } else {
        const qsizetype previous = m_lastStart - qsizetype(m_pending >> 1);
        --m_pendingCount;
        pushDelta(quint64(start - previous) * 2 + (afterCrLf ? 1 : 0));
    }
    if (m_decodedBlock == qsizetype(m_blocks.size()) - 1)
        m_decodedBlock = -1;
    m_lastStart = start;
}

template <typename Char>
void LogBuffer::indexLines(const Char *data, qsizetype count, qsizetype base)
{
    qsizetype i = 0;
    if (m_endsWithCr && data[0] == '\n') {
        // The CR that ended the last append and this LF are one break.
        moveLastLineStart(base + 1, true);
        i = 1;
    }
    for (; i < count; ++i) {
        const Char ch = data[i];
        if (ch > '\r')
            continue;
        if (ch == '\n') {
            addLine(base + i + 1, false);
        } else if (ch == '\r') {
            if (i + 1 < count && data[i + 1] == '\n') {
                addLine(base + i + 2, true);
                ++i;
            } else {
                addLine(base + i + 1, false);
            }
        }
    }
    m_endsWithCr = data[count - 1] == '\r';
}

void LogBuffer::indexLinesOfBytes(const char *data, qsizetype count, qsizetype base)
{
    qsizetype from = 0;
    if (m_endsWithCr && data[0] == '\n') {
        moveLastLineStart(base + 1, true);
        from = 1;
    }
    if (m_decodedBlock == qsizetype(m_blocks.size()) - 1)
        m_decodedBlock = -1;

    // The index's tail, held here while the breaks are found. A line whose delta repeats the run
    // before it is only counted: the run's rows go into the block once, when the run ends.
    qsizetype last = m_lastStart;
    qsizetype lines = m_lineCount;
    quint64 run = m_pending;
    qsizetype runCount = m_pendingCount;
    qsizetype unrowed = 0; // lines at the end of the run whose rows the block does not have yet
    qsizetype blockEnd = 0;
    bool held = false; // the index's tail is the one here, not the members
    const auto rowRun = [&] {
        if (unrowed == 0)
            return;
        Block &b = m_blocks.back();
        const qsizetype length = qsizetype(run >> 1) - 1 - qsizetype(run & 1);
        b.rows += unrowed * rowsOfLength(length);
        b.longest = std::max(b.longest, length);
        unrowed = 0;
    };
    const auto store = [&] {
        rowRun();
        m_lastStart = last;
        m_lineCount = lines;
        m_pending = run;
        m_pendingCount = runCount;
        held = false;
    };
    const auto load = [&] {
        last = m_lastStart;
        lines = m_lineCount;
        run = m_pending;
        runCount = m_pendingCount;
        blockEnd = (lines + BlockLines - 1) / BlockLines * BlockLines;
        held = true;
    };
    const auto add = [&](qsizetype start, bool afterCrLf) {
        if (lines == blockEnd) {
            store();
            addLine(start, afterCrLf);
            load();
            return;
        }
        const quint64 delta = quint64(start - last) * 2 + (afterCrLf ? 1 : 0);
        if (delta != run) {
            rowRun();
            if (runCount > 0)
                codeRun(run, runCount);
            run = delta;
            runCount = 0;
        }
        ++runCount;
        ++unrowed;
        last = start;
        ++lines;
    };
    load();

    // Out of memory for the index, the lines found so far stay in it, whole.
    try {
        // 64 bytes a window, each at a fixed step from the last, so that the loads run ahead of the
        // breaks; only a run of empty lines, jumped over at once, moves the windows.
        quint64 skip = 0; // an LF at the start of the window that ended a CR LF in the last one
        for (qsizetype w = from; w < count;) {
            Scan::Breaks64 found;
            if (count - w >= 64) {
                found = Scan::lineBreaks64(data + w);
            } else {
                for (qsizetype k = 0; w + k < count; ++k) {
                    found.cr |= quint64(data[w + k] == '\r') << k;
                    found.lf |= quint64(data[w + k] == '\n') << k;
                }
            }
            // Whether the byte k bytes into the window is an LF, or a CR; past it, from the bytes.
            const auto lfAt = [&](int k) {
                return k < 64 ? (found.lf >> k & 1) != 0 : w + k < count && data[w + k] == '\n';
            };
            const auto crAt = [&](int k) {
                return k < 64 ? (found.cr >> k & 1) != 0 : w + k < count && data[w + k] == '\r';
            };
            // Bit j: a CR LF starts there, or an LF another LF follows; the LF of a CR LF is no
            // break of its own. Masks, so that which kind a break is costs no guess.
            const bool lfNext = w + 64 < count && data[w + 64] == '\n';
            const quint64 lfAfter = found.lf >> 1 | quint64(lfNext) << 63;
            const quint64 pairs = found.cr & lfAfter;
            const quint64 emptyAfter = found.lf & lfAfter;
            quint64 breaks = (found.cr | found.lf) & ~(pairs << 1) & ~skip;
            skip = pairs >> 63;
            qsizetype jumpTo = -1;
            while (breaks != 0) {
                const int j = std::countr_zero(breaks);
                breaks &= breaks - 1;
                const qsizetype i = w + j;
                if ((pairs >> j & 1) != 0) {
                    add(base + i + 2, true);
                    if (crAt(j + 2) && lfAt(j + 3)) {
                        // A run of bare CR LF, as a flood sends it, goes in at once.
                        jumpTo = Scan::endOfPairs(data + i + 2, data + count, '\r', '\n') - data;
                        store();
                        addEmptyLines((jumpTo - i - 2) / 2, true);
                        load();
                        break;
                    }
                } else {
                    add(base + i + 1, false);
                    if ((emptyAfter >> j & 1) != 0) {
                        jumpTo = Scan::endOfRun(data + i + 1, data + count, '\n') - data;
                        store();
                        addEmptyLines(jumpTo - i - 1, false);
                        load();
                        break;
                    }
                }
            }
            if (jumpTo >= 0) {
                w = jumpTo;
                skip = 0;
            } else {
                w += 64;
            }
        }
    } catch (...) {
        if (held)
            store();
        throw;
    }
    store();
    m_endsWithCr = data[count - 1] == '\r';
}

template <typename Fn> void LogBuffer::forEachDelta(qsizetype block, Fn add) const
{
    const Block &b = m_blocks[size_t(block)];
    // A sealed block's code ends where the next one's starts, or at the zeros ending its page.
    const bool last = block == qsizetype(m_blocks.size()) - 1;
    qsizetype endOffset = m_codeEnd;
    if (!last) {
        const qsizetype next = m_blocks[size_t(block + 1)].code;
        endOffset = next / CodeBytesPerPage == b.code / CodeBytesPerPage
                        ? next
                        : (b.code / CodeBytesPerPage + 1) * CodeBytesPerPage;
    }
    const uchar *p = endOffset > b.code ? codeAt(b.code) : nullptr;
    const uchar *end = p + (endOffset - b.code);
    while (p < end && *p != 0) {
        const quint64 token = getVarint(p);
        add(token >> 1, (token & 1) ? qsizetype(getVarint(p)) : 1);
    }
    if (last && m_pendingCount > 0)
        add(m_pending, m_pendingCount);
}

void LogBuffer::decode(qsizetype block) const
{
    if (m_decodedBlock == block)
        return;
    const qsizetype first = m_blocks[size_t(block)].first;
    m_decoded.clear();
    m_decoded.reserve(BlockLines);
    m_decoded.push_back(first);
    qsizetype start = first >> 1;
    forEachDelta(block, [&](quint64 delta, qsizetype times) {
        const qsizetype step = qsizetype(delta >> 1);
        const qsizetype flag = qsizetype(delta & 1);
        for (qsizetype i = 0; i < times; ++i) {
            start += step;
            m_decoded.push_back(start * 2 + flag);
        }
    });
    m_decodedBlock = block;
}

qsizetype LogBuffer::rowsOfBlock(qsizetype block) const
{
    // Each delta is the length of the line before it plus that line's break: no need to decode.
    qsizetype start = m_blocks[size_t(block)].first >> 1;
    qsizetype rows = 0;
    forEachDelta(block, [&](quint64 delta, qsizetype times) {
        const qsizetype step = qsizetype(delta >> 1);
        rows += times * rowsOfLength(step - ((delta & 1) ? 2 : 1));
        start += times * step;
    });
    if (block + 1 == qsizetype(m_blocks.size()))
        return rows + rowsOfLength(m_length - start);
    const qsizetype next = m_blocks[size_t(block + 1)].first;
    return rows + rowsOfLength((next >> 1) - ((next & 1) ? 2 : 1) - start);
}

qsizetype LogBuffer::entry(qsizetype line) const
{
    const qsizetype b = line / BlockLines;
    const qsizetype k = line % BlockLines;
    if (k == 0)
        return m_blocks[size_t(b)].first;
    decode(b);
    return m_decoded[size_t(k)];
}

qsizetype LogBuffer::decodedLength(qsizetype block, qsizetype k) const
{
    const qsizetype start = m_decoded[size_t(k)] >> 1;
    if (block * BlockLines + k + 1 >= m_lineCount)
        return m_length - start;
    const qsizetype next = k + 1 < qsizetype(m_decoded.size()) ? m_decoded[size_t(k + 1)]
                                                               : m_blocks[size_t(block + 1)].first;
    return (next >> 1) - ((next & 1) ? 2 : 1) - start;
}

qsizetype LogBuffer::lineLength(qsizetype line) const
{
    settle();
    const qsizetype b = line / BlockLines;
    decode(b);
    return decodedLength(b, line % BlockLines);
}

qsizetype LogBuffer::lineAt(qsizetype position) const
{
    settle();
    const qsizetype b =
        m_blocks.lastNotAfter(position, [](const Block &block) { return block.first >> 1; });
    decode(b);
    const auto jt = std::upper_bound(m_decoded.begin(), m_decoded.end(), position,
                                     [](qsizetype pos, qsizetype e) { return pos < (e >> 1); });
    return b * BlockLines + std::max<qsizetype>(0, qsizetype(jt - m_decoded.begin()) - 1);
}

void LogBuffer::setColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    settle(); // the helper counts rows at the width
    m_columns = columns;
    m_columnsInverse = inverseOf(columns);
    rebuildRows();
    publishIndex(m_length);
}

void LogBuffer::rebuildRows()
{
    // A block whose longest line fits takes one row per line without looking at its lines.
    qsizetype start = 0;
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        Block &block = m_blocks[b];
        const qsizetype first = qsizetype(b) * BlockLines;
        const qsizetype lines = std::min(m_lineCount, first + BlockLines) - first;
        qsizetype rows = lines;
        if (block.longest > m_columns)
            rows = rowsOfBlock(qsizetype(b));
        block.rows = rows;
        block.rowStart = start;
        start += rows;
    }
}

qsizetype LogBuffer::firstRowOfLine(qsizetype line) const
{
    settle();
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    const qsizetype b = line / BlockLines;
    const Block &block = m_blocks[size_t(b)];
    qsizetype row = block.rowStart;
    if (block.longest <= m_columns)
        return row + line - b * BlockLines;
    decode(b);
    for (qsizetype k = 0; k < line - b * BlockLines; ++k)
        row += rowsOfLength(decodedLength(b, k));
    return row;
}

qsizetype LogBuffer::rowAt(qsizetype position, bool atRowEnd) const
{
    settle();
    position = std::clamp<qsizetype>(position, 0, m_length);
    const qsizetype line = lineAt(position);
    const qsizetype length = lineLength(line);
    const qsizetype offset = std::min(position - lineStart(line), length);
    return firstRowOfLine(line) + Wrapping::rowInLine(offset, length, m_columns, atRowEnd);
}

LogBuffer::Row LogBuffer::row(qsizetype row) const
{
    settle();
    row = std::clamp<qsizetype>(row, 0, rowCount() - 1);
    const qsizetype b =
        m_blocks.lastNotAfter(row, [](const Block &block) { return block.rowStart; });
    const Block &block = m_blocks[size_t(b)];
    const qsizetype first = b * BlockLines;
    const qsizetype lines = std::min(lineCount(), first + BlockLines) - first;
    decode(b);
    qsizetype r = block.rowStart;
    qsizetype k = 0;
    if (block.longest <= m_columns) {
        k = row - r;
        r = row;
    } else {
        for (; k < lines - 1; ++k) {
            const qsizetype n = rowsOfLength(decodedLength(b, k));
            if (row < r + n)
                break;
            r += n;
        }
    }
    return Wrapping::rowOfLine(first + k, m_decoded[size_t(k)] >> 1, decodedLength(b, k), row - r,
                               m_columns);
}
