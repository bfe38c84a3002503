#include "text/indexhelper.h"

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <vector>

// The index helper takes what it is given a megabyte at a time, in order, and a log that waits for
// it to catch up part of the way waits for no more than that part.
class tst_IndexHelper : public QObject
{
    Q_OBJECT

private slots:
    void catchesUpInSlices();
};

void tst_IndexHelper::catchesUpInSlices()
{
    constexpr qsizetype MiB = qsizetype(1) << 20;
    constexpr qsizetype Total = 6 * MiB;
    constexpr qsizetype HeldFrom = 3 * MiB;
    std::vector<char> text(size_t(Total), 'x');
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<IndexHelper::Piece> seen;
    IndexHelper helper([&](const IndexHelper::Piece &piece) {
        std::unique_lock lock(mutex);
        seen.push_back(piece);
        // Held from the fourth megabyte on, until the test lets it go.
        opened.wait(lock, [&] { return open || piece.base < HeldFrom; });
    });
    // Appended a megabyte at a time, as arrivals come; queued ones join into one piece.
    for (qsizetype at = 0; at < Total; at += MiB)
        helper.add({text.data() + at, MiB, at});

    helper.waitBelow(Total - HeldFrom); // returns with the fourth megabyte still held
    QVERIFY(!helper.isIdle());
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    helper.wait();
    QVERIFY(helper.isIdle());

    std::lock_guard lock(mutex);
    qsizetype at = 0;
    for (const IndexHelper::Piece &piece : seen) {
        QCOMPARE(piece.base, at);
        // As pointers: QCOMPARE would read chars as strings.
        QVERIFY(piece.data == text.data() + at);
        QVERIFY2(piece.count > 0 && piece.count <= MiB, qPrintable(QString::number(piece.count)));
        at += piece.count;
    }
    QCOMPARE(at, Total);
}

QTEST_GUILESS_MAIN(tst_IndexHelper)
#include "tst_indexhelper.moc"
