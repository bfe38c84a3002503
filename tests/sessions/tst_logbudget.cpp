#include "net/socketcontrol.h"
#include "sessions/logbudget.h"
#include "sessions/sessionlog.h"
#include "sessions/testing.h"
#include "tests/support/testbytes.h"
#include "text/chunkreaper.h"
#include "text/logbuffer.h"
#include "text/logview.h"
#include "text/memorysystem.h"
#include "text/testing.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;
} // namespace

// The logs' budget from what bounds the process, and its count of what the logs hold.
class TestLogBudget : public QObject
{
    Q_OBJECT

private slots:
    void budgetFromLimits_data();
    void budgetFromLimits();
    void sizeTexts_data();
    void sizeTexts();
    void exhaustedAtTheLimitAndFreedByAShrink();
    void memoryRunningOutCountsAsFullUntilALogShrinksAndIsGivenBack();
    void theProcessHasABudgetBelowItsMemory();
    void theBudgetCountsWhatIsNotYetGivenBack();
    void anEnrolledLogCountsWhatItsViewHolds();
};

// A bound of -1 is one that is not known and is left out. The usable figure is the smallest known
// bound, with the used part taken off address space and data first; the budget is half of it, but
// at least 16 MiB.
void TestLogBudget::budgetFromLimits_data()
{
    QTest::addColumn<qint64>("physical");
    QTest::addColumn<qint64>("cgroup");
    QTest::addColumn<qint64>("addressSpace");
    QTest::addColumn<qint64>("addressSpaceUsed");
    QTest::addColumn<qint64>("data");
    QTest::addColumn<qint64>("dataUsed");
    QTest::addColumn<qint64>("usable");
    QTest::addColumn<qint64>("budget");

    QTest::newRow("physical only")
        << 24 * GiB << -1LL << -1LL << 0LL << -1LL << 0LL << 24 * GiB << 12 * GiB;
    QTest::newRow("a cgroup below physical")
        << 24 * GiB << 2 * GiB << -1LL << 0LL << -1LL << 0LL << 2 * GiB << GiB;
    QTest::newRow("a cgroup above physical")
        << 4 * GiB << 64 * GiB << -1LL << 0LL << -1LL << 0LL << 4 * GiB << 2 * GiB;
    QTest::newRow("address space less what is mapped")
        << 24 * GiB << -1LL << 3000 * MiB << 600 * MiB << -1LL << 0LL << 2400 * MiB << 1200 * MiB;
    QTest::newRow("data limit less what is used")
        << 24 * GiB << -1LL << -1LL << 0LL << GiB << 200 * MiB << 824 * MiB << 412 * MiB;
    // The candidates are 8, 6, 5 - 1 = 4 GiB and 3072 - 100 = 2972 MiB. The last wins only because
    // the used part is subtracted before comparing, and half of it is 1486 MiB.
    QTest::newRow("the smallest of all")
        << 8 * GiB << 6 * GiB << 5 * GiB << GiB << 3 * GiB << 100 * MiB << 2972 * MiB << 1486 * MiB;
    // 1 GiB less 2 GiB would be negative, so usable stops at 0; a negative result could be
    // confused with the -1 of an unknown bound.
    QTest::newRow("address space used up: the floor")
        << 24 * GiB << -1LL << GiB << 2 * GiB << -1LL << 0LL << 0LL << 16 * MiB;
    QTest::newRow("a tiny cgroup: the floor")
        << 24 * GiB << 20 * MiB << -1LL << 0LL << -1LL << 0LL << 20 * MiB << 16 * MiB;
    // With no bound at all, usable stays -1 instead of being halved, and the budget is a huge
    // number that no log reaches.
    QTest::newRow("nothing known")
        << -1LL << -1LL << -1LL << 0LL << -1LL << 0LL << -1LL << (qint64(1) << 62);
}

void TestLogBudget::budgetFromLimits()
{
    QFETCH(qint64, physical);
    QFETCH(qint64, cgroup);
    QFETCH(qint64, addressSpace);
    QFETCH(qint64, addressSpaceUsed);
    QFETCH(qint64, data);
    QFETCH(qint64, dataUsed);
    QFETCH(qint64, usable);
    QFETCH(qint64, budget);
    LogBudget::Limits limits;
    limits.physical = physical;
    limits.cgroup = cgroup;
    limits.addressSpace = addressSpace;
    limits.addressSpaceUsed = addressSpaceUsed;
    limits.data = data;
    limits.dataUsed = dataUsed;
    QCOMPARE(LogBudget::usableMemory(limits), usable);
    QCOMPARE(LogBudget::budgetFor(limits), budget);
}

void TestLogBudget::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("GiB") << qint64(11.5 * double(GiB)) << "11.5 GiB";
    QTest::newRow("MiB") << 640 * MiB << "640.0 MiB";
    // The unit is chosen from the exact byte count before rounding, so one byte short of a GiB
    // stays in MiB and rounds up to 1024.0.
    QTest::newRow("just below a GiB") << GiB - 1 << "1024.0 MiB";
    QTest::newRow("KiB") << 1536LL << "1.5 KiB";
}

void TestLogBudget::sizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(LogBudget::sizeText(bytes), text);
}

void TestLogBudget::exhaustedAtTheLimitAndFreedByAShrink()
{
    LogBudget &budget = LogBudget::instance();
    const qint64 original = budget.limit();
    SessionsTesting::setLogBudgetLimit(10 * MiB);
    QSignalSpy room(&budget, &LogBudget::roomAvailable);
    SessionsTesting::addToLogs(6 * MiB);
    QVERIFY(!budget.isExhausted());
    SessionsTesting::addToLogs(4 * MiB);
    QVERIFY(budget.isExhausted());
    QCOMPARE(budget.used(), 10 * MiB);
    QCOMPARE(room.count(), 0);
    SessionsTesting::addToLogs(-MiB);
    // Free once given back to the system, not at once.
    QCOMPARE(SessionsTesting::usedByLogs(), 9 * MiB);
    QVERIFY(budget.isExhausted());
    QCOMPARE(room.count(), 0);
    QTRY_VERIFY(!budget.isExhausted());
    QCOMPARE(room.count(), 1);
    QCOMPARE(budget.used(), 9 * MiB);
    SessionsTesting::addToLogs(-9 * MiB);
    QCOMPARE(SessionsTesting::usedByLogs(), 0);
    QTRY_COMPARE(budget.used(), 0);
    SessionsTesting::setLogBudgetLimit(original);
}

void TestLogBudget::memoryRunningOutCountsAsFullUntilALogShrinksAndIsGivenBack()
{
    LogBudget &budget = LogBudget::instance();
    const qint64 original = budget.limit();
    SessionsTesting::setLogBudgetLimit(10 * MiB);
    QSignalSpy room(&budget, &LogBudget::roomAvailable);
    SessionsTesting::addToLogs(3 * MiB);
    budget.memoryRanOut();
    QVERIFY(budget.isExhausted());
    SessionsTesting::addToLogs(MiB); // still growing: still full
    QVERIFY(budget.isExhausted());
    SessionsTesting::addToLogs(-2 * MiB);
    QVERIFY(budget.isExhausted());
    QTRY_VERIFY(!budget.isExhausted());
    QCOMPARE(room.count(), 1);
    SessionsTesting::addToLogs(-2 * MiB);
    QTRY_COMPARE(budget.used(), 0);
    SessionsTesting::setLogBudgetLimit(original);
}

void TestLogBudget::theProcessHasABudgetBelowItsMemory()
{
    if (!MemorySystem::hasSystemAccess())
        QSKIP("the portable memory back end sees no bound of the machine's memory");
    const LogBudget::Limits limits = LogBudget::currentLimits();
    QVERIFY(limits.physical > 0);
    QVERIFY(limits.addressSpaceUsed > 0);
    // Half of the physical memory at most, whatever else bounds the process.
    const qint64 budget = LogBudget::instance().limit();
    QVERIFY(budget > 0);
    QVERIFY(budget <= limits.physical / 2);
}

// A log dropped whole (a closed window's): its blocks count until the reaper has given them back.
void TestLogBudget::theBudgetCountsWhatIsNotYetGivenBack()
{
    LogBudget &budget = LogBudget::instance();
    const qint64 originalLimit = budget.limit();
    ChunkReaper *reaper = ChunkReaper::instance();
    QTRY_VERIFY(reaper->isIdle());
    const qint64 originalSlice = TextTesting::setReaperSliceBytes(reaper, 2 * MiB);
    SessionsTesting::setLogBudgetLimit(16 * MiB);
    QSignalSpy room(&budget, &LogBudget::roomAvailable);
    qint64 pendingAtRoom = -1;
    QMetaObject::Connection first =
        connect(&budget, &LogBudget::roomAvailable, this, [&pendingAtRoom, reaper] {
            if (pendingAtRoom < 0)
                pendingAtRoom = TextTesting::pendingBytes(reaper);
        });

    // Random bytes, which the log keeps plainly: its cost is its size.
    auto log = std::make_unique<LogBuffer>();
    log->appendBytes(TestBytes::noise(16 * MiB));
    const qint64 cost = log->memoryCost();
    SessionsTesting::addToLogs(cost);
    QVERIFY(budget.isExhausted());
    log.reset();
    SessionsTesting::addToLogs(-cost);
    // The log no longer counts, but its memory is not free yet: readers still wait.
    QCOMPARE(SessionsTesting::usedByLogs(), 0);
    QCOMPARE(budget.used(), cost);
    QVERIFY(TextTesting::pendingBytes(reaper) > 0);
    QVERIFY(budget.isExhausted());
    QCOMPARE(room.count(), 0);
    // The first slice given back lets them read again, while the reaper goes on.
    QTRY_VERIFY(room.count() > 0);
    QVERIFY(!budget.isExhausted());
    QVERIFY2(pendingAtRoom > 0, qPrintable(QString::number(pendingAtRoom)));
    disconnect(first);
    QTRY_VERIFY(reaper->isIdle());
    // What the log held outside its blocks counts as back a moment after the reaper is done.
    QTRY_COMPARE(budget.used(), 0);

    SessionsTesting::setLogBudgetLimit(originalLimit);
    TextTesting::setReaperSliceBytes(reaper, originalSlice);
}

// A session's log counts what its view holds, as the view reports it: what compressing gains is
// free at once, but a paused session's log keeps counting what it held until it reads again; a
// clear counts what went to the reaper until it is given back, the rest not at all.
void TestLogBudget::anEnrolledLogCountsWhatItsViewHolds()
{
    LogBudget &budget = LogBudget::instance();
    QTRY_VERIFY(ChunkReaper::instance()->isIdle());
    QTRY_COMPARE(budget.used(), 0);
    const qsizetype chunkSize = TextTesting::setLogChunkSize(64 * 1024);
    QWidget window;
    auto *view = new LogView(&window);
    TextTesting::setLogChunkSize(chunkSize);
    auto *socket = new SocketControl(&window);
    auto *log = new SessionLog(view, socket, &window);
    auto counted = [] { return SessionsTesting::usedByLogs(); };

    // Held, the chunks stay plain: a few only, or the log waits for the helpers.
    const bool wasHeld = TextTesting::holdCompressing(true);
    const QString line(1000, u'x');
    for (int i = 0; i < 500; ++i)
        log->appendLine(line);
    QVERIFY(view->buffer().isCompressing());
    // The index is built behind the appends; its cost is told once it has caught up.
    QVERIFY(view->buffer().lineCount() > 500);
    QTRY_COMPARE(counted(), view->buffer().memoryCost());
    const qint64 plain = view->buffer().memoryCost();
    QCOMPARE(counted(), plain);
    QCOMPARE(budget.used(), plain);

    socket->setReceivePaused(true);
    // Adopting packed chunks may report a rise before the fall (the plain bytes kept a moment for
    // reuse): paused, the count goes above what was held only while the log is, and back after.
    emit view->memoryCostChanged(760, true);
    QCOMPARE(counted(), plain + 760);
    emit view->memoryCostChanged(-760, true);
    QCOMPARE(counted(), plain);
    emit view->memoryCostChanged(-1000, true);
    emit view->memoryCostChanged(1000, true);
    QCOMPARE(counted(), plain);
    TextTesting::holdCompressing(false);
    QTRY_VERIFY(!view->buffer().isCompressing());
    QVERIFY2(view->buffer().memoryCost() < plain / 4,
             qPrintable(QString::number(view->buffer().memoryCost())));
    QCOMPARE(counted(), plain);
    // Reading again, the log's next report lets the gain go at once.
    socket->setReceivePaused(false);
    log->appendLine(QString(70 * 1024, u'y')); // into a new chunk: the cost changes
    QCOMPARE(counted(), view->buffer().memoryCost());
    QCOMPARE(budget.used(), counted());

    QSignalSpy cleared(view, &LogView::cleared);
    log->clear();
    QCOMPARE(cleared.count(), 1);
    const qint64 handedOver = cleared.at(0).at(1).toLongLong();
    QVERIFY(handedOver > 0);
    QCOMPARE(counted(), view->buffer().memoryCost());
    QCOMPARE(budget.used(), counted() + handedOver);
    QTRY_COMPARE(budget.used(), counted());

    // Withdrawn, the log counts no more.
    log->detach();
    QCOMPARE(counted(), 0);
    log->appendLine(line);
    QCOMPARE(counted(), 0);
    QTRY_COMPARE(budget.used(), 0);
    TextTesting::holdCompressing(wasHeld);
}

QTEST_MAIN(TestLogBudget)
#include "tst_logbudget.moc"
