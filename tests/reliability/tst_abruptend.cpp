#include "reliability.h"

#include "net/socketsystem.h"

#include "tests/support/slowpeer.h"
#include "tests/support/testbytes.h"

#include <QAction>
#include <QProcess>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace Reliability;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype BigSize = qsizetype(8) << 20;
constexpr qsizetype SmallSize = 1024;

} // namespace

// The process ends while a session still sends: File > Exit (at once, by design), a crash, a
// kill. The kernel closes the sockets then; a stream cut short must end with a reset, never look
// complete. One with nothing outstanding ends in order. Each case runs in a child process that
// really ends; the peer is a python3 reader at 4 MB/s.
class TestAbruptEnd : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void peerNeverSeesACutStreamEnd_data();
    void peerNeverSeesACutStreamEnd();

private:
    void runChild(const QString &how, quint16 port);
};

void TestAbruptEnd::initTestCase()
{
    if (!SlowPeer::isAvailable())
        QSKIP("python3 is not installed");
}

void TestAbruptEnd::peerNeverSeesACutStreamEnd_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("outstanding"); // bytes still queued or unacknowledged at the end
    QTest::newRow("File > Exit during a send") << "exit" << true;
    QTest::newRow("File > Exit while a Disconnect drains") << "disconnect-exit" << true;
    QTest::newRow("SIGKILL during a send") << "kill" << true;
    QTest::newRow("a crash (abort) during a send") << "crash" << true;
    QTest::newRow("File > Exit with everything acknowledged") << "exit-settled" << false;
}

void TestAbruptEnd::peerNeverSeesACutStreamEnd()
{
    QFETCH(QString, how);
    QFETCH(bool, outstanding);
    if (outstanding && !SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end cannot make the close a reset while bytes are "
              "outstanding");
    if (qEnvironmentVariableIsSet("TESSALINK_ABRUPT_CHILD")) {
        runChild(how, quint16(qEnvironmentVariableIntValue("TESSALINK_ABRUPT_PORT")));
        return;
    }
    const qsizetype size = outstanding ? BigSize : SmallSize;
    SlowPeer peer;
    SlowPeer::Options options;
    options.bytesPerSecond = 4e6;
    const quint16 port = peer.start(options);
    QVERIFY(port);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSALINK_ABRUPT_CHILD", "1");
    env.insert("TESSALINK_ABRUPT_PORT", QString::number(port));
    env.insert("QTEST_DISABLE_STACK_DUMP", "1"); // the crash row ends at once, no debugger
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"peerNeverSeesACutStreamEnd:" + QString(QTest::currentDataTag())});
    QVERIFY(child.waitForStarted(10000));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("SENT"), 60000);
    if (how == "kill") {
        QTest::qWait(250);
        ::kill(pid_t(child.processId()), SIGKILL);
    }
    QVERIFY(child.waitForFinished(30000));
    output += child.readAllStandardOutput();
    if (how == "kill")
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    else if (how == "crash")
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0,
                 output.right(2000).constData());
    else
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.right(2000).constData());

    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 20000);
    const QByteArray sent = TestBytes::printable(size);
    if (outstanding) {
        // Cut short (the peer reads 4 MB/s; 8 MiB take two seconds): a reset, not a FIN.
        QCOMPARE(peer.outcome(), QByteArray("RESET"));
        QVERIFY(peer.received() < sent.size());
    } else {
        QCOMPARE(peer.outcome(), QByteArray("END"));
        QCOMPARE(peer.received(), sent.size());
        QCOMPARE(peer.sha256(), SlowPeer::sha256Of(sent));
    }
}

// The program as a person runs it: a connected session sends through its send box, then the
// process ends the way the row says.
void TestAbruptEnd::runChild(const QString &how, quint16 port)
{
    openFrame(this);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    connectVia(dialogs, w, "127.0.0.1", QString::number(port));
    QTRY_COMPARE_WITH_TIMEOUT(w->socket()->state(), SocketControl::Connected, 10000);
    const QString text =
        QString::fromLatin1(TestBytes::printable(how == "exit-settled" ? SmallSize : BigSize));
    sendBox(w)->setPlainText(text);
    sendButton(w)->click();
    QVERIFY(sendFinished(w));
    QCOMPARE(lastLine(w), QStringLiteral("Data Sent: ") + text);
    std::printf("SENT\n");
    std::fflush(stdout);
    if (how == "kill") {
        QTest::qWait(60000); // the parent kills us
        return;
    }
    QTest::qWait(how == "exit-settled" ? 1000 : 250);
    if (how == "disconnect-exit") {
        dialogs->questionAnswers.enqueue(true);
        sendCommand(w, SessionCommand::Disconnect);
        QCOMPARE(lastLine(w), QString("Connection Closed"));
        QTest::qWait(100);
    }
    if (how == "crash")
        std::abort();
    frame->findChild<QAction *>("mnuExit")->trigger(); // ends the process at once
    QFAIL("File > Exit returned");
}

QTEST_MAIN(TestAbruptEnd)
#include "tst_abruptend.moc"
