#include "app/graphicalsession.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

QtMessageHandler previous = nullptr;

void failedStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        previous(type, context, message);
        return;
    }
    // Qt's warnings before this one said which display and plugin failed.
    std::fputs("tessalink: cannot open the graphical session (X11 or Wayland) that DISPLAY, "
               "WAYLAND_DISPLAY or QT_QPA_PLATFORM names\n",
               stderr);
    _exit(1);
}
} // namespace

bool GraphicalSession::available()
{
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

const char *GraphicalSession::missingMessage()
{
    return "tessalink: needs a graphical session (X11 or Wayland): neither DISPLAY nor "
           "WAYLAND_DISPLAY is set\n";
}

void GraphicalSession::guardStart()
{
    previous = qInstallMessageHandler(failedStart);
}

void GraphicalSession::endGuard()
{
    qInstallMessageHandler(previous);
}
