#include "text/faulttimes.h"

#include <QTest>

using namespace std::chrono_literals;
using Kind = FaultTimes::Kind;
Q_DECLARE_METATYPE(Kind)

// Which kind of buffer the stock makes, from how long each kind took.
class tst_FaultTimes : public QObject
{
    Q_OBJECT

private slots:
    void eachKindOnceFirst();
    void makesTheCheaperAndTriesTheOther_data();
    void makesTheCheaperAndTriesTheOther();
    void followsAChange();
};

void tst_FaultTimes::eachKindOnceFirst()
{
    FaultTimes times;
    QCOMPARE(times.cheaper(), FaultTimes::HugePage); // nothing known: one fault beats 512
    QCOMPARE(times.next(), FaultTimes::HugePage);
    QCOMPARE(times.next(), FaultTimes::SmallPages);
    times.took(FaultTimes::SmallPages, 1ms);
    QCOMPARE(times.cheaper(), FaultTimes::SmallPages); // the only one timed
}

void tst_FaultTimes::makesTheCheaperAndTriesTheOther_data()
{
    QTest::addColumn<int>("hugeUs");
    QTest::addColumn<int>("smallUs");
    QTest::addColumn<Kind>("cheaper");
    // Memory the kernel freed a moment ago; memory a virtual machine's host had taken back.
    QTest::newRow("huge pages cheaper") << 170 << 700 << FaultTimes::HugePage;
    QTest::newRow("small pages cheaper") << 2300 << 900 << FaultTimes::SmallPages;
}

void tst_FaultTimes::makesTheCheaperAndTriesTheOther()
{
    QFETCH(int, hugeUs);
    QFETCH(int, smallUs);
    QFETCH(Kind, cheaper);
    FaultTimes times;
    for (int i = 0; i < 2; ++i) {
        const Kind kind = times.next();
        times.took(kind,
                   std::chrono::microseconds(kind == FaultTimes::HugePage ? hugeUs : smallUs));
    }
    QCOMPARE(times.cheaper(), cheaper);
    int other = 0;
    for (unsigned i = 0; i < 4 * FaultTimes::TryEvery; ++i) {
        const Kind kind = times.next();
        other += kind != cheaper ? 1 : 0;
        times.took(kind,
                   std::chrono::microseconds(kind == FaultTimes::HugePage ? hugeUs : smallUs));
        QCOMPARE(times.cheaper(),
                 cheaper); // the other's tries change nothing while it stays dearer
    }
    QCOMPARE(other, 4);
}

void tst_FaultTimes::followsAChange()
{
    FaultTimes times;
    times.next();
    times.took(FaultTimes::HugePage, 200us);
    times.next();
    times.took(FaultTimes::SmallPages, 800us);
    QCOMPARE(times.cheaper(), FaultTimes::HugePage);
    // The freed memory is used up: huge pages now come from memory the host took back.
    int made = 0;
    while (times.cheaper() == FaultTimes::HugePage && made < 10) {
        const Kind kind = times.next();
        times.took(kind, kind == FaultTimes::HugePage ? 2300us : 800us);
        ++made;
    }
    QCOMPARE(times.cheaper(), FaultTimes::SmallPages);
    QCOMPARE_LE(made, 3);
    // And it comes back when huge pages are cheap again, found by the tries.
    made = 0;
    while (times.cheaper() == FaultTimes::SmallPages && made < 4 * int(FaultTimes::TryEvery)) {
        const Kind kind = times.next();
        times.took(kind, kind == FaultTimes::HugePage ? 150us : 800us);
        ++made;
    }
    QCOMPARE(times.cheaper(), FaultTimes::HugePage);
    QCOMPARE_LE(made, 2 * int(FaultTimes::TryEvery));
}

QTEST_APPLESS_MAIN(tst_FaultTimes)
#include "tst_faulttimes.moc"
