#pragma once

#include <QString>

// Text as a TextView shows it: lines, and rows that are those lines wrapped at a number of
// columns (text/wrapping.h). Every character takes one column, so wrapping is arithmetic on line
// lengths. Which characters break lines is each store's own rule, stated in its header; a line's
// break belongs to it, as its last positions.
class TextStore
{
public:
    virtual ~TextStore();

    struct Row
    {
        qsizetype line = 0;
        qsizetype start = 0;
        qsizetype length = 0;
        bool lastOfLine = true;
    };

    virtual qsizetype length() const = 0;
    virtual char16_t at(qsizetype position) const = 0; // 0 outside the text
    virtual QString mid(qsizetype position, qsizetype count) const = 0;

    virtual qsizetype lineCount() const = 0;
    virtual qsizetype lineStart(qsizetype line) const = 0;
    virtual qsizetype lineAt(qsizetype position) const = 0;

    // An empty line is one row.
    virtual void setColumns(int columns) = 0;
    virtual int columns() const = 0;
    virtual qsizetype rowCount() const = 0;
    virtual Row row(qsizetype row) const = 0;
    // atRowEnd: a position at a wrap point belongs to the end of the upper row, not to the start
    // of the lower one.
    virtual qsizetype rowAt(qsizetype position, bool atRowEnd = false) const = 0;

    // A word is a run of letters, digits and '_'. Looking for its ends goes at most
    // WordScanLimit characters far: a "word" in a megabyte line without spaces stops there.
    static constexpr qsizetype WordScanLimit = 4096;
    bool isWordCharacter(qsizetype position) const; // false outside the text

protected:
    TextStore() = default;
    TextStore(const TextStore &) = default;
    TextStore &operator=(const TextStore &) = default;
};
