#include "reliability.h"

#include "app/testing.h"
#include "platform/windowops.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <sys/resource.h>

using namespace Reliability;

// Many sessions opened, connected, used and closed, round after round: whatever a session takes
// (descriptors, memory, handles, list entries) must come back when it goes.
class TestChurn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundsOfTwoHundredSessions();

private:
    void round(int number);

    MainWindow *frame = nullptr;
    ActingDialogs *dialogs = nullptr;
    QTcpServer *server = nullptr;
};

namespace {
constexpr int Sessions = 200;
constexpr int Listening = 50; // of the sessions, the ones that listen and accept
// The first rounds warm Qt's lazy resources and caches up, each way of closing at least once;
// live allocations level off after them, and the last of them sets the baseline.
constexpr int WarmUpRounds = 4;
constexpr int Rounds = 7;
// What each session's log holds: enough that windows left behind would show in resident memory.
constexpr int BlockSize = 64 * 1024;
} // namespace

void TestChurn::initTestCase()
{
    // Each live session holds about three descriptors; leave room on systems with a low soft limit.
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void TestChurn::round(int number)
{
    QList<QPointer<SessionWindow>> windows;
    QList<quint32> handles;
    QList<QTcpSocket *> peers; // the far end of every session's connection
    int clients = 0;
    int accepted = 0;
    auto takeAccepted = [&] {
        while (server->hasPendingConnections()) {
            peers << server->nextPendingConnection();
            ++accepted;
        }
        return accepted == clients;
    };
    for (int i = 0; i < Sessions; ++i) {
        const bool listening = i % (Sessions / Listening) == 0;
        SessionWindow *w =
            frame->openSessionWindow(listening ? SessionKind::Listening : SessionKind::Client);
        windows << w;
        handles << w->handle();
        if (listening) {
            dialogs->promptAnswers.enqueue("0");
            sendCommand(w, SessionCommand::Listen);
            QCOMPARE(w->socket()->state(), SocketControl::Listening);
            auto *peer = new QTcpSocket(this);
            peer->connectToHost(QHostAddress::LocalHost, w->socket()->listeningPort());
            peers << peer;
        } else {
            connectVia(dialogs, w, "127.0.0.1", QString::number(server->serverPort()));
            ++clients;
        }
    }
    QCOMPARE(AppTesting::registry(frame)->count(), Sessions);
    QTRY_VERIFY(takeAccepted());
    QCOMPARE(peers.size(), Sessions);
    for (const QPointer<SessionWindow> &w : std::as_const(windows))
        QTRY_VERIFY_WITH_TIMEOUT(w->socket()->state() == SocketControl::Connected, 20000);

    // A block in from every peer, which the log keeps, and a word back.
    const QByteArray block(BlockSize, 'x');
    for (QTcpSocket *peer : std::as_const(peers))
        peer->write(block);
    for (const QPointer<SessionWindow> &w : std::as_const(windows)) {
        QTRY_COMPARE(logView(w)->text().count(u'x'), qsizetype(BlockSize));
        sendBox(w)->setPlainText("pong");
        sendButton(w)->click();
    }
    for (QTcpSocket *peer : std::as_const(peers)) {
        QTRY_VERIFY(peer->bytesAvailable() >= 4);
        QCOMPARE(peer->readAll(), QByteArray("pong"));
    }

    qInfo("round %d: %lld KiB resident with %d sessions open", number, residentKiB(), Sessions);
    // Closed each round another way the user has. ("&Close all sessions" is left out: it
    // repaints every remaining window on each pass, which makes it quadratic in the sessions.)
    switch (number % 3) {
    case 0:
        for (const QPointer<SessionWindow> &w : std::as_const(windows)) {
            auto *x = w->findChild<QLabel *>("lblClose");
            QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
        }
        break;
    case 1:
        for (int i = Sessions - 1; i >= 0; --i) {
            sessionList(frame)->setCurrentItem(sessionList(frame)->topLevelItem(i));
            frame->findChild<QAction *>("mnuClose")->trigger();
        }
        break;
    default:
        frame->close();
        frame->show();
        break;
    }
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
    for (QTcpSocket *peer : std::as_const(peers))
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    qDeleteAll(peers);
    settle();
    for (int i = 0; i < Sessions; ++i) {
        QVERIFY(windows[i].isNull());
        QVERIFY(!WindowHandles::find(handles[i]));
    }
    QVERIFY(mdiArea(frame)->subWindowList().isEmpty());
}

void TestChurn::roundsOfTwoHundredSessions()
{
    ActingDialogs scripted;
    dialogs = &scripted;
    MainWindow main;
    frame = &main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QTcpServer listener;
    server = &listener;
    // The test takes the connections all at once: a queue that never overflows and drops a
    // handshake.
    listener.setMaxPendingConnections(2 * Sessions);
    listener.setListenBacklogSize(2 * Sessions);
    QVERIFY(listener.listen(QHostAddress::LocalHost));

    int baseDescriptors = 0;
    qint64 baseHeap = 0;
    int baseWidgets = 0;
    int baseObjects = 0;
    for (int r = 0; r < Rounds; ++r) {
        round(r);
        if (QTest::currentTestFailed())
            return;
        settle();
        const int descriptors = openDescriptors();
        const qint64 heap = liveHeapBytes();
        const int widgets = int(QApplication::allWidgets().size());
        const int objects = int(main.findChildren<QObject *>().size());
        qInfo(
            "round %d: %d descriptors, %lld KiB in live allocations, %d widgets, %d objects in the "
            "frame, %lld KiB resident",
            r, descriptors, heap / 1024, widgets, objects, residentKiB());
        if (r == 0) {
            baseDescriptors = descriptors;
            baseWidgets = widgets;
            baseObjects = objects;
            continue;
        }
        if (r == WarmUpRounds - 1)
            baseHeap = heap;
        QTRY_VERIFY2(
            openDescriptors() <= baseDescriptors,
            qPrintable(QStringLiteral("%1 descriptors after round %2, %3 after the first: %4")
                           .arg(openDescriptors())
                           .arg(r)
                           .arg(baseDescriptors)
                           .arg(descriptorTargets())));
        // Every widget and object of a session goes with it.
        QCOMPARE(widgets, baseWidgets);
        QCOMPARE(objects, baseObjects);
    }
    // What the program holds must level off: sessions left behind with their logs would add some
    // 13 MiB of live allocations a round. Memory the allocator keeps for reuse is not counted;
    // small leaks are for LeakSanitizer to find.
    const qint64 heap = liveHeapBytes();
    QVERIFY(heap >= 0);
    const qint64 margin = 4 * 1024 * 1024;
    QVERIFY2(
        heap <= baseHeap + margin,
        qPrintable(QStringLiteral("%1 KiB in live allocations after %2 rounds, %3 KiB after %4")
                       .arg(heap / 1024)
                       .arg(Rounds)
                       .arg(baseHeap / 1024)
                       .arg(WarmUpRounds)));
    frame = nullptr;
    dialogs = nullptr;
    server = nullptr;
}

QTEST_MAIN(TestChurn)
#include "tst_churn.moc"
