/*
 * Checks how the logs' memory budget is worked out from the limits on the process, and how the
 * running count of log bytes marks that budget full or open again. The table tests pass hand-made
 * limits and sizes to static functions. The two counting tests share the one LogBudget instance,
 * so they set a small limit, bring the count back to zero and put the old limit back. A shrink
 * counts as free only after the event loop has run, which is why they wait for that result.
 */
#include "sessions/logbudget.h"
#include "sessions/testing.h"

#include <QSignalSpy>
#include <QTest>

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
    budget.add(6 * MiB);
    QVERIFY(!budget.isExhausted());
    // 6 + 4 MiB equals the limit exactly, which already counts as exhausted.
    budget.add(4 * MiB);
    QVERIFY(budget.isExhausted());
    QCOMPARE(budget.used(), 10 * MiB);
    QCOMPARE(room.count(), 0);
    budget.add(-MiB);
    // Free once given back to the system, not at once.
    QCOMPARE(budget.usedByLogs(), 9 * MiB);
    QVERIFY(budget.isExhausted());
    QCOMPARE(room.count(), 0);
    QTRY_VERIFY(!budget.isExhausted());
    QCOMPARE(room.count(), 1);
    QCOMPARE(budget.used(), 9 * MiB);
    // Empties the shared count; the wait below keeps bytes still on their way back from leaking
    // into the next test.
    budget.add(-9 * MiB);
    QCOMPARE(budget.usedByLogs(), 0);
    QTRY_COMPARE(budget.used(), 0);
    SessionsTesting::setLogBudgetLimit(original);
}

void TestLogBudget::memoryRunningOutCountsAsFullUntilALogShrinksAndIsGivenBack()
{
    LogBudget &budget = LogBudget::instance();
    const qint64 original = budget.limit();
    SessionsTesting::setLogBudgetLimit(10 * MiB);
    QSignalSpy room(&budget, &LogBudget::roomAvailable);
    budget.add(3 * MiB);
    // Only 3 of 10 MiB are used, so the count alone would leave room; this call is what makes the
    // budget full.
    budget.memoryRanOut();
    QVERIFY(budget.isExhausted());
    budget.add(MiB); // still growing: still full
    QVERIFY(budget.isExhausted());
    // Leaves 2 MiB in the logs, yet the full state holds until the event loop has handled the
    // return.
    budget.add(-2 * MiB);
    QVERIFY(budget.isExhausted());
    QTRY_VERIFY(!budget.isExhausted());
    QCOMPARE(room.count(), 1);
    budget.add(-2 * MiB);
    QTRY_COMPARE(budget.used(), 0);
    SessionsTesting::setLogBudgetLimit(original);
}

void TestLogBudget::theProcessHasABudgetBelowItsMemory()
{
    // Reads the real limits of the running process, where physical memory and mapped address space
    // must be known, not -1.
    const LogBudget::Limits limits = LogBudget::currentLimits();
    QVERIFY(limits.physical > 0);
    QVERIFY(limits.addressSpaceUsed > 0);
    // Half of the physical memory at most, whatever else bounds the process.
    const qint64 budget = LogBudget::instance().limit();
    QVERIFY(budget > 0);
    QVERIFY(budget <= limits.physical / 2);
}

QTEST_GUILESS_MAIN(TestLogBudget)
#include "tst_logbudget.moc"
