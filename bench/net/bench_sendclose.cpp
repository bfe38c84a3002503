// Send then close: 16 MiB sent to a python3 peer that reads 4 MB/s, then the connection ends at
// once by Disconnect, by "X", or by the peer half-closing while it still reads. Prints the bytes
// the log shows as sent against the bytes the peer received. Prints figures; asserts nothing.
// Every wait is bounded (see Waits): a hang says what it waited for and ends with exit code 3.
#include "app/mainwindow.h"
#include "figures.h"
#include "net/socketcontrol.h"
#include "net/socketdrainer.h"
#include "platform/dialogs.h"
#include "platform/keydown.h"
#include "sessions/sessionkind.h"
#include "sessions/sessionwindow.h"
#include "sessions/testing.h"
#include "tests/support/slowpeer.h"
#include "text/logview.h"
#include "text/sendbox.h"
#include "waits.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

// The Disconnect question is answered Yes; nothing else is asked here.
class YesDialogs : public Dialogs
{
public:
    void notice(QWidget *, const QString &, const QString &) override {}
    bool question(QWidget *, const QString &, const QString &) override { return true; }
    QString prompt(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    int exec(QDialog &) override { return 0; }
};

// Fills the string with printable ASCII only, so each character is one byte in Latin-1 and no CR
// or LF splits the text in the log.
QString text(qsizetype size)
{
    // Skipping the initial fill is sound only because the loop writes every element.
    QString s(size, Qt::Uninitialized);
    // Steps through the 95 characters from space to tilde by 7, and i / 4093 shifts the cycle by
    // one every 4093 characters. For example, i = 1 gives 0x27, i = 13 gives 0x7B and i = 14 wraps
    // to 0x23. Neighbours differ by 7 or 8 modulo 95, so the text can never contain the "Data
    // Sent: " marker searched for later.
    for (qsizetype i = 0; i < size; ++i)
        s[i] = QChar(char16_t(u' ' + (i * 7 + i / 4093) % 95));
    return s;
}

void clickX(SessionWindow *w)
{
    auto *x = w->findChild<QLabel *>("lblClose");
    const QPointF at = x->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, x->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, x->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, {});
    QCoreApplication::sendEvent(x, &press);
    QCoreApplication::sendEvent(x, &release);
}

int run(int argc, char *argv[])
{
    using namespace std::chrono_literals;
    // Has to precede the QApplication, which picks its platform plugin when constructed; a
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!SlowPeer::isAvailable()) {
        std::fprintf(stderr, "python3 is not installed\n");
        return 1;
    }
    YesDialogs dialogs;
    Dialogs::setInstance(&dialogs);
    MainWindow frame;
    frame.show();

    const qsizetype size = qsizetype(16) << 20;
    const QString sent = text(size);
    // Hashed over the Latin-1 bytes, to compare content as well as length with what the peer
    // received.
    const QByteArray sentHash = SlowPeer::sha256Of(sent.toLatin1());
    std::printf("send then close: 16 MiB to a python3 peer reading 4 MB/s (bound %lld s without "
                "progress)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           SocketControl::defaultDrainBound())
                                           .count()));
    std::printf("%-28s %14s %14s %6s %10s %8s  %s\n", "case", "logged sent", "peer received",
                "same", "peer end", "FIN", "log after the close");

    for (const char *how :
         {"Disconnect 0.2 s after Send", "X 0.2 s after Send", "peer half-closes at 1 MiB"}) {
        // The label also selects the case by its first word, so rewording one in the list can
        // change what is run.
        const QByteArray name(how);
        SlowPeer peer;
        SlowPeer::Options options;
        options.bytesPerSecond = 4e6;
        if (name.startsWith("peer"))
            options.halfCloseAt = 1 << 20;
        const quint16 port = peer.start(options);
        if (!port) {
            std::fprintf(stderr, "the python3 peer did not start\n");
            return 1;
        }
        // A QPointer, because ending the connection may destroy the window; it then reads as null
        // in the checks below.
        QPointer<SessionWindow> w = frame.openSessionWindow(SessionKind::Client);
        w->socket()->connectToHost("127.0.0.1", QString::number(port));
        Waits::until(QStringLiteral("the connection to the python3 peer"), 10s,
                     [&] { return w->socket()->state() == SocketControl::Connected; });

        w->findChild<SendBox *>("txtSend")->setPlainText(sent);
        w->findChild<QPushButton *>("cmdSend")->click();
        // A long Send goes to the socket and the log a slice per pass of the event loop.
        Waits::until(QStringLiteral("the Send to reach the socket and the log"), 10s,
                     [&] { return !SessionsTesting::isSending(w); });
        const QString log = w->findChild<LogView *>("txtRecv")->text();
        const qsizetype at = log.lastIndexOf(QLatin1String("Data Sent: "));
        // The marker is 11 characters long. Found at 30 in a log of 16777257 characters, it leaves
        // 16777216 logged; without a marker the count is 0.
        const qsizetype logged = at < 0 ? 0 : log.size() - at - 11;

        // Started before the pause, so the "peer end" column includes the 0.2 s.
        QElapsedTimer clock;
        clock.start();
        // At 4 MB/s the peer takes about 0.8 MB in this time, so most of the 16.8 MB is still on
        // its way when the connection ends.
        Figures::wait(200);
        if (name.startsWith("Disconnect"))
            KeyDown::send(w, int(SessionCommand::Disconnect));
        else if (name.startsWith("X"))
            clickX(w);
        // Reading everything takes the peer about 4.2 s, far inside this bound.
        Waits::until(QStringLiteral("the peer's report of the end"), 120s,
                     [&] { return peer.hasEnded(); });
        const double seconds = double(clock.elapsed()) / 1000;
        Figures::wait(100);

        QString after = QStringLiteral("(window gone)");
        if (w) {
            const QString all = w->findChild<LogView *>("txtRecv")->text();
            // Skips the marker and the part counted before the close, leaving only what the log
            // gained since. Line breaks become bars to keep the result on one row.
            after = all.mid(all.lastIndexOf(QLatin1String("Data Sent: ")) + 11 + logged)
                        .replace(QLatin1String("\r\n"), QLatin1String(" | "));
            if (after.startsWith(QLatin1String(" | ")))
                after.remove(0, 3);
        }
        std::printf("%-28s %14lld %14lld %6s %8.2f s %8s  %s\n", how,
                    static_cast<long long>(logged), static_cast<long long>(peer.received()),
                    peer.sha256() == sentHash ? "yes" : "no", seconds,
                    peer.outcome() == "END" ? "yes" : "reset", qPrintable(after.trimmed()));
        if (w)
            w->close();
        SocketDrainer::waitForAll(30s);
        // Checked after the wait so that no case starts while an earlier connection is still
        // draining.
        if (SocketDrainer::draining() > 0)
            throw Waits::Hang(QStringLiteral("the closed connection to drain"), 30s);
    }
    // The dialogs object lives on this stack, so the global pointer is cleared before it goes.
    Dialogs::setInstance(nullptr);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return Waits::run(argc, argv, run);
}
