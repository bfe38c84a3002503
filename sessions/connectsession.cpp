/*
 * Runs an outgoing session: the connect command opens the dialog, whose OK button starts the
 * connection on this session's socket. The socket's signal then reports success in the log and
 * icon. Errors and a confirmed disconnect both end in closeConnection.
 */
#include "sessions/connectsession.h"

#include "net/socketcontrol.h"
#include "platform/dialogs.h"
#include "sessions/connectdialog.h"
#include "sessions/wstarget.h"

ConnectSession::ConnectSession(SessionEntries *entries, QWidget *parent)
    : SessionWindow(SessionKind::Client, entries, parent)
{
    connect(socket(), &SocketControl::connected, this, &ConnectSession::socketConnected);
}

void ConnectSession::connectCommand()
{
    auto *dialog = new ConnectDialog(this);
    connect(dialog, &ConnectDialog::connectFailed, this, &ConnectSession::reportFailure);
    // ConnectDialog::okClicked reads wsTarget, so it must name this session's socket before the
    // dialog runs.
    wsTarget = socket();
    Dialogs::instance().runModal(dialog);
}

void ConnectSession::disconnectCommand()
{
    if (socket()->state() != SocketControl::Connected) {
        Dialogs::instance().notice(this, "This session is not currently connected to a host",
                                   "Not Connected");
        return;
    }
    if (!Dialogs::instance().question(
            this, "Are you sure you wish to disconnect from the current host", "Disconnect"))
        return;
    // The window may have been closed while the question was open.
    if (!socket())
        return;
    closeConnection();
}

void ConnectSession::socketConnected()
{
    appendLog(QStringLiteral("Connection established to ") + socket()->remoteHost());
    setIcon("CONNECTED");
}

void ConnectSession::socketError(qint16 number, const QString &description)
{
    SessionWindow::socketError(number, description);
    // An error ends the connection without the question that disconnectCommand asks.
    closeConnection();
}
