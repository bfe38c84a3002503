#include "editbuffer.h"

#include "encoding/scan.h"
#include "memorysystem.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Calls found(i) for every CR and LF in data[from, to), in order.
template <typename Fn>
void forEachBreakCharacter(const char16_t *data, qsizetype from, qsizetype to, Fn found)
{
    // The search resumes one past each hit, so a CR LF is reported as two positions; forEachLine
    // does the pairing.
    const char16_t *end = data + to;
    for (const char16_t *p = Scan::findLineBreak(data + from, end); p < end;
         p = Scan::findLineBreak(p + 1, end))
        found(p - data);
}

} // namespace

EditBuffer::EditBuffer()
{
    // Even an empty text gets a block with one line, which the lookups rely on.
    clear();
}

void EditBuffer::Free::operator()(char16_t *p) const
{
    MemorySystem::freeBlock(p);
}

std::unique_ptr<char16_t, EditBuffer::Free> EditBuffer::allocate(qsizetype &count)
{
    size_t bytes = size_t(std::max<qsizetype>(count, 1)) * sizeof(char16_t);
    // Large texts may go on huge pages.
    void *p = MemorySystem::allocateBlock(bytes);
    if (!p)
        throw std::bad_alloc();
    count = qsizetype(bytes / sizeof(char16_t));
    return std::unique_ptr<char16_t, Free>(static_cast<char16_t *>(p));
}

char16_t EditBuffer::at(qsizetype position) const
{
    // Outside the text the answer is 0, which a NUL stored in the text gives too.
    if (position < 0 || position >= length())
        return 0;
    return m_data.get()[position < m_gapStart ? position : position + gapLength()];
}

QString EditBuffer::mid(qsizetype position, qsizetype count) const
{
    position = std::clamp<qsizetype>(position, 0, length());
    count = std::clamp<qsizetype>(count, 0, length() - position);
    QString out(count, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    // The part of the range in front of the gap. With the gap at 5, mid(3, 4) takes two characters
    // from before it and two from behind it; a range wholly behind the gap gives 0 here.
    const qsizetype before = std::clamp<qsizetype>(m_gapStart - position, 0, count);
    if (before > 0)
        std::memcpy(dst, m_data.get() + position, size_t(before) * sizeof(char16_t));
    if (count > before)
        std::memcpy(dst + before, m_data.get() + position + before + gapLength(),
                    size_t(count - before) * sizeof(char16_t));
    return out;
}

QString EditBuffer::text() const
{
    return mid(0, length());
}

void EditBuffer::clear()
{
    setText({});
}

void EditBuffer::setText(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype capacity = n + std::max<qsizetype>(4096, n / 8);
    // allocate may raise capacity, so the offsets below must use the value it leaves. The old
    // buffer lives until the new one is filled, so text may be a view into it.
    std::unique_ptr<char16_t, Free> data = allocate(capacity);
    if (n > 0)
        std::memcpy(data.get() + capacity - n, text.utf16(), size_t(n) * sizeof(char16_t));
    // The gap's pages are touched now: faulting in fresh pages is what made the first keystroke
    // far from the caret of a new text slow (some 40 ms for a gap of 16 MiB).
    std::memset(data.get(), 0, size_t(capacity - n) * sizeof(char16_t));
    m_data = std::move(data);
    m_capacity = capacity;
    m_gapStart = 0;
    m_gapEnd = m_capacity - n;

    // Built block by block as the breaks are found, so that no list of every line exists twice.
    m_blocks.clear();
    // The end of the text always yields an entry, so there is at least one block afterwards. "a",
    // CR LF, "b" gives the entries 3 and 2, which count 3 + 2 = 5 characters: the four stored and
    // the imagined break.
    forEachLine(0, n, true, 0, n, [this](qsizetype entry) {
        if (m_blocks.empty() || m_blocks.back().lengths.size() == BlockLines) {
            m_blocks.emplace_back();
            m_blocks.back().lengths.reserve(BlockLines);
        }
        m_blocks.back().lengths.push_back(entry);
    });
    m_totalChars = n + 1;
    m_totalLines = 0;
    m_totalRows = 0;
    for (Block &block : m_blocks) {
        recount(block);
        m_totalLines += qsizetype(block.lengths.size());
        m_totalRows += block.rows;
    }
    m_indexValid = 0;
}

void EditBuffer::insert(qsizetype position, QStringView text, Source source)
{
    if (text.isEmpty())
        return;
    position = std::clamp<qsizetype>(position, 0, length());
    moveGap(position);
    reserveGap(text.size());
    copyIntoGap(text, source);
    m_gapStart += text.size();
    try {
        reindex(position, 0, text.size());
    } catch (...) {
        m_gapStart -= text.size();
        throw;
    }
}

void EditBuffer::remove(qsizetype position, qsizetype count)
{
    position = std::clamp<qsizetype>(position, 0, length());
    count = std::clamp<qsizetype>(count, 0, length() - position);
    if (count == 0)
        return;
    moveGap(position);
    // Removed characters are not overwritten, only taken into the gap, so the handler below can
    // bring them back by moving the bound.
    m_gapEnd += count;
    try {
        reindex(position, count, 0);
    } catch (...) {
        m_gapEnd -= count;
        throw;
    }
}

char16_t EditBuffer::charAt(qsizetype position) const
{
    return m_data.get()[position < m_gapStart ? position : position + gapLength()];
}

template <typename Fn> void EditBuffer::scanBreaks(qsizetype from, qsizetype to, Fn found) const
{
    // Each side of the gap is scanned by itself. The second scan shifts the base pointer instead
    // of the positions, so found gets text positions on both sides.
    const qsizetype split = std::clamp(m_gapStart, from, to);
    forEachBreakCharacter(m_data.get(), from, split, found);
    forEachBreakCharacter(m_data.get() + gapLength(), split, to, found);
}

// Calls add(entry) for each line of [begin, end), which starts a line and ends one: with its
// break, or at the end of the text when atEnd. Only [scanFrom, scanTo) and the last two
// characters may hold a break: the rest is known to be the inside of lines.
template <typename Fn>
void EditBuffer::forEachLine(qsizetype begin, qsizetype end, bool atEnd, qsizetype scanFrom,
                             qsizetype scanTo, Fn add) const
{
    qsizetype lineBegin = begin;
    // Position of an LF already used up by the CR before it; the scan still reports it, and it
    // must not end a second line.
    qsizetype skip = -1;
    auto found = [&](qsizetype p) {
        if (p == skip)
            return;
        // charAt looks across the gap, so a CR just before it still pairs with an LF just behind
        // it. For "ab", CR LF the CR is at 2: the entry is 5, the next line begins at 4 and the LF
        // at 3 is skipped.
        if (charAt(p) == u'\r' && p + 1 < end && charAt(p + 1) == u'\n') {
            add(entryOf(p - lineBegin, true));
            lineBegin = p + 2;
            skip = p + 1;
        } else {
            add(entryOf(p - lineBegin, false));
            lineBegin = p + 1;
        }
    };
    // Callers may pass a scan range that reaches past the lines, as reindex does with from - 1 at
    // the start of the text.
    scanFrom = std::clamp(scanFrom, begin, end);
    scanTo = std::clamp(scanTo, scanFrom, end);
    // The last two characters are scanned because the break ending the range, up to a CR LF long,
    // may lie far behind the change. If they meet the scan range, both go in one scan, so that no
    // break is counted twice.
    const qsizetype tail = std::max(begin, end - 2);
    if (tail <= scanTo) {
        scanBreaks(std::min(scanFrom, tail), end, found);
    } else {
        scanBreaks(scanFrom, scanTo, found);
        scanBreaks(tail, end, found);
    }
    if (atEnd)
        add(entryOf(end - lineBegin, false));
}

// After [from, from + removed) of the text became inserted characters: the lines the change
// touched are found in the index as it was and counted again in the new text. Besides the
// changed characters, a break can only change next to them: a CR before them may join an LF they
// bring, an LF after them a CR.
void EditBuffer::reindex(qsizetype from, qsizetype removed, qsizetype inserted)
{
    // The index still describes the old text while charAt reads the new one. The character at from
    // - 1 is the same in both.
    Place a = placeOfPosition(from);
    if (a.start == from && a.line > 0 && charAt(from - 1) == u'\r')
        a = placeOfLine(a.line - 1); // a bare CR, which a leading LF joins
    const Place z = placeOfPosition(from + removed);
    const bool last = z.line == m_totalLines - 1;
    // length() is still the old length here, because m_totalChars is corrected only further down.
    const qsizetype oldEnd =
        last ? length() : z.start + charsOf(m_blocks[z.block].lengths[z.index]);
    const qsizetype newEnd = oldEnd - removed + inserted;

    Block &first = m_blocks[a.block];
    const Block &lastBlock = m_blocks[z.block];
    // The replacement is gathered aside: entries before the touched lines, their new entries, then
    // the rest of the last block. Running out of memory while gathering leaves the blocks as they
    // were.
    std::vector<qsizetype> lines;
    lines.reserve(a.index + 4 + (lastBlock.lengths.size() - z.index));
    lines.insert(lines.end(), first.lengths.begin(), first.lengths.begin() + qsizetype(a.index));
    const size_t before = lines.size();
    forEachLine(a.start, newEnd, last, from - 1, from + inserted + 1,
                [&lines](qsizetype entry) { lines.push_back(entry); });
    const qsizetype added = qsizetype(lines.size() - before);
    lines.insert(lines.end(), lastBlock.lengths.begin() + qsizetype(z.index) + 1,
                 lastBlock.lengths.end());

    // Rows are summed before the blocks are overwritten and erased, as the total is corrected by
    // the difference.
    qsizetype oldRows = 0;
    for (size_t b = a.block; b <= z.block; ++b)
        oldRows += m_blocks[b].rows;
    first.lengths = std::move(lines);
    m_blocks.erase(m_blocks.begin() + qsizetype(a.block) + 1,
                   m_blocks.begin() + qsizetype(z.block) + 1);
    Block &kept = m_blocks[a.block];
    recount(kept);
    m_totalRows += kept.rows - oldRows;
    // All lines from a to z were replaced, both included. An LF typed inside one line adds two
    // entries for one, so the total grows by one.
    m_totalLines += added - (z.line - a.line + 1);
    m_totalChars += inserted - removed;
    touched(a.block);
    rebalance(a.block);
}

void EditBuffer::moveGap(qsizetype position)
{
    // Only the characters between the old and new place move. With the gap at [10, 20), going to 7
    // copies 7 to 9 onto 17 to 19 and leaves the gap at [7, 17). The two ranges can overlap, hence
    // memmove.
    char16_t *data = m_data.get();
    if (position < m_gapStart) {
        const qsizetype n = m_gapStart - position;
        std::memmove(data + m_gapEnd - n, data + position, size_t(n) * sizeof(char16_t));
        m_gapStart -= n;
        m_gapEnd -= n;
    } else if (position > m_gapStart) {
        const qsizetype n = position - m_gapStart;
        std::memmove(data + m_gapStart, data + m_gapEnd, size_t(n) * sizeof(char16_t));
        m_gapStart += n;
        m_gapEnd += n;
    }
}

// A spent text goes a piece at a time, each piece's pages given back once copied: what the text
// and the gap's fresh pages hold together stays about one copy of the text.
void EditBuffer::copyIntoGap(QStringView text, Source source)
{
    constexpr qsizetype PieceChars = qsizetype(1) << 20;
    char16_t *to = m_data.get() + m_gapStart;
    const char16_t *from = text.utf16();
    const auto pageMask = quintptr(MemorySystem::pageSize() - 1);
    const char16_t *given = from; // up to where the text's whole pages went back
    for (qsizetype done = 0; done < text.size(); done += PieceChars) {
        const qsizetype n = std::min(PieceChars, text.size() - done);
        std::memcpy(to + done, from + done, size_t(n) * sizeof(char16_t));
        if (source == Source::Kept)
            continue;
        const char16_t *end = from + done + n;
        MemorySystem::givePagesBack(given, qint64(end - given) * qint64(sizeof(char16_t)));
        // The page that holds end still has the rest of the text on it: the next piece gives it.
        const auto page = reinterpret_cast<quintptr>(end) & ~pageMask;
        given = std::max(given, reinterpret_cast<const char16_t *>(page));
    }
}

void EditBuffer::reserveGap(qsizetype count)
{
    if (gapLength() >= count)
        return;
    // Grows by an eighth of the text at least, so that typing reallocates rarely.
    const qsizetype stored = m_capacity - gapLength();
    qsizetype capacity = stored + count + std::max<qsizetype>(4096, (stored + count) / 8);
    std::unique_ptr<char16_t, Free> data = allocate(capacity);
    const qsizetype tail = m_capacity - m_gapEnd;
    std::memcpy(data.get(), m_data.get(), size_t(m_gapStart) * sizeof(char16_t));
    // The first count characters of the gap are the insert's, written next.
    std::memset(data.get() + m_gapStart + count, 0,
                size_t(capacity - tail - m_gapStart - count) * sizeof(char16_t));
    std::memcpy(data.get() + capacity - tail, m_data.get() + m_gapEnd,
                size_t(tail) * sizeof(char16_t));
    m_data = std::move(data);
    m_gapEnd = capacity - tail;
    m_capacity = capacity;
}

// The row count depends on m_columns, so it must be taken again for every block when the width
// changes.
void EditBuffer::recount(Block &block) const
{
    block.chars = 0;
    block.rows = 0;
    for (const qsizetype entry : block.lengths) {
        block.chars += charsOf(entry);
        block.rows += rowsOfLength(lengthOf(entry));
    }
}

void EditBuffer::touched(size_t block)
{
    // The block's own start depends only on the blocks before it and stays valid; the starts
    // behind it do not. The minimum keeps an earlier, lower mark.
    m_indexValid = std::min(m_indexValid, block + 1);
}

void EditBuffer::updateIndex() const
{
    const size_t count = m_blocks.size();
    // The size is compared too, because a merge can leave the mark equal to the count while the
    // arrays are longer. Joining the last two of three blocks leaves a third start, which a binary
    // search would still find.
    if (m_indexValid >= count && m_firstLine.size() == count)
        return;
    m_firstLine.resize(count);
    m_firstChar.resize(count);
    m_firstRow.resize(count);
    size_t b = std::min(m_indexValid, count);
    qsizetype line = 0;
    qsizetype chars = 0;
    qsizetype rows = 0;
    // Resumes from the last valid block, whose start holds and whose own sums are already up to
    // date.
    if (b > 0) {
        const Block &before = m_blocks[b - 1];
        line = m_firstLine[b - 1] + qsizetype(before.lengths.size());
        chars = m_firstChar[b - 1] + before.chars;
        rows = m_firstRow[b - 1] + before.rows;
    }
    for (; b < count; ++b) {
        m_firstLine[b] = line;
        m_firstChar[b] = chars;
        m_firstRow[b] = rows;
        line += qsizetype(m_blocks[b].lengths.size());
        chars += m_blocks[b].chars;
        rows += m_blocks[b].rows;
    }
    m_indexValid = count;
}

EditBuffer::Place EditBuffer::placeOfPosition(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, length());
    updateIndex();
    // Finds the first block starting after position; the one before it holds it. Block 0 starts at
    // 0 and position is not negative, so the subtraction cannot go below zero.
    const auto it = std::upper_bound(m_firstChar.begin(), m_firstChar.end(), position);
    Place p;
    p.block = size_t(it - m_firstChar.begin()) - 1;
    p.line = m_firstLine[p.block];
    p.start = m_firstChar[p.block];
    p.firstRow = m_firstRow[p.block];
    const std::vector<qsizetype> &lengths = m_blocks[p.block].lengths;
    // The block holds position, so some line of it does; the last one at the latest. A position
    // inside a CR LF belongs to the line it ends.
    for (; p.index + 1 < lengths.size(); ++p.index, ++p.line) {
        const qsizetype entry = lengths[p.index];
        if (position < p.start + charsOf(entry))
            break;
        p.start += charsOf(entry);
        p.firstRow += rowsOfLength(lengthOf(entry));
    }
    return p;
}

EditBuffer::Place EditBuffer::placeOfLine(qsizetype line) const
{
    // A line number out of range gives the first or last line instead of failing.
    line = std::clamp<qsizetype>(line, 0, m_totalLines - 1);
    updateIndex();
    const auto it = std::upper_bound(m_firstLine.begin(), m_firstLine.end(), line);
    Place p;
    p.block = size_t(it - m_firstLine.begin()) - 1;
    p.line = line;
    p.start = m_firstChar[p.block];
    p.firstRow = m_firstRow[p.block];
    const std::vector<qsizetype> &lengths = m_blocks[p.block].lengths;
    p.index = size_t(line - m_firstLine[p.block]);
    for (size_t i = 0; i < p.index; ++i) {
        p.start += charsOf(lengths[i]);
        p.firstRow += rowsOfLength(lengthOf(lengths[i]));
    }
    return p;
}

qsizetype EditBuffer::lineStart(qsizetype line) const
{
    return placeOfLine(line).start;
}

qsizetype EditBuffer::lineLength(qsizetype line) const
{
    const Place p = placeOfLine(line);
    return lengthOf(m_blocks[p.block].lengths[p.index]);
}

qsizetype EditBuffer::lineAt(qsizetype position) const
{
    return placeOfPosition(position).line;
}

void EditBuffer::setColumns(int columns)
{
    // A width below 1 counts as 1. A change walks every line's stored length but reads no
    // characters.
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    m_totalRows = 0;
    for (Block &block : m_blocks) {
        recount(block);
        m_totalRows += block.rows;
    }
    // Every block's first row may have shifted, so all starts are computed again.
    m_indexValid = 0;
}

EditBuffer::Row EditBuffer::row(qsizetype row) const
{
    row = std::clamp<qsizetype>(row, 0, m_totalRows - 1);
    updateIndex();
    const auto it = std::upper_bound(m_firstRow.begin(), m_firstRow.end(), row);
    const size_t b = size_t(it - m_firstRow.begin()) - 1;
    const std::vector<qsizetype> &lengths = m_blocks[b].lengths;
    qsizetype line = m_firstLine[b];
    qsizetype start = m_firstChar[b];
    qsizetype r = m_firstRow[b];
    size_t i = 0;
    // Stops at the last line at the latest. If a line of three rows starts at row 10, row 12 is
    // found there and passed on as its row 2.
    for (; i + 1 < lengths.size(); ++i, ++line) {
        const qsizetype n = rowsOfLength(lengthOf(lengths[i]));
        if (row < r + n)
            break;
        r += n;
        start += charsOf(lengths[i]);
    }
    return Wrapping::rowOfLine(line, start, lengthOf(lengths[i]), row - r, m_columns);
}

qsizetype EditBuffer::rowAt(qsizetype position, bool atRowEnd) const
{
    position = std::clamp<qsizetype>(position, 0, length());
    const Place p = placeOfPosition(position);
    const qsizetype length = lengthOf(m_blocks[p.block].lengths[p.index]);
    // A position between CR and LF lies one past the line's length and is taken as the line's end:
    // in "ab", CR LF, position 3 becomes offset 2.
    return p.firstRow +
           Wrapping::rowInLine(std::min(position - p.start, length), length, m_columns, atRowEnd);
}

// Keeps blocks between a quarter of BlockLines and MaxBlockLines lines where it can, so that
// no scan of a block gets long and the blocks stay few.
void EditBuffer::rebalance(size_t b)
{
    const size_t lines = m_blocks[b].lengths.size();
    if (lines > MaxBlockLines) {
        std::vector<qsizetype> all = std::move(m_blocks[b].lengths);
        // Rounds up, so 2049 lines become four blocks of 512 and one of a single line. A large
        // paste arrives here as one long block.
        std::vector<Block> pieces((all.size() + BlockLines - 1) / BlockLines);
        for (size_t k = 0; k < pieces.size(); ++k) {
            const auto from = all.begin() + qsizetype(k * BlockLines);
            const auto to = all.begin() + qsizetype(std::min(all.size(), (k + 1) * BlockLines));
            pieces[k].lengths.assign(from, to);
            recount(pieces[k]);
        }
        m_blocks.erase(m_blocks.begin() + qsizetype(b));
        m_blocks.insert(m_blocks.begin() + qsizetype(b), std::make_move_iterator(pieces.begin()),
                        std::make_move_iterator(pieces.end()));
        touched(b);
        return;
    }
    // Under 128 lines a block is joined to the next one, or to the one before if it is the last; a
    // sole block stays however small.
    if (lines >= BlockLines / 4 || m_blocks.size() < 2)
        return;
    const size_t into = b + 1 < m_blocks.size() ? b : b - 1;
    Block &keep = m_blocks[into];
    Block &next = m_blocks[into + 1];
    // A neighbour too full to take the lines leaves the small block as it is, since joining them
    // would call for a split.
    if (keep.lengths.size() + next.lengths.size() > MaxBlockLines)
        return;
    keep.lengths.insert(keep.lengths.end(), next.lengths.begin(), next.lengths.end());
    // The entries are unchanged, so the sums can be added without a recount, and the buffer's
    // totals stay right.
    keep.chars += next.chars;
    keep.rows += next.rows;
    m_blocks.erase(m_blocks.begin() + qsizetype(into) + 1);
    touched(into);
}
