#pragma once

#include "app/mainwindow.h"

#include <functional>
#include <utility>

class QMenu;
class QPoint;

// What only tests set; the program itself never does.
class AppTesting
{
public:
    // Called in place of opening the list's popup menu at a global position, to see where it
    // would open without a modal menu.
    static void setPopupOpener(MainWindow *frame, std::function<void(QMenu *, const QPoint &)> open)
    {
        frame->m_openPopup = std::move(open);
    }

    // The router behind the toolbar, to send commands and tick its monitor as the frame does.
    static CommandRouter *router(const MainWindow *frame) { return frame->m_router; }
    // The session list's entries, as the frame keeps them.
    static SessionRegistry *registry(const MainWindow *frame) { return frame->m_registry; }
};
