// How long "&Close all sessions" takes for many open session windows. Prints figures.
#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/testing.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindow frame;
    frame.show();
    for (int count : {50, 100, 200, 400}) {
        for (int i = 0; i < count; ++i)
            frame.openSessionWindow(i % 4 ? SessionKind::Client : SessionKind::Listening);
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        frame.closeAllSessions();
        const qint64 ms = timer.elapsed();
        std::printf("Close all sessions, %3d windows: %6lld ms, %d entries left\n", count,
                    static_cast<long long>(ms), AppTesting::registry(&frame)->count());
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
