// Many floods at once: N session windows, each fed by its own peer, beside N limit readers (recv
// 1 MiB at a time into one buffer) and N keeping readers (recv into fresh 1 MiB chunks kept to the
// end) fed the same way in parallel. For each shape and each N, three runs of each: the total rate
// (the sum of each reader's bytes after its first batch over its time from the first batch to the
// last), the longest stall of the event loop while the logs take the flood, and what the logs hold
// per byte.
//
//   bench_floods [MiB] [seconds] [counts] [shapes]
//       each run takes at least MiB in all (default 2048) and seconds (default 2), whichever is
//       longer; counts is a comma-separated list of session counts (default 1,4,16), shapes one
//       of shapes bench_peer sends (default random)
//
// Run it under taskset to pin the program, its peers and readers alike. Each run of the program
// is a child process of its own, with the logs' budget out of the way so that no log pauses. The
// keeping readers and the program each start once the memory the last of them freed has rested
// (Figures::restMemory), which adds about 40 s a run.
#include "benchwindow.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "sessions/connectsession.h"
#include "sessions/testing.h"
#include "stallwatch.h"
#include "text/logview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Figures::print;
using Figures::wait;

using Figures::MiB;
constexpr int RunLimitMs = 300 * 1000; // no run waits longer than this
const qint64 Prefix = qint64(sizeof("\r\nData Arrival: ") - 1);

QMap<QString, double> figuresOf(const QByteArray &output)
{
    QMap<QString, double> figures;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return figures;
}

// One session fed by its own peer; counts what reaches its log after its first batch.
struct Flood
{
    ConnectSession *session = nullptr;
    QProcess *peer = nullptr;
    QString port;
    qint64 lastLength = 0;
    qint64 counted = 0;
    bool first = true;
    bool done = false;
    QElapsedTimer clock;
    qint64 lastNs = 0;
};

// The child side: N sessions take the shape until each has its share; prints "key value" lines.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString shape = app.arguments().at(2);
    const int count = app.arguments().at(3).toInt();
    const qint64 share = app.arguments().at(4).toLongLong() / count;
    const double atLeastSeconds = app.arguments().at(5).toDouble();
    SessionsTesting::setLogBudgetLimit(qint64(1) << 62);

    BenchWindow windows(&app);
    StallWatch stalls(&app);
    QEventLoop ingest;
    QTimer safety(&app);
    safety.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&safety, &QTimer::timeout, &app, [&] {
        timedOut = true;
        ingest.quit();
    });

    // Tiled over the screen, so that on a real display every log is visible.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int across = int(std::ceil(std::sqrt(double(count))));
    const int down = (count + across - 1) / across;
    const QSize tile(std::max(200, screen.width() / across), std::max(150, screen.height() / down));

    std::vector<std::unique_ptr<Flood>> floods;
    int listening = 0; // peers that have said their port
    int finished = 0;
    for (int i = 0; i < count; ++i) {
        auto flood = std::make_unique<Flood>();
        Flood *f = flood.get();
        f->session = windows.open();
        f->session->resize(tile);
        f->session->move(screen.topLeft() +
                         QPoint(i % across * tile.width(), i / across * tile.height()));
        f->session->show();
        LogView *view = f->session->findChild<LogView *>("txtRecv");
        SocketControl *socket = f->session->socket();
        f->peer = new QProcess(&app);
        QObject::connect(f->peer, &QProcess::readyReadStandardOutput, &app, [&, f] {
            while (f->peer->canReadLine()) {
                const QByteArray line = f->peer->readLine().trimmed();
                if (line == "accepted")
                    continue;
                // Every peer builds its pool before it listens: the floods start together once
                // the last is ready, so that no pool is built beside a flood.
                f->port = QString::fromLatin1(line);
                if (++listening == count) {
                    stalls.start();
                    safety.start(RunLimitMs);
                    for (const auto &each : floods)
                        each->session->socket()->connectToHost("127.0.0.1", each->port);
                }
            }
        });
        QObject::connect(socket, &SocketControl::connected, &app,
                         [f, view] { f->lastLength = view->length(); });
        // Runs after the window's own handler: the window logs, this only counts.
        QObject::connect(socket, &SocketControl::dataArrival, &app, [&, f, view, socket] {
            if (f->done || socket->isReceivePaused())
                return;
            const qint64 grown = view->length() - f->lastLength - Prefix;
            f->lastLength = view->length();
            if (std::exchange(f->first, false)) {
                f->clock.start();
                return;
            }
            f->counted += grown;
            f->lastNs = f->clock.nsecsElapsed();
            if (f->counted >= share && double(f->lastNs) / 1e9 >= atLeastSeconds) {
                f->done = true;
                socket->setReceivePaused(true);
                if (++finished == count)
                    ingest.quit();
            }
        });
        f->peer->start(QStringLiteral(TESSALINK_BENCH_PEER), {shape, "bytes", "0"});
        floods.push_back(std::move(flood));
    }
    ingest.exec();
    stalls.stop();

    double rate = 0;
    qint64 logged = 0;
    qint64 cost = 0;
    for (const auto &f : floods) {
        if (f->lastNs > 0)
            rate += double(f->counted) / MiB / (double(f->lastNs) / 1e9);
        const LogView *view = f->session->findChild<LogView *>("txtRecv");
        logged += view->length();
        cost += view->buffer().memoryCost();
    }
    print("rate", rate);
    print("stall_ms", stalls.longestStallMs());
    print("bytes_per_byte", logged > 0 ? double(cost) / double(logged) : -1);
    print("timeout", timedOut ? 1 : 0);
    for (const auto &f : floods) {
        delete f->session;
        f->peer->kill();
        f->peer->waitForFinished(5000);
    }
    return timedOut ? 1 : 0;
}

// N peers, each read by its own reader in parallel: the sum of the readers' rates.
double readersRate(const QString &reader, const QString &shape, int count, qint64 total,
                   double atLeastSeconds)
{
    std::vector<std::unique_ptr<QProcess>> senders;
    std::vector<std::unique_ptr<QProcess>> readers;
    std::vector<QString> ports;
    int ended = 0;
    QEventLoop loop;
    for (int i = 0; i < count; ++i) {
        senders.push_back(std::make_unique<QProcess>());
        readers.push_back(std::make_unique<QProcess>());
        QProcess *sender = senders.back().get();
        QProcess *r = readers.back().get();
        QObject::connect(r, &QProcess::finished, &loop, [&] {
            if (++ended == count)
                loop.quit();
        });
        // As for the program: the readers start together once every peer listens.
        QObject::connect(sender, &QProcess::readyReadStandardOutput, sender, [&, sender] {
            while (sender->canReadLine()) {
                const QString line = QString::fromLatin1(sender->readLine().trimmed());
                if (line == "accepted")
                    continue;
                ports.push_back(line);
                if (int(ports.size()) < count)
                    continue;
                for (size_t j = 0; j < readers.size(); ++j)
                    readers[j]->start(reader, {ports[j], QString::number(total / count),
                                               QString::number(atLeastSeconds)});
            }
        });
        sender->start(QStringLiteral(TESSALINK_BENCH_PEER), {shape, "bytes", "0"});
    }
    QTimer::singleShot(RunLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    double rate = 0;
    for (int i = 0; i < count; ++i) {
        const QMap<QString, double> f = figuresOf(readers[size_t(i)]->readAllStandardOutput());
        if (f.value("seconds") > 0)
            rate += f.value("bytes") / MiB / f.value("seconds");
        readers[size_t(i)]->kill();
        readers[size_t(i)]->waitForFinished(5000);
        senders[size_t(i)]->kill();
        senders[size_t(i)]->waitForFinished(5000);
    }
    return ended == count ? rate : -1;
}

QMap<QString, double> programRun(const QString &shape, int count, qint64 total,
                                 double atLeastSeconds)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", shape, QString::number(count), QString::number(total),
                 QString::number(atLeastSeconds)});
    if (!child.waitForFinished(RunLimitMs + 30000)) {
        std::fprintf(stderr, "bench_floods: the program's run did not end; killed\n");
        child.kill();
        child.waitForFinished(5000);
        return {};
    }
    return figuresOf(child.readAllStandardOutput());
}

QString spread(std::vector<double> values, int decimals = 0)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return QStringLiteral("-");
    const auto f = [&](double v) { return QString::number(v, 'f', decimals); };
    return f(values.front()) + QLatin1Char('/') + f(values[values.size() / 2]) + QLatin1Char('/') +
           f(values.back());
}

int runParent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 total = qint64(app.arguments().value(1, "2048").toDouble() * MiB);
    const double atLeastSeconds = app.arguments().value(2, "2").toDouble();
    const QStringList counts = app.arguments().value(3, "1,4,16").split(u',');
    const QStringList shapes = app.arguments().value(4, "random").split(u',');
    const QString limit = QStringLiteral(TESSALINK_BENCH_LIMITREADER);
    const QString keeping = QStringLiteral(TESSALINK_BENCH_KEEPINGREADER);
    constexpr int Runs = 3;
    std::printf("%-8s %4s  %-17s %-17s %-17s %-15s %-15s %-16s %s\n", "shape", "logs",
                "limit MiB/s", "keeping MiB/s", "program MiB/s", "/limit", "/keeping",
                "longest pass ms", "B/B");
    bool failed = false;
    for (const QString &shape : shapes) {
        for (const QString &c : counts) {
            const int count = c.toInt();
            std::vector<double> limits, keepings, rates, ratios, keepRatios, stalls, perByte;
            for (int run = 0; run < Runs; ++run) {
                const double l = readersRate(limit, shape, count, total, atLeastSeconds);
                Figures::restMemory();
                const double k = readersRate(keeping, shape, count, total, atLeastSeconds);
                Figures::memoryFreed();
                Figures::restMemory();
                const QMap<QString, double> p = programRun(shape, count, total, atLeastSeconds);
                Figures::memoryFreed();
                if (l <= 0 || k <= 0 || p.value("timeout", 1) != 0) {
                    failed = true;
                    std::fprintf(stderr, "bench_floods: %s x%d run %d failed\n", qPrintable(shape),
                                 count, run);
                    continue;
                }
                limits.push_back(l);
                keepings.push_back(k);
                rates.push_back(p.value("rate"));
                ratios.push_back(p.value("rate") / l);
                keepRatios.push_back(p.value("rate") / k);
                stalls.push_back(p.value("stall_ms"));
                perByte.push_back(p.value("bytes_per_byte"));
            }
            std::printf("%-8s %4d  %-17s %-17s %-17s %-15s %-15s %-16s %s\n", qPrintable(shape),
                        count, qPrintable(spread(limits)), qPrintable(spread(keepings)),
                        qPrintable(spread(rates)), qPrintable(spread(ratios, 2)),
                        qPrintable(spread(keepRatios, 2)), qPrintable(spread(stalls, 1)),
                        qPrintable(spread(perByte, 3)));
            std::fflush(stdout);
        }
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return runParent(argc, argv);
}
