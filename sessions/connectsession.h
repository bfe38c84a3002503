#pragma once

#include "sessions/sessionwindow.h"

// frmConnectSession: connects out to a host and port typed into the connect dialog.
class ConnectSession : public SessionWindow
{
    Q_OBJECT

public:
    ConnectSession(SessionEntries *entries, QWidget *parent);

protected:
    void connectCommand() override;
    void disconnectCommand() override;
    void socketError(qint16 number, const QString &description) override;

private:
    void socketConnected();
};
