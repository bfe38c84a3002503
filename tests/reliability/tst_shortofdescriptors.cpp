#include "reliability.h"

#include "net/descriptors.h"
#include "net/socketdrainer.h"
#include "net/socketsystem.h"
#include "sessions/acceptsession.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Reliability;
using namespace std::chrono_literals;

namespace {

constexpr int Pairs = 50;   // 100 session windows
constexpr int Outside = 10; // client windows more, to a listener in the parent process
constexpr qsizetype StreamSize = 16 << 10;

// One round of the whole program short of descriptors: pairs of a listening window and a client
// window connecting to it, opened one after another as a person opens them, each client sending
// a stream from its send box. What came of each step is read from the windows' logs.
struct Round
{
    int listening = 0, connected = 0, refused = 0, otherErrors = 0;
    int whole = 0, reported = 0; // accepted streams complete; clients told of a failure later
    int outside = 0;             // streams sent out of the process, checked by the parent
};

// The first error line of a window's log; empty while there is none.
QString firstError(const SessionWindow *w)
{
    const QStringList lines = logLines(w);
    const auto error = std::find_if(lines.cbegin(), lines.cend(),
                                    [](const QString &l) { return l.startsWith("Error "); });
    return error != lines.cend() ? *error : QString();
}

void clickX(SessionWindow *w)
{
    auto *x = w->findChild<QLabel *>("lblClose");
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
}

// Connects a client window and sends the stream: true once it is sent, false if the connect
// failed (counted in the round).
bool connectAndSend(MainWindow *frame, ActingDialogs *dialogs, const QString &host, quint16 port,
                    Round &r, SessionWindow **opened)
{
    SessionWindow *client = frame->openSessionWindow(SessionKind::Client);
    *opened = client;
    connectVia(dialogs, client, host, QString::number(port));
    const bool ended = QTest::qWaitFor(
        [&] {
            return client->socket()->state() == SocketControl::Connected ||
                   !firstError(client).isEmpty();
        },
        5000);
    if (!ended || client->socket()->state() != SocketControl::Connected) {
        // The error, then "Connection Closed", as after any failed connect.
        const QString line = ended ? firstError(client) : QString("no end to the connect");
        ++(line.startsWith("Error 10055: ") ? r.refused : r.otherErrors);
        if (!line.startsWith("Error 10055: "))
            std::printf("connect: %s\n", qPrintable(logLines(client).join(" | ")));
        return false;
    }
    ++r.connected;
    sendBox(client)->setPlainText(QString(StreamSize, u'#'));
    sendButton(client)->click();
    return true;
}

Round runRound(MainWindow *frame, ActingDialogs *dialogs, int pairs, quint16 outsidePort,
               int outside)
{
    Round r;
    QList<QPointer<SessionWindow>> accepting, clients;
    for (int i = 0; i < pairs; ++i) {
        // Every third pair a connection out of the process first: only its connect is ours (the
        // parent takes its stream). By name, so that Qt's lookup threads start at the limit too.
        if (i % 3 == 0 && i / 3 < outside) {
            SessionWindow *client = nullptr;
            if (connectAndSend(frame, dialogs, "localhost", outsidePort, r, &client))
                ++r.outside;
        }
        SessionWindow *listener = frame->openSessionWindow(SessionKind::Listening);
        dialogs->promptAnswers.enqueue("0");
        sendCommand(listener, SessionCommand::Listen);
        if (listener->socket()->state() != SocketControl::Listening) {
            const QString line = lastLine(listener);
            ++(line.startsWith("Error 10055: ") ? r.refused : r.otherErrors);
            if (!line.startsWith("Error 10055: "))
                std::printf("listen: %s\n", qPrintable(line));
            continue;
        }
        ++r.listening;
        SessionWindow *client = nullptr;
        if (connectAndSend(frame, dialogs, "127.0.0.1", listener->socket()->listeningPort(), r,
                           &client)) {
            accepting << listener;
            clients << client;
        }
    }

    // Each stream ends up whole in its accepting window, or one side says why not.
    QList<bool> whole(accepting.size(), false);
    for (int i = 0; i < accepting.size(); ++i) {
        const bool settled = QTest::qWaitFor(
            [&] {
                return logView(accepting[i])->text().count(u'#') == StreamSize ||
                       !firstError(accepting[i]).isEmpty() || !firstError(clients[i]).isEmpty();
            },
            10000);
        whole[i] = logView(accepting[i])->text().count(u'#') == StreamSize;
        if (whole[i])
            ++r.whole;
        else if (settled)
            ++r.reported;
    }
    // The last report of a connection comes at its end: the clients of the whole streams close,
    // and every accepting window sees its connection end, in order or with the error it logs.
    for (int i = 0; i < accepting.size(); ++i)
        if (whole[i])
            clickX(clients[i]);
    for (const QPointer<SessionWindow> &w : std::as_const(accepting)) {
        if (!QTest::qWaitFor([&] { return w->socket()->state() != SocketControl::Connected; },
                             10000))
            std::printf("accepting: no end to the connection\n");
    }
    settle(); // the closed clients are gone before the rest close
    for (const QPointer<SessionWindow> &w : std::as_const(accepting)) {
        for (const QString &line : logLines(w))
            if (line.startsWith("Error ") && !line.startsWith("Error 10055: "))
                ++r.otherErrors, std::printf("accepting: %s\n", qPrintable(line));
    }
    for (SessionWindow *w : frame->findChildren<SessionWindow *>())
        clickX(w);
    settle();
    SocketDrainer::waitForAll(20s);
    return r;
}

} // namespace

// The whole program at the limit of open files: windows, logs, dialogs and Qt's own helpers in
// one process that may open 64 files. Every connect, listen or accept past the reserve fails that
// one step with 10055 in its window's log, nothing aborts, nothing is cut silently, and the
// program works again once the windows are closed. A child under `prlimit --nofile=64`, 20 times.
class TestShortOfDescriptors : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void windowsAtTheLimit();
};

void TestShortOfDescriptors::windowsAtTheLimit()
{
    if (!SocketSystem::hasKernelAccess())
        QSKIP(
            "the portable socket back end neither raises the descriptor limit nor keeps a reserve");
    if (qEnvironmentVariableIsSet("TESSALINK_DESCRIPTORS_CHILD")) {
        Descriptors::raiseLimit();
        openFrame(this);
        const quint16 outsidePort = quint16(qEnvironmentVariableIntValue("TESSALINK_OUTSIDE_PORT"));
        const Round r = runRound(frame, dialogs, Pairs, outsidePort, Outside);
        std::printf("listening %d, connected %d, 10055 %d, other errors %d, streams whole %d, "
                    "failures reported %d, sent out %d\n",
                    r.listening, r.connected, r.refused, r.otherErrors, r.whole, r.reported,
                    r.outside);
        std::printf("outside %d\n", r.outside);
        QCOMPARE(r.otherErrors, 0);
        QVERIFY(r.refused > 0); // the limit was reached
        QCOMPARE(r.listening + r.connected + r.refused, Pairs + r.listening + Outside);
        QVERIFY(r.whole > 0);
        QCOMPARE(r.whole + r.reported + r.outside, r.connected);
        // Once the windows are closed there is room again.
        const Round again = runRound(frame, dialogs, 4, outsidePort, 0);
        QCOMPARE(again.whole, 4);
        QCOMPARE(again.refused, 0);
        closeFrame();
        return;
    }
    const QString prlimit = QStandardPaths::findExecutable("prlimit");
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    // Five children at a time, each with a listener here that takes its outside streams.
    for (int batch = 0; batch < 4; ++batch) {
        struct Child
        {
            QProcess process;
            QTcpServer server;
            QList<QTcpSocket *> peers;
        };
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < 5; ++i) {
            auto c = std::make_unique<Child>();
            c->server.setListenBacklogSize(4 * Outside);
            QVERIFY(c->server.listen(QHostAddress::Any, 0)); // "localhost" may be either family
            Child *raw = c.get();
            connect(&c->server, &QTcpServer::newConnection, this, [raw] {
                while (QTcpSocket *peer = raw->server.nextPendingConnection())
                    raw->peers << peer;
            });
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TESSALINK_DESCRIPTORS_CHILD", "1");
            env.insert("TESSALINK_OUTSIDE_PORT", QString::number(c->server.serverPort()));
            c->process.setProcessEnvironment(env);
            c->process.setProcessChannelMode(QProcess::MergedChannels);
            c->process.start(prlimit, {"--nofile=64", QCoreApplication::applicationFilePath(),
                                       "windowsAtTheLimit"});
            children.push_back(std::move(c));
        }
        for (auto &c : children) {
            QTRY_VERIFY_WITH_TIMEOUT(c->process.state() == QProcess::NotRunning, 120000);
            const QByteArray output = c->process.readAll();
            QVERIFY2(c->process.exitStatus() == QProcess::NormalExit && c->process.exitCode() == 0,
                     output.right(3000).constData());
            if (batch == 0 && &c == &children.front())
                qInfo("%s",
                      output.mid(output.indexOf("listening ")).split('\n').first().constData());
            // Every stream sent out arrives whole and then ends in order: none cut.
            const int sentOut = output.mid(output.indexOf("outside ") + 8).split('\n')[0].toInt();
            QTRY_COMPARE(c->peers.size(), sentOut);
            for (QTcpSocket *peer : std::as_const(c->peers)) {
                QTRY_VERIFY(peer->state() == QAbstractSocket::UnconnectedState ||
                            peer->bytesAvailable() > StreamSize);
                QCOMPARE(peer->readAll(), QByteArray(StreamSize, '#'));
                QCOMPARE(peer->error(), QAbstractSocket::RemoteHostClosedError);
            }
        }
    }
}

QTEST_MAIN(TestShortOfDescriptors)
#include "tst_shortofdescriptors.moc"
