#pragma once

#include "text/chunkcompressor.h"
#include "text/chunkreaper.h"
#include "text/codecells.h"
#include "text/logbuffer.h"
#include "text/memoryfault.h"
#include "text/textview.h"

// What only tests and benches set or read; the program itself never does.
class TextTesting
{
public:
    // LogBuffers made afterwards use chunks of this many characters (0: the default), so that
    // small texts cross chunks and get compressed. Returns the size before.
    static qsizetype setLogChunkSize(qsizetype size) { return LogBuffer::setChunkSizeForNew(size); }
    // Appended bytes of at least this many in a chunk are indexed on the log's helper thread; 1
    // sends every piece there. Returns the size before.
    static qsizetype setSmallestPieceForHelper(qsizetype size)
    {
        return LogBuffer::setSmallestPieceForHelper(size);
    }

    // Waits for every chunk of the log in flight and takes the results.
    static void finishCompressing(LogBuffer &log)
    {
        for (const LogBuffer::InFlight &f : log.m_inFlight)
            ChunkCompressor::wait(*f.job);
        log.settle();
        log.adoptCompressed();
    }

    // The reaper gives back slices of this many bytes (0: the default). Returns the size before.
    static qint64 setReaperSliceBytes(ChunkReaper *reaper, qint64 bytes)
    {
        return reaper->setSliceBytes(bytes);
    }

    // The bytes the reaper has taken and not yet given back, as its takes counted them.
    static qint64 pendingBytes(const ChunkReaper *reaper)
    {
        qint64 bytes = 0;
        for (const QByteArray &b : reaper->m_bytes)
            bytes += b.capacity();
        for (const QString &c : reaper->m_chars)
            bytes += c.capacity() * qint64(sizeof(char16_t));
        for (const auto &page : reaper->m_pages)
            bytes += page->bytes();
        return bytes;
    }

    // While held, the helpers take no new job, so that tests read, clear and close logs with
    // chunks in flight. Returns whether they were held before.
    static bool holdCompressing(bool held) { return ChunkCompressor::hold(held); }

    // Whether code cells are painted once and copied after (CodeCells). Returns the setting
    // before.
    static bool setCodeCellsKept(bool kept) { return CodeCells::setKept(kept); }

    // The first row the view shows.
    static qsizetype topRow(const TextView *view) { return view->m_topRow; }

#ifdef TESSALINK_MEMORY_FAULTS
    // The step's next allocation fails with std::bad_alloc. Only in the libraries' test builds.
    static void failNextAllocation(MemoryFault::Step step)
    {
        MemoryFault::failNext(step);
    }
#endif
};
