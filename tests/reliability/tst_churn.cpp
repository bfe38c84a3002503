#include "reliability.h"

#include "platform/windowops.h"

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
constexpr int Rounds = 4;     // the first one warms Qt's lazy resources up and sets the baseline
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
            KeyDown::send(w, 3);
            QCOMPARE(w->socket()->state(), qint16(2));
            auto *peer = new QTcpSocket(this);
            peer->connectToHost(QHostAddress::LocalHost, w->socket()->listeningPort());
            peers << peer;
        } else {
            connectVia(dialogs, w, "127.0.0.1", QString::number(server->serverPort()));
            ++clients;
        }
    }
    QCOMPARE(frame->registry()->count(), Sessions);
    QTRY_VERIFY(takeAccepted());
    QCOMPARE(peers.size(), Sessions);
    for (const QPointer<SessionWindow> &w : std::as_const(windows))
        QTRY_VERIFY_WITH_TIMEOUT(w->socket()->state() == 7, 20000);

    // A block in from every peer, which the log keeps, and a word back.
    const QByteArray block(BlockSize, 'x');
    for (QTcpSocket *peer : std::as_const(peers))
        peer->write(block);
    for (const QPointer<SessionWindow> &w : std::as_const(windows)) {
        QTRY_COMPARE(w->log()->text().count(u'x'), qsizetype(BlockSize));
        w->sendBox()->setPlainText("pong");
        w->sendButton()->click();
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
            frame->sessionList()->setCurrentItem(frame->sessionList()->topLevelItem(i));
            frame->findChild<QAction *>("mnuClose")->trigger();
        }
        break;
    default:
        frame->close();
        frame->show();
        break;
    }
    QCOMPARE(frame->registry()->count(), 0);
    for (QTcpSocket *peer : std::as_const(peers))
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    qDeleteAll(peers);
    settle();
    for (int i = 0; i < Sessions; ++i) {
        QVERIFY(windows[i].isNull());
        QVERIFY(!WindowHandles::find(handles[i]));
    }
    QVERIFY(frame->mdiArea()->subWindowList().isEmpty());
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
    qint64 baseResident = 0;
    for (int r = 0; r < Rounds; ++r) {
        round(r);
        if (QTest::currentTestFailed())
            return;
        settle();
        const int descriptors = openDescriptors();
        const qint64 resident = residentKiB();
        qInfo("round %d: %d descriptors, %lld KiB resident", r, descriptors, resident);
        if (r == 0) {
            baseDescriptors = descriptors;
            baseResident = resident;
            continue;
        }
        QTRY_VERIFY2(
            openDescriptors() <= baseDescriptors,
            qPrintable(QStringLiteral("%1 descriptors after round %2, %3 after the first: %4")
                           .arg(openDescriptors())
                           .arg(r)
                           .arg(baseDescriptors)
                           .arg(descriptorTargets())));
    }
    // Freed memory is reused, not necessarily given back, so the figure must level off. Sessions
    // left behind with their logs would add some 20 MiB a round; small leaks are for
    // LeakSanitizer to find.
    const qint64 resident = residentKiB();
    qint64 margin = 16 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in its quarantine (256 MiB by default) and finds
    // leaks by itself at exit.
    margin += 256 * 1024;
#endif
    QVERIFY2(resident <= baseResident + margin,
             qPrintable(QStringLiteral("%1 KiB resident after %2 rounds, %3 KiB after the first")
                            .arg(resident)
                            .arg(Rounds)
                            .arg(baseResident)));
    frame = nullptr;
    dialogs = nullptr;
    server = nullptr;
}

QTEST_MAIN(TestChurn)
#include "tst_churn.moc"
