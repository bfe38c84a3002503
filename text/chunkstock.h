#pragma once

#include <QByteArray>

// Buffers for the logs' next chunks, their pages already faulted in by helper threads: a flood
// of bytes that stay plain needs a fresh MiB every few hundred microseconds, and faulting in its
// pages on the UI thread was a third of what an arrival cost; several floods at once need more
// than one helper to keep ahead. The helpers make the buffers and fault them in; a few buffers
// per helper are kept ready, made again as they are taken. Each buffer fills one huge page or
// lies on small pages, whichever the helpers last found cheaper to fault in. Qt Core only.
class ChunkStock
{
public:
    // A buffer of size 0 and at least this capacity; from the stock when it has one that size.
    static QByteArray take(qsizetype capacity);
    // A buffer of BufferSize that another thread fills, as a socket reader fills one it is given:
    // from the stock where it has one; else one on small pages of which only the first is faulted
    // in here, so that the filler's writes fault in the rest on its own thread. A huge page made
    // here would be faulted in and cleared whole by the taker, which held the UI thread for
    // milliseconds per buffer while many floods emptied the stock.
    static QByteArray takeToFillElsewhere();
    // Gives the ready buffers back now; the stock fills again when next taken from.
    static void drop();
    // What bytes' buffer costs the process: one on a huge page costs the page, and the page
    // before it, which holds the allocator's own header; any other its capacity.
    static qsizetype footprint(const QByteArray &bytes);

    // A buffer and its header fill one huge page (2 MiB), which the helper faults in at once.
    // The small-page kind has the same size.
    static constexpr qsizetype BufferSize = (qsizetype(2) << 20) - 64;
    static constexpr int Ready = 4;
};
