#include "app/application.h"
#include "app/mainwindow.h"
#include "resources/appicon.h"

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    QApplication::setApplicationName("Tessalink");
    QApplication::setApplicationVersion(TESSALINK_VERSION);
    QApplication::setDesktopFileName("tessalink");
    QApplication::setWindowIcon(appIcon());

    MainWindow frame;
    frame.show();
    return app.exec();
}
