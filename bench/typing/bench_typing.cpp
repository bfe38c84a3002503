// How long the toolbar's Base64 command takes to type the encoding of the longest text it takes
// (32767 characters, 43,692 characters encoded) into a session's send box. Prints figures. A run
// whose text is not in the box within a minute is a hang: it says so and ends with exit code 3.
#include "app/mainwindow.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "encoding/base64.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/scripteddialogs.h"
#include "text/sendbox.h"
#include "waits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

int run(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ScriptedDialogs dialogs;
    MainWindow frame;
    frame.show();
    SessionWindow *window = frame.openSessionWindow(SessionKind::Client);
    SendBox *box = sendBox(window);
    box->setFocus();
    QApplication::processEvents();

    const QString text(MaxBase64Input, QChar('q'));
    const qsizetype expected = EncodeBase64(text)->size();
    std::printf("Base64 typing into txtSend: %lld characters encoded to %lld\n",
                static_cast<long long>(text.size()), static_cast<long long>(expected));
    for (int run = 1; run <= 5; ++run) {
        box->clear();
        dialogs.promptAnswers.enqueue(text);
        QElapsedTimer timer;
        timer.start();
        AppTesting::router(&frame)->buttonClicked("Base64");
        const qint64 queued = timer.nsecsElapsed();
        const Waits::Deadline deadline(QStringLiteral("the encoded text in the send box"),
                                       std::chrono::minutes(1));
        while (box->length() < expected) {
            deadline.check();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const qint64 done = timer.nsecsElapsed();
        const bool exact = box->toPlainText() == *EncodeBase64(text);
        std::printf("run %d: command returned after %.2f ms, text in the box after %.2f ms, %s\n",
                    run, queued / 1e6, done / 1e6, exact ? "exact" : "NOT EXACT");
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return Waits::run(argc, argv, run);
}
