#include "impairedlink.h"

#include "app/mainwindow.h"
#include "net/socketcontrol.h"
#include "net/testing.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"

#include <QLabel>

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

QTEST_MAIN(tst_ImpairedWindows)
#include "tst_impairedwindows.moc"
