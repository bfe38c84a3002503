#include "benchwindow.h"

#include "sessions/connectsession.h"

BenchWindow::BenchWindow(QObject *app) : m_registry(&m_list, &m_images, app) {}

ConnectSession *BenchWindow::open()
{
    auto *session = new ConnectSession(&m_registry, nullptr);
    session->setAttribute(Qt::WA_DeleteOnClose, false);
    return session;
}
