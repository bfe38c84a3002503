/*
 * Drives one client session window from the connect dialog to the bytes on the wire and compares
 * both ends of a TCP connection with the log, title, icon and list entry. Before each test init()
 * opens a fresh frame, keeps its client window in w and starts a server on the loopback address;
 * tests that need a connection go through connectVia() and fetch the server's end with nextPeer().
 * Answers to dialogs are queued before the command that opens them, since the command returns only
 * after the dialog is done. Socket events need the event loop, hence the QTRY waits, while title
 * and list entry are brought up to date by tickState().
 */
#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "encoding/codepage.h"
#include "net/socketcontrol.h"
#include "sessions/connectdialog.h"
#include "sessions/connectsession.h"
#include "sessions/errorline.h"
#include "sessions/testing.h"
#include "sessions/wstarget.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "tests/support/refusingport.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// A client session window in a frame, talking to a server in the test.
class TestClientSession : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void conversation();
    void conversationWithRealProgram();
    void logShowsTheBytesSent_data();
    void logShowsTheBytesSent();
    void longSendIsOneBlockBeforeWhatFollows_data();
    void longSendIsOneBlockBeforeWhatFollows();
    void sendWhenNotConnected();
    void sendEmptyBox();
    void refusedPort();
    void unresolvableName();
    void emptyHostAndPort();
    void dialogLayoutAndKeys();
    void cancelLeavesEverything();
    void secondOpeningIsEmpty();
    void secondConnectKeepsTheConnection();
    void disconnectNo();
    void disconnectYes();
    void disconnectWhenNotConnected();
    void otherCodesDoNothing();
    void errorNumberKeepsSign();
    void monitorWritesOnlyChanges();

private:
    // Opens the connect dialog with the Connect command and types into it; Enter presses OK.
    void connectVia(const QString &host, const QString &port)
    {
        // The script has to be queued first: the command opens the dialog and is back only once it
        // has been answered. The connection itself may still be under way then, so callers wait
        // for the log line or the socket state.
        scriptConnectDialog(dialogs, host, port, FieldInput::Typed);
        AppTesting::router(frame)->sendSessionCommand(SessionCommand::Connect);
    }

    // Set anew by init() before each test, and not deleted here.
    ConnectSession *w = nullptr;
};

void TestClientSession::init()
{
    openFrame(this);
    // The cast gives null if the frame opens another class of window for this kind; the check then
    // fails in init(), and Qt Test does not run the test function.
    w = qobject_cast<ConnectSession *>(frame->openSessionWindow(SessionKind::Client));
    QVERIFY(w);
    // No port is given, so the system picks a free one; tests read it back with serverPort().
    QVERIFY(server->listen(QHostAddress::LocalHost));
}

void TestClientSession::cleanup()
{
    closeFrame();
}

void TestClientSession::conversation()
{
    const QString port = QString::number(server->serverPort());
    connectVia("127.0.0.1", port);
    // Right after OK the socket is on its way; the first tick shows where it is.
    w->tickState();
    // On the loopback address the connection can be complete before the tick, so either title is
    // right.
    QVERIFY(titleBar(w)->text() == "  TCP Window - Connecting to 127.0.0.1:" + port ||
            titleBar(w)->text() == "  TCP Window - Connected to 127.0.0.1:" + port);
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(lastLine(w), QString("Connection established to 127.0.0.1"));
    // The icon must have changed by the time the log line is there; title and entry text are given
    // a tick first.
    QCOMPARE(iconOf(frame, w), QString("CONNECTED"));
    w->tickState();
    QCOMPARE(titleBar(w)->text(), "  TCP Window - Connected to 127.0.0.1:" + port);
    QCOMPARE(entryOf(frame, w).text, "TCP, Connected to 127.0.0.1:" + port);
    // The tooltip carries the same text as the entry.
    QCOMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).toolTipText,
             entryOf(frame, w).text);

    // A typed request: Enter types CR LF.
    QTest::keyClicks(sendBox(w), "GET / HTTP/1.0");
    QTest::keyClick(sendBox(w), Qt::Key_Return);
    QTest::keyClicks(sendBox(w), "Host: x");
    QTest::keyClick(sendBox(w), Qt::Key_Return);
    sendButton(w)->click();
    QCOMPARE(sendBox(w)->toPlainText(), QString());
    QByteArray got;
    // TCP may deliver the request in pieces. The expression runs again at each try, so got
    // collects them until the whole is there; a plain readAll() would compare one piece at a time.
    QTRY_COMPARE(got += peer->readAll(), QByteArray("GET / HTTP/1.0\r\nHost: x\r\n"));
    // The text sent ends in CR LF, and so does the log now, so the end of the whole log is
    // compared and not its last line.
    QVERIFY(logView(w)->text().endsWith("\r\nData Sent: GET / HTTP/1.0\r\nHost: x\r\n"));

    peer->write("200 OK\r\nbody");
    // The answer may come in one arrival or several, each with a heading of its own, so only its
    // beginning and its end are checked.
    QTRY_VERIFY(logView(w)->text().contains("Data Arrival: "));
    QTRY_VERIFY(logView(w)->text().endsWith("body"));
    QVERIFY(logView(w)->text().contains("\r\nData Arrival: 200 OK\r\n"));

    peer->disconnectFromHost();
    QTRY_COMPARE(lastLine(w), QString("Connection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    // When the peer hangs up, the client's socket must end up closed as well, ready for another
    // connection.
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    w->tickState();
    QCOMPARE(titleBar(w)->text(), QString("  TCP Window - Not Connected"));
    QCOMPARE(entryOf(frame, w).text, QString("TCP, Not Connected"));
    QVERIFY(dialogs->unanswered == 0);
}

void TestClientSession::conversationWithRealProgram()
{
    // A python3 server that prints its port, reads a line and answers it in capitals.
    const QString python = QStandardPaths::findExecutable("python3");
    // Without python3 there is nothing to talk to, which is no fault of the client, so the test is
    // skipped and does not fail.
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QProcess peer;
    // The program binds port 0 and prints the port it got; without the flush that line would stay
    // in the buffer of the pipe and the test would wait in vain. Standard output carries only the
    // port, and the bytes received go to standard error, so the two can be read apart.
    peer.start(python, {"-c", "import socket,sys\n"
                              "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)\n"
                              "print(s.getsockname()[1], flush=True)\n"
                              "c,_=s.accept(); d=b''\n"
                              "while not d.endswith(b'\\r\\n'): d+=c.recv(100)\n"
                              "sys.stderr.buffer.write(d); c.sendall(d.upper()); c.close()\n"});
    QVERIFY(peer.waitForStarted());
    QTRY_VERIFY(peer.canReadLine());
    const QString port = QString::fromLatin1(peer.readLine().trimmed());
    connectVia("localhost", port);
    QTRY_COMPARE(lastLine(w), QString("Connection established to localhost"));
    // The program reads until CR LF, so without it no answer would come.
    sendBox(w)->setPlainText(QString("ping ") + QChar(0xE9) + "\r\n");
    sendButton(w)->click();
    QTRY_VERIFY(logView(w)->text().endsWith("Connection Closed"));
    QTRY_COMPARE(peer.state(), QProcess::NotRunning);
    // é travels as the single byte E9, not as the two bytes C3 A9 of UTF-8.
    QCOMPARE(peer.readAllStandardError(), QByteArray("ping \xe9\r\n"));
    // Bytes above 127 come back as the same characters: é upper-cased by the peer stays byte 0xE9.
    QVERIFY(logView(w)->text().contains(QString("\r\nData Arrival: PING ") + QChar(0xE9) + "\r\n"));
}

void TestClientSession::logShowsTheBytesSent_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>(
        "wire"); // what the peer gets, and the log shows after "Data Sent: "
    QTest::newRow("ASCII") << "plain" << QByteArray("plain");
    // In order: é is E9, € is 80, ™ is 99 and Ÿ is 9F; the space stays a space.
    QTest::newRow("Latin-1 and Windows-1252") << QString::fromUtf16(u"caf\u00e9 \u20ac\u2122\u0178")
                                              << QByteArray("caf\xe9 \x80\x99\x9f");
    // Windows-1252 gives these five bytes no character. They stand for the control of the same
    // number, both ways, so no byte value is lost.
    QTest::newRow("undefined bytes as their C1 controls")
        << QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d")
        << QByteArray("\x81\x8d\x8f\x90\x9d");
    // Each character without a byte becomes one "?": Ω gives the first, Ж and 中 the two after the
    // space.
    QTest::newRow("outside the code page")
        << QString::fromUtf16(u"\u03a9 \u0416\u4e2d") << QByteArray("? ??");
    // The bytes 80, 85 and 9F belong to other characters, € and Ÿ among them, so these controls
    // cannot take them and become "?".
    QTest::newRow("other C1 controls are outside it")
        << QString::fromUtf16(u"\u0080\u0085\u009f") << QByteArray("???");
    // Four UTF-16 units go in, but only three bytes come out: the pair must not yield two question
    // marks.
    QTest::newRow("a surrogate pair is one character")
        << QString::fromUtf16(u"a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + "x" << QByteArray("?x");
    // Qt's text documents use these two as line and paragraph separators. Here they must not turn
    // into line breaks on the wire.
    QTest::newRow("Unicode line separators are characters")
        << QString::fromUtf16(u"a\u2028b\u2029") << QByteArray("a?b?");
    // The last LF has no CR before it and must not be given one.
    QTest::newRow("CR, LF and CR LF as they were")
        << QString::fromUtf16(u"\r\n\r\n\u03a9\n") << QByteArray("\r\n\r\n?\n");
}

void TestClientSession::logShowsTheBytesSent()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    connectVia("127.0.0.1", QString::number(server->serverPort()));
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(lastLine(w), QString("Connection established to 127.0.0.1"));
    // Taken after the connection line is in the log, so what is added later is the sent block
    // alone.
    const QString before = logView(w)->text();
    sendBox(w)->setPlainText(typed);
    sendButton(w)->click();
    QByteArray got;
    QTRY_COMPARE(got += peer->readAll(), wire);
    QCOMPARE(logView(w)->text(), before + "\r\nData Sent: " + CodePage::toUnicode(wire));
}

void TestClientSession::longSendIsOneBlockBeforeWhatFollows_data()
{
    QTest::addColumn<QString>("then"); // what happens while the text is on its way
    // The word picks the branch in the test; "send" is the one left for the final else.
    QTest::newRow("the peer answers") << "answer";
    QTest::newRow("Disconnect") << "disconnect";
    QTest::newRow("a second Send") << "send";
}

// A text of several slices goes to the socket and the log a slice per pass of the event loop;
// whatever happens meanwhile comes after its one "Data Sent: " block, and every byte goes out.
void TestClientSession::longSendIsOneBlockBeforeWhatFollows()
{
    QFETCH(QString, then);
    connectVia("127.0.0.1", QString::number(server->serverPort()));
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(lastLine(w), QString("Connection established to 127.0.0.1"));
    // 20 << 20 is 20 MiB, or 20,971,520 bytes, enough for the text to be still on its way when the
    // click returns. The loop below writes each byte, so the buffer needs no initial value.
    QByteArray bytes(20 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xFF); // every value, CR and LF among them
    const QString before = logView(w)->text();
    // Each byte value has a character of its own and turns back into the same byte, so the text
    // must reach the peer as exactly these bytes.
    sendBox(w)->setPlainText(CodePage::toUnicode(bytes));
    sendButton(w)->click();
    // If the text were out already, nothing below would happen meanwhile and the test would show
    // nothing.
    QVERIFY(SessionsTesting::isSending(w));
    const QString block = "\r\nData Sent: " + CodePage::toUnicode(bytes);
    QString after; // what follows the block
    QByteArray wire = bytes;
    if (then == "answer") {
        peer->write("reply");
        after = "reply"; // in one arrival or more
    } else if (then == "disconnect") {
        // The command asks before it disconnects; the yes has to be waiting when it does.
        dialogs->questionAnswers.enqueue(true);
        AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
        after = "\r\nConnection Closed";
    } else {
        // The box can take and send a new text while the first is still going out. Its four bytes
        // must follow the first text on the wire, not land in the middle of it.
        sendBox(w)->setPlainText("next");
        sendButton(w)->click();
        after = "\r\nData Sent: next";
        wire += "next";
    }
    QByteArray got;
    // The wait ends at >= and not ==, so surplus bytes reach the comparison below and fail there,
    // not after a timeout. The limit is raised to 20 seconds for the amount of data.
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= wire.size(), 20000);
    QVERIFY(got == wire);
    auto following = [&] {
        // Cuts off the old log and the block by length alone; that the block itself is right is
        // checked separately below.
        QString rest = logView(w)->text().mid(before.size() + block.size());
        // An answer split in two would read "Data Arrival: re" and "Data Arrival: ply"; without
        // the headings both cases give "reply".
        if (then == "answer")
            rest.remove(QStringLiteral("\r\nData Arrival: "));
        return rest;
    };
    // Waits, since the peer can have all the bytes before the log shows what comes after the
    // block.
    QTRY_COMPARE(following(), after);
    QVERIFY(logView(w)->text().mid(before.size(), block.size()) == block);
    QVERIFY(!SessionsTesting::isSending(w));
    QVERIFY(sendBox(w)->isEmpty());
}

void TestClientSession::sendWhenNotConnected()
{
    sendBox(w)->setPlainText("stays");
    sendButton(w)->click();
    // The second click must bring the same notice again: the first has neither emptied the box nor
    // changed the state.
    sendButton(w)->click();
    QCOMPARE(dialogs->kinds(), QStringList({"notice", "notice"}));
    QCOMPARE(dialogs->calls[0].text, QString("This session is not currently connected to a host"));
    QCOMPARE(dialogs->calls[0].title, QString("Not Connected"));
    // A refused send keeps the text, so it can be sent once there is a connection.
    QCOMPARE(sendBox(w)->toPlainText(), QString("stays"));
    QCOMPARE(logView(w)->text(), QString());
}

void TestClientSession::sendEmptyBox()
{
    connectVia("127.0.0.1", QString::number(server->serverPort()));
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    sendButton(w)->click();
    // An empty text is still logged, as a heading with nothing behind it.
    QCOMPARE(lastLine(w), QString("Data Sent: "));
    // The trip from the peer to the log gives any stray byte from the client time to arrive, so
    // that the zero below means something.
    peer->write("x");
    QTRY_COMPARE(lastLine(w), QString("Data Arrival: x"));
    QCOMPARE(peer->bytesAvailable(), 0);
}

void TestClientSession::refusedPort()
{
    const RefusingPort refusing;
    connectVia("127.0.0.1", QString::number(refusing.port()));
    QTRY_COMPARE(lastLine(w), QString("Connection Closed"));
    // The log starts with CR LF, so the split gives an empty string first, then the error line,
    // then "Connection Closed".
    const QStringList lines = logView(w)->text().split("\r\n");
    QCOMPARE(lines.size(), 3);
    // 10061 is Winsock's number for a refused connection. Only the number is checked, not the
    // words after it.
    QVERIFY2(lines[1].startsWith("Error 10061: "), qPrintable(lines[1]));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
}

void TestClientSession::unresolvableName()
{
    // The top-level domain "invalid" is reserved and never resolves, so the test does not depend
    // on which names exist.
    connectVia("no-such-host.invalid", "80");
    // A tick while the lookup may still be running must not upset how it ends.
    w->tickState();
    QTRY_COMPARE(lastLine(w), QString("Connection Closed"));
    QVERIFY(logView(w)->text().startsWith("\r\nError 11001: "));
}

void TestClientSession::emptyHostAndPort()
{
    // A start value that differs from an empty field shows whether the script ran at all.
    QString host = "unset", port = "unset";
    dialogs->dialogScripts.enqueue([&](QDialog &d) {
        // The cast is not checked at run time, so a script like this may only be queued for a
        // command that opens the connect dialog.
        auto *dialog = static_cast<ConnectDialog *>(&d);
        host = hostField(dialog)->text();
        port = portField(dialog)->text();
        okButton(dialog)->click();
    });
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Connect);
    QCOMPARE(host, QString());
    QCOMPARE(port, QString());
    QTRY_COMPARE(lastLine(w), QString("Connection Closed"));
    // Which error an empty host gives is left open; an error line has to come first, and the close
    // line after it.
    QVERIFY(logView(w)->text().startsWith("\r\nError "));
}

void TestClientSession::dialogLayoutAndKeys()
{
    // Runs while the dialog is open. A failed check here returns from the lambda only and not from
    // the test, though the test is still marked as failed.
    dialogs->dialogScripts.enqueue([](QDialog &d) {
        auto *dialog = static_cast<ConnectDialog *>(&d);
        QCOMPARE(d.windowTitle(), QString("Winsock Connect"));
        QVERIFY(d.isModal());
        // 4950 x 1380 twips, wider only by what the system font needs so no label is covered.
        QCOMPARE(d.height(), 92);
        // At 96 dpi a pixel is 15 twips: 1380 / 15 gives the height of 92, and 4950 / 15 gives
        // 330, the least width.
        QVERIFY(d.width() >= 330);
        for (const char *name : {"Label1", "Label2"}) {
            auto *label = d.findChild<QLabel *>(name);
            // Three checks keep a label readable: it is not cut short, it does not slip off the
            // left edge, and it ends before the host field begins.
            QVERIFY(label->width() >= label->sizeHint().width());
            QVERIFY(label->x() >= 0);
            QVERIFY(label->geometry().right() < hostField(dialog)->x());
        }
        QCOMPARE(hostField(dialog)->x(), portField(dialog)->x());
        QVERIFY(cancelButton(dialog)->geometry().right() < d.width());
        QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(okButton(dialog)->text(), QString("O&k"));
        QVERIFY(okButton(dialog)->isDefault());
        QCOMPARE(d.findChild<QLabel *>("Label1")->text(), QString("Hostname or IP Address :"));
        QCOMPARE(d.findChild<QLabel *>("Label2")->text(), QString("Port Number :"));
        // The focus arrives only when the window system has made the dialog active, so this one
        // waits.
        QTRY_COMPARE(QApplication::focusWidget(), hostField(dialog));
        QTest::keyClick(hostField(dialog), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), portField(dialog));
        // Escape pressed in a field must cancel the dialog just as it would elsewhere in it.
        QTest::keyClick(portField(dialog), Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    });
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Connect);
    // value(0) gives an empty record if no dialog was opened, so the test fails here and does not
    // read past the end of the list.
    QCOMPARE(dialogs->calls.value(0).text, QString("frmConnect"));
}

void TestClientSession::cancelLeavesEverything()
{
    dialogs->dialogScripts.enqueue([](QDialog &d) {
        auto *dialog = static_cast<ConnectDialog *>(&d);
        // Both fields are filled in, so that it is the cancel, and not missing input, that keeps
        // the socket closed.
        hostField(dialog)->setText("127.0.0.1");
        portField(dialog)->setText("1");
        cancelButton(dialog)->click();
    });
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Connect);
    // An attempt started by mistake would fail a little later; the pause gives it time to show in
    // the log.
    QTest::qWait(50);
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    QCOMPARE(logView(w)->text(), QString());
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(entryOf(frame, w).text, QString("TCP, Not Connected"));
}

void TestClientSession::secondOpeningIsEmpty()
{
    QStringList seen;
    // The same script serves both openings: it notes what the fields hold, fills them and cancels.
    // If the dialog kept its input, the second note would be "typed|99" and not "|".
    auto script = [&](QDialog &d) {
        auto *dialog = static_cast<ConnectDialog *>(&d);
        seen << hostField(dialog)->text() + "|" + portField(dialog)->text();
        hostField(dialog)->setText("typed");
        portField(dialog)->setText("99");
        cancelButton(dialog)->click();
    };
    dialogs->dialogScripts.enqueue(script);
    dialogs->dialogScripts.enqueue(script);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Connect);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Connect);
    QCOMPARE(seen, QStringList({"|", "|"}));
}

void TestClientSession::secondConnectKeepsTheConnection()
{
    const QString port = QString::number(server->serverPort());
    connectVia("127.0.0.1", port);
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(lastLine(w), QString("Connection established to 127.0.0.1"));
    w->tickState();
    const QString logBefore = logView(w)->text();

    // A port that refuses shows up a mistake: if the second attempt really went out, it would
    // leave an error of its own in the log.
    const RefusingPort refusing;
    connectVia("127.0.0.1", QString::number(refusing.port()));
    // Compared without a wait, so the error must be logged before the command returns. Unlike a
    // failed connection, it has no "Connection Closed" after it.
    QCOMPARE(logView(w)->text(),
             logBefore + "\r\nError 10056: The socket is already in use; close it first");
    // Nothing comes later either: the connection, its state, icon and entry stay.
    QTest::qWait(100);
    w->tickState();
    QCOMPARE(logView(w)->text(),
             logBefore + "\r\nError 10056: The socket is already in use; close it first");
    QCOMPARE(w->socket()->state(), SocketControl::Connected);
    QCOMPARE(iconOf(frame, w), QString("CONNECTED"));
    QCOMPARE(entryOf(frame, w).text, "TCP, Connected to 127.0.0.1:" + port);
    QCOMPARE(titleBar(w)->text(), "  TCP Window - Connected to 127.0.0.1:" + port);
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
    // Sending once more proves that the old connection still carries data and does not merely look
    // connected.
    sendBox(w)->setPlainText("still here");
    sendButton(w)->click();
    QByteArray got;
    QTRY_COMPARE(got += peer->readAll(), QByteArray("still here"));
    QCOMPARE(dialogs->unanswered, 0);
}

void TestClientSession::disconnectNo()
{
    connectVia("127.0.0.1", QString::number(server->serverPort()));
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    const QString log = logView(w)->text();
    // The answer no, queued before the command asks.
    dialogs->questionAnswers.enqueue(false);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    QCOMPARE(dialogs->calls.last().kind, QString("question"));
    QCOMPARE(dialogs->calls.last().text,
             QString("Are you sure you wish to disconnect from the current host"));
    QCOMPARE(dialogs->calls.last().title, QString("Disconnect"));
    // State, log and icon are compared right after the command, with no wait, and must be as they
    // were before the question.
    QCOMPARE(w->socket()->state(), SocketControl::Connected);
    QCOMPARE(logView(w)->text(), log);
    QCOMPARE(iconOf(frame, w), QString("CONNECTED"));
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
}

void TestClientSession::disconnectYes()
{
    connectVia("127.0.0.1", QString::number(server->serverPort()));
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    // Data sent just before the disconnect still reaches the peer.
    sendBox(w)->setPlainText("bye");
    // No wait stands between the click and the command, so the text may not have left the socket
    // yet when the disconnect comes.
    sendButton(w)->click();
    dialogs->questionAnswers.enqueue(true);
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    QCOMPARE(lastLine(w), QString("Connection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    QByteArray got;
    // Waits for both the bytes and the hang-up, in whichever order they are noticed; got keeps
    // what earlier tries have read.
    QTRY_VERIFY((got += peer->readAll()) == "bye" &&
                peer->state() == QAbstractSocket::UnconnectedState);
}

void TestClientSession::disconnectWhenNotConnected()
{
    AppTesting::router(frame)->sendSessionCommand(SessionCommand::Disconnect);
    // There is nothing to disconnect, so a notice appears in place of the question, and no answer
    // is queued.
    QCOMPARE(dialogs->kinds(), QStringList{"notice"});
    QCOMPARE(dialogs->calls[0].text, QString("This session is not currently connected to a host"));
    QCOMPARE(logView(w)->text(), QString());
}

void TestClientSession::otherCodesDoNothing()
{
    // The codes go in as plain integers and not as SessionCommand values; none of them may open a
    // dialog or write to the log.
    for (int code : {0, 3, 4, 13, 65})
        AppTesting::router(frame)->sendSessionCommand(code);
    QVERIFY(dialogs->calls.isEmpty());
    QCOMPARE(logView(w)->text(), QString());
}

void TestClientSession::errorNumberKeepsSign()
{
    // The number must be printed as signed: the same 16 bits read as unsigned would give 65536 -
    // 25530 = 40006.
    QCOMPARE(errorLine(qint16(-25530), "Wrong state"), QString("Error -25530: Wrong state"));
    QCOMPARE(errorLine(10061, "Refused"), QString("Error 10061: Refused"));
    // Through the socket's Error event, as a client window handles it: two lines.
    emit w->socket()->errorOccurred(qint16(-7), "negative");
    // An error ends the session even though no connection was made here: the error line comes
    // first, then the close line.
    QCOMPARE(logView(w)->text(), QString("\r\nError -7: negative\r\nConnection Closed"));
}

void TestClientSession::monitorWritesOnlyChanges()
{
    SessionRegistry *reg = AppTesting::registry(frame);
    // The ticks here are the first: the timer waits until the last part.
    stateTimer(w)->stop();
    // The spies are set up before the first tick, so their counts cover all ticks made below.
    QSignalSpy texts(reg, &SessionRegistry::entryTextChanged);
    QSignalSpy toolTips(reg, &SessionRegistry::entryToolTipChanged);
    QSignalSpy titles(w, &SessionWindow::titleChanged);
    // First tick: the texts already hold the state 0 values; only the tooltip is written.
    w->tickState();
    QCOMPARE(texts.count(), 0);
    QCOMPARE(toolTips.count(), 1);
    QCOMPARE(titles.count(), 0);
    QCOMPARE(reg->findEntry(w->registryKey()).toolTipText, QString("TCP, Not Connected"));
    // With the state unchanged, further ticks must write nothing, or the list would be told of a
    // change at each one.
    for (int i = 0; i < 3; ++i)
        w->tickState();
    QCOMPARE(texts.count(), 0);
    QCOMPARE(toolTips.count(), 1);
    QCOMPARE(titles.count(), 0);

    // A text changed from outside is written back at the next tick, the tooltip in the same tick.
    reg->setEntryText(w->registryKey(), "tampered");
    // The socket's state is the same as before, so the tick has to look at the text the registry
    // holds now; waiting for a change of state would leave "tampered" in place.
    w->tickState();
    QCOMPARE(entryOf(frame, w).text, QString("TCP, Not Connected"));
    QCOMPARE(reg->findEntry(w->registryKey()).toolTipText, QString("TCP, Not Connected"));

    // The timer does this by itself, every 500 ms.
    stateTimer(w)->start();
    reg->setEntryText(w->registryKey(), "tampered again");
    // No tick is made by hand here. QTRY_COMPARE waits up to five seconds, which leaves room for
    // several rounds of the timer.
    QTRY_COMPARE(entryOf(frame, w).text, QString("TCP, Not Connected"));
}

QTEST_MAIN(TestClientSession)
#include "tst_clientsession.moc"
