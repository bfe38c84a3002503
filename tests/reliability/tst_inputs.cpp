/*
 * Drives session windows with good and bad text through scripted dialogs, then checks the log,
 * icon, title bar and socket state that result. Qt Test runs init and cleanup around each data
 * row, so a row starts with its own frame and listening servers. A test queues its dialog answers
 * first and sends the command after, because the dialogs come up and are answered while the
 * command runs. The last two tests work on a live connection instead and compare the bytes and the
 * log text with what the code page conversion gives.
 */
#include "reliability.h"

#include "app/testing.h"
#include "encoding/codepage.h"
#include "net/testing.h"
#include "sessions/acceptsession.h"
#include "sessions/connectsession.h"

#include <QLabel>
#include <QPushButton>

using namespace Reliability;

// What users type, good and bad, through the connect dialog, the port prompt and the send box:
// anything usable works, anything else ends in a message the user sees, and nothing is thrown.
class TestInputs : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectDialogTexts_data();
    void connectDialogTexts();
    void portPromptAnswers_data();
    void portPromptAnswers();
    void sixteenMiBSendBox_data();
    void sixteenMiBSendBox();
    void everyByteValue_data();
    void everyByteValue();

private:
    // Made by init and deleted by cleanup for each row. It listens only where the machine has an
    // IPv6 loopback, so a test must ask isListening() before relying on it.
    QTcpServer *server6 = nullptr;
};

namespace {

const QString PromptTitle = "Listen On Port Number...";
const QString InvalidTitle = "Invalid Port Number";
const QString InUseTitle = "Port in use";

// Replaced in the port prompt table by a port found free, or held by another socket, at run time.
const QString FreePort = "<free>";
const QString HeldPort = "<held>";

// Binds a port of the system's choice to learn its number. The probe closes on return, so the port
// is free but not reserved when the caller gets it. A result of 0 means that nothing could be
// bound, and the caller has to check for it.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

void TestInputs::init()
{
    // A failed check inside openFrame returns only from openFrame, so the failure flag has to be
    // asked before the servers are touched.
    openFrame(this);
    if (QTest::currentTestFailed())
        return;
    server6 = new QTcpServer(this);
    // "localhost" may resolve to ::1 first: one port on both loopbacks.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The system picks the IPv4 port, and the IPv6 server then asks for the same number. If
        // that number is taken on ::1, the IPv4 server lets go and the next attempt gets another
        // port. When all 20 attempts fail, the server is left closed and the check after the loop
        // fails the row.
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        if (!hasIPv6Loopback() ||
            server6->listen(QHostAddress::LocalHostIPv6, server->serverPort()))
            break;
        server->close();
    }
    QVERIFY(server->isListening());
}

void TestInputs::cleanup()
{
    // The parent is the test object, which lives across all rows, so without this delete each row
    // would leave a listening server behind.
    delete server6;
    server6 = nullptr;
    closeFrame();
}

void TestInputs::connectDialogTexts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port"); // "<server>": the test server's port
    QTest::addColumn<int>("number");   // 0: connects
    const QString srv = "<server>";
    // An empty host is expected to fail as a name that cannot be found, with the same number as
    // the 300-character name below.
    QTest::newRow("host empty") << "" << srv << 11001;
    QTest::newRow("host localhost") << "localhost" << srv << 0;
    QTest::newRow("host 127.0.0.1") << "127.0.0.1" << srv << 0;
    QTest::newRow("host ::1") << "::1" << srv << 0;
    QTest::newRow("host of 300 characters") << QString(300, u'a') << srv << 11001;
    QTest::newRow("host with a line break") << "local\nhost" << srv << 11001;
    QTest::newRow("host with a NUL") << QString("local") + QChar(0) + "host" << srv << 11001;
    QTest::newRow("port empty") << "127.0.0.1"
                                << "" << 10022;
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << 10022;
    QTest::newRow("port abc") << "127.0.0.1"
                              << "abc" << 10022;
    QTest::newRow("port 65536") << "127.0.0.1"
                                << "65536" << 10022;
    QTest::newRow("port -1") << "127.0.0.1"
                             << "-1" << 10022;
    QTest::newRow("port with a leading blank") << "127.0.0.1"
                                               << " 80" << 10022;
    QTest::newRow("port with a blank inside") << "127.0.0.1"
                                              << "8 0" << 10022;
    // With both fields bad the expected number is 10022, that of a bad port, and not the 11001 of
    // an empty host: the port's error is the one reported.
    QTest::newRow("both empty") << ""
                                << "" << 10022;
}

void TestInputs::connectDialogTexts()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, number);
    // Only the literal ::1 needs the IPv6 server. The localhost row can still connect over IPv4,
    // so it is not skipped.
    if (host == "::1" && !server6->isListening())
        QSKIP("no IPv6 loopback on this machine");
    if (port == "<server>")
        port = QString::number(server->serverPort());

    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    QString seen;
    // Queued before the command is sent, since the script runs inside sendCommand. It captures
    // local variables by reference, which holds only because the dialog is finished before this
    // function goes on.
    dialogs->dialogScripts.enqueue([&](QDialog &d) {
        auto *dialog = static_cast<ConnectDialog *>(&d);
        hostField(dialog)->setText(host);
        portField(dialog)->setText(port);
        // Read back before Return is pressed, while the dialog is still up. The comparison waits
        // until after the command, where a failure ends the test and not just this lambda.
        seen = hostField(dialog)->text();
        QTest::keyClick(portField(dialog), Qt::Key_Return);
        // Return must close the dialog even when the text is unusable: bad input is reported in
        // the log and does not keep the dialog open.
        QVERIFY(!d.isVisible());
    });
    // An exception becomes a failure of this row with its text, and the remaining rows still run.
    try {
        sendCommand(w, SessionCommand::Connect);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QCOMPARE(seen, host); // the field takes the text as it is

    if (number == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), "Connection established to " + host, 10000);
        // Each message starts with a line break, so the log's first line is empty and one message
        // makes two lines.
        QCOMPARE(logLines(w).size(), 2);
        QCOMPARE(iconOf(frame, w), QString("CONNECTED"));
        QVERIFY(server->hasPendingConnections() || server6->hasPendingConnections());
        w->tickState();
        // The host ::1 is expected as [::1] before the colon and the port, so that the port can be
        // told from the address.
        const QString remote = host.contains(u':') ? "[" + host + "]" : host; // IPv6 in brackets
        QCOMPARE(titleBar(w)->text(), "  TCP Window - Connected to " + remote + ":" + port);
        return;
    }
    // Three lines are the empty first one, the error and the closing line. The wait accepts more
    // than three, so that the exact comparison after it catches a message logged twice.
    QTRY_VERIFY_WITH_TIMEOUT(logLines(w).size() >= 3, 10000);
    const QStringList lines = logLines(w);
    QCOMPARE(lines.size(), 3);
    // The pattern wants at least one character after the number, so an error without a description
    // fails.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Error %1: .+$").arg(number)).match(lines[1]).hasMatch(),
        qPrintable(lines[1]));
    QCOMPARE(lines[2], QString("Connection Closed"));
    QCOMPARE(iconOf(frame, w), QString("DISCONNECTED"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    w->tickState();
    QCOMPARE(titleBar(w)->text(), QString("  TCP Window - Not Connected"));
    // Whatever is still queued runs before the log is compared again: a late second error or
    // closing line would show here.
    QVERIFY(runQueuedEvents());
    QCOMPARE(logLines(w), lines);
    // The connect dialog is the only one allowed. A message box on top of the logged error would
    // add a second kind.
    QCOMPARE(dialogs->kinds(), QStringList({"dialog"}));
}

void TestInputs::portPromptAnswers_data()
{
    QTest::addColumn<QStringList>("answers"); // to the prompts, in turn
    QTest::addColumn<QString>("replies");     // to the questions, in turn: Y or N
    QTest::addColumn<QStringList>("titles");  // the prompts and boxes shown, in order
    QTest::addColumn<int>("port");            // the port asked for; -1 when none is
    QTest::addColumn<QString>("outcome");     // "nothing", "listening" or "Error <n>"

    const QStringList prompt{PromptTitle};
    QTest::newRow("empty answer or Cancel, then No")
        << QStringList{""} << "N" << QStringList{PromptTitle, InvalidTitle} << -1 << "nothing";
    QTest::newRow("letters, then No")
        << QStringList{"abc"} << "N" << QStringList{PromptTitle, InvalidTitle} << -1 << "nothing";
    QTest::newRow("letters, Yes, a free port")
        << QStringList{"abc", FreePort} << "Y"
        << QStringList{PromptTitle, InvalidTitle, PromptTitle} << 0 << "listening";
    // Ports below 1024 need privileges, and another test may hold one: each outcome is shown.
    QTest::newRow("80.5 rounds to 80") << QStringList{"80.5"} << "N" << prompt << 80 << "any";
    QTest::newRow("80.6 rounds to 81") << QStringList{"80.6"} << "N" << prompt << 81 << "any";
    // A half goes to the even neighbour: 80.5 down to 80 two rows up, 81.5 up to 82 here. It takes
    // both rows to tell this from halves that always go up or always go down.
    QTest::newRow("81.5 rounds to 82") << QStringList{"81.5"} << "N" << prompt << 82 << "any";
    QTest::newRow("a free port") << QStringList{FreePort} << "" << prompt << 0 << "listening";
    QTest::newRow("0, a port of the system's choice")
        << QStringList{"0"} << "" << prompt << 0 << "listening";
    // The 0 in the port column is filled in at run time from the last answer. Here that is the
    // held port, which the socket must remember even though it never listens.
    QTest::newRow("a port held by another socket, No")
        << QStringList{HeldPort} << "N" << QStringList{PromptTitle, InUseTitle} << 0 << "nothing";
    QTest::newRow("a port held by another socket, Yes, a free port")
        << QStringList{HeldPort, FreePort} << "Y"
        << QStringList{PromptTitle, InUseTitle, PromptTitle} << 0 << "listening";
    QTest::newRow("held twice, then a free port")
        << QStringList{HeldPort, HeldPort, FreePort} << "YY"
        << QStringList{PromptTitle, InUseTitle, PromptTitle, InUseTitle, PromptTitle} << 0
        << "listening";
    // Beyond what a port holds: the user is told, in the log, as for any socket failure.
    QTest::newRow("99999999999") << QStringList{"99999999999"} << "" << prompt << -1
                                 << "Error 10022";
    QTest::newRow("-1") << QStringList{"-1"} << "" << prompt << -1 << "Error 10022";
    // Unlike the two rows above, this one names a port: the socket is expected to report 70000 as
    // asked for, although listening on it fails.
    QTest::newRow("70000") << QStringList{"70000"} << "" << prompt << 70000 << "Error 10022";
}

void TestInputs::portPromptAnswers()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, replies);
    QFETCH(QStringList, titles);
    QFETCH(int, port);
    QFETCH(QString, outcome);

    // Holds its port until the test returns. The free port is looked up while this one is taken,
    // so the two numbers cannot be the same.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 free = freePort();
    QVERIFY(free);
    for (QString &a : answers) {
        if (a == FreePort)
            a = QString::number(free);
        else if (a == HeldPort)
            a = QString::number(holder.serverPort());
    }
    // With answers held, free the port becomes the free one, the last asked for. The row that
    // answers 0 keeps 0, and the port checks below are then left out because the system chooses
    // the number.
    if (port == 0 && answers.last() != "0")
        port = answers.last().toInt();

    // All answers are queued before the command, which shows its prompts and questions one after
    // another while it runs.
    SessionWindow *w = frame->openSessionWindow(SessionKind::Listening);
    dialogs->promptAnswers.append(answers);
    for (QChar r : replies)
        dialogs->questionAnswers.enqueue(r == u'Y');
    // An unprivileged port below 1024, or one in use elsewhere, may add a box; it is answered No.
    if (outcome == "any")
        dialogs->questionAnswers.enqueue(false);
    try {
        sendCommand(w, SessionCommand::Listen);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }

    QStringList shown;
    for (const ScriptedDialogs::Call &c : std::as_const(dialogs->calls)) {
        shown << c.title;
        if (c.kind == "prompt")
            QCOMPARE(c.defaultAnswer, QString("80")); // never the previous answer
    }
    if (outcome == "any") {
        // The rounded number must have reached the socket however the attempt ended. After that,
        // three ends are accepted: listening, the box for a port in use, or a permission error in
        // the log.
        QCOMPARE(NetTesting::localPort(*w->socket()), port);
        if (w->socket()->state() == SocketControl::Listening) {
            QCOMPARE(w->socket()->listeningPort(), quint16(port));
        } else if (shown.size() == 2) {
            QCOMPARE(shown, QStringList({PromptTitle, InUseTitle}));
        } else {
            QCOMPARE(shown, titles);
            QVERIFY2(lastLine(w).startsWith("Error 10013: "), qPrintable(lastLine(w)));
        }
        return;
    }
    QCOMPARE(shown, titles);
    QCOMPARE(dialogs->unanswered, 0);
    if (port > 0)
        QCOMPARE(NetTesting::localPort(*w->socket()), port);

    // Answering No leaves no trace: an empty log, a closed socket and the icon of a session that
    // waits for calls.
    if (outcome == "nothing") {
        QCOMPARE(logView(w)->text(), QString());
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
        QCOMPARE(iconOf(frame, w), QString("INCOMING"));
    } else if (outcome == "listening") {
        QCOMPARE(w->socket()->state(), SocketControl::Listening);
        if (port > 0)
            QCOMPARE(w->socket()->listeningPort(), quint16(port));
        QCOMPARE(iconOf(frame, w), QString("INCOMING"));
        w->tickState();
        QCOMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).text,
                 QString("TCP, Listening"));
        // A real connection shows that the port reported by the socket is the one that accepts.
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, w->socket()->listeningPort());
        QTRY_COMPARE(lastLine(w), QString("Connection Accepted"));
        QCOMPARE(logLines(w), QStringList({"", "Connection Requested", "Connection Accepted"}));
    } else {
        const QStringList lines = logLines(w);
        // The empty first line and the error, with no closing line after it, unlike a failed
        // connect.
        QCOMPARE(lines.size(), 2);
        // The 2 stands for the colon and the blank: the line must go on beyond them with a
        // description.
        QVERIFY2(lines[1].startsWith(outcome + ": ") && lines[1].size() > outcome.size() + 2,
                 qPrintable(lines[1]));
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
        QCOMPARE(iconOf(frame, w), QString("INCOMING"));
    }
}

void TestInputs::sixteenMiBSendBox_data()
{
    // A length of 4095 plus the line feed makes lines of 4096 characters, and 4096 such lines come
    // to exactly 16 MiB, the last one ending in a line feed.
    QTest::addColumn<int>("lineLength"); // 0: one line without a break
    QTest::newRow("in lines") << 4095;
    QTest::newRow("one line") << 0;
}

void TestInputs::sixteenMiBSendBox()
{
    QFETCH(int, lineLength);
    QTcpSocket *peer = nullptr;
    SessionWindow *w = openConnected(&peer);
    QVERIFY(w);

    // Every code-page character but the line breaks, over and over.
    QString text;
    const qsizetype total = 16 * 1024 * 1024;
    text.reserve(total);
    int c = 0;
    // The inner loop steps over 10 and 13, so a cycle has 254 characters. The first is that of
    // code 1, and 0 comes after 255. Line feeds enter the text only through the length check
    // below.
    while (text.size() < total) {
        do
            c = (c + 1) % 256;
        while (c == '\n' || c == '\r');
        text += QChar(CodePage::character(uchar(c)));
        if (lineLength && text.size() % (lineLength + 1) == lineLength)
            text += u'\n';
    }
    // A line feed in the box goes out as itself.
    const QString wire = text;
    const QByteArray expected = CodePage::fromUnicode(wire);

    sendBox(w)->setPlainText(text);
    sendButton(w)->click();
    QCOMPARE(sendBox(w)->toPlainText(), QString());
    QByteArray received;
    // readAll returns just what has arrived so far, so the pieces are gathered. The wait keeps the
    // event loop running, which the window needs to go on sending.
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += peer->readAll();
            return received.size() >= expected.size();
        },
        120000));
    // The wait ends at the expected size or beyond it, so this comparison is what catches bytes
    // sent twice.
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    QVERIFY(logView(w)->text().endsWith(QLatin1String("\r\nData Sent: ") + wire));
    // The window still answers: a Disconnect right after is handled at once.
    dialogs->questionAnswers.enqueue(true);
    sendCommand(w, SessionCommand::Disconnect);
    // Compared without a wait: the closing line must be there by the time the command returns.
    QCOMPARE(lastLine(w), QString("Connection Closed"));
}

void TestInputs::everyByteValue_data()
{
    QTest::addColumn<bool>("sending");
    QTest::newRow("arriving") << false;
    QTest::newRow("sent from the send box") << true;
}

void TestInputs::everyByteValue()
{
    QFETCH(bool, sending);
    QTcpSocket *peer = nullptr;
    SessionWindow *w = openConnected(&peer);
    QVERIFY(w);
    QByteArray bytes;
    // Four passes make 1024 bytes, going up from 0 to 255 and then down again in turn, so that a
    // value meets its neighbours in both orders and 255 and 0 also occur doubled.
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b)
            bytes += char(round % 2 ? 255 - b : b);
    }
    // The log already holds the connection message, so the checks look only at what comes after
    // this text.
    const QString before = logView(w)->text();

    if (!sending) {
        peer->write(bytes);
        // The size allows for one prefix only: the 1024 bytes have to show up as a single arrival.
        QTRY_COMPARE(logView(w)->text().size() - before.size(),
                     qsizetype(bytes.size() + QLatin1String("\r\nData Arrival: ").size()));
        QString arrived = logView(w)->text().mid(before.size());
        arrived.remove(QLatin1String("\r\nData Arrival: "));
        QCOMPARE(arrived, CodePage::toUnicode(bytes));
        // The way back must give the same bytes, which fails if two byte values share a character.
        QCOMPARE(CodePage::fromUnicode(arrived), bytes);
        return;
    }

    // Every byte goes out as it was, CR and LF included.
    const QByteArray expected = bytes;
    sendBox(w)->setPlainText(CodePage::toUnicode(bytes));
    sendButton(w)->click();
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += peer->readAll();
            return received.size() >= expected.size();
        },
        10000));
    QCOMPARE(received.size(), expected.size());
    QCOMPARE(logView(w)->text(), before + "\r\nData Sent: " + CodePage::toUnicode(received));
    // As hex, a failure shows which byte differs, including those that cannot be printed.
    QCOMPARE(received.toHex(' '), expected.toHex(' '));
}

QTEST_MAIN(TestInputs)
#include "tst_inputs.moc"
