#pragma once

#include "sessions/textstore.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <vector>

// The text of a session log and its line and row index, without any widget.
//
// Text the code page can hold is kept as one Windows-1252 byte per character, so a log costs about
// one byte per byte received; only messages holding other characters are kept as UTF-16. Every
// character takes one column, which makes wrapping arithmetic on line lengths: appending costs
// O(message), and finding a row costs O(log lines) however long the lines are.
class LogBuffer final : public TextStore
{
public:
    LogBuffer();

    qsizetype length() const override { return m_length; }
    QString text() const;
    QString mid(qsizetype position, qsizetype count) const override;
    char16_t at(qsizetype position) const override;

    void clear();
    void append(QStringView text);
    void appendBytes(QByteArrayView bytes); // Windows-1252
    // The bytes the log really holds: its chunks and its line and row index.
    qsizetype memoryCost() const;

    // Lines end at CR LF, LF or a lone CR; a CR LF split across two appends is one break.
    qsizetype lineCount() const override { return qsizetype(m_lines.size()); }
    qsizetype lineStart(qsizetype line) const override { return m_lines[size_t(line)] >> 1; }
    qsizetype lineLength(qsizetype line) const; // without its break
    qsizetype lineEnd(qsizetype line) const { return lineStart(line) + lineLength(line); }
    qsizetype lineAt(qsizetype position) const override;

    void setColumns(int columns) override;
    int columns() const override { return m_columns; }
    qsizetype rowCount() const override { return m_blockRowStart.back() + m_blockRows.back(); }
    Row row(qsizetype row) const override;
    qsizetype rowAt(qsizetype position, bool atRowEnd = false) const override;
    qsizetype firstRowOfLine(qsizetype line) const;

private:
    struct Chunk
    {
        qsizetype start = 0;
        bool wide = false;
        QByteArray bytes;
        QString chars;
        qsizetype size() const { return wide ? chars.size() : bytes.size(); }
    };

    qsizetype chunkAt(qsizetype position) const;
    void storeBytes(const char *data, qsizetype count);
    void storeChars(const char16_t *data, qsizetype count);
    template <typename Char> void indexLines(const Char *data, qsizetype count, qsizetype base);
    void indexLinesOfBytes(const char *data, qsizetype count, qsizetype base);
    void addLine(qsizetype start, bool afterCrLf);
    void updateRows(qsizetype fromLine, qsizetype oldRowsOfFromLine);
    qsizetype rowsOfLength(qsizetype length) const;
    void rebuildRows();

    static constexpr qsizetype ChunkSize = 1 << 20;
    static constexpr qsizetype BlockLines = 512;

    std::vector<Chunk> m_chunks;
    qsizetype m_length = 0;
    // Line starts, shifted left by one; the low bit says the break before the line is CR LF.
    std::deque<qsizetype> m_lines;
    bool m_endsWithCr = false;

    // Per block of BlockLines lines: its rows at m_columns, its first row, its longest line.
    int m_columns = 80;
    std::vector<qsizetype> m_blockRows;
    std::vector<qsizetype> m_blockRowStart;
    std::vector<qsizetype> m_blockLongest;
};
