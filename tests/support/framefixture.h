#pragma once

// What the tests of whole windows share: the frame with scripted dialogs and a local server, the
// commands sent as the frame sends them, and the few readings of a session window they all make.

#include "app/registry/sessionregistry.h"
#include "sessions/sessionkind.h"
#include "tests/support/scripteddialogs.h"

#include <QString>
#include <QStringList>

class ConnectSession;
class MainWindow;
class QObject;
class QTcpServer;
class QTcpSocket;
class QWidget;
class SessionWindow;

class FrameFixture
{
protected:
    enum class Wait { Exposed, Active };

    // The frame shown, the dialogs scripted; the server is made here and each test decides where
    // it listens.
    void openFrame(QObject *owner, Wait wait = Wait::Exposed);
    void closeFrame();
    // A client window connected to the server, and the connection the server took for it;
    // nullptr when either does not come within 10 s.
    ConnectSession *openConnected(QTcpSocket **peer);

    MainWindow *frame = nullptr;
    ActingDialogs *dialogs = nullptr;
    QTcpServer *server = nullptr;
};

// The window gets the command as a key-down, as the frame delivers it.
void sendCommand(QWidget *window, SessionCommand command);

// How the connect dialog's fields get their texts: typed key by key, as a person does, or set
// whole, so line breaks and NULs reach the dialog as they are.
enum class FieldInput { Typed, Set };

// The next connect dialog gets host and port and is closed with Enter, which presses OK; typed
// texts must leave it closed.
void scriptConnectDialog(ScriptedDialogs *dialogs, const QString &host, const QString &port,
                         FieldInput input);

// The next connection the server takes, waiting up to 10 s; nullptr if none comes.
QTcpSocket *nextPeer(QTcpServer *server);

QStringList logLines(const SessionWindow *w);
QString lastLine(const SessionWindow *w);
// Whether the window's Send has been handed to the socket and the log whole (a long one goes a
// slice per pass of the event loop), waiting up to 10 s.
bool sendFinished(const SessionWindow *w);
SessionRegistry::Entry entryOf(MainWindow *frame, const SessionWindow *w);
QString iconOf(MainWindow *frame, const SessionWindow *w);

// Lets deferred deletions and queued events run until nothing is left of them, and the logs
// that closed windows dropped be freed.
void settle();
// Every event already queued has run, so a late event that should not come would have come.
bool runQueuedEvents();
