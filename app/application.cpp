#include "application.h"

#include "sessions/logbudget.h"

#include <new>

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc &) {
        // Nothing here may need much memory: the step that failed is dropped, and the session the
        // event belonged to, if any, stops reading.
        if (!LogBudget::instance().memoryRanOutHandling(receiver))
            qWarning("Not enough memory to handle an event; it was dropped");
        return false;
    }
}
