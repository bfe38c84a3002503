// The endless flood: a peer sends as fast as it can for a while, in each shape bench_log measures
// (random bytes, HTTP access-log lines, 64-byte lines of random printable text, bare LF, CR LF, a
// byte repeated) under an address-space limit, and as random bytes and lines with no limit. For
// each, whether the process lives, its peak memory against the logs' budget, the longest stall of
// the event loop, whether clearing the log resumes reading, and the account: bytes in the log +
// bytes the peer could not send = bytes the peer produced. Then, with the log full again, what
// closing the window costs: the longest stall and the memory left a second later.
//
//   QT_QPA_PLATFORM=offscreen bench_flood [seconds] [case]  (default 60 s; every case, or those
//                                                            whose name holds the given text;
//                                                            "=name" for that case alone)
//
// Each case runs in a child process of its own (under prlimit for the limited ones), so that
// peak memory is per case and a death shows as a death. Every wait is bounded (see Waits): a
// hang says what it waited for and ends the run with exit code 3.

#include "app/application.h"
#include "benchpeer.h"
#include "benchwindow.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "sessions/connectsession.h"
#include "sessions/logbudget.h"
#include "sessions/testing.h"
#include "stallwatch.h"
#include "text/chunkreaper.h"
#include "text/logview.h"
#include "waits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using namespace Figures;

// The peer is bench_peer: it sends for the given seconds as fast as the connection takes it, from
// a 64 MiB pool in the shape built before it listens; then it reports what it produced and what
// it could not send, closes its side and waits for ours.

// Past the peer's seconds: its report, and the end of the connection after the log is cleared.
constexpr auto ReportBound = 60s;
constexpr auto EndBound = 120s;
// The reaper giving back a dropped log.
constexpr auto GiveBackBound = 60s;
// A child, past its seconds.
constexpr auto ChildBound = 600s;

void shiftClick(QWidget *w)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10),
                        Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(w, &release);
}

// Seconds since the clock started until the reaper has given back everything dropped, the
// index with the blocks.
double givenBackSeconds(const QElapsedTimer &clock)
{
    Waits::until(
        QStringLiteral("the reaper to give back the dropped log"), GiveBackBound,
        [] { return ChunkReaper::instance()->isIdle(); }, 1ms);
    return double(clock.nsecsElapsed()) / 1e9;
}

// The child side: one shape for the given seconds; prints "key value" lines.
int runChild(int argc, char **argv)
{
    Application app(argc, argv); // as the program has it: an event short of memory fails alone
    const QString shape = app.arguments().at(2);
    const QString seconds = app.arguments().at(3);
    // With the budget out of the way the address-space limit is met for real: allocations fail.
    if (app.arguments().value(4) == QLatin1String("no-budget"))
        SessionsTesting::setLogBudgetLimit(qint64(1) << 62);
    const bool closeAtEnd = app.arguments().value(5) == QLatin1String("close");

    BenchWindow window(&app);
    ConnectSession *session = window.open();
    session->show();
    LogView *view = session->findChild<LogView *>("txtRecv");
    SocketControl *socket = session->socket();
    const double baseMiB = residentMemoryMiB();
    print("budget_mib", double(LogBudget::instance().limit()) / MiB);
    print("base_rss_mib", baseMiB);

    StallWatch stalls(&app);
    qint64 logged = 0; // payload bytes that reached the log, over all clears
    qint64 lastLength = 0;
    qint64 produced = -1;
    qint64 unsent = -1;
    int pauses = 0;
    bool wasPaused = false;
    QElapsedTimer clock;
    double firstPauseSeconds = -1;

    BenchPeer peer(&app);
    QObject::connect(&peer, &BenchPeer::listening, &app, [&](quint16 port) {
        clock.start();
        stalls.start();
        socket->connectToHost("127.0.0.1", QString::number(port));
    });
    QObject::connect(&peer, &BenchPeer::reported, &app, [&](const QByteArray &key, qint64 value) {
        if (key == "produced")
            produced = value;
        else if (key == "unsent")
            unsent = value;
    });
    QObject::connect(socket, &SocketControl::connected, &app, [&] { lastLength = view->length(); });
    // Runs after the window's own handler: an arrival it took adds its prefix and the bytes; one
    // it left waiting at the budget added the notice only; one that ran out of memory part way
    // added its prefix, what of the bytes fitted, and the notice if that fitted too.
    const qint64 prefix = qint64(sizeof("\r\nData Arrival: ") - 1);
    QObject::connect(socket, &SocketControl::dataArrival, &app, [&] {
        const qint64 length = view->length();
        const bool paused = socket->isReceivePaused();
        if (!paused) {
            logged += length - lastLength - prefix;
        } else if (!wasPaused) {
            const LogBuffer &log = view->buffer();
            const qsizetype lastLine = log.lineCount() - 1;
            const QString last = log.mid(log.lineStart(lastLine), 200);
            const qint64 notice = last.startsWith(QLatin1String("Receiving paused")) ||
                                          last.startsWith(QLatin1String("Not logged"))
                                      ? log.lineLength(lastLine) + 2
                                      : 0;
            if (notice > 0 && pauses == 0)
                std::printf("notice %s\n", qPrintable(last));
            if (!last.startsWith(QLatin1String("Receiving paused: the logs hold")))
                logged += std::max<qint64>(0, length - lastLength - prefix - notice);
            ++pauses;
            if (firstPauseSeconds < 0)
                firstPauseSeconds = double(clock.nsecsElapsed()) / 1e9;
        }
        wasPaused = paused;
        lastLength = length;
    });
    auto clearLog = [&] {
        shiftClick(view->viewport());
        lastLength = view->length();
        wasPaused = false;
    };

    peer.start(shape, "seconds", seconds);
    // The flood runs until the peer's time is up and it has said what it produced.
    Waits::until(
        QStringLiteral("the peer's report of what it produced"),
        std::chrono::seconds(seconds.toInt()) + ReportBound,
        [&] { return unsent >= 0 || peer.process()->state() == QProcess::NotRunning; }, 50ms);
    stalls.stop();
    print("seconds", double(clock.nsecsElapsed()) / 1e9);
    print("longest_stall_flood_ms", stalls.longestStallMs());
    print("pauses_during_flood", pauses);
    print("first_pause_s", firstPauseSeconds);
    print("peak_rss_mib", peakMemoryMiB());
    print("log_cost_mib", double(view->buffer().memoryCost()) / MiB);

    // Clearing the log resumes reading: the log grows again while the peer's last bytes wait.
    const bool pausedAtEnd = socket->isReceivePaused();
    print("paused_at_end", pausedAtEnd ? 1 : 0);
    if (closeAtEnd) {
        // The full log's window closes as "X" closes it; the window goes on the next pass.
        stalls.start();
        QElapsedTimer closeClock;
        closeClock.start();
        session->close();
        session->deleteLater();
        print("close_ms", double(closeClock.nsecsElapsed()) / 1e6);
        wait(1000);
        const double rss1s = residentMemoryMiB();
        const double givenBack = givenBackSeconds(closeClock);
        stalls.stop();
        print("longest_stall_close_ms", stalls.longestStallMs());
        print("rss_1s_after_close_mib", rss1s);
        print("given_back_after_close_s", givenBack);
        print("rss_after_given_back_mib", residentMemoryMiB());
        peer.kill();
        return 0;
    }
    stalls.start();
    QElapsedTimer clearClock;
    clearClock.start();
    clearLog();
    print("clear_ms", double(clearClock.nsecsElapsed()) / 1e6);
    const qint64 clearedLength = view->length();
    QElapsedTimer resumeClock;
    resumeClock.start();
    while (view->length() <= clearedLength && resumeClock.elapsed() < 10000)
        wait(1);
    print("resumed_after_clear", view->length() > clearedLength ? 1 : 0);
    wait(1000);
    stalls.stop();
    // The clear itself, giving the memory back, and reading on.
    print("longest_stall_clear_ms", stalls.longestStallMs());
    print("rss_1s_after_clear_mib", residentMemoryMiB());
    print("given_back_after_clear_s", givenBackSeconds(clearClock));
    print("rss_after_given_back_mib", residentMemoryMiB());
    stalls.start();

    // The rest: cleared whenever the budget pauses reading again, until the peer's close arrives.
    const Waits::Deadline end(QStringLiteral("the peer's close"), EndBound);
    while (socket->state() != SocketControl::Closed) {
        end.check();
        if (socket->isReceivePaused())
            clearLog();
        wait(5);
    }
    stalls.stop();
    peer.finish(10s);
    print("longest_stall_rest_ms", stalls.longestStallMs());
    print("produced", double(produced));
    print("unsent", double(unsent));
    print("logged", double(logged));
    print("account_holds", logged + unsent == produced ? 1 : 0);
    // Above the logs' budget the process holds Qt, the batches in flight and the allocator's
    // overhead; 128 MiB is the margin it is held to.
    const double overBudget = peakMemoryMiB() - double(LogBudget::instance().limit()) / MiB;
    print("peak_rss_final_mib", peakMemoryMiB());
    print("peak_over_budget_mib", overBudget);
    print("within_budget_plus_128_mib", overBudget <= 128 ? 1 : 0);
    delete session;
    return 0;
}

struct Case
{
    const char *name;
    const char *shape;
    bool limited;
    bool budget;
    bool close = false;
};

int runParent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString seconds = app.arguments().value(1, "60");
    const Case cases[] = {
        {"random", "random", false, true},
        {"lines", "lines", false, true},
        {"random, then close the window", "random", false, true, true},
        {"lines, then close the window", "lines", false, true, true},
        {"random, --as=3000000000", "random", true, true},
        {"http, --as=3000000000", "http", true, true},
        {"lines, --as=3000000000", "lines", true, true},
        {"lf, --as=3000000000", "lf", true, true},
        {"crlf, --as=3000000000", "crlf", true, true},
        {"byte, --as=3000000000", "byte", true, true},
        {"random, --as=3000000000, then close the window", "random", true, true, true},
        {"http, --as=3000000000, then close the window", "http", true, true, true},
        {"lines, --as=3000000000, then close the window", "lines", true, true, true},
        {"lf, --as=3000000000, then close the window", "lf", true, true, true},
        {"crlf, --as=3000000000, then close the window", "crlf", true, true, true},
        {"byte, --as=3000000000, then close the window", "byte", true, true, true},
        {"random, --as=3000000000, budget off: allocations fail", "random", true, false}};
    const QString only = app.arguments().value(2);
    for (const Case &c : cases) {
        // "=name" picks that case alone.
        const QString name = QString::fromLatin1(c.name);
        if (only.startsWith(u'=') ? name != only.mid(1) : !name.contains(only))
            continue;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {"--child", c.shape, seconds, c.budget ? "budget" : "no-budget",
                            c.close ? "close" : "clear"};
        if (c.limited) {
            args.prepend(app.applicationFilePath());
            args.prepend("--as=3000000000");
            child.start("prlimit", args);
        } else {
            child.start(app.applicationFilePath(), args);
        }
        std::printf("== %s, %s s\n", c.name, qPrintable(seconds));
        std::fflush(stdout);
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&child] {
            while (child.canReadLine())
                std::printf("   %s", child.readLine().constData());
            std::fflush(stdout);
        });
        Waits::finish(child, QStringLiteral("the child of case %1").arg(name),
                      std::chrono::seconds(seconds.toInt()) + ChildBound);
        while (child.canReadLine())
            std::printf("   %s", child.readLine().constData());
        const bool lived = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        std::printf("   lived %s (exit %d%s)\n", lived ? "yes" : "NO", child.exitCode(),
                    child.exitStatus() == QProcess::CrashExit ? ", crashed" : "");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return Waits::run(argc, argv, runParent, runChild);
}
