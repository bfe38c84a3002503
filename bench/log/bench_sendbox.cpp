// Figures for the send box txtSend holding 64 MiB of what users send (random bytes, and text
// lines of varied length ending in CR LF): setting the text, typing at its start, middle and end
// (the first keystroke at a place and the worst of the ten after it), going to its end,
// scrolling, selecting it all, and Send through a connected client session window until a
// reader on 127.0.0.1 has every byte; then `nc < file` with the same bytes to the same reader,
// in the same run; then the same text pasted into the emptied box from the clipboard (what the
// paste costs beside what the box holds). The Send and the paste run in Runs children per shape:
// min / median / max. The reader takes 1 MiB per recv into memory it made beforehand and hashes
// only at the end, so it is not what limits either. A QPlainTextEdit is the baseline for the
// box itself (it cannot hold the bytes exactly, so it does not send).
//
//   QT_QPA_PLATFORM=offscreen bench_sendbox [MiB] [cap seconds] [runs]   (default 64, 5 and 3)
//   taskset -c 0,1 ... for the program, its reader and nc on two cores
//
// Each kind and shape runs in a child process of its own; a child that spends more than the cap
// on one step is stopped there, and the rest of its figures are not taken. Every other wait is
// bounded too (see Waits): a hang says what it waited for and ends the run with exit code 3.

#include "benchwindow.h"
#include "encoding/codepage.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "sessions/connectsession.h"
#include "sessions/testing.h"
#include "stallwatch.h"
#include "text/clipboardtext.h"
#include "text/logview.h"
#include "text/sendbox.h"
#include "waits.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Figures;

// The reader: takes N bytes, 1 MiB per recv into a buffer made beforehand, then prints how many
// it got and their SHA-256. It ends itself (exit 3) if that takes more than 300 s: an alarm, so
// that no recv pays for a timeout of its own.
const char ReceiverScript[] = R"(
import hashlib, os, signal, socket, sys
def gave_up(signum, frame):
    print('reader: waited 300 s for the bytes; giving up', file=sys.stderr, flush=True)
    os._exit(3)
signal.signal(signal.SIGALRM, gave_up)
signal.alarm(300)
want = int(sys.argv[1])
buf = bytearray(want + (1 << 20))
view = memoryview(buf)
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
got = 0
while got < want:
    n = c.recv_into(view[got:got + (1 << 20)])
    if not n:
        break
    got += n
print('received', got, hashlib.sha256(view[:got]).hexdigest(), flush=True)
c.close()
)";

// Connecting to the reader; the reader's answer to the Send and to nc; the log's last slice.
constexpr auto ConnectBound = 20s;
constexpr auto AnswerBound = 300s;
constexpr auto CatchUpBound = 60s;

// Runs fn, paints the box at once and lets what it posted run; gives the milliseconds.
double timed(QWidget *viewport, const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    viewport->repaint();
    QCoreApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

void key(QWidget *to, Qt::Key k, Qt::KeyboardModifiers modifiers, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QCoreApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
    QCoreApplication::sendEvent(to, &release);
}

// What users send: random bytes of every value, CR and LF included; or text lines of random
// printable characters, 1 to 127 of them, each ending in CR LF.
QString payload(const QString &shape, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(17);
    if (shape == "lines") {
        qsizetype i = 0;
        while (i < size) {
            const qsizetype line = std::min<qsizetype>(size - i, rng.bounded(1, 128));
            for (qsizetype k = 0; k < line; ++k)
                bytes[i + k] = char(0x20 + rng.bounded(95));
            i += line;
            if (i < size)
                bytes[i++] = '\r';
            if (i < size)
                bytes[i++] = '\n';
        }
    } else {
        rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        for (qsizetype i = size / 4 * 4; i < size; ++i)
            bytes[i] = char(rng.bounded(256));
    }
    return CodePage::toUnicode(bytes);
}

// Forgets the process's peak memory so far (Linux); the peak of what follows is read after.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The box under test, behind one interface: the session window's SendBox or a QPlainTextEdit.
struct Box
{
    QWidget *widget = nullptr;
    QWidget *viewport = nullptr;
    QScrollBar *bar = nullptr;
    std::function<void(const QString &)> setText;
    std::function<void(qsizetype)> setCaret;
    std::function<qsizetype()> length;
    std::function<QString()> text;
    std::function<void()> send;
};

// The child side: one kind and one shape; prints "key value" lines as the steps finish.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString kind = app.arguments().at(2); // "sendbox" or "plain"
    const QString shape = app.arguments().at(3);
    const qsizetype size = app.arguments().at(4).toLongLong();

    BenchWindow window(&app);
    ConnectSession *session = nullptr;
    QWidget *plainWindow = nullptr;
    SocketControl *socket = nullptr;
    LogView *log = nullptr;
    Box box;
    if (kind == "sendbox") {
        session = window.open();
        SendBox *send = session->findChild<SendBox *>("txtSend");
        socket = session->socket();
        log = session->findChild<LogView *>("txtRecv");
        box.widget = send;
        box.viewport = send->viewport();
        box.bar = send->verticalScrollBar();
        box.setText = [send](const QString &t) { send->setPlainText(t); };
        box.setCaret = [send](qsizetype pos) { send->setCaretPosition(pos); };
        box.length = [send] { return send->length(); };
        box.text = [send] { return send->toPlainText(); };
        box.send = [session] { session->findChild<QPushButton *>("cmdSend")->click(); };
        session->show();
    } else {
        // The box the session window had before: the same size and the same send steps.
        plainWindow = new QWidget(nullptr);
        plainWindow->resize(340, 260);
        auto *plain = new QPlainTextEdit(plainWindow);
        plain->setGeometry(7, 18, 332, 110);
        plain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        plain->setTabChangesFocus(true);
        log = new LogView(plainWindow);
        log->setGeometry(7, 130, 332, 120);
        socket = new SocketControl(plainWindow);
        box.widget = plain;
        box.viewport = plain->viewport();
        box.bar = plain->verticalScrollBar();
        box.setText = [plain](const QString &t) { plain->setPlainText(t); };
        box.setCaret = [plain](qsizetype pos) {
            QTextCursor c = plain->textCursor();
            c.setPosition(int(pos));
            plain->setTextCursor(c);
        };
        box.length = [plain] { return qsizetype(plain->document()->characterCount() - 1); };
        box.text = [plain] { return plain->toPlainText(); };
        plainWindow->show();
    }
    box.widget->setFocus();
    QCoreApplication::processEvents();

    QString text = payload(shape, size);
    // Typed before the send: TypedKeys characters at each of TypedPlaces places, one byte each.
    constexpr int TypedKeys = 10;
    constexpr int TypedPlaces = 4;
    const qsizetype wireSize = size + TypedKeys * TypedPlaces;

    // The peer listens first; the box is filled and used while connected, as a user would.
    QProcess peer(&app);
    QEventLoop loop;
    QByteArray peerAnswer;
    QObject::connect(&peer, &QProcess::readyReadStandardOutput, &app, [&] {
        while (peer.canReadLine()) {
            const QByteArray line = peer.readLine().trimmed();
            if (line.startsWith("received")) {
                peerAnswer = line;
                loop.quit();
            } else {
                socket->connectToHost("127.0.0.1", QString::fromLatin1(line));
            }
        }
    });
    QObject::connect(socket, &SocketControl::connected, &loop, &QEventLoop::quit);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start("python3", {"-c", ReceiverScript, QString::number(wireSize)});
    Waits::exec(loop, QStringLiteral("the connection to the python3 reader"), ConnectBound);
    if (socket->state() != SocketControl::Connected) {
        std::fprintf(stderr, "no connection to the python3 peer\n");
        return 1;
    }

    print("set_ms", timed(box.viewport, [&] { box.setText(text); }));
    text = QString(); // what the box holds is all that is left of it
    // At each place the first keystroke, which moves the place of typing there, and the worst of
    // the ones after it; last back at the start, the farthest move there is.
    const struct
    {
        const char *name;
        int place; // 0 start, 1 middle, 2 end
    } places[TypedPlaces] = {{"start", 0}, {"middle", 1}, {"end", 2}, {"back_to_start", 0}};
    for (const auto &at : places) {
        box.setCaret(at.place == 0 ? 0 : at.place == 1 ? box.length() / 2 : box.length());
        QCoreApplication::processEvents();
        double worst = 0;
        for (int k = 0; k < TypedKeys; ++k) {
            const double ms =
                timed(box.viewport, [&] { key(box.widget, Qt::Key_X, {}, QStringLiteral("x")); });
            if (k == 0)
                print(QStringLiteral("type_%1_ms").arg(at.name), ms);
            else
                worst = std::max(worst, ms);
        }
        print(QStringLiteral("type_%1_next_ms").arg(at.name), worst);
    }
    key(box.widget, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    print("end_ms",
          timed(box.viewport, [&] { key(box.widget, Qt::Key_End, Qt::ControlModifier); }));
    print("middle_ms", timed(box.viewport, [&] { box.bar->setValue(box.bar->maximum() / 2); }));
    print("pageup_ms", timed(box.viewport, [&] { key(box.widget, Qt::Key_PageUp, {}); }));
    print("selectall_ms",
          timed(box.viewport, [&] { key(box.widget, Qt::Key_A, Qt::ControlModifier); }));

    if (!session) {
        delete plainWindow;
        peer.kill();
        peer.waitForFinished(2000);
        return 0;
    }

    // What must reach the peer, worked out before the clock starts, and kept in a file for nc.
    QTemporaryFile wireFile;
    QByteArray expectedHash;
    {
        const QByteArray wire = CodePage::fromUnicode(box.text());
        expectedHash = QCryptographicHash::hash(wire, QCryptographicHash::Sha256).toHex();
        if (!wireFile.open() || wireFile.write(wire) != wire.size() || !wireFile.flush()) {
            std::fprintf(stderr, "cannot write the bytes for nc\n");
            return 1;
        }
    }
    Figures::wait(200); // the freed copies go back before the peak is reset
    const double rssBefore = Figures::residentMemoryMiB();
    resetPeakMemory();

    // The event loop's longest wait while the bytes go out.
    StallWatch stalls(&app);
    QElapsedTimer clock;
    const qsizetype logBefore = log->length();
    clock.start();
    box.send();
    const double clickMs = double(clock.nsecsElapsed()) / 1e6;
    stalls.start();
    Waits::exec(loop, QStringLiteral("the reader to have every byte of the Send"), AnswerBound);
    const double doneMs = double(clock.nsecsElapsed()) / 1e6;
    stalls.stop();

    // The log may still be catching up with the last slice when the peer has every byte.
    Waits::until(
        QStringLiteral("the log to take the Send's last slice"), CatchUpBound,
        [&] { return !SessionsTesting::isSending(session); }, 1ms);
    const double peakMiB = peakMemoryMiB();

    print("send_click_ms", clickMs);
    print("send_done_ms", doneMs);
    // The click handler holds the event loop for all its time.
    print("send_stall_ms", std::max(clickMs, stalls.longestStallMs()));
    const QList<QByteArray> answer = peerAnswer.split(' ');
    print("peer_bytes", answer.value(1).toDouble());
    print("wire_bytes", double(wireSize));
    print("exact", answer.value(2) == expectedHash ? 1 : 0);
    // "\r\nData Sent: " and the bytes as sent (the reader's close may follow them).
    const QString sentPrefix = QStringLiteral("\r\nData Sent: ");
    const QByteArray logged =
        CodePage::fromUnicode(log->buffer().mid(logBefore + sentPrefix.size(), wireSize));
    print("log_exact",
          log->buffer().mid(logBefore, sentPrefix.size()) == sentPrefix &&
              QCryptographicHash::hash(logged, QCryptographicHash::Sha256).toHex() == expectedHash);
    print("box_empty", box.length() == 0 ? 1 : 0);
    print("rss_before_mib", rssBefore);
    print("peak_mib", peakMiB);

    // The same bytes through nc to the same reader: from starting nc to the reader's answer.
    peerAnswer.clear();
    QProcess reader(&app);
    QProcess nc(&app);
    QElapsedTimer ncClock;
    QObject::connect(&reader, &QProcess::readyReadStandardOutput, &app, [&] {
        while (reader.canReadLine()) {
            const QByteArray line = reader.readLine().trimmed();
            if (line.startsWith("received")) {
                peerAnswer = line;
                loop.quit();
            } else {
                nc.setStandardInputFile(wireFile.fileName());
                nc.setStandardOutputFile(QProcess::nullDevice());
                ncClock.start();
                nc.start("nc", {"127.0.0.1", QString::fromLatin1(line)});
            }
        }
    });
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start("python3", {"-c", ReceiverScript, QString::number(wireSize)});
    Waits::exec(loop, QStringLiteral("the reader to have every byte from nc"), AnswerBound);
    const QList<QByteArray> ncAnswer = peerAnswer.split(' ');
    if (ncClock.isValid() && ncAnswer.value(2) == expectedHash)
        print("nc_done_ms", double(ncClock.nsecsElapsed()) / 1e6);
    nc.waitForFinished(2000);
    reader.waitForFinished(2000);

    // The text pasted into the emptied box: the clipboard holds it already (its memory counted
    // before), the paste takes it from there as Ctrl+V does.
    QGuiApplication::clipboard()->setMimeData(ClipboardText::mimeDataOf(payload(shape, size)));
    Figures::wait(200);
    const double rssBeforePaste = Figures::residentMemoryMiB();
    resetPeakMemory();
    print("paste_ms",
          timed(box.viewport, [&] { key(box.widget, Qt::Key_V, Qt::ControlModifier); }));
    print("paste_peak_mib", peakMemoryMiB());
    Figures::wait(200);
    print("paste_rss_after_mib", Figures::residentMemoryMiB());
    print("paste_rss_before_mib", rssBeforePaste);
    print("paste_chars", double(box.length()));

    delete session;
    delete plainWindow;
    peer.kill();
    peer.waitForFinished(2000);
    return 0;
}

// ---- the parent side

struct ChildResult
{
    QMap<QString, double> figures;
    QString stoppedAt; // the step that ran past the cap, if one did
};

ChildResult runChildProcess(const QStringList &arguments, const QStringList &steps, double cap)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildResult result;
    QEventLoop loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &loop, [&] {
        while (child.canReadLine()) {
            const QList<QByteArray> parts = child.readLine().trimmed().split(' ');
            if (parts.size() == 2)
                result.figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
        }
        watchdog.start(int(cap * 1000));
    });
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        for (const QString &step : steps) {
            if (!result.figures.contains(step)) {
                result.stoppedAt = step;
                break;
            }
        }
        child.kill();
    });
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + arguments);
    // Making the text and connecting to the peer come before the first step: 20 s more for them.
    watchdog.start(int(cap * 1000) + 20000);
    loop.exec();
    // Stopped at the cap it is a figure; a wait of its own that passed its bound is a hang.
    if (result.stoppedAt.isEmpty() && child.exitStatus() == QProcess::NormalExit &&
        child.exitCode() == Waits::HangExit)
        throw Waits::Hang(QStringLiteral("the child for %1: it hung").arg(arguments.join(' ')));
    return result;
}

QString msText(const ChildResult &r, const char *key, double cap)
{
    if (r.figures.contains(key))
        return QString("%1 ms").arg(r.figures.value(key), 0, 'f', 2);
    return r.stoppedAt == key ? QString("> %1 s (stopped)").arg(cap) : QString("-");
}

// min / median / max of what fn gives for each run that has it, or "-".
QString spread(const std::vector<ChildResult> &runs,
               const std::function<double(const ChildResult &)> &fn,
               bool (*has)(const ChildResult &), int decimals, double *worst = nullptr)
{
    std::vector<double> v;
    for (const ChildResult &r : runs) {
        if (has(r))
            v.push_back(fn(r));
    }
    if (v.empty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    if (worst)
        *worst = v.back();
    return QString("%1 / %2 / %3")
        .arg(v.front(), 0, 'f', decimals)
        .arg(v[v.size() / 2], 0, 'f', decimals)
        .arg(v.back(), 0, 'f', decimals);
}

bool sent(const ChildResult &r)
{
    return r.figures.contains("send_done_ms") && r.figures.contains("nc_done_ms");
}

bool pasted(const ChildResult &r)
{
    return r.figures.contains("paste_rss_before_mib");
}

int runParent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double mib = app.arguments().value(1, "64").toDouble();
    const double cap = app.arguments().value(2, "5").toDouble();
    const int runs = std::max(1, app.arguments().value(3, "3").toInt());
    const qsizetype size = qsizetype(mib * MiB);
    QTextStream out(stdout);
    out << "Send box with " << size << " characters (" << mib
        << " MiB), sent to a reader on 127.0.0.1 (1 MiB per recv), and the same bytes by "
           "`nc < file` to the same reader; each kind and shape in a child process, the Send and "
           "the paste in "
        << runs << " of them (min / median / max)\n";
    out << "sendbox = a client session window's txtSend (SendBox); baseline = a QPlainTextEdit of "
           "the same size, stopped where one step passes "
        << cap << " s\n\n";
    out.flush();

    const QStringList steps{"set_ms",
                            "type_start_ms",
                            "type_start_next_ms",
                            "type_middle_ms",
                            "type_middle_next_ms",
                            "type_end_ms",
                            "type_end_next_ms",
                            "type_back_to_start_ms",
                            "type_back_to_start_next_ms",
                            "end_ms",
                            "middle_ms",
                            "pageup_ms",
                            "selectall_ms",
                            "send_done_ms",
                            "nc_done_ms",
                            "paste_rss_before_mib"};
    const struct
    {
        const char *shape;
        const char *title;
    } shapes[] = {{"random", "random bytes"}, {"lines", "text lines of 1-127 characters, CR LF"}};
    for (const auto &s : shapes) {
        out << "== " << s.title << " ==\n";
        for (const char *kind : {"sendbox", "plain"}) {
            const bool ours = kind == QLatin1String("sendbox");
            std::vector<ChildResult> all;
            for (int i = 0; i < (ours ? runs : 1); ++i)
                all.push_back(runChildProcess({kind, s.shape, QString::number(size)}, steps, cap));
            const ChildResult &r = all.front();
            auto ms = [&](const char *k) { return msText(r, k, cap); };
            out << QString("  %1 setPlainText+show %2\n")
                       .arg(ours ? "sendbox " : "baseline")
                       .arg(ms("set_ms"));
            out << QString("           type, first key / worst of the next 9: start %1 / %2, "
                           "middle %3 / %4, end %5 / %6, back at the start %7 / %8\n")
                       .arg(ms("type_start_ms"), ms("type_start_next_ms"), ms("type_middle_ms"),
                            ms("type_middle_next_ms"), ms("type_end_ms"), ms("type_end_next_ms"),
                            ms("type_back_to_start_ms"), ms("type_back_to_start_next_ms"));
            out << QString("           Ctrl+End %1, scroll to middle %2, PgUp %3, Ctrl+A %4\n")
                       .arg(ms("end_ms"), ms("middle_ms"), ms("pageup_ms"), ms("selectall_ms"));
            if (!ours) {
                out.flush();
                continue;
            }
            bool exact = true;
            for (const ChildResult &c : all) {
                const QMap<QString, double> &f = c.figures;
                exact = exact && sent(c) && f.value("exact") > 0 && f.value("log_exact") > 0 &&
                        f.value("box_empty") > 0 && f.value("peer_bytes") == f.value("wire_bytes");
            }
            const auto fig = [](const char *k) {
                return [k](const ChildResult &c) { return c.figures.value(k); };
            };
            double worstRatio = 1e9;
            double worstStall = 1e9;
            double worstGrowth = 1e9;
            double worstPaste = 1e9;
            const auto textMiB = [](const ChildResult &c) {
                return c.figures.value("wire_bytes") / MiB;
            };
            const auto growth = [&](const ChildResult &c) {
                return (c.figures.value("peak_mib") - c.figures.value("rss_before_mib")) /
                       textMiB(c);
            };
            // What the box holds of a pasted text: its characters, two bytes each, and a gap of an
            // eighth more (EditBuffer); what the paste takes beyond that, in texts.
            const auto boxMiB = [](const ChildResult &c) {
                return c.figures.value("paste_chars") * 2 * 9 / 8 / MiB;
            };
            const auto pastePeak = [&](const ChildResult &c) {
                return (c.figures.value("paste_peak_mib") -
                        c.figures.value("paste_rss_before_mib") - boxMiB(c)) /
                       (c.figures.value("paste_chars") / MiB);
            };
            const auto pasteAfter = [&](const ChildResult &c) {
                return (c.figures.value("paste_rss_after_mib") -
                        c.figures.value("paste_rss_before_mib") - boxMiB(c)) /
                       (c.figures.value("paste_chars") / MiB);
            };
            out << QString("           send (%1 runs): %2; until the reader has every byte %3 ms, "
                           "nc < file %4 ms, send / nc %5 x\n")
                       .arg(all.size())
                       .arg(exact ? "SHA-256 of the wire and of the log's \"Data Sent: \" block "
                                    "match, box emptied"
                                  : "NOT THE BYTES SENT, or the box not emptied")
                       .arg(spread(all, fig("send_done_ms"), sent, 1),
                            spread(all, fig("nc_done_ms"), sent, 1),
                            spread(
                                all,
                                [](const ChildResult &c) {
                                    return c.figures.value("send_done_ms") /
                                           c.figures.value("nc_done_ms");
                                },
                                sent, 2, &worstRatio));
            out << QString("           longest hold of the window %1 ms; the Send adds at its peak "
                           "%2 x the text (the log's copy included)\n")
                       .arg(spread(all, fig("send_stall_ms"), sent, 1, &worstStall),
                            spread(all, growth, sent, 2, &worstGrowth));
            out << QString("           paste of the text into the emptied box (Ctrl+V): %1 ms; "
                           "beyond the box's own %2 MiB it takes %3 x the text at its peak, "
                           "%4 x after\n")
                       .arg(spread(all, fig("paste_ms"), pasted, 0))
                       .arg(boxMiB(r), 0, 'f', 0)
                       .arg(spread(all, pastePeak, pasted, 2, &worstPaste),
                            spread(all, pasteAfter, pasted, 2));
            double typing = 0;
            for (const QString &k : steps) {
                if (k.startsWith("type_"))
                    typing = std::max(typing, r.figures.value(k, 1e9));
            }
            out << QString("           goals (worst run): every keystroke < 16 ms %1, Send <= 1.2 "
                           "x nc %2, no hold >= 16 ms %3, the Send adds <= 1.25 x the text %4, "
                           "the paste <= 2 x the text beyond the box %5\n")
                       .arg(typing < 16 ? "met" : "MISSED", worstRatio <= 1.2 ? "met" : "MISSED",
                            worstStall < 16 ? "met" : "MISSED",
                            worstGrowth <= 1.25 ? "met" : "MISSED",
                            worstPaste <= 2 ? "met" : "MISSED");
            out.flush();
        }
        out << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return Waits::run(argc, argv, runParent, runChild);
}
