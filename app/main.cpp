#include "app/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessalink");
    QApplication::setApplicationVersion(TESSALINK_VERSION);
    QApplication::setDesktopFileName("tessalink");
    QApplication::setWindowIcon(QIcon(":/icons/app/tessalink.svg"));

    MainWindow frame;
    frame.show();
    return app.exec();
}
