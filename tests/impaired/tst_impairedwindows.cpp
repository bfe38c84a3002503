#include "impairedlink.h"

#include "app/mainwindow.h"
#include "net/socketcontrol.h"
#include "net/socketdrainer.h"
#include "net/testing.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "tests/support/testbytes.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>

using namespace std::chrono_literals;

// A client session window across a link that fails, as a person meets it: the log says what
// happened in words that fit, and the window shows "Not Connected". Bounds are shortened
// (keep-alive 1 s + 2 probes of 1 s, connect 2 s) so that each case takes seconds.
class tst_ImpairedWindows : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void failureIsLoggedAndShown_data();
    void failureIsLoggedAndShown();
    void giveUpResetsThePeer_data();
    void giveUpResetsThePeer();

private:
    ImpairedLink m_link;
};

void tst_ImpairedWindows::initTestCase()
{
    if (!m_link.start()) {
        std::printf("skipped: no network namespaces\n");
        QSKIP("skipped: no network namespaces");
    }
}

void tst_ImpairedWindows::init()
{
    QVERIFY(m_link.set("{}"));
    SocketBounds bounds;
    bounds.keepAliveIdle = 1s;
    bounds.keepAliveInterval = 1s;
    bounds.keepAliveProbes = 2;
    bounds.connect = 2s;
    NetTesting::setDefaultBounds(bounds);
    openFrame(this);
}

void tst_ImpairedWindows::cleanup()
{
    closeFrame();
    NetTesting::setDefaultBounds(SocketBounds());
}

void tst_ImpairedWindows::failureIsLoggedAndShown_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::newRow("dead peer on an idle connection")
        << "dead"
        << "Error 10060: The connection timed out: the remote host stopped answering";
    QTest::newRow("unanswered connect") << "unanswered"
                                        << "Error 10060: The connection attempt timed out";
    QTest::newRow("blackhole route")
        << "blackhole"
        << "Error 10051: The network cannot be reached: a route on this computer discards "
           "everything sent to that address (blackhole)";
}

void tst_ImpairedWindows::failureIsLoggedAndShown()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    LinkPeer peer;
    QString host = ImpairedLink::PeerAddress;
    QString port = "80";
    if (fault == "dead") {
        port = QString::number(peer.start(m_link, {"idle"}));
        QVERIFY(port != "0");
    } else if (fault == "unanswered") {
        QVERIFY(m_link.set(R"({"dark": true})"));
    } else {
        host = "10.78.0.1";
        QCOMPARE(QProcess::execute("ip", {"-n", m_link.ownNamespace(), "route", "replace",
                                          "blackhole", "10.78.0.0/24"}),
                 0);
    }
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    scriptConnectDialog(dialogs, host, port, FieldInput::Set);
    sendCommand(w, SessionCommand::Connect);
    if (fault == "dead") {
        QTRY_COMPARE_WITH_TIMEOUT(w->socket()->state(), SocketControl::Connected, 10000);
        QVERIFY(m_link.set(R"({"dark": true})"));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(logLines(w).contains(line), qPrintable(logLines(w).join(" / ")),
                              15000);
    QCOMPARE(lastLine(w), QString("Connection Closed"));
    QTRY_COMPARE(titleBar(w)->text(), QString("  TCP Window - Not Connected"));
}

void tst_ImpairedWindows::giveUpResetsThePeer_data()
{
    QTest::addColumn<QByteArray>("dark");
    QTest::addColumn<QString>("close");
    const QList<std::pair<const char *, QByteArray>> darks = {
        // Our reset cannot reach the peer; the peer's next probe, once the link is back, meets
        // a connection that is gone.
        {"both ways dark", R"({"dark": true})"},
        // What we send reaches the peer, nothing comes back: the reset reaches it.
        {"dark towards us", R"({"dark_to_a": true})"},
    };
    for (const auto &[name, json] : darks) {
        for (const char *close : {"Disconnect", "X", "Close all", "frame close"})
            QTest::addRow("%s: %s", name, close) << json << QString(close);
    }
}

// A drain that stalls (4 MiB on their way, the link dark) gives up after its bound, shortened
// here to 2 s, whichever way the session was closed: it ends the connection with a reset, which
// the peer sees, and a window that is still there logs what was lost.
void tst_ImpairedWindows::giveUpResetsThePeer()
{
    QFETCH(QByteArray, dark);
    QFETCH(QString, close);
    SocketBounds bounds = SocketBounds::defaults();
    bounds.drain = 2s;
    NetTesting::setDefaultBounds(bounds);
    LinkPeer peer;
    const quint16 port = peer.start(m_link, {"read", "probe"});
    QVERIFY(port);
    QPointer<SessionWindow> w = frame->openSessionWindow(SessionKind::Client);
    scriptConnectDialog(dialogs, ImpairedLink::PeerAddress, QString::number(port), FieldInput::Set);
    sendCommand(w, SessionCommand::Connect);
    QTRY_COMPARE_WITH_TIMEOUT(w->socket()->state(), SocketControl::Connected, 10000);
    // A slow line first, so that the 4 MiB are still on their way when it goes dark, however
    // fast this machine forwards.
    QVERIFY(m_link.set(R"({"rate": 8000000})"));
    w->socket()->sendBytes(TestBytes::noise(4 << 20));
    QTRY_VERIFY(peer.count() >= 64 << 10);
    QVERIFY(m_link.set(dark));

    if (close == "Disconnect") {
        dialogs->questionAnswers.enqueue(true);
        sendCommand(w, SessionCommand::Disconnect);
        QCOMPARE(lastLine(w), QString("Connection Closed"));
    } else if (close == "X") {
        auto *x = w->findChild<QLabel *>("lblClose");
        QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    } else if (close == "Close all") {
        frame->findChild<QAction *>("mnuCloseAll")->trigger();
    } else {
        frame->close();
    }
    QCOMPARE(SocketDrainer::draining(), 1);
    if (close != "Disconnect")
        QTRY_VERIFY(w.isNull());
    SocketDrainer::waitForAll(20s); // what main() does once the frame is gone
    QCOMPARE(SocketDrainer::draining(), 0);
    if (dark.contains("\"dark\""))
        QVERIFY(m_link.set("{}"));
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 10000);
    QCOMPARE(peer.outcome(), QByteArray("RESET"));
    if (w) {
        static const QRegularExpression lost(QStringLiteral(
            "^Error 10060: The remote host stopped taking data; [1-9][0-9]* bytes sent were not "
            "acknowledged by the remote host$"));
        QVERIFY2(!logLines(w).filter(lost).isEmpty(), qPrintable(logLines(w).join(" / ")));
    }
}

QTEST_MAIN(tst_ImpairedWindows)
#include "tst_impairedwindows.moc"
