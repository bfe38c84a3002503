#include "impairedlink.h"

#include "net/socketcontrol.h"
#include "net/socketdrainer.h"
#include "net/socketerrors.h"
#include "net/testing.h"
#include "tests/support/connectiondescriptor.h"
#include "tests/support/testbytes.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <chrono>
#include <memory>

#include <fcntl.h>
#include <linux/tcp.h> // tcpi_bytes_acked, which glibc's tcp_info lacks
#include <net/if.h>

using namespace std::chrono_literals;

namespace {

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

qint64 lostCount(const QString &description)
{
    static const QRegularExpression re(
        QStringLiteral("; ([0-9]+) bytes sent were not acknowledged by the remote host$"));
    const QRegularExpressionMatch m = re.match(description);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

// Real sockets across a link that misbehaves: delay, loss, reordering, a slow line, an outage,
// a dead peer. Transfers are scaled down to run in seconds: 512 KiB (256 KiB on the slow line)
// and 100 request/answer rounds.
class tst_ImpairedLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyByteCrosses_data();
    void everyByteCrosses();
    void drainRidesOutAnOutage();
    void giveUpCountsWhatWasNotAcknowledged_data();
    void giveUpCountsWhatWasNotAcknowledged();
    void deadPeerIsFound();
    void unansweredConnectEnds();
    void routesAreNamed_data();
    void routesAreNamed();

private:
    std::unique_ptr<SocketControl> connectTo(quint16 port);

    ImpairedLink m_link;
};

void tst_ImpairedLink::initTestCase()
{
    if (!m_link.start()) {
        std::printf("skipped: no network namespaces\n");
        QSKIP("skipped: no network namespaces");
    }
}

void tst_ImpairedLink::init()
{
    QVERIFY(m_link.set("{}"));
}

void tst_ImpairedLink::cleanup()
{
    NetTesting::setDefaultBounds(SocketBounds());
    m_link.set("{}");
    SocketDrainer::waitForAll(30s);
}

std::unique_ptr<SocketControl> tst_ImpairedLink::connectTo(quint16 port)
{
    auto control = std::make_unique<SocketControl>(nullptr);
    QSignalSpy connected(control.get(), &SocketControl::connected);
    control->connectToHost(ImpairedLink::PeerAddress, QString::number(port));
    if (!connected.wait(10000))
        return nullptr;
    return control;
}

void tst_ImpairedLink::everyByteCrosses_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("shape");
    const QList<std::pair<const char *, QByteArray>> links = {
        {"delay", R"({"delay": 20, "jitter": 5})"},
        {"loss", R"({"loss": 0.03})"},
        {"reorder", R"({"delay": 2, "reorder": 6, "reorder_share": 0.25})"},
        {"slow", R"({"rate": 2000000, "loss": 0.02, "delay": 10})"},
    };
    for (const auto &[name, json] : links) {
        for (const char *shape : {"Disconnect", "X", "peer half-close", "arrival", "rounds"})
            QTest::addRow("%s: %s", name, shape) << json << QString(shape);
    }
}

// What is sent arrives whole, then a FIN; what the peer sends arrives whole; every answer comes,
// in order. No give-up, no error on a link that is bad but delivers.
void tst_ImpairedLink::everyByteCrosses()
{
    QFETCH(QByteArray, link);
    QFETCH(QString, shape);
    QVERIFY(m_link.set(link));
    const qsizetype size = link.contains("rate") ? 256 << 10 : 512 << 10;
    LinkPeer peer;
    QStringList args = {"read"};
    if (shape == "peer half-close")
        args << "half";
    else if (shape == "arrival")
        args = {"write", QString::number(size)};
    else if (shape == "rounds")
        args = {"answer"};
    const quint16 port = peer.start(m_link, args);
    QVERIFY(port);
    std::unique_ptr<SocketControl> control = connectTo(port);
    QVERIFY(control);
    QSignalSpy failed(control.get(), &SocketControl::errorOccurred);
    QSignalSpy undelivered(control.get(), &SocketControl::undelivered);
    QSignalSpy closed(control.get(), &SocketControl::closed);

    if (shape == "arrival") {
        QByteArray got;
        connect(control.get(), &SocketControl::dataArrival, this,
                [&] { got += control->takeData(); });
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 60000);
        QTRY_VERIFY(peer.hasEnded());
        QCOMPARE(peer.outcome(), QByteArray("SENT"));
        QCOMPARE(got.size(), size);
        QCOMPARE(sha256(got), peer.sha256());
        control->close();
    } else if (shape == "rounds") {
        QByteArray got;
        connect(control.get(), &SocketControl::dataArrival, this,
                [&] { got += control->takeData(); });
        QByteArray expected;
        for (int round = 0; round < 100; ++round) {
            const QByteArray request = "request " + QByteArray::number(round) + " " +
                                       TestBytes::noise(round % 40).toHex() + "\n";
            expected += "A" + request;
            control->sendBytes(request);
            QTRY_VERIFY_WITH_TIMEOUT(got.size() == expected.size(), 20000);
        }
        QCOMPARE(got, expected);
        control->close();
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 20000);
        QCOMPARE(peer.outcome(), QByteArray("END"));
        QCOMPARE(peer.count(), 100);
    } else {
        const QByteArray sent = TestBytes::noise(size);
        control->sendBytes(sent);
        if (shape == "peer half-close")
            QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 60000);
        if (shape == "X")
            control.reset(); // the window and its control are gone
        else
            control->close();
        SocketDrainer::waitForAll(60s);
        QCOMPARE(SocketDrainer::draining(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 20000);
        QCOMPARE(peer.outcome(), QByteArray("END"));
        QCOMPARE(peer.count(), size);
        QCOMPARE(peer.sha256(), sha256(sent));
    }
    QTest::qWait(100); // a late error or report would come now
    QCOMPARE(failed.size(), 0);
    QCOMPARE(undelivered.size(), 0);
}

// The link goes dark for 12 s while a closed connection still drains: TCP carries the stream
// through once it is back, so every byte arrives.
void tst_ImpairedLink::drainRidesOutAnOutage()
{
    QVERIFY(m_link.set(R"({"delay": 5})"));
    const qsizetype size = 2 << 20;
    LinkPeer peer;
    const quint16 port = peer.start(m_link, {"read"});
    QVERIFY(port);
    QPointer<SocketControl> control = connectTo(port).release();
    QVERIFY(control);
    QSignalSpy undelivered(control.data(), &SocketControl::undelivered);
    const QByteArray sent = TestBytes::noise(size);
    control->sendBytes(sent);
    QVERIFY(m_link.set(R"({"dark": true})"));
    control->close();
    QTest::qWait(12000);
    QCOMPARE(SocketDrainer::draining(), 1);
    QVERIFY(m_link.set(R"({"delay": 5})"));
    SocketDrainer::waitForAll(60s);
    QCOMPARE(SocketDrainer::draining(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 20000);
    QCOMPARE(peer.outcome(), QByteArray("END"));
    QCOMPARE(peer.count(), size);
    QCOMPARE(peer.sha256(), sha256(sent));
    QCOMPARE(undelivered.size(), 0);
    delete control;
}

void tst_ImpairedLink::giveUpCountsWhatWasNotAcknowledged_data()
{
    QTest::addColumn<QByteArray>("dark");
    // Nothing more reaches the peer; its acknowledgements of what did still come back.
    QTest::newRow("dark towards the peer") << QByteArray(R"({"dark_to_b": true})");
    // What we send still reaches the peer, but none of its acknowledgements comes back.
    QTest::newRow("dark towards us") << QByteArray(R"({"dark_to_a": true})");
}

// Past the bound the drain gives up with 10060 and counts the bytes the peer did not acknowledge:
// all that was sent less what the kernel saw acknowledged (TCP_INFO). Where the link lost only
// acknowledgements, the peer has more than that count suggests; the words say what it counts.
void tst_ImpairedLink::giveUpCountsWhatWasNotAcknowledged()
{
    QFETCH(QByteArray, dark);
    SocketBounds bounds;
    bounds.drain = 2s;
    NetTesting::setDefaultBounds(bounds);
    LinkPeer peer;
    const quint16 port = peer.start(m_link, {"read"});
    QVERIFY(port);
    std::unique_ptr<SocketControl> control = connectTo(port);
    QVERIFY(control);
    QSignalSpy undelivered(control.get(), &SocketControl::undelivered);
    const QByteArray sent = TestBytes::noise(4 << 20);
    control->sendBytes(sent);
    QTRY_VERIFY(peer.count() >= 64 << 10);
    // A descriptor of the test's own keeps the connection readable after the drain lets go of it;
    // closing it, the last one, sends the reset.
    const int fd = ::fcntl(ConnectionDescriptor::find(port), F_DUPFD_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    QVERIFY(m_link.set(dark));
    control->close();
    const bool gaveUp = undelivered.wait(20000);
    tcp_info info = {};
    socklen_t length = sizeof info;
    const bool read = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0;
    ::close(fd);
    QVERIFY(gaveUp);
    QVERIFY(read);
    QCOMPARE(undelivered.at(0).at(0).value<qint16>(), qint16(SocketErrors::TimedOut));
    const QString description = undelivered.at(0).at(1).toString();
    QVERIFY2(description.startsWith("The remote host stopped taking data; "),
             qPrintable(description));
    const qint64 lost = lostCount(description);
    QCOMPARE(lost, sent.size() - qint64(info.tcpi_bytes_acked - 1)); // the SYN counts as one
    QTest::qWait(500);                                               // the peer reads what it has
    if (dark.contains("dark_to_b")) {
        QCOMPARE(lost, sent.size() - peer.count());
        QVERIFY(!peer.hasEnded()); // never a FIN after a cut stream
    } else {
        QVERIFY2(lost > sent.size() - peer.count(),
                 qPrintable(QStringLiteral("%1 counted, the peer has %2 of %3")
                                .arg(lost)
                                .arg(peer.count())
                                .arg(sent.size())));
    }
}

// An idle connection whose peer vanished (the link went dark) ends as an error within the
// keep-alive bound, here shortened to 1 s idle, 1 s between probes, 2 probes.
void tst_ImpairedLink::deadPeerIsFound()
{
    SocketBounds bounds;
    bounds.keepAliveIdle = 1s;
    bounds.keepAliveInterval = 1s;
    bounds.keepAliveProbes = 2;
    NetTesting::setDefaultBounds(bounds);
    LinkPeer peer;
    const quint16 port = peer.start(m_link, {"idle"});
    QVERIFY(port);
    std::unique_ptr<SocketControl> control = connectTo(port);
    QVERIFY(control);
    QSignalSpy failed(control.get(), &SocketControl::errorOccurred);
    QVERIFY(m_link.set(R"({"dark": true})"));
    QVERIFY(failed.wait(15000));
    QCOMPARE(failed.at(0).at(0).value<qint16>(), qint16(SocketErrors::TimedOut));
    QCOMPARE(failed.at(0).at(1).toString(), SocketErrors::stoppedAnswering());
    QCOMPARE(control->state(), SocketControl::Error);
}

// Nobody answers the SYN: the connect ends as timed out after the connect bound (here 2 s).
void tst_ImpairedLink::unansweredConnectEnds()
{
    SocketBounds bounds;
    bounds.connect = 2s;
    NetTesting::setDefaultBounds(bounds);
    QVERIFY(m_link.set(R"({"dark": true})"));
    SocketControl control(nullptr);
    QSignalSpy failed(&control, &SocketControl::errorOccurred);
    control.connectToHost(ImpairedLink::PeerAddress, "80");
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).value<qint16>(), qint16(SocketErrors::TimedOut));
    QCOMPARE(control.state(), SocketControl::Error);
}

void tst_ImpairedLink::routesAreNamed_data()
{
    QTest::addColumn<QString>("route"); // put in front of 10.78.0.0/24 in our namespace
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("words");
    const QString routed = "10.78.0.1";
    QTest::newRow("blackhole") << "blackhole" << routed << 10051
                               << "route on this computer discards";
    QTest::newRow("unreachable") << "unreachable" << routed << 10051
                                 << "route on this computer marks";
    QTest::newRow("prohibit") << "prohibit" << routed << 10051
                              << "route on this computer prohibits";
    QTest::newRow("a host that refuses")
        << "" << ImpairedLink::PeerAddress << 10061 << "refused by the remote host";
    // fe80::2 is the peer's address on the link; no route names it without an interface.
    QTest::newRow("link-local address without a zone")
        << ""
        << "fe80::2" << 10049
        << "The address is not valid in its context: a link-local address must name its "
           "interface, as fe80::1%eth0";
    const QString device = m_link.device();
    QTest::newRow("link-local address, zone by name")
        << ""
        << "fe80::2%" + device << 10061 << "refused by the remote host";
    QTest::newRow("link-local address, zone by number")
        << ""
        << "fe80::2%" + QString::number(::if_nametoindex(qPrintable(device))) << 10061
        << "refused by the remote host";
}

// Refused by a route of this computer is not refused by the remote host, nor a port permission;
// an address that cannot be used without naming its interface is neither.
void tst_ImpairedLink::routesAreNamed()
{
    QFETCH(QString, route);
    QFETCH(QString, host);
    QFETCH(int, number);
    QFETCH(QString, words);
    if (!route.isEmpty()) {
        QCOMPARE(QProcess::execute("ip", {"-n", m_link.ownNamespace(), "route", "replace", route,
                                          "10.78.0.0/24"}),
                 0);
    }
    SocketControl control(nullptr);
    QSignalSpy failed(&control, &SocketControl::errorOccurred);
    control.connectToHost(host, "9"); // nothing listens there: the peer's kernel resets
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.at(0).at(0).value<qint16>(), qint16(number));
    QVERIFY2(failed.at(0).at(1).toString().contains(words),
             qPrintable(failed.at(0).at(1).toString()));
}

QTEST_GUILESS_MAIN(tst_ImpairedLink)
#include "tst_impairedlink.moc"
