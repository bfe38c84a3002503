// Figures for the send box txtSend holding 16 MiB, with and without line breaks: setting the
// text, typing a character at its start, middle and end, going to its end, scrolling, selecting
// it all, and sending it through a connected client session window to a python3 peer on
// 127.0.0.1 until the peer has every byte. The same for a QPlainTextEdit as the baseline.
//
//   QT_QPA_PLATFORM=offscreen bench_sendbox [MiB] [cap seconds]      (default 16 and 5)
//
// Each kind and shape runs in a child process of its own; a child that spends more than the cap
// on one step is stopped there, and the rest of its figures are not taken.

#include "app/registry/sessionregistry.h"
#include "encoding/codepage.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "platform/imagelist.h"
#include "sessions/connectsession.h"
#include "stallwatch.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

namespace {

using Figures::peakMemoryMiB;
using Figures::print;

// The peer: takes N bytes, then prints how many it got and their SHA-256.
const char ReceiverScript[] = R"(
import socket, sys, hashlib
want = int(sys.argv[1])
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
h = hashlib.sha256()
got = 0
while got < want:
    b = c.recv(1 << 20)
    if not b:
        break
    h.update(b)
    got += len(b)
print('received', got, h.hexdigest(), flush=True)
c.close()
)";

constexpr double MiB = 1024.0 * 1024.0;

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

// 16 MiB of bytes from the code page's every value but CR and LF, or of 63 characters and a LF.
QString payload(const QString &shape, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (shape == "lines") {
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = i % 64 == 63 ? '\n' : char(0x20 + (i % 64) % 95);
    } else {
        QByteArray pattern;
        for (int b = 0; b < 256; ++b) {
            if (b != '\n' && b != '\r')
                pattern += char(b);
        }
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = pattern[i % pattern.size()];
    }
    return CodePage::toUnicode(bytes);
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

    QTreeWidget list;
    ImageList images;
    SessionRegistry registry(&list, &images, &app);
    ConnectSession *session = nullptr;
    QWidget *plainWindow = nullptr;
    SocketControl *socket = nullptr;
    LogView *log = nullptr;
    Box box;
    if (kind == "sendbox") {
        session = new ConnectSession(&registry, nullptr);
        session->setAttribute(Qt::WA_DeleteOnClose, false);
        SendBox *send = session->sendBox();
        socket = session->socket();
        log = session->log();
        box.widget = send;
        box.viewport = send->viewport();
        box.bar = send->verticalScrollBar();
        box.setText = [send](const QString &t) { send->setPlainText(t); };
        box.setCaret = [send](qsizetype pos) { send->setCaretPosition(pos); };
        box.length = [send] { return send->length(); };
        box.text = [send] { return send->toPlainText(); };
        box.send = [session] { session->sendButton()->click(); };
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
        box.send = [plain, socket, log] {
            QString text = plain->toPlainText();
            text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
            socket->sendData(text);
            log->appendLog(QStringLiteral("Data Sent: ") + text);
            plain->clear();
        };
        plainWindow->show();
    }
    box.widget->setFocus();
    QCoreApplication::processEvents();

    const QString text = payload(shape, size);
    // Three characters are typed before the send, each one byte on the wire.
    const qsizetype wireSize = size + text.count(QLatin1Char('\n')) + 3;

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
    peer.start("python3", {"-c", ReceiverScript, QString::number(wireSize)});
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    if (socket->state() != SocketControl::Connected) {
        std::fprintf(stderr, "no connection to the python3 peer\n");
        return 1;
    }

    print("set_ms", timed(box.viewport, [&] { box.setText(text); }));
    box.setCaret(0);
    print("type_start_ms", timed(box.viewport, [&] { key(box.widget, Qt::Key_X, {}, "x"); }));
    box.setCaret(box.length() / 2);
    print("type_middle_ms", timed(box.viewport, [&] { key(box.widget, Qt::Key_X, {}, "x"); }));
    box.setCaret(box.length());
    print("type_end_ms", timed(box.viewport, [&] { key(box.widget, Qt::Key_X, {}, "x"); }));
    key(box.widget, Qt::Key_Home, Qt::ControlModifier);
    QCoreApplication::processEvents();
    print("end_ms",
          timed(box.viewport, [&] { key(box.widget, Qt::Key_End, Qt::ControlModifier); }));
    print("middle_ms", timed(box.viewport, [&] { box.bar->setValue(box.bar->maximum() / 2); }));
    print("pageup_ms", timed(box.viewport, [&] { key(box.widget, Qt::Key_PageUp, {}); }));
    print("selectall_ms",
          timed(box.viewport, [&] { key(box.widget, Qt::Key_A, Qt::ControlModifier); }));

    // What must reach the peer, worked out before the clock starts.
    QString wire = box.text();
    wire.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray expectedHash =
        QCryptographicHash::hash(CodePage::fromUnicode(wire), QCryptographicHash::Sha256).toHex();
    wire.clear();

    // The event loop's longest wait while the bytes go out.
    StallWatch stalls(&app);
    QElapsedTimer clock;
    const qsizetype logBefore = log->length();
    clock.start();
    box.send();
    const double clickMs = double(clock.nsecsElapsed()) / 1e6;
    stalls.start();
    loop.exec();
    const double doneMs = double(clock.nsecsElapsed()) / 1e6;
    stalls.stop();

    print("send_click_ms", clickMs);
    print("send_done_ms", doneMs);
    // The click handler holds the event loop for all its time.
    print("send_stall_ms", std::max(clickMs, stalls.longestStallMs()));
    const QList<QByteArray> answer = peerAnswer.split(' ');
    print("peer_bytes", answer.value(1).toDouble());
    print("wire_bytes", double(wireSize));
    print("exact", answer.value(2) == expectedHash ? 1 : 0);
    // "\r\nData Sent: " and the text as sent.
    print("log_grew", double(log->length() - logBefore));
    print("box_empty", box.length() == 0 ? 1 : 0);
    print("peak_mib", peakMemoryMiB());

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
    return result;
}

int runParent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double mib = app.arguments().value(1, "16").toDouble();
    const double cap = app.arguments().value(2, "5").toDouble();
    const qsizetype size = qsizetype(mib * MiB);
    QTextStream out(stdout);
    out << "Send box with " << size << " characters (" << mib
        << " MiB), sent to a python3 peer on 127.0.0.1; each kind and shape in a child process\n";
    out << "sendbox = a client session window's txtSend (SendBox); baseline = a QPlainTextEdit of "
           "the same size with the same send steps, stopped where one step passes "
        << cap << " s\n\n";
    out.flush();

    const QStringList steps{"set_ms",    "type_start_ms", "type_middle_ms", "type_end_ms", "end_ms",
                            "middle_ms", "pageup_ms",     "selectall_ms",   "send_done_ms"};
    const struct
    {
        const char *shape;
        const char *title;
    } shapes[] = {{"flat", "no line break"}, {"lines", "64-character lines"}};
    for (const auto &s : shapes) {
        out << "== " << s.title << " ==\n";
        for (const char *kind : {"sendbox", "plain"}) {
            const ChildResult r =
                runChildProcess({kind, s.shape, QString::number(size)}, steps, cap);
            const QMap<QString, double> &f = r.figures;
            auto ms = [&](const char *k) {
                if (f.contains(k))
                    return QString("%1 ms").arg(f.value(k), 0, 'f', 2);
                return r.stoppedAt == k ? QString("> %1 s (stopped)").arg(cap) : QString("-");
            };
            out << QString("  %1 setPlainText+show %2, type at start %3 / middle %4 / end %5\n")
                       .arg(kind == QLatin1String("sendbox") ? "sendbox " : "baseline")
                       .arg(ms("set_ms"), ms("type_start_ms"), ms("type_middle_ms"),
                            ms("type_end_ms"));
            out << QString("           Ctrl+End %1, scroll to middle %2, PgUp %3, Ctrl+A %4\n")
                       .arg(ms("end_ms"), ms("middle_ms"), ms("pageup_ms"), ms("selectall_ms"));
            if (f.contains("send_done_ms")) {
                const bool exact =
                    f.value("exact") > 0 && f.value("peer_bytes") == f.value("wire_bytes");
                const double logLine =
                    f.value("wire_bytes") + double(sizeof("\r\nData Sent: ") - 1);
                out << QString("           send: click handled in %1, peer has all %2 bytes "
                               "after %3 (%4), longest stall %5 ms; log line %6, box %7; "
                               "peak memory %8 MiB\n")
                           .arg(ms("send_click_ms"))
                           .arg(f.value("peer_bytes"), 0, 'f', 0)
                           .arg(ms("send_done_ms"))
                           .arg(exact ? "SHA-256 matches" : "NOT THE BYTES SENT")
                           .arg(f.value("send_stall_ms"), 0, 'f', 1)
                           .arg(f.value("log_grew") == logLine ? "appended" : "WRONG LENGTH")
                           .arg(f.value("box_empty") > 0 ? "emptied" : "NOT EMPTIED")
                           .arg(f.value("peak_mib"), 0, 'f', 0);
            } else {
                out << QString("           send: %1\n").arg(ms("send_done_ms"));
            }
            if (kind == QLatin1String("sendbox")) {
                double worst = 0;
                for (const QString &k : steps.mid(0, steps.size() - 1))
                    worst = std::max(worst, f.value(k, 1e9));
                out << QString("           goals: every interactive step < 50 ms %1, whole send "
                               "< 1 s %2\n")
                           .arg(worst < 50 ? "met" : "MISSED",
                                f.value("send_done_ms", 1e9) < 1000 ? "met" : "MISSED");
            }
            out.flush();
        }
        out << "\n";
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
