#pragma once

#include "sessions/sessionwindow.h"

// frmAcceptSession: listens on a port typed into a prompt and accepts one connection per Listen.
class AcceptSession : public SessionWindow
{
    Q_OBJECT

public:
    AcceptSession(SessionEntries *entries, QWidget *parent);

protected:
    void listenCommand() override;
    void disconnectCommand() override;

private:
    void connectionRequested(qint32 requestId);
    // One round of prompt, check and Listen; ends quietly when the user gives up at the prompt.
    void listenOnce();
};
