// Figures for the session log under a flood: ingest rate beside ncat's, the worst stall of the
// event loop, peak memory, and the time of scrolling and copying on the full log; the same for a
// QPlainTextEdit log as the baseline. Then the memory the log holds per logged byte for text,
// short lines, bare line breaks and random bytes, and the resident memory after the window is
// closed.
//
//   QT_QPA_PLATFORM=offscreen bench_log [MiB]      (default 256)
//
// Each measurement runs in a child process of its own, so that peak memory is per shape.

#include "app/registry/sessionregistry.h"
#include "encoding/codepage.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "platform/imagelist.h"
#include "sessions/connectsession.h"
#include "stallwatch.h"
#include "text/logview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

using Figures::peakMemoryMiB;
using Figures::print;
using Figures::residentMemoryMiB;
using Figures::wait;

// The peer: sends N bytes as fast as it can, in one shape, then closes in order. "http" is 16 MiB
// of access-log lines with varying addresses, times, paths, sizes and agents, sent over and over
// (the log compresses each MiB alone, so the repetition gains it nothing); "random" is fresh
// random bytes throughout.
const char SenderScript[] = R"(
import os, random, socket, sys
n = int(sys.argv[1]); shape = sys.argv[2]
if shape == 'lines':
    block = (bytes(0x20 + i % 95 for i in range(63)) + b'\n') * 16384
elif shape == 'lf':
    block = b'\n' * 1048576
elif shape == 'crlf':
    block = b'\r\n' * 524288
elif shape == 'http':
    r = random.Random(1)
    paths = ['/', '/index.html', '/api/v1/users/', '/static/app.js?v=', '/img/logo.png',
             '/search?q=', '/login', '/cart/items/']
    agents = ['Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0',
              'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) '
              'Chrome/120.0.0.0 Safari/537.36', 'curl/7.88.1', 'python-requests/2.31.0',
              'Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15']
    t = 1766390400
    out = []
    size = 0
    while size < 16 * 1048576:
        t += r.randrange(3)
        line = ('%d.%d.%d.%d - %s [%s +0000] "%s %s%d HTTP/1.1" %d %d "%s" "%s"\r\n' % (
            r.randrange(1, 224), r.randrange(256), r.randrange(256), r.randrange(256),
            r.choice(['-', '-', 'alice', 'bob']),
            '22/Dec/2026:%02d:%02d:%02d' % (t // 3600 % 24, t // 60 % 60, t % 60),
            r.choice(['GET', 'GET', 'GET', 'POST', 'HEAD']), r.choice(paths),
            r.randrange(100000), r.choice([200, 200, 200, 304, 404, 500]), r.randrange(60000),
            r.choice(['-', 'https://example.com/', 'https://example.com/search']),
            r.choice(agents))).encode()
        out.append(line)
        size += len(line)
    block = b''.join(out)
elif shape == 'random':
    block = None
else:
    pattern = bytes(b for b in range(256) if b not in (10, 13))
    block = (pattern * (1048576 // len(pattern) + 1))[:1048576]
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
print('accepted', flush=True)
left = n
while left > 0:
    if block is None:
        k = min(left, 1048576)
        c.sendall(os.urandom(k))
    else:
        k = min(left, len(block))
        c.sendall(memoryview(block)[:k])
    left -= k
c.shutdown(socket.SHUT_WR)
c.close()
)";

constexpr double MiB = 1024.0 * 1024.0;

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
    const qint64 total = app.arguments().at(4).toLongLong();
    const double capSeconds = app.arguments().value(5, "0").toDouble();

    QTreeWidget list;
    ImageList images;
    SessionRegistry registry(&list, &images, &app);
    ConnectSession *session = nullptr;
    LogView *view = nullptr;
    QPlainTextEdit *plain = nullptr;
    SocketControl *socket = nullptr;
    QWidget *shown = nullptr;
    if (kind == "session") {
        session = new ConnectSession(&registry, nullptr);
        session->setAttribute(Qt::WA_DeleteOnClose, false);
        view = session->log();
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
    qint64 base = 0;
    qint64 arrivals = 0;
    qint64 largest = 0;
    qint64 lastLength = 0;
    bool capped = false;
    bool timedOut = false;
    QElapsedTimer clock;
    StallWatch stalls(&app);
    QTimer safety(&app);
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, &app, [&] {
        timedOut = true;
        ingest.quit();
    });

    QProcess sender(&app);
    QObject::connect(&sender, &QProcess::readyReadStandardOutput, &app, [&] {
        while (sender.canReadLine()) {
            const QByteArray line = sender.readLine().trimmed();
            if (line == "accepted")
                continue;
            clock.start();
            stalls.start();
            safety.start(600 * 1000);
            socket->connectToHost("127.0.0.1", QString::fromLatin1(line));
        }
    });
    if (session) {
        // Runs after the window's own handlers: the window logs, we only count.
        QObject::connect(socket, &SocketControl::connected, &app, [&] { base = view->length(); });
        QObject::connect(socket, &SocketControl::dataArrival, &app, [&] {
            ++arrivals;
            largest = std::max(largest, view->length() - lastLength);
            lastLength = view->length();
            received = view->length() - base - arrivals * qint64(sizeof("\r\nData Arrival: ") - 1);
            if (received >= total)
                ingest.quit();
        });
    } else {
        QObject::connect(socket, &SocketControl::dataArrival, &app, [&] {
            const QByteArray data = socket->takeData();
            received += data.size();
            largest = std::max(largest, qint64(data.size()));
            ++arrivals;
            plain->appendPlainText(CodePage::toUnicode("Data Arrival: " + data));
            if (received >= total) {
                ingest.quit();
            } else if (clock.elapsed() > capSeconds * 1000) {
                capped = true;
                socket->close();
                ingest.quit();
            }
        });
    }
    sender.start("python3", {"-c", SenderScript, QString::number(total), shape});
    ingest.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    stalls.stop();

    // Let the last catch-up paint before timing the user's actions.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    const int paintsDuringIngest = paintCounter->paints;
    print("bytes", double(received));
    print("arrivals", double(arrivals));
    print("largest_arrival", double(largest));
    print("paints", paintsDuringIngest);
    print("seconds", seconds);
    print("rate", double(received) / MiB / seconds);
    print("visible", shown->isVisible() ? 1 : 0);
    print("stall_ms", stalls.longestStallMs());
    print("capped", capped ? 1 : 0);
    print("timeout", timedOut ? 1 : 0);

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
                  const LogBuffer::Row first = b.row(view->topRow());
                  const LogBuffer::Row last = b.row(view->topRow() + view->visibleRows() - 1);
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
    sender.kill();
    return 0;
}

// ---- the parent side

QByteArray runToEnd(QProcess &process)
{
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    return process.readAllStandardOutput();
}

QMap<QString, double> runChildProcess(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    QMap<QString, double> figures;
    for (const QByteArray &line : runToEnd(child).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return figures;
}

// The same bytes, the same peer, received by ncat (or socat) into /dev/null.
double receiverRate(const QString &shape, qint64 total, QString *tool)
{
    const QString ncat = QStandardPaths::findExecutable("ncat");
    const QString socat = QStandardPaths::findExecutable("socat");
    if (ncat.isEmpty() && socat.isEmpty())
        return -1;
    *tool = ncat.isEmpty() ? "socat" : "ncat";
    QProcess sender;
    QProcess receiver;
    receiver.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    QObject::connect(&sender, &QProcess::readyReadStandardOutput, &sender, [&] {
        while (sender.canReadLine()) {
            const QString line = QString::fromLatin1(sender.readLine().trimmed());
            if (line == "accepted") {
                clock.start();
            } else if (!ncat.isEmpty()) {
                receiver.start(ncat, {"--recv-only", "127.0.0.1", line});
            } else {
                receiver.start(socat, {"-u", "TCP:127.0.0.1:" + line, "OPEN:/dev/null"});
            }
        }
    });
    sender.start("python3", {"-c", SenderScript, QString::number(total), shape});
    QEventLoop loop;
    QObject::connect(&receiver, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(300 * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    runToEnd(sender);
    return double(total) / MiB / seconds;
}

int runParent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double mib = app.arguments().value(1, "256").toDouble();
    const qint64 total = qint64(mib * MiB);
    QTextStream out(stdout);
    out << "Session log under a flood: " << total << " bytes (" << mib
        << " MiB) from a python3 peer on 127.0.0.1, per shape in a child process\n";
    out << "log = a client session window (ConnectSession) and its LogView txtRecv; "
           "baseline = QPlainTextEdit::appendPlainText per arrival, capped at 5 s\n\n";
    out.flush();

    const struct
    {
        const char *shape;
        const char *title;
    } shapes[] = {{"flat", "no line break"}, {"lines", "64-byte lines"}};
    for (const auto &s : shapes) {
        QString tool;
        const double ncRate = receiverRate(s.shape, total, &tool);
        const QMap<QString, double> log =
            runChildProcess({"session", s.shape, QString::number(total)});
        const QMap<QString, double> base =
            runChildProcess({"plain", s.shape, QString::number(total), "5"});

        out << "== " << s.title << " ==\n";
        out << QString("  %1 to /dev/null:        %2 MiB/s\n").arg(tool, 5).arg(ncRate, 0, 'f', 0);
        auto row = [&](const char *name, const QMap<QString, double> &f) {
            out << QString("  %1 ingest %2 MiB in %3 s = %4 MiB/s (%5 x %6)%7%8%9\n")
                       .arg(name, -8)
                       .arg(f.value("bytes") / MiB, 0, 'f', 1)
                       .arg(f.value("seconds"), 0, 'f', 2)
                       .arg(f.value("rate"), 0, 'f', 1)
                       .arg(f.value("rate") / ncRate, 0, 'f', 3)
                       .arg(tool)
                       .arg(f.value("capped") > 0 ? " [capped]" : "")
                       .arg(f.value("timeout") > 0 ? " [timed out]" : "")
                       .arg(f.value("visible") > 0 ? "" : " [window not shown]");
            out << QString("           %1 arrivals (largest %2 MiB), %3 repaints; longest stall "
                           "%4 ms; peak memory %5 MiB (%6 x N)\n")
                       .arg(f.value("arrivals"))
                       .arg(f.value("largest_arrival") / MiB, 0, 'f', 1)
                       .arg(f.value("paints"))
                       .arg(f.value("stall_ms"), 0, 'f', 1)
                       .arg(f.value("peak_mib"), 0, 'f', 0)
                       .arg(f.value("peak_mib") / mib, 0, 'f', 2);
            out << QString("           Ctrl+Home %1 ms, Ctrl+End %2 ms, scroll to middle %3 ms, "
                           "PgUp %4 ms, Ctrl+A %5 ms, select+copy a screen %6 ms, "
                           "re-wrap narrower %7 ms / back %8 ms\n")
                       .arg(f.value("top_ms"), 0, 'f', 2)
                       .arg(f.value("end_ms"), 0, 'f', 2)
                       .arg(f.value("middle_ms"), 0, 'f', 2)
                       .arg(f.value("pageup_ms"), 0, 'f', 2)
                       .arg(f.value("selectall_ms"), 0, 'f', 2)
                       .arg(f.value("copyscreen_ms"), 0, 'f', 2)
                       .arg(f.value("rewrap_ms"), 0, 'f', 2)
                       .arg(f.value("rewrap_back_ms"), 0, 'f', 2);
        };
        row("log", log);
        row("baseline", base);
        const bool rateOk = log.value("rate") >= ncRate / 2;
        const bool stallOk = log.value("stall_ms") < 50;
        const bool memoryOk = log.value("peak_mib") < 1.5 * mib + 100;
        const double worstAction = std::max(
            {log.value("top_ms"), log.value("end_ms"), log.value("middle_ms"),
             log.value("pageup_ms"), log.value("selectall_ms"), log.value("copyscreen_ms")});
        out << QString("  goals: rate >= nc/2 %1, stall < 50 ms %2, memory < 1.5 N + 100 MiB %3, "
                       "every action < 50 ms %4\n\n")
                   .arg(rateOk ? "met" : "MISSED", stallOk ? "met" : "MISSED",
                        memoryOk ? "met" : "MISSED", worstAction < 50 ? "met" : "MISSED");
        out.flush();
    }

    // The memory a full log holds, over compressed chunks; the goal per byte logged is beside.
    out << "== memory per logged byte (" << mib << " MiB each; held = LogBuffer::memoryCost) ==\n";
    const struct
    {
        const char *shape;
        const char *title;
        double goal;
    } memoryShapes[] = {{"http", "HTTP access-log lines", 0.5},
                        {"lines", "64-byte lines", 0.5},
                        {"lf", "bare LF", 1.5},
                        {"crlf", "CR LF", 1.5},
                        {"random", "random bytes", 1.14}};
    for (const auto &s : memoryShapes) {
        const QMap<QString, double> f =
            runChildProcess({"session", s.shape, QString::number(total)});
        const double bytes = f.value("bytes");
        const double held = f.value("log_cost") / bytes;
        const double grown = (f.value("rss_full_mib") - f.value("rss_before_mib")) * MiB / bytes;
        const double worstAction =
            std::max({f.value("top_ms"), f.value("end_ms"), f.value("middle_ms"),
                      f.value("pageup_ms"), f.value("selectall_ms"), f.value("copyscreen_ms"),
                      f.value("rewrap_ms"), f.value("rewrap_back_ms")});
        out << QString(
                   "  %1 held %2 B/B (goal <= %3 %4), resident growth %5 B/B, peak %6 MiB; "
                   "ingest %7 MiB/s, longest stall %8 ms; slowest action %9 ms; resident %10 MiB "
                   "before, %11 MiB 1 s after the window is closed\n")
                   .arg(s.title, -22)
                   .arg(held, 0, 'f', 3)
                   .arg(s.goal, 0, 'f', 2)
                   .arg(held <= s.goal ? "met" : "MISSED")
                   .arg(grown, 0, 'f', 3)
                   .arg(f.value("peak_mib"), 0, 'f', 0)
                   .arg(f.value("rate"), 0, 'f', 0)
                   .arg(f.value("stall_ms"), 0, 'f', 1)
                   .arg(worstAction, 0, 'f', 1)
                   .arg(f.value("rss_before_mib"), 0, 'f', 0)
                   .arg(f.value("rss_closed_mib"), 0, 'f', 0);
        out.flush();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    return runParent(argc, argv);
}
