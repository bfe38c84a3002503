#include "net/socketcontrol.h"
#include "net/socketdrainer.h"
#include "net/socketerrors.h"
#include "net/socketsystem.h"
#include "tests/support/slowpeer.h"
#include "tests/support/testbytes.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// Closing a connection is orderly: what was sent still reaches the peer, then a FIN; what cannot
// (a reset, a peer that stops taking data) is counted and reported. All against a python3 peer.
class tst_SocketDrainer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everySentByteArrives_data();
    void everySentByteArrives();
    void undeliveredIsCounted_data();
    void undeliveredIsCounted();

private:
    std::unique_ptr<SocketControl> connectTo(quint16 port, std::chrono::milliseconds bound);
};

void tst_SocketDrainer::initTestCase()
{
    if (!SlowPeer::isAvailable())
        QSKIP("python3 is not installed");
}

std::unique_ptr<SocketControl> tst_SocketDrainer::connectTo(quint16 port,
                                                            std::chrono::milliseconds bound)
{
    auto control = std::make_unique<SocketControl>(nullptr, bound);
    QSignalSpy connected(control.get(), &SocketControl::connected);
    control->connectToHost("127.0.0.1", QString::number(port));
    if (!connected.wait(10000))
        return nullptr;
    return control;
}

void tst_SocketDrainer::everySentByteArrives_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close") << "close";
    QTest::newRow("control destroyed") << "destroy";
    QTest::newRow("peer half-closes while it reads") << "half";
    QTest::newRow("close, peer talks while it reads") << "talk";
    QTest::newRow("accepted connection, close") << "accepted";
}

// 8 MiB to a peer reading 16 MB/s: far more than the kernel holds when the close comes.
void tst_SocketDrainer::everySentByteArrives()
{
    QFETCH(QString, how);
    if (!SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end sends through Qt's write buffer, which Qt drops at a "
              "close or a half-close: nothing drains, no loss is counted");
    const QByteArray sent = TestBytes::printable(8 << 20);
    SlowPeer peer;
    SlowPeer::Options options;
    options.bytesPerSecond = 16e6;
    if (how == "half")
        options.halfCloseAt = 1 << 20;
    if (how == "talk")
        options.talkBytes = 64 << 20; // far more than we read: the drain must not wait on it
    std::unique_ptr<SocketControl> control;
    if (how == "accepted") {
        control = std::make_unique<SocketControl>(nullptr, 10s);
        control->listen();
        QObject::connect(control.get(), &SocketControl::connectionRequest, control.get(),
                         [&control](qint32 id) {
                             control->close();
                             control->accept(id);
                         });
        options.connectTo = control->listeningPort();
        QVERIFY(peer.start(options));
        QTRY_COMPARE_WITH_TIMEOUT(control->state(), SocketControl::Connected, 10000);
    } else {
        const quint16 port = peer.start(options);
        QVERIFY(port);
        control = connectTo(port, 10s);
        QVERIFY(control);
    }
    QSignalSpy closed(control.get(), &SocketControl::closed);
    QSignalSpy undelivered(control.get(), &SocketControl::undelivered);

    control->sendBytes(sent);
    if (how == "half") {
        // The peer's close is reported once our bytes are all with the kernel, as a close.
        QVERIFY(closed.wait(20000));
        QCOMPARE(control->state(), SocketControl::Closing);
        QVERIFY(!peer.hasEnded());
    }
    if (how == "destroy") {
        control.reset();
    } else {
        control->close();
        QCOMPARE(control->state(), SocketControl::Closed);
    }
    if (how != "half") // there the peer may have taken everything by the time of the close
        QCOMPARE(SocketDrainer::draining(), 1);

    SocketDrainer::waitForAll(30s);
    QCOMPARE(SocketDrainer::draining(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 10000);
    QCOMPARE(peer.outcome(), QByteArray("END"));
    QCOMPARE(peer.received(), sent.size());
    QCOMPARE(peer.sha256(), SlowPeer::sha256Of(sent));
    QCOMPARE(closed.size(), how == "half" ? 1 : 0);
    QCOMPARE(undelivered.size(), 0);
}

void tst_SocketDrainer::undeliveredIsCounted_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("before"); // what comes before the close: nothing, an error, a close
    QTest::newRow("peer stops reading past the bound") << int(SocketErrors::TimedOut) << "";
    QTest::newRow("peer resets after the close") << int(SocketErrors::ConnectionReset) << "";
    QTest::newRow("peer resets before the close") << int(SocketErrors::ConnectionReset) << "error";
    // The Close event waits the bound for our bytes; the close after it does not wait again.
    QTest::newRow("peer half-closes, then stops reading")
        << int(SocketErrors::TimedOut) << "closed";
}

void tst_SocketDrainer::undeliveredIsCounted()
{
    QFETCH(int, number);
    QFETCH(QString, before);
    if (!SocketSystem::hasKernelAccess())
        QSKIP("the portable socket back end sends through Qt's write buffer, which Qt drops at a "
              "close or a half-close: nothing drains, no loss is counted");
    const QByteArray sent = TestBytes::printable(8 << 20);
    SlowPeer peer;
    SlowPeer::Options options;
    options.bytesPerSecond = 16e6;
    if (number == SocketErrors::TimedOut) {
        options.stallAt = 1 << 20;
        options.stallSeconds = 3;
        if (before == "closed")
            options.halfCloseAt = 1 << 20;
    } else {
        options.resetAt = 1 << 20;
    }
    const quint16 port = peer.start(options);
    QVERIFY(port);
    std::unique_ptr<SocketControl> control = connectTo(port, 300ms);
    QVERIFY(control);
    QSignalSpy undelivered(control.get(), &SocketControl::undelivered);
    QSignalSpy failed(control.get(), &SocketControl::errorOccurred);
    QSignalSpy closed(control.get(), &SocketControl::closed);

    control->sendBytes(sent);
    if (before == "error") {
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.at(0).at(0).value<qint16>(), qint16(SocketErrors::ConnectionReset));
    } else if (before == "closed") {
        QVERIFY(closed.wait(10000));
        QVERIFY(undelivered.isEmpty());
    }
    control->close();
    QCOMPARE(control->state(), SocketControl::Closed);
    QVERIFY(undelivered.isEmpty()); // close() itself emits nothing

    QVERIFY(undelivered.wait(10000));
    QCOMPARE(undelivered.size(), 1);
    QCOMPARE(undelivered.at(0).at(0).value<qint16>(), qint16(number));
    const QString description = undelivered.at(0).at(1).toString();
    static const QRegularExpression count(
        QStringLiteral("; ([0-9]+) bytes sent were not acknowledged by the remote host$"));
    const QRegularExpressionMatch match = count.match(description);
    QVERIFY2(match.hasMatch(), qPrintable(description));
    const qint64 lost = match.captured(1).toLongLong();
    QVERIFY(lost > 0);
    QVERIFY(lost <= sent.size());
    QCOMPARE(SocketDrainer::draining(), 0);

    // Cut short, the stream ends with a reset: to the peer it must not look complete.
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasEnded(), 15000);
    QCOMPARE(peer.outcome(), QByteArray("RESET"));
    QVERIFY(peer.received() + lost <= sent.size());
}

QTEST_GUILESS_MAIN(tst_SocketDrainer)
#include "tst_socketdrainer.moc"
