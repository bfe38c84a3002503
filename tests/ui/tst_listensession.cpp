/*
 * Tests a listening session from the port prompt to the end of the connection, over real loopback
 * sockets. init() opens a frame with one such window, and the tests queue dialog answers before
 * sending a command through the router, because the dialogs are answered while the command runs.
 * Results of the command itself are checked at once, whereas anything a peer causes is polled.
 * State, log text, icon and title are compared separately, as the title follows only on a tick.
 */
#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "net/socketcontrol.h"
#include "net/testing.h"
#include "sessions/acceptsession.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

namespace {
const QString Prompt = "Please enter the port you want this session to listen for connections on";
const QString PromptTitle = "Listen On Port Number...";
const QString InvalidTitle = "Invalid Port Number";
// The line break is part of the expected text, which is compared character by character.
const QString InUseText = "The port number you entered is already in use,\r\ndo you wish to enter "
                          "a different port number";
} // namespace

class TestListenSession : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void conversation();
    void conversationWithNcat();
    void portAnswers_data();
    void portAnswers();
    void invalidAnswerYesAsksAgainWith80();
    void portInUse_data();
    void portInUse();
    void portInUseTwice();
    void disconnectWhileListening();
    void disconnectWhileConnected();
    void disconnectWhenClosed();
    void connectCodeDoesNothing();
    void errorIsOnlyLogged();

private:
    void listenOn(const QString &answer);

    // The window under test, opened by the frame in init(). It is replaced for each test and must
    // not be used after closeFrame().
    AcceptSession *w = nullptr;
};

void TestListenSession::init()
{
    openFrame(this);
    // The cast gives null if the frame opened another type of window, and the check below then
    // ends the test before w is used.
    w = qobject_cast<AcceptSession *>(frame->openSessionWindow(SessionKind::Listening));
    QVERIFY(w);
}

void TestListenSession::cleanup()
{
    closeFrame();
}

// Queues the answer first and then sends Listen. When this returns the prompt has been answered
// and the socket has its new state, so callers read state and port without waiting.
void TestListenSession::listenOn(const QString &answer)
{
    dialogs->promptAnswers.enqueue(answer);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Listen);
}

void TestListenSession::conversation()
{
    // Port 0 lets the system choose a free port, which keeps the test independent of what else
    // runs on the machine. The real number is then read from the socket.
    listenOn("0");
    const quint16 port = w->socket()->listeningPort();
    QCOMPARE(dialogs->calls.value(0).text, Prompt);
    QCOMPARE(dialogs->calls.value(0).title, PromptTitle);
    QCOMPARE(dialogs->calls.value(0).defaultAnswer, QString("80"));
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    QCOMPARE(logView(w)->text(), QString()); // Listen itself logs nothing
    // Title and entry text are refreshed by the tick, so it is called by hand instead of waiting
    // for a timer.
    w->tickState();
    QCOMPARE(titleBar(w)->text(),
             QString("  Accept Connection Window - Listening for Connections"));
    QCOMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).text,
             QString("TCP, Listening"));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // Log lines begin with their line break instead of ending with it, which is why the text
    // starts with one.
    QTRY_COMPARE(logView(w)->text(), QString("\r\nConnection Requested\r\nConnection Accepted"));
    QCOMPARE(iconOf(frame, w), QString("INCOMING"));
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    w->tickState();
    // Only the start is compared, because the client's own port is chosen by the system.
    QVERIFY(titleBar(w)->text().startsWith("  Accept Connection Window - Connected to 127.0.0.1:"));

    // The length is given because of the zero byte inside: 11 characters, the zero and "!" make
    // 13. The expected log line adds the 14 of "Data Arrival: ", which gives 27. Without the
    // lengths both texts would end at the zero.
    client.write(QByteArray("from client\0!", 13));
    QTRY_COMPARE(lastLine(w), QString::fromLatin1("Data Arrival: from client\0!", 27));
    sendBox(w)->setPlainText("from window");
    sendButton(w)->click();
    QByteArray got;
    // Each try appends what has arrived so far, so text delivered in several pieces still adds up
    // to the whole.
    QTRY_COMPARE(got += client.readAll(), QByteArray("from window"));
    QCOMPARE(lastLine(w), QString("Data Sent: from window"));

    // The listener was given up on accepting: a second client is refused.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);

    // The peer ends the connection here, so the window has to notice it by itself, without a
    // Disconnect command.
    client.disconnectFromHost();
    QTRY_COMPARE(lastLine(w), QString("Connection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
}

void TestListenSession::conversationWithNcat()
{
    const QString ncat = QStandardPaths::findExecutable("ncat");
    // Without the program the test is skipped, not failed.
    if (ncat.isEmpty())
        QSKIP("ncat is not installed");
    listenOn("0");
    const quint16 port = w->socket()->listeningPort();
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    QProcess peer;
    peer.start(ncat, {"127.0.0.1", QString::number(port)});
    QVERIFY(peer.waitForStarted());
    QTRY_COMPARE(lastLine(w), QString("Connection Accepted"));
    peer.write("hello from ncat\n");
    // The newline typed to the peer arrives as data and stays in the log line.
    QTRY_COMPARE(lastLine(w), QString("Data Arrival: hello from ncat\n"));
    sendBox(w)->setPlainText("hi ncat");
    sendButton(w)->click();
    QByteArray got;
    QTRY_COMPARE(got += peer.readAllStandardOutput(), QByteArray("hi ncat"));
    peer.closeWriteChannel(); // ncat closes the connection at the end of its input
    QTRY_COMPARE(lastLine(w), QString("Connection Closed"));
    // Waits for the process to end by itself; a QProcess destroyed while running would kill it.
    QTRY_COMPARE(peer.state(), QProcess::NotRunning);
}

void TestListenSession::portAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("boxes"); // dialogs shown, in order
    QTest::addColumn<int>("localPort");     // -1: not set
    QTest::addColumn<QString>("logPrefix"); // what the log starts with
    const QStringList invalidThenNo{"prompt", "question"};
    // A null string stands for both an empty answer and Cancel, and leads to the same question as
    // letters do.
    QTest::newRow("empty or Cancel") << QString() << invalidThenNo << -1 << QString();
    QTest::newRow("letters") << "abc" << invalidThenNo << -1 << QString();
    QTest::newRow("blank") << " " << invalidThenNo << -1 << QString();
    // Halves go to the even neighbour, so 80.5 becomes 80 and 81.5 becomes 82, while 80.6 simply
    // goes to the nearest, 81. Plain rounding up would give 81 for the first of these.
    QTest::newRow("80.5 rounds to even 80") << "80.5" << QStringList{"prompt"} << 80 << QString();
    QTest::newRow("80.6 to 81") << "80.6" << QStringList{"prompt"} << 81 << QString();
    QTest::newRow("81.5 to even 82") << "81.5" << QStringList{"prompt"} << 82 << QString();
    // A number too large for the port is still a number: it brings no question about an invalid
    // entry but an error in the log.
    QTest::newRow("beyond 32 bits")
        << "99999999999" << QStringList{"prompt"} << -1 << "\r\nError 10022: ";
    QTest::newRow("-1") << "-1" << QStringList{"prompt"} << -1 << "\r\nError 10022: ";
    // Above 65535, the highest TCP port, yet the local port is set to 70000 first and the failure
    // comes only when listening.
    QTest::newRow("70000") << "70000" << QStringList{"prompt"} << 70000 << "\r\nError 10022: ";
}

void TestListenSession::portAnswers()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, boxes);
    QFETCH(int, localPort);
    QFETCH(QString, logPrefix);
    dialogs->questionAnswers.enqueue(false); // No, should the invalid box come
    listenOn(answer);
    QCOMPARE(dialogs->kinds(), boxes);
    if (boxes.size() > 1)
        QCOMPARE(dialogs->calls[1].title, InvalidTitle);
    // Rows with -1 skip this check, so they say nothing about the port that is left in the socket.
    if (localPort >= 0)
        QCOMPARE(NetTesting::localPort(*w->socket()), localPort);
    // Three outcomes are told apart: refused after the question, accepted as a port, or failed
    // with an error. A second dialog marks the first, and an empty prefix separates the other two.
    if (boxes.size() > 1) {
        QCOMPARE(logView(w)->text(), QString());
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
    } else if (logPrefix.isEmpty()) {
        // A valid port listens, or, for a privileged port without the right, says why.
        const bool listening = w->socket()->state() == SocketControl::Listening;
        QVERIFY2(listening || logView(w)->text().startsWith("\r\nError 10013: "),
                 qPrintable(logView(w)->text()));
    } else {
        QVERIFY2(logView(w)->text().startsWith(logPrefix), qPrintable(logView(w)->text()));
        // One line break means one log line, so the error is reported once.
        QCOMPARE(logView(w)->text().count("\r\n"), 1);
    }
    QCOMPARE(iconOf(frame, w), QString("INCOMING"));
}

void TestListenSession::invalidAnswerYesAsksAgainWith80()
{
    // Traced through: "abc" is invalid, Yes asks again, the empty answer is invalid too, Yes asks
    // once more, and "0" listens. That makes three prompts with two questions between them.
    dialogs->promptAnswers << "abc" << QString() << "0";
    dialogs->questionAnswers << true << true;
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Listen);
    QCOMPARE(dialogs->kinds(), QStringList({"prompt", "question", "prompt", "question", "prompt"}));
    QCOMPARE(dialogs->calls[1].text, QString("The port number that you entered was invalid, Do you "
                                             "wish to re-enter the port number"));
    QCOMPARE(dialogs->calls[2].defaultAnswer, QString("80"));
    QCOMPARE(dialogs->calls[4].defaultAnswer, QString("80"));
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    QVERIFY(w->socket()->listeningPort() != 0);
}

void TestListenSession::portInUse_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes, then a free port") << true;
}

void TestListenSession::portInUse()
{
    QFETCH(bool, yes);
    // Occupies a port for the whole test, since the server listens until it goes out of scope.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    // The second answer is used only in the Yes row; after No, the check for two dialogs shows
    // that no further prompt came.
    dialogs->promptAnswers << QString::number(holder.serverPort()) << "0";
    dialogs->questionAnswers << yes;
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Listen);
    QCOMPARE(dialogs->calls.value(1).kind, QString("question"));
    QCOMPARE(dialogs->calls.value(1).title, QString("Port in use"));
    QCOMPARE(dialogs->calls.value(1).text, InUseText);
    QCOMPARE(logView(w)->text(), QString());
    QCOMPARE(iconOf(frame, w), QString("INCOMING"));
    if (!yes) {
        QCOMPARE(dialogs->calls.size(), 2);
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
        return;
    }
    QCOMPARE(dialogs->calls.value(2).defaultAnswer, QString("80"));
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    // A real client connects to the port taken on the second try, which shows that the earlier
    // failure left the socket usable.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, w->socket()->listeningPort());
    QTRY_COMPARE(lastLine(w), QString("Connection Accepted"));
}

void TestListenSession::portInUseTwice()
{
    // The attempt after Yes is trapped like the first: the box comes again.
    QTcpServer a, b;
    // Both servers listen at the same time, so their two ports are certain to differ.
    QVERIFY(a.listen(QHostAddress::Any, 0) && b.listen(QHostAddress::Any, 0));
    // The first two answers are taken ports and each brings the question. The third, -5, fails for
    // another reason and so ends in the log without one.
    dialogs->promptAnswers << QString::number(a.serverPort()) << QString::number(b.serverPort())
                           << "-5";
    dialogs->questionAnswers << true << true;
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Listen);
    QCOMPARE(dialogs->kinds(), QStringList({"prompt", "question", "prompt", "question", "prompt"}));
    // And any other failure then is written to the log.
    QVERIFY2(logView(w)->text().startsWith("\r\nError 10022: "), qPrintable(logView(w)->text()));
}

void TestListenSession::disconnectWhileListening()
{
    listenOn("0");
    const quint16 port = w->socket()->listeningPort();
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    QCOMPARE(logView(w)->text(), QString("\r\nConnection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // Refusal, and not just an ended connection, shows that nothing listens on the port any more.
    QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestListenSession::disconnectWhileConnected()
{
    listenOn("0");
    const quint16 port = w->socket()->listeningPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    QCOMPARE(lastLine(w), QString("Connection Closed"));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // The one dialog on record is the port prompt from listenOn().
    QVERIFY(dialogs->kinds() == QStringList{"prompt"}); // no confirmation
}

void TestListenSession::disconnectWhenClosed()
{
    // Disconnect is accepted on a closed socket too, and logs its line once for each command, even
    // when repeated.
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    QCOMPARE(logView(w)->text(), QString("\r\nConnection Closed\r\nConnection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QVERIFY(dialogs->calls.isEmpty());
}

void TestListenSession::connectCodeDoesNothing()
{
    // None of these codes may open a dialog or write to the log in a listening session.
    for (int code : {0, 2, 4})
        AppTesting::router(frame)->sendSessionCommand(code);
    QVERIFY(dialogs->calls.isEmpty());
    QCOMPARE(logView(w)->text(), QString());
}

void TestListenSession::errorIsOnlyLogged()
{
    // A peer that resets the accepted connection: the error is logged, nothing else changes.
    listenOn("0");
    const quint16 port = w->socket()->listeningPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    // Lingering switched on with a time of zero makes the close send a reset instead of the normal
    // end of a connection. The session then sees an error and not a closed peer.
    const linger hard{1, 0};
    QCOMPARE(
        ::setsockopt(int(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    client.abort();
    QTRY_VERIFY(lastLine(w).startsWith("Error 10054: "));
    // The three lines are the request, the acceptance and the error; a fourth would mean that the
    // close was logged as well.
    QCOMPARE(logView(w)->text().count("\r\n"), 3);
    QCOMPARE(iconOf(frame, w), QString("INCOMING"));
    QCOMPARE(w->socket()->state(), SocketControl::Error);
    w->tickState();
    QCOMPARE(titleBar(w)->text(), QString("  Accept Connection Window - Error"));
    // The error state lasts until Disconnect, which brings the socket back to closed.
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
}

QTEST_MAIN(TestListenSession)
#include "tst_listensession.moc"
