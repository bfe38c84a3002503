/*
 * Puts whole session windows against peers that misbehave, over real loopback connections, and
 * checks what the log, the registry and the frame show afterwards. Client windows connect to the
 * fixture's server, while openAccepted makes a listening window and a peer that calls it. Tests
 * that need a live connection get the window and its peer from such a helper, make the peer reset,
 * flood or close, then wait for the expected lines. Peers are plain sockets outside the windows,
 * so tests that flood or count descriptors delete them by hand.
 */
#include "app/testing.h"
#include "reliability.h"
#include "tests/support/refusingport.h"
#include "tests/support/testbytes.h"
#include "tests/support/threadsender.h"

#include "net/socketsystem.h"
#include "net/testing.h"
#include "sessions/acceptsession.h"
#include "sessions/connectsession.h"
#include "text/chunkstock.h"
#include "text/logview.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

using namespace Reliability;

// Peers that refuse, vanish, reset, hang up at once or flood, against whole session windows in a
// frame: every failure must reach the user's log, and nothing may crash or outlive its window.
class TestPeers : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    // Runs before each data row, so a row never sees windows or log text from the one before.
    void init();
    void cleanup();

    void failedConnect_data();
    void failedConnect();
    void resetByPeer_data();
    void resetByPeer();
    void sendsAndClosesAtOnce_data();
    void sendsAndClosesAtOnce();
    void floodWhileUserActs_data();
    void floodWhileUserActs();
    void frameClosedWithTwentyLiveSessions();
    void floodOutrunningTheLogArrivesWhole();

private:
    // Gives the window and, through the pointer, the socket at the far end. A null result means
    // that no connection came about.
    AcceptSession *openAccepted(QTcpSocket **peer);
};

void TestPeers::init()
{
    // openFrame can fail only by flagging the test, as its checks return from itself, so the flag
    // is asked here.
    openFrame(this);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(server->listen(QHostAddress::LocalHost));
}

void TestPeers::cleanup()
{
    closeFrame();
}

// The checking macros return without a value and cannot be used here, so failures come back as
// null and the caller must test the result. The peer belongs to the test object, which outlives
// the row.
AcceptSession *TestPeers::openAccepted(QTcpSocket **peer)
{
    auto *w = qobject_cast<AcceptSession *>(frame->openSessionWindow(SessionKind::Listening));
    // Answering 0 lets the system choose a port, so rows cannot collide. The number is then read
    // back from the socket.
    dialogs->promptAnswers.enqueue("0");
    sendCommand(w, SessionCommand::Listen);
    if (w->socket()->state() != SocketControl::Listening)
        return nullptr;
    *peer = new QTcpSocket(this);
    (*peer)->connectToHost(QHostAddress::LocalHost, w->socket()->listeningPort());
    // Waits for the window's own message and not for the peer's state: the system completes a
    // connection before the program accepts it, so the peer may be connected too early.
    if (!QTest::qWaitFor([w] { return lastLine(w) == "Connection Accepted"; }, 10000))
        return nullptr;
    return w;
}

void TestPeers::failedConnect_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number");
    // The port is left empty because its number is known only at run time. The test takes an empty
    // port as the sign to fill it in.
    QTest::newRow("refused port") << "127.0.0.1" << QString() << 10061; // a refusing port, below
    QTest::newRow("name that does not resolve") << "nosuchhost.invalid"
                                                << "80" << 11001;
}

void TestPeers::failedConnect()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, number);
    // Has to live until the test ends, so that the port still refuses when the connect reaches it.
    const RefusingPort refusing;
    if (port.isEmpty())
        port = QString::number(refusing.port());
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    connectVia(dialogs, w, host, port);
    // Waits for the empty first line, the error and the closing line. Name lookup may be slow,
    // hence the long limit.
    QTRY_VERIFY_WITH_TIMEOUT(logLines(w).size() >= 3, 20000);
    const QStringList lines = logLines(w);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Error %1: ").arg(number)), qPrintable(lines[1]));
    // The prefix alone would pass the check above, so this one asks for a description behind it.
    QVERIFY(lines[1].size() > QStringLiteral("Error %1: ").arg(number).size());
    QCOMPARE(lines[2], QString("Connection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    w->tickState();
    QCOMPARE(titleBar(w)->text(), QString("  TCP Window - Not Connected"));
    QCOMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).text,
             QString("TCP, Not Connected"));
    // The failure is told in the log only. A message box would show up here as a second entry.
    QCOMPARE(dialogs->kinds(), QStringList({"dialog"}));
}

void TestPeers::resetByPeer_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("whileSending");
    QTest::newRow("client, after its data") << false << false;
    QTest::newRow("client, while we send") << false << true;
    QTest::newRow("listening, after its data") << true << false;
    QTest::newRow("listening, while we send") << true << true;
}

void TestPeers::resetByPeer()
{
    QFETCH(bool, listening);
    QFETCH(bool, whileSending);
    if (!SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end cannot tell a reset by the peer from an orderly close");
    QTcpSocket *peer = nullptr;
    // Both branches are cast to the common base, as the conditional operator needs one type for
    // the two kinds of window.
    SessionWindow *w = listening ? static_cast<SessionWindow *>(openAccepted(&peer))
                                 : static_cast<SessionWindow *>(openConnected(&peer));
    QVERIFY(w);
    const QString iconBefore = iconOf(frame, w);

    peer->write("first half");
    // The data must be in the log before the reset, because a reset may discard bytes that have
    // not been read yet.
    QTRY_COMPARE(lastLine(w), QString("Data Arrival: first half"));
    if (whileSending) {
        peer->setReadBufferSize(64 * 1024); // the peer stops reading: our bytes wait for it
        // More than the kernel buffers hold, so the write is still under way when the reset comes.
        QString big;
        // Each line is 1022 letters and a line break, 1024 characters, and 8192 of them make 8
        // MiB, against the 64 KiB that the peer is willing to buffer.
        for (int i = 0; i < 8 * 1024; ++i)
            big += QString(1022, QChar(u'a' + i % 26)) + QLatin1String("\r\n");
        sendBox(w)->setPlainText(big);
        sendButton(w)->click();
        // Handed over whole once the peer has taken nothing for a while: the rest is queued.
        QVERIFY(sendFinished(w));
        QVERIFY(lastLine(w).isEmpty()); // the sent text ended in a line break
        // Still connected at this point, so the error that follows comes from the reset and not
        // from the send.
        QVERIFY(w->socket()->state() == SocketControl::Connected);
    }
    // Must come before the close, as it settles how that close ends the connection.
    resetOnClose(peer);
    peer->close();

    // The lookahead leaves out the line that counts lost bytes. Both begin with the same error
    // number, and without it a client reset while sending would match twice.
    const QRegularExpression resetLine(
        QStringLiteral("^Error 10054: (?!.*were not acknowledged).+$"));
    // The close counts what the reset kept from the peer, once, after the close.
    static const QRegularExpression lost(
        QStringLiteral("^Error 10054: .+; ([1-9][0-9]*) bytes sent were not acknowledged by "
                       "the remote host$"));
    // Only a client closes itself after the reset and so gets to count. The listening window stays
    // in its error state, and with nothing being sent there is nothing to count.
    const bool counted = whileSending && !listening;
    // The counting line comes last, after the closing line, so the wait includes it where it is
    // expected. Waiting for the reset line alone could read the log too early.
    QTRY_VERIFY_WITH_TIMEOUT(logLines(w).filter(resetLine).size() == 1 &&
                                 (!counted || lost.match(lastLine(w)).hasMatch()),
                             10000);
    QStringList lines = logLines(w);
    if (counted)
        QCOMPARE(lines.filter(lost).size(), 1);
    const int at = lines.indexOf(resetLine);
    if (listening) {
        // Only the line: the socket is left where the error put it, for Disconnect to end.
        QCOMPARE(at, lines.size() - 1);
        QCOMPARE(iconOf(frame, w), iconBefore);
        QCOMPARE(w->socket()->state(), SocketControl::Error);
        w->tickState();
        QCOMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).text,
                 QString("TCP, Error"));
    } else {
        // A client's log ends in reset, closed, or in reset, closed, count when bytes were lost.
        // The reset line is therefore second or third from the end.
        QCOMPARE(at, lines.size() - (counted ? 3 : 2));
        QCOMPARE(lines.at(at + 1), QString("Connection Closed"));
        QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
    }
    // Lets queued work finish and compares again, so that a message arriving late or twice is
    // caught.
    QVERIFY(runQueuedEvents());
    QCOMPARE(logLines(w), lines);
    QCOMPARE(dialogs->unanswered, 0);
}

void TestPeers::sendsAndClosesAtOnce_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("size");
    // One byte, 64 KiB and 4 MiB: from a payload that fits in one arrival to one that needs many,
    // with the close right behind it.
    for (const int size : {1, 64 * 1024, 4 * 1024 * 1024}) {
        QTest::addRow("client, %d bytes", size) << false << size;
        QTest::addRow("listening, real program, %d bytes", size) << true << size;
    }
}

void TestPeers::sendsAndClosesAtOnce()
{
    QFETCH(bool, listening);
    QFETCH(int, size);
    QByteArray payload(size, Qt::Uninitialized);
    // Runs through the 95 characters from the blank to the tilde in steps of 7. As 7 and 95 share
    // no factor, all of them occur before the pattern repeats, and a lost or swapped piece shows
    // up.
    for (int i = 0; i < size; ++i)
        payload[i] = char(' ' + (i * 7) % 95); // no line breaks, so the log's are all its own

    SessionWindow *w = nullptr;
    QProcess program;
    QString expected;
    if (listening) {
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        w = frame->openSessionWindow(SessionKind::Listening);
        dialogs->promptAnswers.enqueue("0");
        sendCommand(w, SessionCommand::Listen);
        QCOMPARE(w->socket()->state(), SocketControl::Listening);
        // Connects, writes everything and closes in one go, as soon as it starts.
        program.start(python, {"-c",
                               "import socket,sys\n"
                               "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
                               "s.sendall(sys.stdin.buffer.read())\n"
                               "s.close()\n",
                               QString::number(w->socket()->listeningPort())});
        QVERIFY(program.waitForStarted());
        program.write(payload);
        // The script reads its input to the end before sending, so it would wait forever if this
        // channel stayed open.
        program.closeWriteChannel();
        expected = "\r\nConnection Requested\r\nConnection Accepted";
    } else {
        w = frame->openSessionWindow(SessionKind::Client);
        // Connected before the client is told to connect, so the new connection cannot be missed.
        // The peer writes and hangs up within the same call.
        connect(server, &QTcpServer::newConnection, this, [this, payload] {
            QTcpSocket *peer = server->nextPendingConnection();
            peer->write(payload);
            // Bytes still waiting are written before the socket closes, so this is an orderly end
            // and all of the payload has to arrive.
            peer->disconnectFromHost();
        });
        connectVia(dialogs, w, "127.0.0.1", QString::number(server->serverPort()));
        expected = "\r\nConnection established to 127.0.0.1";
    }
    QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QString("Connection Closed"), 30000);
    if (listening) {
        QTRY_COMPARE(program.state(), QProcess::NotRunning);
        // A zero exit code means that the script got through sending and closing without an
        // exception.
        QCOMPARE(program.exitCode(), 0);
    }

    // Every byte, in order, in one or more arrivals before the close; nothing else.
    QString text = logView(w)->text();
    // The known opening and closing messages are cut off first. What is left must consist of
    // arrivals alone, or the size comparison fails.
    QVERIFY(text.startsWith(expected));
    text.remove(0, expected.size());
    QVERIFY(text.endsWith(QLatin1String("\r\nConnection Closed")));
    text.chop(QLatin1String("\r\nConnection Closed").size());
    QVERIFY(text.startsWith(QLatin1String("\r\nData Arrival: ")));
    // Removes the prefix of each arrival, however many there were. The payload has no line breaks,
    // so nothing of it can match.
    text.remove(QLatin1String("\r\nData Arrival: "));
    QCOMPARE(text.size(), qsizetype(size));
    QVERIFY(text == QString::fromLatin1(payload));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
}

void TestPeers::floodWhileUserActs_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("X") << "x";
    QTest::newRow("popup Close") << "popup";
    QTest::newRow("hide, show again, X") << "hide";
    QTest::newRow("Close all sessions") << "all";
}

void TestPeers::floodWhileUserActs()
{
    QFETCH(QString, action);
    // Far more than the test waits for, so that the floods are still running when the user acts.
    const qint64 limit = 256 * 1024 * 1024;
    QList<QPointer<SessionWindow>> windows;
    QList<QPointer<QTcpSocket>> peers;
    QList<Flooder *> flooders;
    for (int i = 0; i < 3; ++i) {
        QTcpSocket *peer = nullptr;
        // The middle window is a listening one and the other two are clients, so both kinds have
        // to survive while the third is closed.
        SessionWindow *w = i == 1 ? static_cast<SessionWindow *>(openAccepted(&peer))
                                  : static_cast<SessionWindow *>(openConnected(&peer));
        QVERIFY(w);
        windows << w;
        peers << peer;
        flooders << new Flooder(peer, limit, peer);
    }
    SessionWindow *target = windows[2];
    // Taken now, because the window can no longer be asked for its key and handle once it is gone.
    const QString key = target->registryKey();
    const quint32 handle = target->handle();
    // Half a mebi of characters in the log shows that the flood is being taken in before the
    // action starts.
    QVERIFY(QTest::qWaitFor([target] { return logView(target)->length() > 512 * 1024; }, 20000));
    QVERIFY(flooders[2]->written() < limit); // still flooding when the user acts

    if (action == "x") {
        auto *x = target->findChild<QLabel *>("lblClose");
        QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    } else if (action == "popup") {
        // Rows count from 0 and follow the order of opening, so row 2 is the third window, the
        // target.
        sessionList(frame)->setCurrentItem(sessionList(frame)->topLevelItem(2));
        frame->findChild<QAction *>("mnuClose")->trigger();
    } else if (action == "hide") {
        target->hideWindow();
        QVERIFY(!target->parentWidget()->isVisible());
        // Hidden, it keeps taking the flood in, and its entry stays.
        const qsizetype hiddenAt = logView(target)->length();
        QVERIFY(QTest::qWaitFor([&] { return logView(target)->length() > hiddenAt + 256 * 1024; },
                                20000));
        QVERIFY(AppTesting::registry(frame)->contains(key));
        // This number counts from 1, unlike the rows of the list: 3 is the target, as the check on
        // the active session confirms.
        frame->entryClicked(3);
        QVERIFY(target->parentWidget()->isVisible());
        QCOMPARE(frame->activeSession(), target);
        auto *x = target->findChild<QLabel *>("lblClose");
        QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    } else {
        frame->closeAllSessions();
        QCOMPARE(AppTesting::registry(frame)->count(), 0);
    }

    // The entry must be gone at once, while the window object may take until later events to be
    // deleted, so the next check waits.
    QVERIFY(!AppTesting::registry(frame)->contains(key));
    QTRY_VERIFY(isGone(frame, windows[2], key, handle));
    QTRY_VERIFY(peers[2].isNull() || peers[2]->state() == QAbstractSocket::UnconnectedState);
    if (action == "all") {
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY(windows[i].isNull());
            QTRY_VERIFY(peers[i].isNull() ||
                        peers[i]->state() == QAbstractSocket::UnconnectedState);
        }
        QTRY_VERIFY(mdiArea(frame)->subWindowList().isEmpty());
    } else {
        // The others go on with their floods, untouched.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(windows[i]);
            // The log has to grow beyond its present length, which shows that these windows still
            // receive after the other one closed.
            const qsizetype length = logView(windows[i])->length();
            QVERIFY(QTest::qWaitFor([&] { return logView(windows[i])->length() > length; }, 20000));
            QCOMPARE(logLines(windows[i]).filter(QRegularExpression("^Error|^Connection Closed")),
                     QStringList());
        }
        QCOMPARE(AppTesting::registry(frame)->count(), 2);
    }
    // The two connect dialogs and the port prompt, nothing else.
    QCOMPARE(dialogs->kinds(), QStringList({"dialog", "prompt", "dialog"}));
    // Peers of listening windows belong to the test object and would live on into the next row.
    // Those already deleted read as null, which delete ignores.
    for (QTcpSocket *peer : std::as_const(peers))
        delete peer;
}

// A peer that floods while the UI thread is held up now and then: the reader runs ahead, its
// buffers go into the log whole, between arrivals copied as usual, and the log holds every byte
// once, in order.
void TestPeers::floodOutrunningTheLogArrivesWhole()
{
    NetTesting::setReaderThreads(2); // on any machine
    // The setting is not tied to this window, so it is put back on every way out, including a
    // check that fails and returns early.
    auto asTheCoresSay = qScopeGuard([] { NetTesting::setReaderThreads(-1); });
    QTcpSocket *peer = nullptr;
    SessionWindow *w = openConnected(&peer);
    QVERIFY(w);
    const QByteArray sent = TestBytes::printable(qsizetype(24) << 20);
    // Writes through the peer's descriptor, so the sending does not depend on the event loop that
    // the timer below keeps blocking.
    ThreadSender sender(peer->socketDescriptor(), sent);
    QVERIFY(sender.started());
    QTimer busy;
    // Sleeping 8 ms on a 10 ms timer leaves the event loop only a small share of the time, and the
    // reader can get ahead of it.
    connect(&busy, &QTimer::timeout, this, [] { QThread::msleep(8); });
    busy.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(logLines(w).contains(QStringLiteral("Connection Closed")), 60000);
    busy.stop();
    const QString arrival = QStringLiteral("Data Arrival: ");
    QByteArray arrived;
    int whole = 0;
    for (const QString &line : logLines(w)) {
        if (!line.startsWith(arrival))
            continue;
        arrived += line.sliced(arrival.size()).toLatin1();
        // A buffer the size of a chunk, less the line break and the prefix.
        whole += line.size() == ChunkStock::BufferSize - 2 ? 1 : 0;
    }
    // Sizes first, so that a loss or a repeat is reported in numbers. The comparison after it
    // covers the order.
    QCOMPARE(arrived.size(), sent.size());
    QVERIFY(arrived == sent);
    // Only where the log's chunks are the buffers' size.
    if (SocketSystem::hasKernelAccess() &&
        logView(w)->buffer().chunkSize() == ChunkStock::BufferSize)
        QVERIFY2(whole > 0, "no arrival went into the log whole");
}

void TestPeers::frameClosedWithTwentyLiveSessions()
{
    settle();
    // Taken after settling and before any session exists, so the count covers the frame and its
    // server but nothing of the twenty sessions.
    const int descriptorsBefore = openDescriptors();
    QList<QPointer<SessionWindow>> windows;
    QList<QPointer<QTcpSocket>> peers;
    QStringList keys;
    for (int i = 0; i < 20; ++i) {
        QTcpSocket *peer = nullptr;
        // Windows 4, 9, 14 and 19 listen and the other sixteen are clients, so the frame closes
        // over both kinds.
        SessionWindow *w = i % 5 == 4 ? static_cast<SessionWindow *>(openAccepted(&peer))
                                      : static_cast<SessionWindow *>(openConnected(&peer));
        QVERIFY(w);
        windows << w;
        peers << peer;
        keys << w->registryKey();
        // Odd windows are flooded and even ones get a single word, so that some sessions are busy
        // and others idle when the frame closes.
        if (i % 2)
            new Flooder(peer, 64 * 1024 * 1024, peer);
        else
            peer->write("hello");
    }
    QTRY_VERIFY(logLines(windows[0]).contains("Data Arrival: hello"));
    QCOMPARE(AppTesting::registry(frame)->count(), 20);

    frame->close();
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
    for (int i = 0; i < 20; ++i) {
        // The registry is empty as soon as the frame closes, but the windows may be deleted by
        // later events. The saved key names the window that stayed.
        QTRY_VERIFY2(windows[i].isNull(), qPrintable(keys[i]));
        QTRY_COMPARE(peers[i]->state(), QAbstractSocket::UnconnectedState);
    }
    QCOMPARE(mdiArea(frame)->subWindowList().size(), 0);
    // The far ends hold descriptors in this same process, so they have to go before the count is
    // compared.
    for (QTcpSocket *peer : std::as_const(peers))
        delete peer;
    // A connection still waiting in the server's queue has a descriptor too and would be counted
    // against the sessions.
    while (server->hasPendingConnections())
        delete server->nextPendingConnection();
    settle();
    // Retried, since descriptors may be given back a little after their owners are gone. Ending
    // below the first count is fine; ending above it means that a session kept something.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptorsBefore, 10000);
}

QTEST_MAIN(TestPeers)
#include "tst_peers.moc"
