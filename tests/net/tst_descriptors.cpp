#include "net/descriptors.h"
#include "net/socketcontrol.h"
#include "net/socketdrainer.h"
#include "net/socketerrors.h"
#include "net/socketsystem.h"
#include "tests/support/testbytes.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int Pairs = 50; // 100 sessions
constexpr qsizetype StreamSize = 64 << 10;

// One round in a process short of descriptors: `pairs` listening sessions and as many client
// sessions, each client connecting to its own listener, sending a stream and closing, as the
// windows do (a listener accepts the request onto itself); the connections stay open until the
// round ends. Returns what came of them.
struct Round
{
    int listening = 0, connected = 0, noDescriptors = 0, otherErrors = 0, reported = 0;
    int listensRefused = 0; // of noDescriptors: a listen that failed with 10055
    int whole = 0, cut = 0; // streams the accepting side saw end: complete, or short with a FIN
    int acceptsRefused = 0;
    int listenerErrors = 0; // a listener, or the connection it accepted, ended in an error
};

Round runRound(int pairs)
{
    Round r;
    QObject owner;
    int outcomes = 0;
    int clients = 0;
    std::vector<SocketControl *> all;
    const QByteArray stream = TestBytes::noise(StreamSize);
    for (int i = 0; i < pairs; ++i) {
        auto *listener = new SocketControl(&owner);
        listener->setLocalPort(0);
        try {
            listener->listen();
        } catch (const SocketException &e) {
            ++(e.number() == SocketErrors::NoBufferSpace ? r.noDescriptors : r.otherErrors);
            if (e.number() == SocketErrors::NoBufferSpace)
                ++r.listensRefused;
            continue;
        }
        ++r.listening;
        auto *received = new qint64(0);
        QObject::connect(listener, &QObject::destroyed, [received] { delete received; });
        QObject::connect(listener, &SocketControl::connectionRequest, listener,
                         [&r, listener](qint32 id) {
                             listener->close();
                             try {
                                 listener->accept(id);
                             } catch (const SocketException &e) {
                                 ++r.acceptsRefused;
                                 if (e.number() != SocketErrors::NoBufferSpace)
                                     ++r.otherErrors;
                             }
                         });
        QObject::connect(listener, &SocketControl::dataArrival, listener,
                         [listener, received] { *received += listener->takeData().size(); });
        QObject::connect(listener, &SocketControl::closed, listener, [&r, listener, received] {
            ++(*received == StreamSize ? r.whole : r.cut);
            listener->close();
        });
        QObject::connect(listener, &SocketControl::errorOccurred, listener,
                         [&r] { ++r.listenerErrors; });

        auto *client = new SocketControl(&owner);
        all.push_back(client);
        ++clients;
        auto *hadConnect = new bool(false);
        QObject::connect(client, &QObject::destroyed, [hadConnect] { delete hadConnect; });
        QObject::connect(client, &SocketControl::connected, client, [&, client, hadConnect] {
            ++r.connected;
            ++outcomes;
            *hadConnect = true;
            client->sendBytes(stream);
        });
        QObject::connect(client, &SocketControl::errorOccurred, client,
                         [&, hadConnect](qint16 number, const QString &description) {
                             if (*hadConnect) {
                                 ++r.reported;
                                 return;
                             }
                             ++outcomes;
                             if (number != SocketErrors::NoBufferSpace)
                                 std::printf("error %d: %s\n", number, qPrintable(description));
                             ++(number == SocketErrors::NoBufferSpace ? r.noDescriptors
                                                                      : r.otherErrors);
                         });
        QObject::connect(client, &SocketControl::undelivered, client, [&] { ++r.reported; });
        client->connectToHost("127.0.0.1", QString::number(listener->listeningPort()));
        // One pair after another, as a person opens sessions: each finds what the last left.
        if (!QTest::qWaitFor([&] { return outcomes == clients; }, 5000))
            break;
    }
    if (!QTest::qWaitFor([&] { return outcomes == clients; }, 20000))
        std::printf("only %d of %d connects came to an end\n", outcomes, clients);
    for (SocketControl *client : all)
        client->close();
    SocketDrainer::waitForAll(20s);
    // Every connection a client made comes to an end on the accepting side: its stream whole or
    // cut, the accept refused, or an error. A listener may take its request late, once a
    // descriptor is free again, and its stream's end comes after that.
    const auto ended = [&r] { return r.whole + r.cut + r.acceptsRefused + r.listenerErrors; };
    if (!QTest::qWaitFor([&] { return ended() >= r.connected; }, 20000))
        std::printf("only %d of %d connections came to an end on the accepting side\n", ended(),
                    r.connected);
    return r;
}

} // namespace

// At the limit of open files: every connect, listen or accept past the reserve fails that one
// step with 10055, nothing aborts, nothing is cut silently, and it all works again afterwards.
// Runs a child under `prlimit --nofile=64` 20 times.
class tst_Descriptors : public QObject
{
    Q_OBJECT

private slots:
    void shortOfDescriptors();
    void raisesTheSoftLimit();
};

void tst_Descriptors::shortOfDescriptors()
{
    if (qEnvironmentVariableIsSet("TESSALINK_DESCRIPTORS_CHILD")) {
        Descriptors::raiseLimit();
        const Round r = runRound(Pairs);
        std::printf("listening %d, connected %d, 10055 %d, other errors %d, reported after the "
                    "connect %d, accepts refused %d, streams whole %d, cut %d\n",
                    r.listening, r.connected, r.noDescriptors, r.otherErrors, r.reported,
                    r.acceptsRefused, r.whole, r.cut);
        QCOMPARE(r.otherErrors, 0);
        // Every listen that failed, failed for want of descriptors.
        QCOMPARE(r.listening + r.listensRefused, Pairs);
        QCOMPARE(r.connected + r.noDescriptors, Pairs);
        QVERIFY(r.noDescriptors > 0); // the limit was reached
        QVERIFY(r.whole > 0);
        QCOMPARE(r.cut, 0); // never a FIN after a cut stream
        // A client that heard of no failure delivered its stream whole.
        QCOMPARE(r.whole, r.connected - r.reported);
        // Once they are closed, there is room again.
        const Round again = runRound(4);
        QCOMPARE(again.whole, 4);
        QCOMPARE(again.reported, 0);
        return;
    }
    const QString prlimit = QStandardPaths::findExecutable("prlimit");
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    for (int run = 0; run < 20; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSALINK_DESCRIPTORS_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(prlimit,
                    {"--nofile=64", QCoreApplication::applicationFilePath(), "shortOfDescriptors"});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.right(3000).constData());
        if (run == 0)
            qInfo("%s", output.mid(output.indexOf("listening ")).split('\n').first().constData());
    }
}

void tst_Descriptors::raisesTheSoftLimit()
{
    if (!SocketSystem::hasKernelAccess())
        QSKIP(
            "the portable socket back end neither raises the descriptor limit nor keeps a reserve");
    if (qEnvironmentVariableIsSet("TESSALINK_DESCRIPTORS_CHILD")) {
        Descriptors::raiseLimit();
        // Soft 64, hard 1024: raised, there is room for far more than 64.
        int taken = 0;
        std::vector<int> fds;
        for (; taken < 200; ++taken) {
            const int fd = ::dup(0);
            if (fd < 0)
                break;
            fds.push_back(fd);
        }
        for (int fd : fds)
            ::close(fd);
        QCOMPARE(taken, 200);
        return;
    }
    const QString prlimit = QStandardPaths::findExecutable("prlimit");
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSALINK_DESCRIPTORS_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(prlimit, {"--nofile=64:1024", QCoreApplication::applicationFilePath(),
                          "raisesTheSoftLimit"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.right(3000).constData());
}

QTEST_GUILESS_MAIN(tst_Descriptors)
#include "tst_descriptors.moc"
