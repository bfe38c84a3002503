#include "reliability.h"

#include "net/socketdrainer.h"
#include "net/socketsystem.h"
#include "net/testing.h"
#include "tests/support/slowpeer.h"
#include "tests/support/testbytes.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>

using namespace Reliability;
using namespace std::chrono_literals;

namespace {

const QRegularExpression &lostLine()
{
    static const QRegularExpression re(QStringLiteral(
        "^Error (\\d+): .+; (\\d+) bytes sent were not acknowledged by the remote host$"));
    return re;
}

} // namespace

// Sent, then closed at once, every way the user or the peer can: what the log shows as sent is
// what the peer receives (SHA-256 over all of it), then an orderly end. What cannot reach it is
// counted in the log of the window that still exists.
class TestSendThenClose : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyByteReachesThePeer_data();
    void everyByteReachesThePeer();
    void whatCannotGoOutIsLogged_data();
    void whatCannotGoOutIsLogged();

private:
    SessionWindow *openConnected(quint16 port);
    void send(SessionWindow *w, const QString &text);
};

void TestSendThenClose::initTestCase()
{
    if (!SlowPeer::isAvailable())
        QSKIP("python3 is not installed");
}

void TestSendThenClose::init()
{
    openFrame(this);
}

void TestSendThenClose::cleanup()
{
    NetTesting::setDefaultDrainBound(10s);
    closeFrame();
    SocketDrainer::waitForAll(30s);
}

SessionWindow *TestSendThenClose::openConnected(quint16 port)
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    connectVia(dialogs, w, "127.0.0.1", QString::number(port));
    if (!QTest::qWaitFor([w] { return w->socket()->state() == 7; }, 10000))
        return nullptr;
    return w;
}

void TestSendThenClose::send(SessionWindow *w, const QString &text)
{
    sendBox(w)->setPlainText(text);
    sendButton(w)->click();
    QVERIFY(sendFinished(w));
    QCOMPARE(lastLine(w), QStringLiteral("Data Sent: ") + text);
}

void TestSendThenClose::everyByteReachesThePeer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Disconnect") << "disconnect";
    QTest::newRow("X") << "x";
    QTest::newRow("popup Close") << "popup";
    QTest::newRow("Close all sessions") << "all";
    QTest::newRow("frame closed") << "frame";
    QTest::newRow("peer half-closes while it reads") << "half";
}

// 8 MiB to a peer that reads 16 MB/s: most of it is still ours when the close comes. The peer
// that half-closes gets 9 MiB, more than the window hands over in one pass, so that its close
// comes while the Send is still on its way.
void TestSendThenClose::everyByteReachesThePeer()
{
    QFETCH(QString, how);
    if (!SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end sends through Qt's write buffer, which Qt drops at a "
              "close or a half-close: nothing drains, no loss is counted");
    const QString text =
        QString::fromLatin1(TestBytes::printable(how == "half" ? 9 << 20 : 8 << 20));
    SlowPeer peer;
    SlowPeer::Options options;
    options.bytesPerSecond = 16e6;
    if (how == "half")
        options.halfCloseAt = 1 << 20;
    const quint16 port = peer.start(options);
    QVERIFY(port);
    QPointer<SessionWindow> w = openConnected(port);
    QVERIFY(w);
    send(w, text);

    if (how == "disconnect") {
        dialogs->questionAnswers.enqueue(true);
        sendCommand(w, SessionCommand::Disconnect);
        QCOMPARE(lastLine(w), QString("Connection Closed"));
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
    } else if (how == "x") {
        auto *x = w->findChild<QLabel *>("lblClose");
        QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    } else if (how == "popup") {
        sessionList(frame)->setCurrentItem(sessionList(frame)->topLevelItem(0));
        frame->findChild<QAction *>("mnuClose")->trigger();
    } else if (how == "all") {
        frame->findChild<QAction *>("mnuCloseAll")->trigger();
    } else if (how == "frame") {
        frame->close();
    } else {
        // The peer's close comes as the Close event once our bytes are with the kernel.
        QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QString("Connection Closed"), 20000);
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
    }
    if (how != "disconnect" && how != "half")
        QTRY_VERIFY(w.isNull());
    if (how != "half") // there the peer may have taken everything by the time of the close
        QCOMPARE(SocketDrainer::draining(), 1);

    // What main() does once the frame is gone, and what a running program does by itself.
    SocketDrainer::waitForAll(30s);
    QCOMPARE(SocketDrainer::draining(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 10000);
    QCOMPARE(peer.outcome(), QByteArray("END"));
    QCOMPARE(peer.received(), text.size());
    QCOMPARE(peer.sha256(), SlowPeer::sha256Of(text.toLatin1()));
    if (w) {
        QVERIFY(runQueuedEvents());
        QCOMPARE(logLines(w).filter(lostLine()).size(), 0);
        QCOMPARE(lastLine(w), QString("Connection Closed"));
    }
}

void TestSendThenClose::whatCannotGoOutIsLogged_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("peer stops reading past the bound") << 10060;
    QTest::newRow("peer resets") << 10054;
}

// After Disconnect the window still exists: the count of what did not go out is logged there.
// The Disconnect comes while the Send is on its way (the peer resets after its first MiB, before
// a Send of 8 MiB at the peer's pace could be done): the rest goes to the socket and the log at
// once, before the close.
void TestSendThenClose::whatCannotGoOutIsLogged()
{
    QFETCH(int, number);
    if (!SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end sends through Qt's write buffer, which Qt drops at a "
              "close or a half-close: nothing drains, no loss is counted");
    NetTesting::setDefaultDrainBound(300ms);
    const QString text = QString::fromLatin1(TestBytes::printable(8 << 20));
    SlowPeer peer;
    SlowPeer::Options options;
    options.bytesPerSecond = 16e6;
    if (number == 10060) {
        options.stallAt = 1 << 20;
        options.stallSeconds = 3;
    } else {
        options.resetAt = 1 << 20;
    }
    const quint16 port = peer.start(options);
    QVERIFY(port);
    SessionWindow *w = openConnected(port);
    QVERIFY(w);
    sendBox(w)->setPlainText(text);
    sendButton(w)->click();
    dialogs->questionAnswers.enqueue(true);
    sendCommand(w, SessionCommand::Disconnect);
    const QStringList closing = logLines(w);
    QVERIFY(closing.size() >= 2);
    QVERIFY(closing.at(closing.size() - 2) == QStringLiteral("Data Sent: ") + text);
    QCOMPARE(closing.last(), QString("Connection Closed"));
    QCOMPARE(w->socket()->state(), SocketControl::Closed);

    QTRY_VERIFY_WITH_TIMEOUT(lostLine().match(lastLine(w)).hasMatch(), 10000);
    const QRegularExpressionMatch match = lostLine().match(lastLine(w));
    QCOMPARE(match.captured(1).toInt(), number);
    const qint64 lost = match.captured(2).toLongLong();
    QVERIFY(lost > 0);
    QVERIFY(lost <= text.size());
    QCOMPARE(logLines(w).filter(lostLine()).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 15000);
    QCOMPARE(peer.outcome(), QByteArray("RESET")); // cut short: never a clean end
    QVERIFY(peer.received() + lost <= text.size());
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
}

QTEST_MAIN(TestSendThenClose)
#include "tst_sendthenclose.moc"
