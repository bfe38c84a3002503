#include "app/application.h"
#include "app/graphicalsession.h"
#include "app/mainwindow.h"
#include "net/descriptors.h"
#include "net/socketdrainer.h"
#include "resources/appicon.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (!GraphicalSession::available()) {
        std::fputs(GraphicalSession::missingMessage(), stderr);
        return 1;
    }
    // Before Qt opens anything: sessions get the room the system allows, Qt keeps a reserve.
    Descriptors::raiseLimit();
    GraphicalSession::guardStart();
    Application app(argc, argv);
    GraphicalSession::endGuard();
    QApplication::setApplicationName("Tessalink");
    QApplication::setApplicationVersion(TESSALINK_VERSION);
    QApplication::setDesktopFileName("tessalink");
    QApplication::setWindowIcon(appIcon());

    MainWindow frame;
    frame.show();
    const int code = app.exec();
    // The frame is closed: what the sessions sent still goes out before the process ends (File >
    // Exit ends it at once and never comes here).
    SocketDrainer::waitForAll(std::chrono::seconds(30));
    return code;
}
