#pragma once

#include "app/routing/activesession.h"
#include "sessions/sessionkind.h"

#include <QObject>
#include <QPointer>
#include <QString>

class ImageList;
class QAction;
class QTimer;
class QToolBar;
class QWidget;

// Fills the toolbar tb1 and acts on its clicks: connection buttons become key-down codes for the
// active session window, text buttons type into the focused field. The monitor tmrWindowMon keeps
// the buttons in line with the kind of the active window.
class CommandRouter : public QObject
{
    Q_OBJECT

public:
    CommandRouter(QToolBar *toolbar, QWidget *frame, const ImageList *pictures,
                  const ActiveSession *sessions, QObject *parent);

    void buttonClicked(const QString &key);
    void sendSessionCommand(SessionCommand command);
    void sendSessionCommand(int code); // any key-down code; one that is no command does nothing
    void insertBase64();
    void tickWindowMonitor();

private:
    QAction *addButton(const QString &key, const QString &toolTip, const QString &picture);
    void setSessionButtons(bool listen, bool connect, bool disconnect);

    QToolBar *m_toolbar;
    QWidget *m_frame;
    const ImageList *m_pictures;
    const ActiveSession *m_sessions;
    QTimer *m_monitor;
    QAction *m_listen;
    QAction *m_connect;
    QAction *m_disconnect;
    QAction *m_base64;
};
