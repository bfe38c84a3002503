#pragma once

#include "text/textstore.h"
#include "text/wrapping.h"

#include <QStringView>

#include <memory>
#include <vector>

// The text of an editable box and its line and row index, without any widget.
//
// The characters sit in one gap buffer: an edit first moves the gap to where it happens, so
// typing in one place costs O(1) and moving the place of typing costs a memmove of the distance.
// A new text starts with the gap in front of it, where the caret of a new text stands.
// Lines are kept as their lengths in blocks of up to a few thousand, each block knowing its
// characters and rows; an edit updates the blocks it touches, and finding a line, a position or
// a row costs a binary search over the blocks and a scan of one. Lines end at CR LF, LF or a lone
// CR, each kept as it was.
class EditBuffer final : public TextStore
{
public:
    EditBuffer();

    qsizetype length() const override { return m_totalChars - 1; }
    char16_t at(qsizetype position) const override;
    QString mid(qsizetype position, qsizetype count) const override;
    QString text() const;
    // The text without a copy: what stands before the gap, then what stands after it.
    QStringView before() const { return QStringView(m_data.get(), m_gapStart); }
    QStringView after() const
    {
        return QStringView(m_data.get() + m_gapEnd, m_capacity - m_gapEnd);
    }

    // What insert() leaves of the text it is given: all of it, or nothing: a spent text's pages
    // go back to the system as they are copied, so that a long text and its place in the box are
    // never both whole in memory. Only a text nothing else shares may be spent; it reads as zeros
    // afterwards.
    enum class Source { Kept, Spent };

    void clear();
    void setText(QStringView text);
    void insert(qsizetype position, QStringView text, Source source = Source::Kept);
    void remove(qsizetype position, qsizetype count);

    qsizetype lineCount() const override { return m_totalLines; }
    qsizetype lineStart(qsizetype line) const override;
    qsizetype lineLength(qsizetype line) const; // without its break
    qsizetype lineAt(qsizetype position) const override;

    void setColumns(int columns) override;
    int columns() const override { return m_columns; }
    qsizetype rowCount() const override { return m_totalRows; }
    Row row(qsizetype row) const override;
    qsizetype rowAt(qsizetype position, bool atRowEnd = false) const override;

private:
    struct Block
    {
        std::vector<qsizetype> lengths; // of its lines as entries (entryOf)
        qsizetype chars = 0;            // every line with its break, the last one's imagined
        qsizetype rows = 0;
    };
    // A line found in the index.
    struct Place
    {
        size_t block = 0;
        size_t index = 0; // within the block
        qsizetype line = 0;
        qsizetype start = 0;
        qsizetype firstRow = 0;
    };

    qsizetype gapLength() const { return m_gapEnd - m_gapStart; }
    void moveGap(qsizetype position);
    void reserveGap(qsizetype count);
    void copyIntoGap(QStringView text, Source source);

    qsizetype rowsOfLength(qsizetype length) const { return Wrapping::rowsOf(length, m_columns); }
    void recount(Block &block) const;
    void updateIndex() const;
    void touched(size_t block);
    Place placeOfPosition(qsizetype position) const;
    Place placeOfLine(qsizetype line) const;
    void reindex(qsizetype from, qsizetype removed, qsizetype inserted);
    void rebalance(size_t block);
    char16_t charAt(qsizetype position) const; // no bounds: the text as the gap leaves it
    template <typename Fn> void scanBreaks(qsizetype from, qsizetype to, Fn found) const;
    template <typename Fn>
    void forEachLine(qsizetype begin, qsizetype end, bool atEnd, qsizetype scanFrom,
                     qsizetype scanTo, Fn add) const;

    // A line's entry: its length without the break, shifted left by one, the low bit saying the
    // break is CR LF. The last line counts an imagined break of one.
    static qsizetype entryOf(qsizetype length, bool crLf) { return length * 2 + (crLf ? 1 : 0); }
    static qsizetype lengthOf(qsizetype entry) { return entry >> 1; }
    static qsizetype charsOf(qsizetype entry) { return (entry >> 1) + 1 + (entry & 1); }

    static constexpr size_t BlockLines = 512;     // what a new or split block holds
    static constexpr size_t MaxBlockLines = 2048; // beyond this a block is split

    struct Free
    {
        void operator()(char16_t *p) const;
    };
    // Room for at least count characters; count becomes what was given.
    static std::unique_ptr<char16_t, Free> allocate(qsizetype &count);

    std::unique_ptr<char16_t, Free> m_data;
    qsizetype m_capacity = 0;
    qsizetype m_gapStart = 0;
    qsizetype m_gapEnd = 0;

    std::vector<Block> m_blocks;
    qsizetype m_totalChars = 1;
    qsizetype m_totalLines = 1;
    qsizetype m_totalRows = 1;
    int m_columns = 80;
    // Per block: its first line, character and row; valid for the blocks below m_indexValid.
    mutable std::vector<qsizetype> m_firstLine;
    mutable std::vector<qsizetype> m_firstChar;
    mutable std::vector<qsizetype> m_firstRow;
    mutable size_t m_indexValid = 0;
};
