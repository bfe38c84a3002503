#include "application.h"

#include "sessions/sessionwindow.h"

#include <new>

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc &) {
        // Nothing here may need much memory: the step that failed is dropped, and what the event
        // belonged to is told, if it is a session's.
        for (QObject *o = receiver; o; o = o->parent()) {
            if (auto *session = qobject_cast<SessionWindow *>(o)) {
                session->memoryRanOut();
                return false;
            }
        }
        qWarning("Not enough memory to handle an event; it was dropped");
        return false;
    }
}
