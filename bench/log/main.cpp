// Figures for the session log under a flood, per shape a peer sends: the ingest rate beside the
// limit (a reader that does nothing but recv 1 MiB at a time, fed by the same peer and timed
// between the same two points), ncat for reference, the worst stall of the event loop, the memory
// the log holds per byte, peak memory, the time of scrolling and copying on the full log, and the
// resident memory after the window is closed. For the two best cases, a QPlainTextEdit log too.
//
//   QT_QPA_PLATFORM=offscreen bench_log [MiB] [seconds] [shape]
//       each measurement takes at least MiB (default 1024) and seconds (default 2), whichever
//       is longer; shape picks one shape (default every one)
//
// Each measurement runs in a child process of its own, so that peak memory is per shape. The
// rates of the log and of the limit reader are the bytes after the first batch over the time from
// the first batch taken in to the last one in the log. Every wait is bounded (see Waits): a hang
// says what it waited for and ends the run with exit code 3.
#include "benchpeer.h"
#include "benchwindow.h"
#include "encoding/codepage.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "sessions/connectsession.h"
#include "stallwatch.h"
#include "text/logview.h"
#include "text/testing.h"
#include "waits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using namespace Figures;

// The peer is bench_peer: a pool of 64 MiB in the shape, built before it listens and sent over
// and over until the reader closes, so that the peer never limits the rate.

// One measurement, from starting the peer to the log's last batch, at the most.
constexpr auto IngestBound = 600s;
// A child: the measurement, then the actions on the full log.
constexpr auto ChildBound = IngestBound + 300s;
// The limit reader, and netcat.
constexpr auto ReaderBound = 300s;
// A peer building its pool, and a peer after its reader went.
constexpr auto PeerListenBound = 60s;
constexpr auto PeerEndBound = 30s;

// Runs fn, then paints the view at once, and gives the milliseconds it all took.
template <typename Fn> double timed(QWidget *viewport, Fn fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    viewport->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QObject *parent) : QObject(parent) {}
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void sendKey(QWidget *to, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(to, &press);
}

// The child side: one shape into one kind of log; prints "key value" lines.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString kind = app.arguments().at(2); // "session" or "plain"
    const QString shape = app.arguments().at(3);
    const qint64 atLeastBytes = app.arguments().at(4).toLongLong();
    const double atLeastSeconds = app.arguments().at(5).toDouble();
    const double capSeconds = app.arguments().value(6, "0").toDouble();

    BenchWindow window(&app);
    ConnectSession *session = nullptr;
    LogView *view = nullptr;
    QPlainTextEdit *plain = nullptr;
    SocketControl *socket = nullptr;
    QWidget *shown = nullptr;
    if (kind == "session") {
        session = window.open();
        view = session->findChild<LogView *>("txtRecv");
        socket = session->socket();
        shown = session;
    } else {
        plain = new QPlainTextEdit(nullptr);
        plain->setReadOnly(true);
        plain->resize(332, 141); // the session log's size
        socket = new SocketControl(plain);
        shown = plain;
    }
    shown->show();
    wait(100);
    print("rss_before_mib", residentMemoryMiB());
    auto *paintCounter = new PaintCounter(&app);
    (view ? view->viewport() : plain->viewport())->installEventFilter(paintCounter);

    // Not app.quit(): that would close the windows.
    QEventLoop ingest;
    qint64 received = 0;
    qint64 firstBatch = -1;
    qint64 base = 0;
    qint64 arrivals = 0;
    qint64 largest = 0;
    qint64 lastLength = 0;
    bool capped = false;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    StallWatch stalls(&app);

    BenchPeer sender(&app);
    QObject::connect(&sender, &BenchPeer::listening, &app, [&](quint16 port) {
        stalls.start();
        socket->connectToHost("127.0.0.1", QString::number(port));
    });
    // The first batch starts the clock; the run ends once it has both its bytes and its seconds.
    auto counted = [&](qint64 batch) {
        received += batch;
        if (firstBatch < 0) {
            firstBatch = received;
            clock.start();
            return false;
        }
        lastNs = clock.nsecsElapsed();
        return received >= atLeastBytes && double(lastNs) / 1e9 >= atLeastSeconds;
    };
    auto stop = [&] {
        socket->setReceivePaused(true);
        ingest.quit();
    };
    if (session) {
        // Runs after the window's own handlers: the window logs, we only count.
        QObject::connect(socket, &SocketControl::connected, &app, [&] {
            base = view->length();
            lastLength = base;
        });
        QObject::connect(socket, &SocketControl::dataArrival, &app, [&] {
            if (socket->isReceivePaused())
                return;
            ++arrivals;
            const qint64 grown = view->length() - lastLength;
            largest = std::max(largest, grown);
            lastLength = view->length();
            if (counted(grown - qint64(sizeof("\r\nData Arrival: ") - 1)))
                stop();
        });
    } else {
        QObject::connect(socket, &SocketControl::dataArrival, &app, [&] {
            if (socket->isReceivePaused())
                return;
            const QByteArray data = socket->takeData();
            largest = std::max(largest, qint64(data.size()));
            ++arrivals;
            plain->appendPlainText(CodePage::toUnicode("Data Arrival: " + data));
            if (counted(data.size())) {
                stop();
            } else if (clock.isValid() && clock.elapsed() > capSeconds * 1000) {
                capped = true;
                stop();
            }
        });
    }
    sender.start(shape, "bytes", "0");
    Waits::exec(ingest, QStringLiteral("the log to take its bytes and seconds"), IngestBound);
    const double seconds = double(lastNs) / 1e9;
    sender.kill();

    // Let the last catch-up paint (and any work still in flight on the full log) end before
    // timing the user's actions; the stall watch runs on.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    for (int i = 0; view && view->buffer().isCompressing() && i < 2000; ++i)
        wait(5);
    stalls.stop();

    const int paintsDuringIngest = paintCounter->paints;
    const qint64 measured = received - firstBatch;
    print("bytes", double(received));
    print("arrivals", double(arrivals));
    print("largest_arrival", double(largest));
    print("paints", paintsDuringIngest);
    print("seconds", seconds);
    print("rate", double(measured) / MiB / seconds);
    print("visible", shown->isVisible() ? 1 : 0);
    print("stall_ms", stalls.longestStallMs());
    print("capped", capped ? 1 : 0);

    QWidget *target = view ? static_cast<QWidget *>(view) : plain;
    QWidget *viewport = view ? view->viewport() : plain->viewport();
    print("top_ms", timed(viewport, [&] { sendKey(target, Qt::Key_Home, Qt::ControlModifier); }));
    print("end_ms", timed(viewport, [&] { sendKey(target, Qt::Key_End, Qt::ControlModifier); }));
    QScrollBar *bar = view ? view->verticalScrollBar() : plain->verticalScrollBar();
    print("middle_ms", timed(viewport, [&] { bar->setValue(bar->maximum() / 2); }));
    print("pageup_ms", timed(viewport, [&] { sendKey(target, Qt::Key_PageUp, Qt::NoModifier); }));
    print("selectall_ms",
          timed(viewport, [&] { sendKey(target, Qt::Key_A, Qt::ControlModifier); }));
    print("copyscreen_ms", timed(viewport, [&] {
              if (view) {
                  const LogBuffer &b = view->buffer();
                  const LogBuffer::Row first = b.row(TextTesting::topRow(view));
                  const LogBuffer::Row last =
                      b.row(TextTesting::topRow(view) + view->visibleRows() - 1);
                  view->setSelection(first.start, last.start + last.length);
                  view->copy();
              } else {
                  QTextCursor c = plain->cursorForPosition(QPoint(0, 0));
                  const QTextCursor end = plain->cursorForPosition(
                      QPoint(plain->viewport()->width() - 1, plain->viewport()->height() - 1));
                  c.setPosition(end.position(), QTextCursor::KeepAnchor);
                  plain->setTextCursor(c);
                  plain->copy();
              }
          }));
    // A narrower log re-wraps every line longer than the new width.
    QWidget *resized = view ? static_cast<QWidget *>(view) : plain;
    const QSize size = resized->size();
    print("rewrap_ms", timed(viewport, [&] { resized->resize(size.width() - 60, size.height()); }));
    print("rewrap_back_ms", timed(viewport, [&] { resized->resize(size); }));
    print("action_paints", paintCounter->paints - paintsDuringIngest);
    print("peak_mib", peakMemoryMiB());
    print("rss_full_mib", residentMemoryMiB());
    if (view)
        print("log_cost", double(view->buffer().memoryCost()));

    // The window goes away as it does when closed; what the process still holds a second later.
    delete session;
    delete plain;
    wait(1000);
    print("rss_closed_mib", residentMemoryMiB());
    return 0;
}

// ---- the parent side

QMap<QString, double> runChildProcess(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    QMap<QString, double> figures;
    const QString what = QStringLiteral("the child measuring %1").arg(arguments.join(' '));
    Waits::finish(child, what, ChildBound);
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return figures;
}

// The same peer and shape, read by the limit reader; its figures, or none if it failed.
QMap<QString, double> limitReader(const QString &shape, qint64 atLeastBytes, double atLeastSeconds)
{
    BenchPeer sender(nullptr);
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool started = false;
    QObject::connect(&sender, &BenchPeer::listening, &sender, [&](quint16 port) {
        started = true;
        reader.start(QStringLiteral(TESSALINK_BENCH_LIMITREADER),
                     {QString::number(port), QString::number(atLeastBytes),
                      QString::number(atLeastSeconds)});
    });
    sender.start(shape, "bytes", "0");
    Waits::until(QStringLiteral("bench_peer to listen"), PeerListenBound, [&] { return started; });
    Waits::finish(reader, QStringLiteral("the limit reader"), ReaderBound);
    sender.finish(PeerEndBound);
    QMap<QString, double> figures;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    if (figures.value("seconds") > 0)
        figures.insert("rate", figures.value("bytes") / MiB / figures.value("seconds"));
    return figures;
}

// For reference: the same bytes from the same peer received by a netcat into /dev/null, timed
// from the peer's accept to the netcat's exit (its own clock, not the limit's).
double netcatRate(const QString &tool, const QString &shape, qint64 total)
{
    BenchPeer sender(nullptr);
    QProcess receiver;
    receiver.setStandardOutputFile(QProcess::nullDevice());
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    QObject::connect(&sender, &BenchPeer::accepted, &sender, [&] { clock.start(); });
    bool started = false;
    QObject::connect(&sender, &BenchPeer::listening, &sender, [&](quint16 port) {
        started = true;
        receiver.start(tool, {"--recv-only", "127.0.0.1", QString::number(port)});
    });
    sender.start(shape, "bytes", QString::number(total));
    const QString name = QFileInfo(tool).fileName();
    Waits::until(QStringLiteral("bench_peer to listen"), PeerListenBound, [&] { return started; });
    Waits::finish(receiver, name, ReaderBound);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // A netcat that never connected leaves the peer waiting for a reader: no figure then.
    if (!clock.isValid()) {
        std::fprintf(stderr, "%s did not connect (exit %d)\n", qPrintable(name),
                     receiver.exitCode());
        return -1;
    }
    sender.finish(PeerEndBound);
    return double(total) / MiB / seconds;
}

struct Shape
{
    const char *shape;
    const char *title;
    bool text;     // memory goal: text or bytes that stay plain
    bool bestCase; // squeezes to almost nothing; a QPlainTextEdit log beside it
};

int runParent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double mib = app.arguments().value(1, "1024").toDouble();
    const double atLeastSeconds = app.arguments().value(2, "2").toDouble();
    const QString only = app.arguments().value(3);
    const qint64 atLeastBytes = qint64(mib * MiB);
    const QString ncat = QStandardPaths::findExecutable("ncat");
    // Where nc is ncat under another name, it is not run twice.
    QString nc = QStandardPaths::findExecutable("nc");
    if (!nc.isEmpty() && QFileInfo(nc).canonicalFilePath() == QFileInfo(ncat).canonicalFilePath())
        nc.clear();
    QTextStream out(stdout);
    out << "Session log under a flood: each measurement at least " << mib << " MiB and "
        << atLeastSeconds << " s, whichever is longer, from bench_peer on 127.0.0.1\n";
    out << "log = a client session window (ConnectSession) and its LogView txtRecv; limit = "
           "bench_limitreader (recv 1 MiB, dropped), same peer, same clock (first batch in to "
           "last batch in)\n";
    if (nc.isEmpty())
        out << "nc is ncat on this machine: it is shown once\n";
    out << "\n";
    out.flush();

    const Shape shapes[] = {
        {"random", "random bytes", false, false},
        {"http", "HTTP access-log lines", true, false},
        {"lines", "64-byte lines of random printable text", false, false},
        {"lf", "bare LF", true, false},
        {"crlf", "CR LF", true, false},
        {"byte", "a byte repeated", true, false},
        {"pattern", "no line break, 254 bytes repeated (best case)", true, true},
        {"sameline", "one 64-byte line repeated (best case)", true, true}};
    struct Row
    {
        const Shape *shape;
        QMap<QString, double> limit;
        QMap<QString, double> log;
        double ncat = -1;
        double nc = -1;
    };
    QList<Row> rows;
    for (const Shape &s : shapes) {
        if (!only.isEmpty() && only != QLatin1String(s.shape))
            continue;
        Row r{&s, limitReader(s.shape, atLeastBytes, atLeastSeconds), {}, -1, -1};
        if (!ncat.isEmpty())
            r.ncat = netcatRate(ncat, s.shape, atLeastBytes);
        if (!nc.isEmpty())
            r.nc = netcatRate(nc, s.shape, atLeastBytes);
        r.log = runChildProcess(
            {"session", s.shape, QString::number(atLeastBytes), QString::number(atLeastSeconds)});
        const QMap<QString, double> &f = r.log;
        const double limitRate = r.limit.value("rate");
        const double worstAction =
            std::max({f.value("top_ms"), f.value("end_ms"), f.value("middle_ms"),
                      f.value("pageup_ms"), f.value("selectall_ms"), f.value("copyscreen_ms"),
                      f.value("rewrap_ms"), f.value("rewrap_back_ms")});
        const double held = f.value("log_cost") / f.value("bytes");
        const double grown =
            (f.value("rss_full_mib") - f.value("rss_before_mib")) * MiB / f.value("bytes");
        out << "== " << s.title << " ==\n";
        out << QString("  limit   %1 MiB in %2 s = %3 MiB/s\n")
                   .arg(r.limit.value("bytes") / MiB, 0, 'f', 0)
                   .arg(r.limit.value("seconds"), 0, 'f', 2)
                   .arg(limitRate, 0, 'f', 0);
        if (r.ncat > 0)
            out << QString("  ncat    %1 MiB/s (accept to exit)\n").arg(r.ncat, 0, 'f', 0);
        if (r.nc > 0)
            out << QString("  nc      %1 MiB/s (accept to exit)\n").arg(r.nc, 0, 'f', 0);
        auto describe = [&](const char *name, const QMap<QString, double> &g) {
            out << QString("  %1 %2 MiB in %3 s = %4 MiB/s (%5 x limit)%6%7\n")
                       .arg(name, -7)
                       .arg(g.value("bytes") / MiB, 0, 'f', 0)
                       .arg(g.value("seconds"), 0, 'f', 2)
                       .arg(g.value("rate"), 0, 'f', 0)
                       .arg(g.value("rate") / limitRate, 0, 'f', 2)
                       .arg(g.value("capped") > 0 ? " [capped]" : "")
                       .arg(g.value("visible") > 0 ? "" : " [window not shown]");
            out << QString("          %1 arrivals (largest %2 MiB), %3 repaints; longest stall "
                           "%4 ms; peak memory %5 MiB\n")
                       .arg(g.value("arrivals"))
                       .arg(g.value("largest_arrival") / MiB, 0, 'f', 1)
                       .arg(g.value("paints"))
                       .arg(g.value("stall_ms"), 0, 'f', 1)
                       .arg(g.value("peak_mib"), 0, 'f', 0);
            out << QString("          Ctrl+Home %1 ms, Ctrl+End %2 ms, scroll to middle %3 ms, "
                           "PgUp %4 ms, Ctrl+A %5 ms, select+copy a screen %6 ms, "
                           "re-wrap narrower %7 ms / back %8 ms\n")
                       .arg(g.value("top_ms"), 0, 'f', 2)
                       .arg(g.value("end_ms"), 0, 'f', 2)
                       .arg(g.value("middle_ms"), 0, 'f', 2)
                       .arg(g.value("pageup_ms"), 0, 'f', 2)
                       .arg(g.value("selectall_ms"), 0, 'f', 2)
                       .arg(g.value("copyscreen_ms"), 0, 'f', 2)
                       .arg(g.value("rewrap_ms"), 0, 'f', 2)
                       .arg(g.value("rewrap_back_ms"), 0, 'f', 2);
        };
        describe("log", f);
        out << QString("          held %1 B/B, resident growth %2 B/B; resident %3 MiB before, "
                       "%4 MiB 1 s after the window is closed\n")
                   .arg(held, 0, 'f', 3)
                   .arg(grown, 0, 'f', 3)
                   .arg(f.value("rss_before_mib"), 0, 'f', 0)
                   .arg(f.value("rss_closed_mib"), 0, 'f', 0);
        if (s.bestCase) {
            describe("plain", runChildProcess({"plain", s.shape, QString::number(atLeastBytes),
                                               QString::number(atLeastSeconds), "5"}));
        }
        const double goal = s.text ? 0.3 : 1.02;
        const double ratio = f.value("rate") / limitRate;
        out << QString("  goals: rate >= 0.8 x limit %1 (%2), stall < 16 ms %3, held <= %4 %5, "
                       "every action < 16 ms %6\n\n")
                   .arg(ratio >= 0.8 ? "met" : "MISSED")
                   .arg(ratio, 0, 'f', 2)
                   .arg(f.value("stall_ms") < 16 ? "met" : "MISSED")
                   .arg(goal, 0, 'f', 2)
                   .arg(held <= goal ? "met" : "MISSED")
                   .arg(worstAction < 16 ? "met" : "MISSED");
        out.flush();
        rows.append(r);
    }

    out << "== summary ==\n";
    out << "| shape | limit MiB/s | ncat MiB/s | log MiB/s | x limit | longest stall | held B/B | "
           "resident growth B/B | slowest action | resident before / 1 s after closing |\n";
    for (const Row &r : rows) {
        const QMap<QString, double> &f = r.log;
        const double worstAction =
            std::max({f.value("top_ms"), f.value("end_ms"), f.value("middle_ms"),
                      f.value("pageup_ms"), f.value("selectall_ms"), f.value("copyscreen_ms"),
                      f.value("rewrap_ms"), f.value("rewrap_back_ms")});
        out << QString("| %1 | %2 | %3 | %4 | %5 | %6 ms | %7 | %8 | %9 ms | %10 / %11 MiB |\n")
                   .arg(r.shape->title)
                   .arg(r.limit.value("rate"), 0, 'f', 0)
                   .arg(r.ncat, 0, 'f', 0)
                   .arg(f.value("rate"), 0, 'f', 0)
                   .arg(f.value("rate") / r.limit.value("rate"), 0, 'f', 2)
                   .arg(f.value("stall_ms"), 0, 'f', 1)
                   .arg(f.value("log_cost") / f.value("bytes"), 0, 'f', 3)
                   .arg((f.value("rss_full_mib") - f.value("rss_before_mib")) * MiB /
                            f.value("bytes"),
                        0, 'f', 3)
                   .arg(worstAction, 0, 'f', 1)
                   .arg(f.value("rss_before_mib"), 0, 'f', 0)
                   .arg(f.value("rss_closed_mib"), 0, 'f', 0);
    }
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return Waits::run(argc, argv, runParent, runChild);
}
