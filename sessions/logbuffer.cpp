/*
 * Keeps a growing text in chunks, either one byte a character in a code page or UTF-16, with an
 * index of line starts and a count of wrapped rows for each block of lines. An append goes through
 * three steps in a fixed order: store the characters, index the breaks among them, then update the
 * rows from the line that was last before. Lookups run the other way, by binary search to a chunk,
 * line or block and then a short walk inside it. The longest line of each block lets row questions
 * skip measuring lines wherever all of them fit the width.
 */
#include "logbuffer.h"

#include "encoding/codepage.h"

#include <algorithm>
#include <cstring>

namespace {

// Decoding by table costs one lookup a byte, in place of a call into CodePage for each.
struct ByteCharacters
{
    char16_t of[256];
    ByteCharacters()
    {
        for (int b = 0; b < 256; ++b)
            of[b] = CodePage::character(uchar(b));
    }
};

// Built on first use and kept for the rest of the process.
const ByteCharacters &byteCharacters()
{
    static const ByteCharacters table;
    return table;
}

void widen(const char *bytes, qsizetype count, char16_t *out)
{
    const char16_t *of = byteCharacters().of;
    // The cast matters: where char is signed, bytes from 0x80 up would index before the table.
    for (qsizetype i = 0; i < count; ++i)
        out[i] = of[uchar(bytes[i])];
}

} // namespace

LogBuffer::LogBuffer()
{
    clear();
}

// Leaves one empty line in one block of one row, so that there is a last line for the next append
// to extend. The column width stays as it was.
void LogBuffer::clear()
{
    // Swapping with an empty vector frees the storage, which clear() on the vector would keep.
    std::vector<Chunk>().swap(m_chunks);
    m_length = 0;
    std::deque<qsizetype>().swap(m_lines);
    m_lines.push_back(0);
    // Left set, it would make an LF that opens the new text complete a CR that is gone, and the
    // empty first line would be lost.
    m_endsWithCr = false;
    m_blockRows.assign(1, 1);
    m_blockRowStart.assign(1, 0);
    m_blockLongest.assign(1, 0);
}

QString LogBuffer::text() const
{
    return mid(0, m_length);
}

// The last chunk that starts at or before position. A position equal to the length gives the last
// chunk, and an empty buffer gives -1, so callers check for that first.
qsizetype LogBuffer::chunkAt(qsizetype position) const
{
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), position,
                                     [](qsizetype pos, const Chunk &c) { return pos < c.start; });
    return qsizetype(it - m_chunks.begin()) - 1;
}

char16_t LogBuffer::at(qsizetype position) const
{
    if (position < 0 || position >= m_length)
        return 0;
    const Chunk &c = m_chunks[size_t(chunkAt(position))];
    const qsizetype i = position - c.start;
    return c.wide ? c.chars.at(i).unicode() : byteCharacters().of[uchar(c.bytes.at(i))];
}

// A range reaching outside the text is cut to what exists. The result may span chunks of both
// kinds; after the first chunk, from is 0 because position then sits on the next chunk's start.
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
        const qsizetype n = std::min(count, c.size() - from);
        if (c.wide)
            std::memcpy(dst, c.chars.utf16() + from, size_t(n) * sizeof(char16_t));
        else
            widen(c.bytes.constData() + from, n, dst);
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
    // Question marks are counted on both sides, so a text that has its own, such as "ok?", is
    // still stored as bytes. One character that does not fit sends the whole text to a wide chunk.
    if (bytes.size() == text.size() && bytes.count('?') == text.count(u'?')) {
        appendBytes(bytes);
        return;
    }
    // These are taken before storing, because storing moves m_length and indexing adds lines,
    // after which the old last line could no longer be measured.
    const qsizetype base = m_length;
    const qsizetype fromLine = lineCount() - 1;
    const qsizetype oldRows = rowsOfLength(lineLength(fromLine));
    storeChars(text.utf16(), text.size());
    indexLines(text.utf16(), text.size(), base);
    updateRows(fromLine, oldRows);
}

void LogBuffer::appendBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype base = m_length;
    const qsizetype fromLine = lineCount() - 1;
    const qsizetype oldRows = rowsOfLength(lineLength(fromLine));
    storeBytes(bytes.data(), bytes.size());
    indexLinesOfBytes(bytes.data(), bytes.size(), base);
    updateRows(fromLine, oldRows);
}

// Chunks count by capacity, since room reserved but not yet filled is held too.
qsizetype LogBuffer::memoryCost() const
{
    qsizetype cost = qsizetype(m_chunks.capacity() * sizeof(Chunk));
    for (const Chunk &c : m_chunks)
        cost += c.wide ? c.chars.capacity() * qsizetype(sizeof(char16_t)) : c.bytes.capacity();
    const size_t blocks =
        m_blockRows.capacity() + m_blockRowStart.capacity() + m_blockLongest.capacity();
    return cost + qsizetype((m_lines.size() + blocks) * sizeof(qsizetype));
}

void LogBuffer::storeBytes(const char *data, qsizetype count)
{
    // Fixed-size chunks: growing one array would copy the whole log now and then and briefly
    // need twice its memory.
    while (count > 0) {
        if (m_chunks.empty() || m_chunks.back().wide || m_chunks.back().bytes.size() >= ChunkSize) {
            Chunk c;
            c.start = m_length;
            const bool afterFullChunk = !m_chunks.empty() && !m_chunks.back().wide;
            // A log that has filled a byte chunk is likely to go on, so the next gets its full
            // size at once. The first chunk, or one after wide text, starts no larger than the
            // data, to keep short logs small.
            c.bytes.reserve(afterFullChunk ? ChunkSize : std::min(ChunkSize, count));
            m_chunks.push_back(std::move(c));
        }
        QByteArray &bytes = m_chunks.back().bytes;
        const qsizetype n = std::min(count, ChunkSize - bytes.size());
        // Doubling keeps the copying low when many small appends arrive, and the cap keeps a chunk
        // from reserving more than ChunkSize.
        if (bytes.size() + n > bytes.capacity())
            bytes.reserve(std::min(ChunkSize, std::max(bytes.size() + n, 2 * bytes.capacity())));
        bytes.append(data, n);
        m_length += n;
        data += n;
        count -= n;
    }
}

// The text goes into one chunk whole, so a wide chunk can grow past ChunkSize; the limit only
// decides when the next append starts a new one.
void LogBuffer::storeChars(const char16_t *data, qsizetype count)
{
    if (m_chunks.empty() || !m_chunks.back().wide || m_chunks.back().chars.size() >= ChunkSize) {
        Chunk c;
        c.start = m_length;
        c.wide = true;
        m_chunks.push_back(std::move(c));
    }
    m_chunks.back().chars.append(QStringView(data, count));
    m_length += count;
}

// An entry is twice the line's start, plus 1 when the break before it was CR LF. After "ab\r\n"
// the next line starts at 4 and is stored as 9.
void LogBuffer::addLine(qsizetype start, bool afterCrLf)
{
    m_lines.push_back(start * 2 + (afterCrLf ? 1 : 0));
}

// Needs count above zero, as it reads the first and last characters; the append methods return
// early on empty input.
template <typename Char>
void LogBuffer::indexLines(const Char *data, qsizetype count, qsizetype base)
{
    qsizetype i = 0;
    if (m_endsWithCr && data[0] == '\n') {
        // The CR that ended the last append and this LF are one break.
        m_lines.back() = (base + 1) * 2 + 1;
        i = 1;
    }
    for (; i < count; ++i) {
        const Char ch = data[i];
        // One comparison passes over everything above CR, which is nearly all of ordinary text.
        if (ch > '\r')
            continue;
        if (ch == '\n') {
            addLine(base + i + 1, false);
        } else if (ch == '\r') {
            if (i + 1 < count && data[i + 1] == '\n') {
                addLine(base + i + 2, true);
                ++i;
            } else {
                // A CR at the end of the data breaks the line at once. If an LF opens the next
                // append, the entry is corrected there: "ab\r" stores 6, and the LF turns it into
                // 9.
                addLine(base + i + 1, false);
            }
        }
    }
    m_endsWithCr = data[count - 1] == '\r';
}

void LogBuffer::indexLinesOfBytes(const char *data, qsizetype count, qsizetype base)
{
    // memchr runs far faster than a loop over every byte; the next CR and LF are remembered so
    // that each is searched for once per break.
    const uchar *bytes = reinterpret_cast<const uchar *>(data);
    const char *end = data + count;
    auto find = [end](const char *from, char ch) {
        const void *p = std::memchr(from, ch, size_t(end - from));
        return p ? static_cast<const char *>(p) : end;
    };
    const char *p = data;
    if (m_endsWithCr && bytes[0] == '\n') {
        m_lines.back() = (base + 1) * 2 + 1;
        ++p;
    }
    const char *nextCr = find(p, '\r');
    const char *nextLf = find(p, '\n');
    while (p < end) {
        // A search is repeated only once p has passed its result. A kind of break that no longer
        // occurs stays at end, which is never below p, so it is not searched for again.
        if (nextCr < p)
            nextCr = find(p, '\r');
        if (nextLf < p)
            nextLf = find(p, '\n');
        const char *brk = std::min(nextCr, nextLf);
        if (brk == end)
            break;
        if (*brk == '\r' && brk + 1 < end && brk[1] == '\n') {
            addLine(base + (brk - data) + 2, true);
            p = brk + 2;
        } else {
            addLine(base + (brk - data) + 1, false);
            p = brk + 1;
        }
    }
    m_endsWithCr = bytes[count - 1] == '\r';
}

// The length without its break, whose size comes from the next line's entry: with 9 after
// "ab\r\n", 4 - 2 - 0 gives 2. The last line has no break to take off.
qsizetype LogBuffer::lineLength(qsizetype line) const
{
    const qsizetype start = lineStart(line);
    if (line + 1 >= lineCount())
        return m_length - start;
    const qsizetype next = m_lines[size_t(line + 1)];
    return (next >> 1) - ((next & 1) ? 2 : 1) - start;
}

// A position inside a break belongs to the line that the break ends.
qsizetype LogBuffer::lineAt(qsizetype position) const
{
    const auto it = std::upper_bound(m_lines.begin(), m_lines.end(), position,
                                     [](qsizetype pos, qsizetype e) { return pos < (e >> 1); });
    return std::max<qsizetype>(0, qsizetype(it - m_lines.begin()) - 1);
}

// An empty line still takes one row, which the division would make 0. At 80 columns, 80 characters
// take one row and 81 take (81 + 79) / 80 = 2.
qsizetype LogBuffer::rowsOfLength(qsizetype length) const
{
    return length <= m_columns ? 1 : (length + m_columns - 1) / m_columns;
}

// The old last line is taken out and counted again at its new length: at 80 columns, growing from
// 70 to 90 characters replaces 1 row by 2. Earlier blocks keep their counts, so their row starts
// stay valid.
void LogBuffer::updateRows(qsizetype fromLine, qsizetype oldRowsOfFromLine)
{
    m_blockRows[size_t(fromLine / BlockLines)] -= oldRowsOfFromLine;
    const qsizetype lines = lineCount();
    // Walks the new lines with an iterator: this runs for every line that arrives.
    auto it = m_lines.cbegin() + fromLine;
    for (qsizetype line = fromLine; line < lines; ++line) {
        const size_t b = size_t(line / BlockLines);
        if (b == m_blockRows.size()) {
            // Lines are walked in order, so the previous block is complete here and its total is
            // final.
            m_blockRowStart.push_back(m_blockRowStart.back() + m_blockRows.back());
            m_blockRows.push_back(0);
            m_blockLongest.push_back(0);
        }
        const qsizetype start = *it >> 1;
        ++it;
        const qsizetype length =
            line + 1 < lines ? (*it >> 1) - ((*it & 1) ? 2 : 1) - start : m_length - start;
        m_blockRows[b] += rowsOfLength(length);
        // A maximum is enough, because appending never shortens a line.
        m_blockLongest[b] = std::max(m_blockLongest[b], length);
    }
}

void LogBuffer::setColumns(int columns)
{
    // The row arithmetic divides by the width, so it must not be 0.
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    rebuildRows();
}

void LogBuffer::rebuildRows()
{
    // A block whose longest line fits takes one row per line without looking at its lines.
    const qsizetype lines = lineCount();
    qsizetype start = 0;
    for (size_t b = 0; b < m_blockRows.size(); ++b) {
        const qsizetype first = qsizetype(b) * BlockLines;
        const qsizetype last = std::min(lines, first + BlockLines);
        qsizetype rows = last - first;
        if (m_blockLongest[b] > m_columns) {
            rows = 0;
            for (qsizetype line = first; line < last; ++line)
                rows += rowsOfLength(lineLength(line));
        }
        m_blockRows[b] = rows;
        m_blockRowStart[b] = start;
        start += rows;
    }
}

qsizetype LogBuffer::firstRowOfLine(qsizetype line) const
{
    line = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    const qsizetype b = line / BlockLines;
    qsizetype row = m_blockRowStart[size_t(b)];
    if (m_blockLongest[size_t(b)] <= m_columns)
        return row + line - b * BlockLines;
    // At most one block of lines is measured, however long the log is.
    for (qsizetype l = b * BlockLines; l < line; ++l)
        row += rowsOfLength(lineLength(l));
    return row;
}

qsizetype LogBuffer::rowAt(qsizetype position, bool atRowEnd) const
{
    position = std::clamp<qsizetype>(position, 0, m_length);
    const qsizetype line = lineAt(position);
    const qsizetype length = lineLength(line);
    const qsizetype offset = std::min(position - lineStart(line), length);
    qsizetype r = offset / m_columns;
    // An offset on a row boundary fits two rows. At 80 columns, offset 80 of a 100-character line
    // is the start of row 1, or the end of row 0 with atRowEnd. In a line of exactly 80 there is
    // no row 1, so it is always row 0.
    if (offset > 0 && offset % m_columns == 0 && (atRowEnd || offset == length))
        --r;
    return firstRowOfLine(line) + r;
}

LogBuffer::Row LogBuffer::row(qsizetype row) const
{
    row = std::clamp<qsizetype>(row, 0, rowCount() - 1);
    const auto it = std::upper_bound(m_blockRowStart.begin(), m_blockRowStart.end(), row);
    const qsizetype b = qsizetype(it - m_blockRowStart.begin()) - 1;
    const qsizetype first = b * BlockLines;
    const qsizetype last = std::min(lineCount(), first + BlockLines);
    qsizetype r = m_blockRowStart[size_t(b)];
    qsizetype line = first;
    if (m_blockLongest[size_t(b)] <= m_columns) {
        line = first + (row - r);
        r = row;
    } else {
        // Stops at the block's last line without measuring it, since a row not found earlier must
        // be there.
        for (; line < last - 1; ++line) {
            const qsizetype n = rowsOfLength(lineLength(line));
            if (row < r + n)
                break;
            r += n;
        }
    }
    const qsizetype length = lineLength(line);
    const qsizetype k = row - r;
    Row out;
    out.line = line;
    out.start = lineStart(line) + k * m_columns;
    // The final row of a line holds what is left: at 80 columns, row 2 of a 170-character line has
    // 170 - 160 = 10.
    out.length = std::clamp<qsizetype>(length - k * m_columns, 0, m_columns);
    out.lastOfLine = k + 1 >= rowsOfLength(length);
    return out;
}
