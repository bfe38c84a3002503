/*
 * Drives a SocketControl over real loopback connections and checks the bytes, the states and the
 * order of its signals. Control, server and peer sockets mostly share the test's one thread, so
 * they advance only while a QTRY macro or a signal spy spins the event loop; python3, ncat and the
 * sender threads are the peers that run on their own. connectPair gives a test an outgoing
 * connection and acceptPair an incoming one, while Recorder turns signals into text such as
 * "closed(8)", where the number in brackets is the control's state inside the slot. What a test
 * creates under m_owner goes away in cleanup, so each data row starts afresh.
 */
#include "encoding/codepage.h"
#include "net/socketcontrol.h"
#include "net/socketsystem.h"
#include "net/testing.h"
#include "tests/support/connectiondescriptor.h"
#include "tests/support/refusingport.h"
#include "tests/support/testbytes.h"
#include "tests/support/threadsender.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Every signal of a control, in order, as text; data is read inside the slot, as a window does.
class Recorder : public QObject
{
public:
    // The control is the recorder's parent, so deleting the control deletes its recorder too. A
    // test that needs its record after that must keep a list of its own, as endsSilently does.
    explicit Recorder(SocketControl *control) : QObject(control), m_control(control)
    {
        connect(control, &SocketControl::connected, this, [this] { events << "connected"; });
        connect(control, &SocketControl::dataArrival, this, [this](qint32) {
            // Taking the bytes here empties what the control holds, so a test with a Recorder must
            // look for them in data and must not expect a second takeData to find them.
            const QByteArray bytes = m_control->takeData();
            data += bytes;
            largestBatch = std::max(largestBatch, bytes.size());
            events << QStringLiteral("data(%1)").arg(m_control->state());
        });
        connect(control, &SocketControl::connectionRequest, this,
                [this](qint32 id) { events << QStringLiteral("request %1").arg(id); });
        connect(control, &SocketControl::closed, this,
                [this] { events << QStringLiteral("closed(%1)").arg(m_control->state()); });
        connect(control, &SocketControl::errorOccurred, this,
                [this](qint16 number, const QString &description) {
                    // Inside a lambda the macro returns from the lambda alone. An empty
                    // description therefore marks the test as failed and also leaves the error out
                    // of events.
                    QVERIFY(!description.isEmpty());
                    events << QStringLiteral("error %1 (%2)").arg(number).arg(m_control->state());
                });
    }

    QStringList events;
    QByteArray data;
    // The size of the biggest single arrival so far, which the burst test holds against its limit
    // of 1 MiB.
    qsizetype largestBatch = 0;

private:
    // Not owned: the control is this object's parent and outlives it.
    SocketControl *m_control;
};

// Tries to bind ::1 on a port the system picks; the probe gives the port up again on return. Tests
// that need IPv6 skip themselves when this fails.
bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// Makes the coming close of the socket send a reset. It must run while the descriptor is still
// open, so before abort().
void setResetOnClose(QTcpSocket *socket)
{
    // Linger switched on with zero seconds: the kernel then drops the connection with a reset on
    // close, where a plain close would normally end it in order.
    const linger hard = {1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Lets every event already queued run, so a signal that should not come would have come.
void runQueuedEvents()
{
    bool ran = false;
    // Events posted to one thread are delivered in the order they were posted, so by the time this
    // one sets the flag, those queued before it have been handled.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(ran);
}

// Returns the values 0 to 255 in order, repeat times over: everyByte(4) is 1024 bytes. Zero bytes,
// line ends and the upper half are all in it, so a path that treats data as C strings or as 7-bit
// text shows up.
QByteArray everyByte(int repeat)
{
    QByteArray bytes;
    for (int r = 0; r < repeat; ++r)
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests, once for each row that the matching _data slot adds,
// with init and cleanup around each row. Its checking macros return from the function they stand
// in and no further, which is why callers of the helpers below look at currentTestFailed() before
// they go on.
class tst_SocketControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsAndTalks_data();
    void connectsAndTalks();
    void connectWhileNotClosedThrows_data();
    void connectWhileNotClosedThrows();
    void peerCloseComesAfterItsData();
    void resetByPeerIsAnError();
    void refusedPort();
    void unresolvableName();
    void unusableArguments_data();
    void unusableArguments();
    void listensAndAcceptsOnTheSameControl_data();
    void listensAndAcceptsOnTheSameControl();
    void requestNotAcceptedIsClosed();
    void listenFailures_data();
    void listenFailures();
    void everyByteBothWays();
    void largeTransfersBothWays();
    void burstComesInBoundedBatches_data();
    void burstComesInBoundedBatches();
    void readIntoTakesEachByteOnce_data();
    void readIntoTakesEachByteOnce();
    void pausedReadsNothing_data();
    void pausedReadsNothing();
    void endsSilently_data();
    void endsSilently();
    void destroyWhileListeningFreesThePort();
    void talksToNcat();
    void manyFloodsLeaveEachPassToTimers();
    void floodsAtOnceArriveWhole_data();
    void floodsAtOnceArriveWhole();

private:
    // A control connected to a peer socket accepted by the test's own server.
    void connectPair(SocketControl *control);
    // A control that listened and accepted the connection of the peer socket it returns.
    QTcpSocket *acceptPair(SocketControl *control);

    // Parent of the objects a test leaves on the heap; resetting it deletes them together, even
    // when a failed check has left the test early.
    std::unique_ptr<QObject> m_owner;
    // Created anew by init but not listening yet: a test, or connectPair, calls listen when it
    // needs the server.
    QTcpServer *m_server = nullptr;
    // Set by connectPair alone. It belongs to the server that accepted it, and stays null in tests
    // that use acceptPair.
    QTcpSocket *m_peer = nullptr;
};

void tst_SocketControl::init()
{
    m_owner = std::make_unique<QObject>();
    m_server = new QTcpServer(m_owner.get());
    m_peer = nullptr;
}

void tst_SocketControl::cleanup()
{
    m_owner.reset();
}

// Leaves the control Connected and m_peer as the other end. A failed check returns from here only,
// so the caller must test currentTestFailed() before it touches m_peer, which may still be null.
void tst_SocketControl::connectPair(SocketControl *control)
{
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // The spy has to exist before the connect starts, or the signal could go by unseen.
    QSignalSpy connected(control, &SocketControl::connected);
    control->connectToHost(QStringLiteral("127.0.0.1"), QString::number(m_server->serverPort()));
    QVERIFY(connected.wait(10000));
    // The two ends learn of the connection separately: the control can report it before the server
    // has run its own accept, so the pending connection is waited for as well.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), 10000);
    m_peer = m_server->nextPendingConnection();
    QCOMPARE(control->state(), SocketControl::Connected);
}

// Listens on a port the system picks, connects a peer to it and accepts that peer on the very same
// control. The returned socket belongs to m_owner, not to the caller.
QTcpSocket *tst_SocketControl::acceptPair(SocketControl *control)
{
    control->setLocalPort(0);
    control->listen();
    connect(control, &SocketControl::connectionRequest, this, [control](qint32 id) {
        // The listener has to be given up first, as accept turns this same control into the
        // connection. Both calls must happen inside the slot, because the request is gone once the
        // slot returns.
        control->close();
        control->accept(id);
    });
    auto *peer = new QTcpSocket(m_owner.get());
    // The port is read while the control still listens; after the close in the slot above,
    // listeningPort() is 0.
    peer->connectToHost(QHostAddress::LocalHost, control->listeningPort());
    // The checking macros contain a plain return, which would not compile in a function that
    // returns a pointer. The void lambda gives them something to return from; after a failure the
    // peer is still handed back, so callers check currentTestFailed().
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(control->state(), SocketControl::Connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::ConnectedState, 10000);
    }();
    return peer;
}

// The firstState column tells the two kinds of host apart: an address literal, bracketed or not,
// goes straight to Connecting, while a name starts in ResolvingHost.
void tst_SocketControl::connectsAndTalks_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("firstState");

    QTest::newRow("IPv4 literal") << "127.0.0.1" << false << int(SocketControl::Connecting);
    QTest::newRow("name") << "localhost" << false << int(SocketControl::ResolvingHost);
    QTest::newRow("IPv6 literal") << "::1" << true << int(SocketControl::Connecting);
    QTest::newRow("IPv6 in brackets") << "[::1]" << true << int(SocketControl::Connecting);
}

void tst_SocketControl::connectsAndTalks()
{
    QFETCH(QString, host);
    QFETCH(bool, ipv6);
    QFETCH(int, firstState);
    if (ipv6 && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    // "localhost" may resolve to ::1 first; listening on both keeps the test to loopback.
    QTcpServer server6;
    if (!ipv6)
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    else
        QVERIFY(m_server->listen(QHostAddress::LocalHostIPv6, 0));
    // The second server takes the same port number on ::1, so whichever address the name resolves
    // to first, the connection lands on a server of this test.
    if (host == u"localhost" && hasIPv6Loopback())
        QVERIFY(server6.listen(QHostAddress::LocalHostIPv6, m_server->serverPort()));
    const quint16 port = m_server->serverPort();

    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    control->connectToHost(host, QString::number(port));
    // Checked with no event loop run in between: the state changes within the call itself, while
    // signals wait until later.
    QCOMPARE(control->state(), firstState);
    QVERIFY(recorder.events.isEmpty()); // nothing before the call returns

    // The states as the event loop sees them, polled the way the session window's monitor does.
    QList<int> states{control->state()};
    // With an interval of zero the timer fires on each pass of the event loop, so it samples the
    // state about as often as the state can change there.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (states.last() != control->state())
            states << control->state();
    });
    poll.start(0);
    QTRY_COMPARE_WITH_TIMEOUT(control->state(), SocketControl::Connected, 10000);
    poll.stop();
    // The wait above can see Connected before the timer gets another turn, so the last state is
    // added by hand when the timer missed it.
    if (states.last() != SocketControl::Connected)
        states << SocketControl::Connected;
    QCOMPARE(recorder.events, QStringList{"connected"});
    // Seen in order, starting with the first; a quick step may fall between two polls.
    const QList<int> order{4, 6, 7};
    QString seen;
    for (int state : states)
        seen += QString::number(state) + u' ';
    QVERIFY2(states.first() == firstState, qPrintable(seen));
    // Compares positions in order, not the numbers: states {4, 7} give positions 0 and 2 and pass,
    // {6, 4} give 1 and 0 and fail. A state that is not listed has position -1 and fails too.
    for (qsizetype i = 1; i < states.size(); ++i)
        QVERIFY2(order.indexOf(states[i]) > order.indexOf(states[i - 1]), qPrintable(seen));
    // The host comes back just as it was given, with the brackets of "[::1]" still on it.
    QCOMPARE(control->remoteHost(), host);
    QCOMPARE(control->remotePort(), int(port));

    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections() || server6.hasPendingConnections(),
                             10000);
    QTcpSocket *peer = m_server->hasPendingConnections() ? m_server->nextPendingConnection()
                                                         : server6.nextPendingConnection();
    // A pending connection is a child of its server, and server6 is a local variable. With the new
    // parent the socket no longer depends on which server accepted it.
    peer->setParent(m_owner.get());

    control->sendData(QStringLiteral("GET / HTTP/1.0\r\n\r\n"));
    QByteArray received;
    // The macro evaluates its expression again at each try, so the += gathers the pieces as they
    // come in. Comparing readAll() alone would fail whenever the text arrived in two parts.
    QTRY_COMPARE_WITH_TIMEOUT((received += peer->readAll()), QByteArray("GET / HTTP/1.0\r\n\r\n"),
                              10000);

    peer->write("HTTP/1.0 200 OK\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.data, QByteArray("HTTP/1.0 200 OK\r\n"), 10000);
    QCOMPARE(recorder.events.last(), QStringLiteral("data(7)"));

    // An empty send is allowed and puts nothing on the wire.
    control->sendData(QString());
    control->close();
    QCOMPARE(control->state(), SocketControl::Closed);
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 10000);
    // Read after the connection has ended, so anything the empty send had put on the wire would be
    // here by now and make the text longer.
    QCOMPARE(received + peer->readAll(), QByteArray("GET / HTTP/1.0\r\n\r\n"));
}

void tst_SocketControl::connectWhileNotClosedThrows_data()
{
    QTest::addColumn<QString>("busyWith");
    QTest::newRow("connected") << "connected";
    QTest::newRow("listening") << "listening";
    QTest::newRow("connecting") << "connecting";
}

// A connect on a busy control must throw at once and leave whatever the control was doing
// untouched. The three rows share the refused call and differ in how they prove that the earlier
// activity goes on.
void tst_SocketControl::connectWhileNotClosedThrows()
{
    QFETCH(QString, busyWith);
    auto *control = new SocketControl(m_owner.get());
    if (busyWith == "connected") {
        connectPair(control);
        if (QTest::currentTestFailed())
            return;
    } else if (busyWith == "listening") {
        control->listen();
    } else {
        QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
        control->connectToHost(QStringLiteral("127.0.0.1"),
                               QString::number(m_server->serverPort()));
    }
    const qint16 stateBefore = control->state();
    // Attached after the setup, so that the "connected" of connectPair is not among the events.
    Recorder recorder(control);

    // A different port from the first server's: had the second connect taken effect, its error or
    // its port number would show below.
    const RefusingPort refusing;
    try {
        control->connectToHost(QStringLiteral("127.0.0.1"), QString::number(refusing.port()));
        QFAIL("a Connect on a control that is not closed did not throw");
    } catch (const SocketException &e) {
        QCOMPARE(e.number(), 10056);
        QVERIFY(!e.description().isEmpty());
    }
    QCOMPARE(control->state(), stateBefore);
    // An error that was queued as well as thrown would be delivered here. The events are not
    // checked for all rows at once, as in the connecting row the first attempt may have succeeded
    // by now.
    runQueuedEvents();

    if (busyWith == "connected") {
        // Nothing is queued and the connection is untouched.
        QVERIFY(recorder.events.isEmpty());
        control->sendData(QStringLiteral("still here"));
        QByteArray received;
        QTRY_COMPARE_WITH_TIMEOUT((received += m_peer->readAll()), QByteArray("still here"), 10000);
    } else if (busyWith == "listening") {
        QVERIFY(recorder.events.isEmpty());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, control->listeningPort());
        // The first request on a control carries id 1. Its arrival shows that the listener
        // survived the refused connect.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList{"request 1"}, 10000);
    } else {
        // The first attempt goes on to its own end, to the first server.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList{"connected"}, 10000);
        QCOMPARE(control->remotePort(), int(m_server->serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), 10000);
    }
}

void tst_SocketControl::peerCloseComesAfterItsData()
{
    auto *control = new SocketControl(m_owner.get());
    connectPair(control);
    if (QTest::currentTestFailed())
        return;
    Recorder recorder(control);

    // 9 bytes times 1000 makes 9000 bytes, all handed over before the close, so data and end can
    // reach the control together.
    const QByteArray goodbye = QByteArray("221 Bye\r\n").repeated(1000);
    m_peer->write(goodbye);
    m_peer->disconnectFromHost();
    // Waits for the prefix only; a close reported in the wrong state then fails at once in the
    // comparison below and does not run into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        !recorder.events.isEmpty() && recorder.events.last().startsWith("closed"), 10000);

    QCOMPARE(recorder.data, goodbye);
    QCOMPARE(recorder.events.last(), QStringLiteral("closed(8)"));
    // Any number of arrivals may come before the close, and their state is left open, but nothing
    // other than data may come first.
    for (qsizetype i = 0; i + 1 < recorder.events.size(); ++i)
        QVERIFY2(recorder.events[i].startsWith("data("), qPrintable(recorder.events[i]));
    // The peer's close does not bring the control to Closed. It stays in Closing, where sending
    // throws, until the program calls close() itself.
    QCOMPARE(control->state(), SocketControl::Closing);

    try {
        control->sendData(QStringLiteral("too late"));
        QFAIL("sendData on a closing socket did not throw");
    } catch (const SocketException &e) {
        QCOMPARE(e.number(), 10057);
    }

    control->close();
    QCOMPARE(control->state(), SocketControl::Closed);
    // A copy of the list so far: the control's own close() must add nothing, in particular no
    // second "closed".
    const QStringList before = recorder.events;
    runQueuedEvents();
    QCOMPARE(recorder.events, before);
}

void tst_SocketControl::resetByPeerIsAnError()
{
    if (!SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end cannot tell a reset by the peer from an orderly close");
    auto *control = new SocketControl(m_owner.get());
    connectPair(control);
    if (QTest::currentTestFailed())
        return;
    Recorder recorder(control);

    setResetOnClose(m_peer);
    m_peer->abort();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 10000);
    // A reset is reported as an error alone, with no "closed" before or after it, and the control
    // stays in Error until close().
    QCOMPARE(recorder.events, QStringList{"error 10054 (9)"});
    QCOMPARE(control->state(), SocketControl::Error);
    control->close();
    QCOMPARE(control->state(), SocketControl::Closed);
}

void tst_SocketControl::refusedPort()
{
    const RefusingPort refusing;
    const quint16 port = refusing.port();
    QVERIFY(port != 0);
    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    // The call returns normally even though nobody answers at that port: a failed connection is
    // reported later by the signal, unlike a misuse of the control, which throws.
    control->connectToHost(QStringLiteral("127.0.0.1"), QString::number(port));
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 10000);
    QCOMPARE(recorder.events, QStringList{"error 10061 (9)"});
    control->close();
    QCOMPARE(control->state(), SocketControl::Closed);
}

void tst_SocketControl::unresolvableName()
{
    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    // Names under .invalid are reserved never to exist, so the lookup fails on any network. The
    // long timeout below leaves room for a resolver that retries.
    control->connectToHost(QStringLiteral("no-such-host.invalid"), QStringLiteral("80"));
    QCOMPARE(control->state(), SocketControl::ResolvingHost);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 60000);
    QCOMPARE(recorder.events, QStringList{"error 11001 (9)"});
    // The name stays readable after the failure, so a program can still say which host it was
    // looking for.
    QCOMPARE(control->remoteHost(), QStringLiteral("no-such-host.invalid"));
}

// Ports must be plain decimal digits from 1 to 65535: signs, blanks and fractions are not trimmed
// or rounded. With both arguments empty the port's number is the one reported, so a bad port wins
// over a bad host.
void tst_SocketControl::unusableArguments_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("number");

    const QString host = QStringLiteral("127.0.0.1");
    QTest::newRow("empty port") << host << "" << 10022;
    QTest::newRow("letters") << host << "abc" << 10022;
    QTest::newRow("zero") << host << "0" << 10022;
    QTest::newRow("65536") << host << "65536" << 10022;
    // Twenty digits are more than a 64-bit integer can hold, so this row catches a parser that
    // wraps round to some valid port.
    QTest::newRow("huge") << host << "99999999999999999999" << 10022;
    QTest::newRow("negative") << host << "-1" << 10022;
    QTest::newRow("plus sign") << host << "+80" << 10022;
    QTest::newRow("leading blank") << host << " 80" << 10022;
    QTest::newRow("trailing blank") << host << "80 " << 10022;
    QTest::newRow("inner blank") << host << "8 0" << 10022;
    QTest::newRow("fraction") << host << "80.5" << 10022;
    QTest::newRow("both empty") << ""
                                << "" << 10022;
    QTest::newRow("empty host") << ""
                                << "80" << 11001;
    QTest::newRow("300 characters") << QString(300, u'a') << "80" << 11001;
    // One character more than the 63 that DNS allows in a label, while the name as a whole, at 72
    // characters, is well within bounds.
    QTest::newRow("label of 64") << (QString(64, u'a') + u".invalid"_qs) << "80" << 11001;
    QTest::newRow("line break") << "local\r\nhost"
                                << "80" << 11001;
    // The length of 11 covers the nine characters of the address, the NUL and the x. Without it
    // the string would end at the NUL and be a valid address, and so would a host cut short there
    // by a C call.
    QTest::newRow("NUL") << QString::fromUtf16(u"127.0.0.1\0x", 11) << "80" << 11001;
}

void tst_SocketControl::unusableArguments()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, number);

    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    control->connectToHost(host, port);
    // Even arguments that can be judged at once are reported through the event loop, so a caller
    // never gets the signal while it is still inside connectToHost.
    QVERIFY(recorder.events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 60000);
    QCOMPARE(recorder.events, QStringList{QStringLiteral("error %1 (9)").arg(number)});
    QCOMPARE(control->state(), SocketControl::Error);
    control->close();
    QCOMPARE(control->state(), SocketControl::Closed);
}

void tst_SocketControl::listensAndAcceptsOnTheSameControl_data()
{
    QTest::addColumn<QString>("peerAddress");
    QTest::newRow("IPv4 peer") << "127.0.0.1";
    QTest::newRow("IPv6 peer") << "::1";
}

// One control plays both parts: it listens, gives up the listener inside the request's slot and
// becomes the accepted connection. Afterwards its remote host and port describe the peer.
void tst_SocketControl::listensAndAcceptsOnTheSameControl()
{
    QFETCH(QString, peerAddress);
    if (peerAddress == u"::1" && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");

    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    control->setLocalPort(0);
    control->listen();
    QCOMPARE(control->state(), SocketControl::Listening);
    // The configured port stays 0, the wish for a free one; the port really in use is read from
    // listeningPort().
    QCOMPARE(NetTesting::localPort(*control), 0);
    const quint16 port = control->listeningPort();
    QVERIFY(port != 0);

    QList<int> statesInSlot;
    connect(control, &SocketControl::connectionRequest, this, [&](qint32 id) {
        statesInSlot << control->state();
        control->close();
        statesInSlot << control->state();
        control->accept(id);
        statesInSlot << control->state();
    });

    auto *client = new QTcpSocket(m_owner.get());
    client->connectToHost(QHostAddress(peerAddress), port);
    QTRY_COMPARE_WITH_TIMEOUT(control->state(), SocketControl::Connected, 10000);
    // Listening when the request comes, closed after close(), connected as soon as accept()
    // returns, with no pass of the event loop between them.
    QCOMPARE(statesInSlot, (QList<int>{3, 0, 7}));
    // Accepting raises no "connected"; that signal belongs to outgoing connections.
    QCOMPARE(recorder.events, QStringList{"request 1"});
    QCOMPARE(control->remoteHost(), peerAddress);
    // The control can be connected before the client has noticed its own success, and the
    // comparison below needs the client's local port.
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::ConnectedState, 10000);
    QCOMPARE(control->remotePort(), int(client->localPort()));
    QCOMPARE(control->listeningPort(), quint16(0));

    client->write("EHLO test\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.data, QByteArray("EHLO test\r\n"), 10000);
    control->sendData(QStringLiteral("250 OK\r\n"));
    QByteArray reply;
    QTRY_COMPARE_WITH_TIMEOUT((reply += client->readAll()), QByteArray("250 OK\r\n"), 10000);

    // Accepting gave up the listener: a second peer is refused.
    QTcpSocket second;
    QSignalSpy secondError(&second, &QAbstractSocket::errorOccurred);
    second.connectToHost(QHostAddress(peerAddress), port);
    QVERIFY(secondError.wait(10000));
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);

    client->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.last(), QStringLiteral("closed(8)"), 10000);
}

// Ignoring a request is a way to turn it down: the connection is closed once the slot returns, the
// control goes on listening, and the next request gets a higher id.
void tst_SocketControl::requestNotAcceptedIsClosed()
{
    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    QList<qint32> ids;
    QList<int> states;
    connect(control, &SocketControl::connectionRequest, this, [&](qint32 id) {
        ids << id;
        states << control->state();
    });
    control->listen();
    const quint16 port = control->listeningPort();

    for (int i = 0; i < 2; ++i) {
        auto *client = new QTcpSocket(m_owner.get());
        QSignalSpy gone(client, &QAbstractSocket::disconnected);
        client->connectToHost(QHostAddress::LocalHost, port);
        // The client sees its connection established and then ended, which shows that the control
        // closed it and did not leave it hanging.
        QVERIFY(gone.wait(10000));
    }
    QCOMPARE(ids.size(), 2);
    QVERIFY(ids[1] > ids[0]);
    QCOMPARE(states, (QList<int>{3, 3}));
    QCOMPARE(control->state(), SocketControl::Listening);
    QCOMPARE(recorder.events.size(), 2);

    // accept() outside the request's slot, or with a made-up id, is refused.
    for (qint32 id : {ids[0], ids[1], qint32(12345)}) {
        // Closing first rules out the control's state as the reason for the refusal: it is the id
        // that is not valid. From the second round on, this also closes a control that is already
        // closed.
        control->close();
        try {
            control->accept(id);
            QFAIL("accept of a request that is gone did not throw");
        } catch (const SocketException &e) {
            QCOMPARE(e.number(), 10022);
        }
    }
}

void tst_SocketControl::listenFailures_data()
{
    QTest::addColumn<QString>("holder"); // who holds the port: an address, or "" for none
    QTest::addColumn<qint32>("localPort");
    QTest::addColumn<int>("number");

    // A zero in these three rows is a placeholder: the test replaces it with the port the blocker
    // got. A holder on a single IPv4 address is enough to make listen() fail.
    QTest::newRow("held on every interface") << "any" << 0 << 10048;
    QTest::newRow("held on 127.0.0.1") << "127.0.0.1" << 0 << 10048;
    QTest::newRow("held on IPv4 any") << "0.0.0.0" << 0 << 10048;
    QTest::newRow("negative") << "" << -1 << 10022;
    QTest::newRow("65536") << "" << 65536 << 10022;
    QTest::newRow("largest 32-bit") << "" << qint32(2147483647) << 10022;
}

void tst_SocketControl::listenFailures()
{
    QFETCH(QString, holder);
    QFETCH(qint32, localPort);
    QFETCH(int, number);

    QTcpServer blocker;
    if (!holder.isEmpty()) {
        QVERIFY(blocker.listen(
            holder == u"any" ? QHostAddress(QHostAddress::Any) : QHostAddress(holder), 0));
        localPort = blocker.serverPort();
    }

    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    // Any 32-bit value is taken here without complaint, 65536 and -1 included; the range is
    // checked when listen() is called.
    control->setLocalPort(localPort);
    try {
        control->listen();
        QFAIL("listen did not throw");
    } catch (const SocketException &e) {
        QCOMPARE(e.number(), number);
        QVERIFY(!e.description().isEmpty());
        // what() carries the same text as description(), so code that catches a plain
        // std::exception still gets a readable message.
        QCOMPARE(QString::fromStdString(e.what()), e.description());
    }
    QCOMPARE(control->state(), SocketControl::Closed);
    // A failed listen keeps the configured port as it was, even one out of range, so the control
    // works again only after another is set.
    QCOMPARE(NetTesting::localPort(*control), localPort);

    // The control stays usable: a free port works right after.
    control->setLocalPort(0);
    control->listen();
    QCOMPARE(control->state(), SocketControl::Listening);
    try {
        control->listen();
        QFAIL("a second listen did not throw");
    } catch (const SocketException &e) {
        QCOMPARE(e.number(), 10056);
    }
    QCOMPARE(control->state(), SocketControl::Listening);
    runQueuedEvents();
    // Failures of listen() are reported by the exception alone; a signal for the same failure
    // would make a program handle it twice.
    QVERIFY(recorder.events.isEmpty());
}

void tst_SocketControl::everyByteBothWays()
{
    auto *control = new SocketControl(m_owner.get());
    connectPair(control);
    if (QTest::currentTestFailed())
        return;

    const QByteArray bytes = everyByte(4);
    QString text;
    connect(control, &SocketControl::dataArrival, this, [&] {
        QString part;
        // Each part is turned into text separately. As every byte becomes exactly one character,
        // it does not matter where an arrival is cut, and the sizes of text and bytes can be
        // compared directly.
        control->getData(part);
        text += part;
    });
    m_peer->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(text.size(), bytes.size(), 10000);
    // The arrivals, joined together, must equal the conversion of all 1024 bytes in one go.
    QCOMPARE(text, CodePage::toUnicode(bytes));

    // What arrived as text goes back out as the very same bytes.
    control->sendData(text);
    QByteArray echoed;
    QTRY_COMPARE_WITH_TIMEOUT((echoed += m_peer->readAll()).size(), bytes.size(), 10000);
    QCOMPARE(echoed, bytes);

    // The same bytes again through the call that takes raw bytes, to show that both ways of
    // sending put the same thing on the wire.
    control->sendBytes(bytes);
    echoed.clear();
    QTRY_COMPARE_WITH_TIMEOUT((echoed += m_peer->readAll()).size(), bytes.size(), 10000);
    QCOMPARE(echoed, bytes);
}

void tst_SocketControl::largeTransfersBothWays()
{
    auto *control = new SocketControl(m_owner.get());
    connectPair(control);
    if (QTest::currentTestFailed())
        return;
    Recorder recorder(control);

    const QByteArray big = everyByte(32 * 1024); // 8 MiB
    // Returns with the data still queued: the peer has not read a byte yet.
    control->sendBytes(big);
    QCOMPARE(control->state(), SocketControl::Connected);
    QByteArray received;
    QTRY_COMPARE_WITH_TIMEOUT((received += m_peer->readAll()).size(), big.size(), 60000);
    QCOMPARE(received, big);

    m_peer->write(big);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.data.size(), big.size(), 60000);
    QCOMPARE(recorder.data, big);
    // Arrivals come in batches, not byte by byte.
    QVERIFY(recorder.events.size() < big.size() / 1024);
}

void tst_SocketControl::burstComesInBoundedBatches_data()
{
    QTest::addColumn<bool>("fromProgram");
    QTest::newRow("peer socket in this process") << false;
    QTest::newRow("python3 peer") << true;
}

// 32 MiB sent at once and then a close: the bytes come in order in batches of at most 1 MiB,
// and the close comes after the last of them.
void tst_SocketControl::burstComesInBoundedBatches()
{
    QFETCH(bool, fromProgram);
    // 32 times 4096 times 256 bytes are 32 MiB, the same content the python3 script sends as 32
    // blocks of 1 MiB each.
    const QByteArray burst = everyByte(32 * 4096);
    auto *control = new SocketControl(m_owner.get());
    QProcess sender;
    if (fromProgram) {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        // The script prints its port and flushes, since output into a pipe is otherwise held back
        // and the test would wait for the line in vain. After the last block it shuts down its
        // sending side, so the control sees an orderly end.
        const char script[] = R"(
import socket
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
block = bytes(range(256)) * 4096
for _ in range(32):
    c.sendall(block)
c.shutdown(socket.SHUT_WR)
c.close()
)";
        sender.start(python, {QStringLiteral("-c"), QString::fromLatin1(script)});
        QTRY_VERIFY_WITH_TIMEOUT(sender.canReadLine(), 10000);
        const QString port = QString::fromLatin1(sender.readLine().trimmed());
        QSignalSpy connected(control, &SocketControl::connected);
        control->connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(connected.wait(10000));
    } else {
        connectPair(control);
        if (QTest::currentTestFailed())
            return;
    }
    // Attached after the connection is made, so the events hold arrivals and the end, without a
    // "connected" among them.
    Recorder recorder(control);
    if (!fromProgram) {
        m_peer->write(burst);
        m_peer->disconnectFromHost();
    }
    // Ends on the first event that is not data, whether a close or an error, so a wrong ending
    // shows in the comparison and not as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        !recorder.events.isEmpty() && !recorder.events.last().startsWith("data"), 60000);

    QCOMPARE(recorder.data.size(), burst.size());
    QVERIFY(recorder.data == burst);
    QCOMPARE(recorder.events.last(), QStringLiteral("closed(8)"));
    // Batches of at most 1 MiB need at least 32 arrivals for 32 MiB, and the close makes 33
    // events.
    QVERIFY2(recorder.events.size() > 32, qPrintable(QString::number(recorder.events.size())));
    QVERIFY2(recorder.largestBatch <= 1 << 20, qPrintable(QString::number(recorder.largestBatch)));
    runQueuedEvents();
    QCOMPARE(recorder.events.last(), QStringLiteral("closed(8)"));
    QCOMPARE(recorder.events.count(QStringLiteral("closed(8)")), 1);
}

void tst_SocketControl::readIntoTakesEachByteOnce_data()
{
    QTest::addColumn<bool>("accepted"); // the control accepted the connection, else connected
    QTest::addColumn<int>("repeat");    // the peer sends every byte value this many times
    QTest::addColumn<qint64>("piece");  // the most one readInto asks for
    QTest::addColumn<bool>("giveBack"); // the first read gives its second half back
    QTest::addColumn<bool>("pause");    // paused in the middle of an arrival, resumed later
    QTest::addColumn<bool>("reset");    // the peer resets once its bytes are here, else closes
    // 12289 repeats give 3145984 bytes, 256 more than 3 MiB, so the total is no multiple of the 1
    // MiB batch limit; 401 give 102656. A piece of 4093 bytes does not line up with the 256-byte
    // pattern, so a read that repeats or skips bytes shows up as a difference.
    QTest::newRow("pieces of every batch, then a close")
        << false << 12289 << qint64(4093) << false << false << false;
    QTest::newRow("accepted, whole batches, some given back, then a close")
        << true << 12289 << qint64(1 << 20) << true << false << false;
    QTest::newRow("paused in the middle of an arrival, then a close")
        << false << 12289 << qint64(65536) << false << true << false;
    QTest::newRow("accepted, paused in the middle of an arrival, then a reset")
        << true << 401 << qint64(4093) << false << true << true;
}

// An arrival's bytesTotal is exactly what readInto can take then, whatever the sizes of the reads;
// every byte comes once, in order, what was given back first; the peer's close or reset comes
// after the last of them, paused or not.
void tst_SocketControl::readIntoTakesEachByteOnce()
{
    QFETCH(bool, accepted);
    QFETCH(int, repeat);
    QFETCH(qint64, piece);
    QFETCH(bool, giveBack);
    QFETCH(bool, pause);
    QFETCH(bool, reset);
    if (reset && !SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end cannot tell a reset by the peer from an orderly close");
    const QByteArray sent = everyByte(repeat);

    auto *control = new SocketControl(m_owner.get());
    QTcpSocket *peer = nullptr;
    if (accepted) {
        peer = acceptPair(control);
        if (QTest::currentTestFailed())
            return;
    } else {
        connectPair(control);
        if (QTest::currentTestFailed())
            return;
        // Both ways of connecting end in the local variable, as m_peer is not set when the control
        // did the accepting.
        peer = m_peer;
    }

    QStringList events;
    QByteArray got;
    QByteArray room(piece, Qt::Uninitialized);
    bool gaveBack = false;
    bool paused = false;
    connect(control, &SocketControl::dataArrival, this, [&](qint32 waiting) {
        qint64 taken = 0;
        while (taken < waiting) {
            // Never asks for more than this arrival announced, so taken cannot pass waiting. The
            // room holds piece bytes, which is the other limit.
            const qint64 n =
                control->readInto(room.data(), std::min<qint64>(piece, waiting - taken));
            // An early end of data leaves taken below waiting. The event then reads like "data: 10
            // of 20" and fails the exact comparison at the end.
            if (n <= 0)
                break;
            got.append(room.constData(), n);
            taken += n;
            // Done once, with the later half: of 5 bytes read, 2 are kept and 3 given back. got
            // and taken shrink by the same 3, so the loop reads them again, and they must come
            // ahead of the bytes that follow them.
            if (giveBack && !gaveBack && n > 1) {
                gaveBack = true;
                control->untakeData(QByteArray(room.constData() + n / 2, n - n / 2));
                got.chop(n - n / 2);
                taken -= n - n / 2;
            }
            // Strikes once more than half of everything has come, inside an arrival whose rest may
            // still be untaken.
            if (pause && !paused && got.size() > sent.size() / 2) {
                paused = true;
                control->setReceivePaused(true);
                // The third value is a read attempted while paused. It has to be 0 even when this
                // arrival still had bytes left, and the loop at the end checks for that.
                events << QStringLiteral("paused, %1 of %2 left, %3 more taken")
                              .arg(waiting - taken == 0 ? "none" : "some")
                              .arg(waiting)
                              .arg(control->readInto(room.data(), piece));
                QTimer::singleShot(200, control, [control] { control->setReceivePaused(false); });
                // Whatever was left of this arrival has to be announced again after the resume:
                // the test reads nowhere but in this slot, so otherwise got would end up short.
                return;
            }
        }
        events << (taken == waiting ? QStringLiteral("data")
                                    : QStringLiteral("data: %1 of %2").arg(taken).arg(waiting));
    });
    connect(control, &SocketControl::closed, this,
            [&] { events << QStringLiteral("closed(%1)").arg(control->state()); });
    connect(control, &SocketControl::errorOccurred, this, [&](qint16 number) {
        events << QStringLiteral("error %1 (%2)").arg(number).arg(control->state());
    });

    peer->write(sent);
    if (reset) {
        // Every byte in this side's kernel before the reset, so that none is lost on the way.
        QTRY_VERIFY_WITH_TIMEOUT(peer->bytesToWrite() == 0, 10000);
        // Starts at -1, so that a zero can come only from the ioctl having filled it in.
        int unsent = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            ::ioctl(int(peer->socketDescriptor()), SIOCOUTQ, &unsent) == 0 && unsent == 0, 10000);
        setResetOnClose(peer);
        peer->abort();
    } else {
        peer->disconnectFromHost();
    }
    const QString end = reset ? QStringLiteral("error 10054 (9)") : QStringLiteral("closed(8)");
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && !events.last().startsWith("data") &&
                                 !events.last().startsWith("paused"),
                             60000);

    QCOMPARE(got.size(), sent.size());
    QVERIFY(got == sent);
    QCOMPARE(events.last(), end);
    QCOMPARE(events.count(end), 1);
    // Makes sure that the rows with a pause really reached it and that the others never did.
    QCOMPARE(paused, pause);
    // The last event is the end itself and is left out. An arrival must read exactly "data", which
    // the slot writes only when it could take as many bytes as announced.
    for (qsizetype i = 0; i + 1 < events.size(); ++i) {
        if (events[i].startsWith("paused"))
            QVERIFY2(events[i].endsWith(", 0 more taken"), qPrintable(events[i]));
        else
            QCOMPARE(events[i], QStringLiteral("data"));
    }
    runQueuedEvents();
    QCOMPARE(events.last(), end);
}

void tst_SocketControl::pausedReadsNothing_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("paused once connected") << "connected";
    QTest::newRow("paused before the connect") << "before";
    QTest::newRow("accepted while paused") << "accepted";
}

// While paused nothing at all is taken from the connection, not a byte: what the peer sends
// meanwhile waits in the kernel, and once receiving resumes it comes whole, as one arrival.
void tst_SocketControl::pausedReadsNothing()
{
    QFETCH(QString, when);
    auto *control = new SocketControl(m_owner.get());
    QList<QByteArray> arrivals;
    connect(control, &SocketControl::dataArrival, this, [&] { arrivals << control->takeData(); });
    QTcpSocket *peer = nullptr;
    if (when == "accepted") {
        control->setReceivePaused(true);
        peer = acceptPair(control);
        if (QTest::currentTestFailed())
            return;
    } else {
        if (when == "before")
            control->setReceivePaused(true);
        connectPair(control);
        if (QTest::currentTestFailed())
            return;
        // In the "before" row this sets the pause a second time, which must change nothing: a
        // single resume below has to be enough.
        control->setReceivePaused(true);
        peer = m_peer;
    }
    peer->write("reply");
    // Waits until the peer has handed its bytes to the kernel, so that the short wait after it
    // gives the control a real chance to read them.
    QTRY_VERIFY(peer->bytesToWrite() == 0);
    QTest::qWait(200); // time for the socket to read, if it did
    // "reply" has 5 bytes. A control that had read just one of them ahead of time would leave 4
    // here, even if it kept silent about it.
    QCOMPARE(ConnectionDescriptor::unread(peer->localPort(), peer->peerPort()), 5);
    QVERIFY(arrivals.isEmpty());
    control->setReceivePaused(false);
    // One list entry with the whole text: two arrivals such as "re" and "ply" would fail, and so
    // would a repeat after the resume.
    QTRY_COMPARE(arrivals, QList<QByteArray>{"reply"});
    runQueuedEvents();
    QCOMPARE(arrivals, QList<QByteArray>{"reply"});
}

void tst_SocketControl::endsSilently_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("close") << false;
    QTest::newRow("destroy") << true;
}

void tst_SocketControl::endsSilently()
{
    QFETCH(bool, destroy);

    // The guarded pointer turns null when the control is deleted, whoever deletes it.
    QPointer<SocketControl> control = new SocketControl(m_owner.get());
    connectPair(control);
    if (QTest::currentTestFailed())
        return;
    Recorder *recorder = new Recorder(control);
    // Kept outside the control, because in the destroy row the recorder dies together with it and
    // cannot be asked any more.
    QStringList events;
    connect(control, &SocketControl::dataArrival, this, [&] { events << "data"; });
    connect(control, &SocketControl::closed, this, [&] { events << "closed"; });
    connect(control, &SocketControl::errorOccurred, this, [&] { events << "error"; });

    // Data in flight and a peer close both race the end of the control.
    m_peer->write(QByteArray(64 * 1024, 'x'));
    // Puts the bytes into the kernel without running the event loop, so the control ends while it
    // has data waiting that it has not yet announced.
    m_peer->flush();
    // Made before the control ends, so that the peer's disconnect cannot be missed.
    QSignalSpy peerGone(m_peer, &QAbstractSocket::disconnected);
    if (destroy) {
        delete control;
        QVERIFY(control.isNull());
    } else {
        control->close();
        QCOMPARE(control->state(), SocketControl::Closed);
        // Bytes that were not taken before close() are gone; they cannot be fetched afterwards.
        QVERIFY(control->takeData().isEmpty());
    }
    // Shows that the connection itself has really ended, and gives late signals the time to come
    // before the lists are checked.
    QVERIFY(peerGone.wait(10000));
    runQueuedEvents();
    QCOMPARE(events, QStringList());
    if (!destroy)
        QCOMPARE(recorder->events, QStringList());
}

void tst_SocketControl::destroyWhileListeningFreesThePort()
{
    auto *control = new SocketControl(m_owner.get());
    control->listen();
    const quint16 port = control->listeningPort();
    QVERIFY(port != 0);
    // Deleted while listening, without close(), so the destructor alone has to release the port.
    // Deletion also takes the control out of m_owner, which will not delete it again.
    delete control;

    QTcpServer next;
    QVERIFY2(next.listen(QHostAddress::Any, port), qPrintable(next.errorString()));
}

void tst_SocketControl::talksToNcat()
{
    const QString ncat = QStandardPaths::findExecutable(QStringLiteral("ncat"));
    if (ncat.isEmpty())
        QSKIP("ncat is not installed");

    auto *control = new SocketControl(m_owner.get());
    Recorder recorder(control);
    connect(control, &SocketControl::connectionRequest, this, [control](qint32 id) {
        control->close();
        control->accept(id);
    });
    control->listen();

    QProcess process;
    process.start(ncat, {QStringLiteral("127.0.0.1"), QString::number(control->listeningPort())});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(control->state(), SocketControl::Connected, 10000);

    // All 256 values go through the process's input, so the control meets zero bytes and line ends
    // from a program it shares no code with.
    const QByteArray high = everyByte(1);
    process.write(high);
    process.write("from ncat\n");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.data, high + "from ncat\n", 10000);

    // The characters go out as one byte each in the control's code page: U+00E9 as E9 and the euro
    // sign, U+20AC, as 80, both hexadecimal. UTF-8 would have needed two and three bytes.
    control->sendData(QStringLiteral("caf\u00E9 \u20AC\r\n"));
    QByteArray out;
    QTRY_COMPARE_WITH_TIMEOUT((out += process.readAllStandardOutput()),
                              QByteArray("caf\xE9 \x80\r\n"), 10000);

    // ncat ends the connection when its input ends.
    process.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.last(), QStringLiteral("closed(8)"), 10000);
    control->close();
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
}

// Runs on a QCoreApplication, so no display is needed. The include after it compiles the
// meta-object code of the class here, as a Q_OBJECT class declared in a .cpp file requires; it
// covers the test slots defined further down as well, since it goes by the class declaration.
QTEST_GUILESS_MAIN(tst_SocketControl)
#include "tst_socketcontrol.moc"

// Sixteen connections flood at once and each taker takes a while: a timer still fires between
// a few of their arrivals, and every connection's bytes come whole and in order.
void tst_SocketControl::manyFloodsLeaveEachPassToTimers()
{
    constexpr int Count = 16;
    constexpr qsizetype Flood = qsizetype(2) << 20;
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    std::vector<SocketControl *> controls;
    // Sized in advance, with one slot for each connection, because the lambdas reach their own
    // slot by index.
    std::vector<QByteArray> sent(Count), received(Count);
    int arrivalsSinceTick = 0;
    int mostArrivalsBetweenTicks = 0;
    for (int i = 0; i < Count; ++i) {
        auto *control = new SocketControl(m_owner.get());
        controls.push_back(control);
        connect(control, &SocketControl::dataArrival, this, [&, i, control](qint32) {
            received[size_t(i)] += control->takeData();
            QElapsedTimer busy; // a taker that takes a millisecond per arrival
            busy.start();
            // Spins and does not sleep: like a slow program, the slot keeps the event loop's
            // thread busy for a millisecond.
            while (busy.nsecsElapsed() < 1'000'000) {
            }
            // Counts arrivals of all connections together. The ticker sets the count back to zero,
            // so the maximum is the longest run of arrivals that timers had to wait through.
            mostArrivalsBetweenTicks = std::max(mostArrivalsBetweenTicks, ++arrivalsSinceTick);
        });
        QSignalSpy connected(control, &SocketControl::connected);
        control->connectToHost(QStringLiteral("127.0.0.1"),
                               QString::number(m_server->serverPort()));
        QVERIFY(connected.wait(10000));
        // Each eight bytes say where they are and whose they are.
        for (qsizetype at = 0; at < Flood; at += 8)
            sent[size_t(i)]
                .append(QByteArray::number(at, 36).rightJustified(7, '0'))
                .append(char('A' + i));
    }
    std::vector<QTcpSocket *> peers;
    for (int i = 0; i < Count; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), 10000);
        // Each control was connected before the next one started, so the pending connections come
        // in the same order and peers[i] is the other end of controls[i]. The comparison of
        // received with sent relies on that.
        peers.push_back(m_server->nextPendingConnection());
    }
    QTimer ticker;
    ticker.setInterval(0); // fires once in every pass that timers get
    connect(&ticker, &QTimer::timeout, this, [&] { arrivalsSinceTick = 0; });
    ticker.start();
    // All 32 MiB are queued before the event loop runs again, so the sixteen floods compete from
    // the start.
    for (int i = 0; i < Count; ++i)
        peers[size_t(i)]->write(sent[size_t(i)]);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int i = 0; i < Count; ++i) {
                if (received[size_t(i)].size() < Flood)
                    return false;
            }
            return true;
        }(),
        60000);
    ticker.stop();
    for (int i = 0; i < Count; ++i)
        QVERIFY2(received[size_t(i)] == sent[size_t(i)], qPrintable(QString::number(i)));
    // The share of a pass is a few milliseconds; without it all sixteen came in one pass.
    QVERIFY2(mostArrivalsBetweenTicks <= 8, qPrintable(QString::number(mostArrivalsBetweenTicks)));
}

void tst_SocketControl::floodsAtOnceArriveWhole_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("pausing");
    QTest::addColumn<bool>("whole");
    // A nap delays the one thread that takes the data. In rows with a lag the reader threads can
    // run ahead of it meanwhile.
    QTest::addColumn<int>("lagMs"); // the taker's nap at every third arrival, taking whole
    QTest::newRow("one") << 1 << (qsizetype(24) << 20) << false << false << 0;
    QTest::newRow("one, paused now and then") << 1 << (qsizetype(24) << 20) << true << false << 0;
    QTest::newRow("sixteen at once") << 16 << (qsizetype(6) << 20) << false << false << 0;
    QTest::newRow("sixteen, paused now and then")
        << 16 << (qsizetype(6) << 20) << true << false << 0;
    // A taker that falls behind gets buffers read whole, between batches it copies.
    QTest::newRow("one, taken whole") << 1 << (qsizetype(24) << 20) << false << true << 3;
    QTest::newRow("sixteen, taken whole, paused now and then")
        << 16 << (qsizetype(6) << 20) << true << true << 3;
    // Far behind when the peer has closed: what the reader still holds goes whole as well.
    QTest::newRow("one, far behind at its end")
        << 1 << (qsizetype(12) << 20) << false << true << 30;
}

// Floods on several connections at once: each arrives whole and in order, nothing of one in
// another, its end after its last byte; pauses on the way lose nothing and repeat nothing.
void tst_SocketControl::floodsAtOnceArriveWhole()
{
    QFETCH(int, connections);
    QFETCH(qsizetype, size);
    QFETCH(bool, pausing);
    QFETCH(bool, whole);
    QFETCH(int, lagMs);
    // Read whole only where a reader thread reads: on any machine, two of them.
    NetTesting::setReaderThreads(whole ? 2 : -1);
    // Puts back the value that the other rows use, also when a failed check returns early, so that
    // later rows do not inherit the two threads.
    auto asTheCoresSay = qScopeGuard([] { NetTesting::setReaderThreads(-1); });
    constexpr qsizetype Head = 16;
    const QByteArray head(Head, '#');
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    struct Flow
    {
        // All that one connection needs for its slots and its checks. Each Flow is allocated
        // separately, so the pointer the lambdas hold stays good while the vector of flows grows.
        SocketControl *control = nullptr;
        QByteArray want;
        QByteArray got;
        // -1 until the close comes, so a connection that ended without a single byte, with 0 here,
        // still counts as ended.
        qsizetype gotAtEnd = -1;
        int arrivals = 0;
        int wholes = 0;
        int wholesAfterEnd = 0;
    };
    std::vector<std::unique_ptr<Flow>> flows;
    std::vector<std::unique_ptr<ThreadSender>> senders; // joined before the flows go
    for (int i = 0; i < connections; ++i) {
        auto flow = std::make_unique<Flow>();
        Flow *f = flow.get();
        // Connection i gets the same noise shifted by 7 times i bytes: for i = 2 the first 14 are
        // cut off and size bytes remain. A piece that strayed in from another connection would
        // therefore not match.
        f->want = TestBytes::noise(size + i * 7).mid(i * 7); // each its own
        f->control = new SocketControl(m_owner.get());
        if (whole) {
            // Supplies the buffers that are handed over whole: 256 KiB each, the first 16 bytes
            // marked with '#'. Received data belongs behind that head, which leaves room for
            // 262128 bytes.
            f->control->setWholeData(
                [head] {
                    QByteArray buffer(256 << 10, '\0');
                    buffer.replace(0, Head, head);
                    return buffer;
                },
                Head);
        }
        connect(
            f->control, &SocketControl::dataArrival, this, [this, f, pausing, whole, head, lagMs] {
                ++f->arrivals;
                if (lagMs > 0 && f->arrivals % 3 == 0)
                    QThread::msleep(lagMs); // behind: the reader goes on ahead
                // Even when reading whole, an arrival may have no whole buffer to give; the empty
                // result then leads to takeData(). A slot that knew only one of the two ways would
                // lose bytes.
                if (const QByteArray buffer = whole ? f->control->takeWholeData() : QByteArray();
                    !buffer.isEmpty()) {
                    ++f->wholes;
                    // Arrivals are still delivered after the peer's end has been noticed, and the
                    // state is then no longer Connected. The row with the long nap needs this case
                    // to occur.
                    if (f->control->state() != SocketControl::Connected)
                        ++f->wholesAfterEnd;
                    QCOMPARE(buffer.first(Head), head); // the reader left the room in front
                    f->got += QByteArrayView(buffer).sliced(Head);
                } else {
                    f->got += f->control->takeData();
                }
                // Each fifth arrival pauses for about 2 ms, after its own bytes have been taken.
                // The timer hangs on m_owner, so it is dropped if the test's objects go first.
                if (pausing && f->arrivals % 5 == 0) {
                    f->control->setReceivePaused(true);
                    QTimer::singleShot(2, m_owner.get(),
                                       [f] { f->control->setReceivePaused(false); });
                }
            });
        // Notes how much had arrived at the moment of the close. Equal to size, it proves that the
        // end came after the last byte.
        connect(f->control, &SocketControl::closed, this, [f] { f->gotAtEnd = f->got.size(); });
        QSignalSpy connected(f->control, &SocketControl::connected);
        f->control->connectToHost(QStringLiteral("127.0.0.1"),
                                  QString::number(m_server->serverPort()));
        QVERIFY(connected.wait(10000));
        // One connection at a time: the pending peer is sure to belong to this flow, while the
        // floods of earlier flows are already running.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), 10000);
        QTcpSocket *peer = m_server->nextPendingConnection();
        // The peer's bytes go from a thread of their own, as fast as the kernel takes them.
        senders.push_back(std::make_unique<ThreadSender>(peer->socketDescriptor(), f->want));
        QVERIFY(senders.back()->started());
        flows.push_back(std::move(flow));
    }
    // Every flow must have seen its close; the number of bytes is judged afterwards, so a short
    // transfer fails there and not by timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(flows.cbegin(), flows.cend(), [](const auto &f) { return f->gotAtEnd >= 0; }),
        60000);
    int wholes = 0;
    int wholesAfterEnd = 0;
    for (const auto &f : flows) {
        QCOMPARE(f->gotAtEnd, size);
        QCOMPARE(f->got.size(), size);
        QVERIFY(f->got == f->want);
        wholes += f->wholes;
        wholesAfterEnd += f->wholesAfterEnd;
    }
    // Added up over all flows, as one connection may happen to get no whole buffer. Without kernel
    // access none are expected, and the data checks above stand alone.
    if (whole && SocketSystem::hasKernelAccess())
        QVERIFY(wholes > 0);
    // Applies to the row with the 30 ms nap, where the taker is far enough behind for whole
    // buffers to remain after the peer's end.
    if (lagMs >= 30 && SocketSystem::hasKernelAccess())
        QVERIFY2(wholesAfterEnd > 0, qPrintable(QString::number(wholes)));
}
