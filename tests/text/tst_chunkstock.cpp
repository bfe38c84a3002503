#include "text/chunkstock.h"
#include "text/memorysystem.h"

#include <QTest>

#include <cstdlib>
#include <utility>

// The stock's buffers are laid out by hand to fill one huge page each where the system has them
// and that kind is the cheaper; they must behave as any other QByteArray does, through a copy, a
// detach, growth past their capacity and their end.
class tst_ChunkStock : public QObject
{
    Q_OBJECT

private slots:
    void buffersBehaveAsQtsOwn_data();
    void buffersBehaveAsQtsOwn();
};

void tst_ChunkStock::buffersBehaveAsQtsOwn_data()
{
    QTest::addColumn<int>("takes");
    QTest::addColumn<bool>("elsewhere"); // filled by another thread
    // The first take finds the stock empty and makes one itself; later ones come ready.
    QTest::newRow("the first") << 1 << false;
    QTest::newRow("ready ones") << 3 * ChunkStock::Ready << false;
    QTest::newRow("the first, filled elsewhere") << 1 << true;
    QTest::newRow("ready ones, filled elsewhere") << 3 * ChunkStock::Ready << true;
}

void tst_ChunkStock::buffersBehaveAsQtsOwn()
{
    QFETCH(int, takes);
    QFETCH(bool, elsewhere);
    const auto huge = quintptr(MemorySystem::HugePageBytes);
    // Where the system gives no such blocks, the buffers are Qt's own.
    void *probe = MemorySystem::allocateHugePage();
    const bool onHugePages = probe != nullptr;
    std::free(probe);
    QByteArray pattern(ChunkStock::BufferSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 131 + i / 4099) & 0xff);
    static bool firstOfProcess = true; // the stock is empty for it
    for (int n = 0; n < takes; ++n) {
        const bool firstTake = std::exchange(firstOfProcess, false);
        QByteArray bytes = elsewhere ? ChunkStock::takeToFillElsewhere()
                                     : ChunkStock::take(ChunkStock::BufferSize);
        QVERIFY(bytes.isEmpty());
        QVERIFY(bytes.isDetached());
        QCOMPARE_GE(bytes.capacity(), ChunkStock::BufferSize);
        const auto first = quintptr(bytes.constData());
        const bool hugeKind = (first - sizeof(QArrayData)) % huge == 0;
        // The process's first buffer is a huge page: nothing says yet that small pages are cheaper;
        // unless another thread fills it, which then faults it in (the row is also run alone).
        if (onHugePages && firstTake)
            QCOMPARE(hugeKind, !elsewhere);
        if (hugeKind) { // all of it on one huge page, and counted as the page
            QCOMPARE(first / huge, (first + quintptr(bytes.capacity())) / huge);
            QCOMPARE(ChunkStock::footprint(bytes), qsizetype(huge) + MemorySystem::pageSize());
        } else {
            QCOMPARE(ChunkStock::footprint(bytes), bytes.capacity());
        }

        bytes.append(pattern);
        QCOMPARE(bytes.constData(), reinterpret_cast<const char *>(first)); // no reallocation
        QCOMPARE(bytes.constData()[bytes.size()], '\0');
        QByteArray copy = bytes; // shared, then detached by a write
        copy[0] = char(~pattern[0]);
        QVERIFY(bytes == pattern);
        QCOMPARE(copy.mid(1), pattern.mid(1));
        bytes.append("grown past its page"); // reallocated by Qt, from the same allocator
        QCOMPARE(bytes.size(), pattern.size() + 19);
        QVERIFY(bytes.startsWith(pattern));
        QVERIFY(bytes.endsWith("grown past its page"));
        bytes.resize(10);
        bytes.squeeze();
        QCOMPARE(bytes, pattern.first(10));
    }
    ChunkStock::drop();
}

QTEST_GUILESS_MAIN(tst_ChunkStock)
#include "tst_chunkstock.moc"
