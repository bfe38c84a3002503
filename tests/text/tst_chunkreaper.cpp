// The reaper frees a dropped log's blocks a slice at a time on later passes of the event loop and
// gives them back; a cleared or closed log is empty at once however much it held, and every
// allocation it made is gone once the reaper is done.

#include "tests/support/processmemory.h"
#include "text/chunkreaper.h"
#include "text/logbuffer.h"
#include "text/testing.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 MiB = qint64(1) << 20;

using ProcessMemory::liveHeapBytes;

// Incompressible bytes in 64 KiB pieces, so the log keeps them plainly: its cost is its size.
void fillRandom(LogBuffer &log, qint64 bytes)
{
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    QRandomGenerator random(13);
    for (qint64 done = 0; done < bytes; done += piece.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        log.appendBytes(piece);
    }
}

// Text lines with wide characters now and then: chunks of both kinds.
void fillMixed(LogBuffer &log, qint64 bytes)
{
    const QByteArray line = QByteArray(62, 'x') + "\r\n";
    const QString wide = QStringLiteral("\u0100\u4e00 wide line\r\n");
    for (qint64 done = 0; done < bytes; done += line.size()) {
        log.appendBytes(line);
        if (done % (256 * 1024) == 0)
            log.append(wide);
    }
}

bool reaperIdle()
{
    return ChunkReaper::instance()->isIdle();
}

} // namespace

class TestChunkReaper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void clearEmptiesAtOnceAndTheReaperFreesEverything_data();
    void clearEmptiesAtOnceAndTheReaperFreesEverything();
    void closingALogFreesEverything();
    void freesASliceAtATime();
};

void TestChunkReaper::init()
{
    QTRY_VERIFY(reaperIdle());
}

void TestChunkReaper::clearEmptiesAtOnceAndTheReaperFreesEverything_data()
{
    QTest::addColumn<bool>("random");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("random bytes, 512 MiB") << true << 512 * MiB;
    QTest::newRow("text and wide lines, 64 MiB") << false << 64 * MiB;
}

void TestChunkReaper::clearEmptiesAtOnceAndTheReaperFreesEverything()
{
    QFETCH(bool, random);
    QFETCH(qint64, bytes);
    LogBuffer log;
    log.setColumns(80);
    const qint64 before = liveHeapBytes();
    random ? fillRandom(log, bytes) : fillMixed(log, bytes);
    QVERIFY(log.length() >= bytes);
    const qint64 cost = log.memoryCost();
    QVERIFY(liveHeapBytes() - before >= cost * 9 / 10);

    QSignalSpy released(ChunkReaper::instance(), &ChunkReaper::released);
    const qint64 handed = log.clear();
    // Empty for the user at once; the memory goes later.
    QCOMPARE(log.length(), 0);
    QCOMPARE(log.lineCount(), 1);
    QCOMPARE(log.rowCount(), 1);
    QCOMPARE(log.lineLength(0), 0);
    QVERIFY(log.memoryCost() < MiB);
    ChunkReaper *reaper = ChunkReaper::instance();
    // Its blocks, most of what it cost, are with the reaper.
    const qint64 handedOver = TextTesting::pendingBytes(reaper);
    QCOMPARE(handed, handedOver); // as the clear says
    QVERIFY(handedOver >= cost / 2);
    QCOMPARE(released.count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(reaperIdle(), 30000);
    qint64 total = 0;
    for (const QList<QVariant> &signal : released)
        total += signal.at(0).toLongLong();
    QCOMPARE(total, handedOver);
    // Every block the text took is freed: live allocations are back where they were, give or
    // take the empty log's own small index.
    QVERIFY2(liveHeapBytes() - before < MiB,
             qPrintable(QString::number(liveHeapBytes() - before) + QStringLiteral(" bytes")));

    // The cleared log takes text again.
    log.appendBytes("after");
    QCOMPARE(log.text(), QStringLiteral("after"));
}

void TestChunkReaper::closingALogFreesEverything()
{
    const qint64 before = liveHeapBytes();
    auto log = std::make_unique<LogBuffer>();
    fillRandom(*log, 128 * MiB);
    const qint64 cost = log->memoryCost();
    log.reset();
    QVERIFY(TextTesting::pendingBytes(ChunkReaper::instance()) >= 128 * MiB);
    Q_UNUSED(cost);
    QTRY_VERIFY_WITH_TIMEOUT(reaperIdle(), 30000);
    // A helper may still hand back a buffer it was filling when the log went.
    QTRY_VERIFY2_WITH_TIMEOUT(
        liveHeapBytes() - before < 64 * 1024,
        qPrintable(QString::number(liveHeapBytes() - before) + QStringLiteral(" bytes")), 5000);
}

void TestChunkReaper::freesASliceAtATime()
{
    ChunkReaper *reaper = ChunkReaper::instance();
    const qint64 originalSlice = TextTesting::setReaperSliceBytes(reaper, 8 * MiB);
    LogBuffer log;
    fillRandom(log, 64 * MiB);
    QSignalSpy released(reaper, &ChunkReaper::released);
    log.clear();
    const qint64 pending = TextTesting::pendingBytes(reaper);
    // Each pass of the event loop frees one slice: a slice's worth and at most one block more.
    while (TextTesting::pendingBytes(reaper) > 0) {
        const qint64 left = TextTesting::pendingBytes(reaper);
        QVERIFY(released.wait(5000));
        const qint64 freed = released.takeFirst().at(0).toLongLong();
        QVERIFY(freed > 0);
        QVERIFY(freed < 8 * MiB + 2 * MiB);
        QCOMPARE(TextTesting::pendingBytes(reaper), left - freed);
    }
    QVERIFY(pending >= 64 * MiB);
    TextTesting::setReaperSliceBytes(reaper, originalSlice);
}

QTEST_GUILESS_MAIN(TestChunkReaper)
#include "tst_chunkreaper.moc"
