#include "sessions/acceptsession.h"

#include "net/socketcontrol.h"
#include "net/socketerrors.h"
#include "platform/dialogs.h"
#include "sessions/portnumber.h"

AcceptSession::AcceptSession(SessionEntries *entries, QWidget *parent)
    : SessionWindow(SessionKind::Listening, entries, parent)
{
    connect(socket(), &SocketControl::connectionRequest, this, &AcceptSession::connectionRequested);
}

void AcceptSession::disconnectCommand()
{
    closeConnection();
}

void AcceptSession::listenOnce()
{
    Dialogs &dialogs = Dialogs::instance();
    QString answer;
    for (;;) {
        answer = dialogs.prompt(
            this, "Please enter the port you want this session to listen for connections on",
            "Listen On Port Number...", "80");
        if (!answer.isEmpty() && PortNumber::isNumeric(answer))
            break;
        if (!dialogs.question(this,
                              "The port number that you entered was invalid, Do you wish to "
                              "re-enter the port number",
                              "Invalid Port Number"))
            return;
        // The window may have been closed while the box was open: then nobody is asking.
        if (!socket())
            return;
    }
    // The window may have been closed while a prompt was open.
    if (!socket())
        return;
    const std::optional<qint32> port = PortNumber::toInt32(answer);
    // A port answer beyond the 32-bit range fails before any socket is involved.
    if (!port)
        throw SocketException(
            SocketErrors::InvalidArgument,
            "The port number is outside the range of whole numbers a port can hold");
    socket()->setLocalPort(*port);
    socket()->listen();
}

void AcceptSession::listenCommand()
{
    // Every attempt is trapped alike: a port in use offers another port, as often as it happens;
    // any other failure is written to the log, in the form of a socket error.
    for (;;) {
        try {
            listenOnce();
            return;
        } catch (const SocketException &e) {
            if (e.number() != SocketErrors::AddressInUse) {
                if (socket())
                    reportFailure(e.number(), e.description());
                return;
            }
        }
        if (!Dialogs::instance().question(this,
                                          "The port number you entered is already in use,\r\n"
                                          "do you wish to enter a different port number",
                                          "Port in use"))
            return;
        if (!socket())
            return;
    }
}

void AcceptSession::connectionRequested(qint32 requestId)
{
    appendLog(u"Connection Requested");
    try {
        socket()->close();
        socket()->accept(requestId);
    } catch (const SocketException &e) {
        reportFailure(e.number(), e.description());
        return;
    }
    appendLog(u"Connection Accepted");
}
