#pragma once

#include "text/textstore.h"

#include <algorithm>
#include <climits>

// How lines wrap into rows, for every store: each character takes one column, an empty line is one
// row, and a line of n characters takes ceil(n / columns) rows. Inline, as re-wrapping asks once
// per line.
namespace Wrapping {

inline qsizetype rowsOf(qsizetype length, int columns)
{
    if (length <= columns)
        return 1;
    // 32-bit division where it is enough: re-wrapping divides once per line.
    if (length < INT_MAX - columns)
        return qsizetype((quint32(length) + quint32(columns) - 1) / quint32(columns));
    return (length + columns - 1) / columns;
}

// The row, counted within its line, of the position offset characters into a line of length
// characters. A position at a wrap point starts the lower row, unless atRowEnd asks for the end of
// the upper one; the end of the line stays on its last row.
inline qsizetype rowInLine(qsizetype offset, qsizetype length, int columns, bool atRowEnd)
{
    qsizetype r = offset / columns;
    if (offset > 0 && offset % columns == 0 && (atRowEnd || offset == length))
        --r;
    return r;
}

// Row number wrap of the line line, which starts at start and holds length characters.
inline TextStore::Row rowOfLine(qsizetype line, qsizetype start, qsizetype length, qsizetype wrap,
                                int columns)
{
    TextStore::Row out;
    out.line = line;
    out.start = start + wrap * columns;
    out.length = std::clamp<qsizetype>(length - wrap * columns, 0, columns);
    out.lastOfLine = wrap + 1 >= rowsOf(length, columns);
    return out;
}

} // namespace Wrapping
