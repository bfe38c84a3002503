#pragma once

#include "sessions/sessionkind.h"

#include <QString>
#include <QWidget>

class LogView;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class SendBox;
class SendTransfer;
class SessionEntries;
class SessionLog;
class SocketControl;
class TitleButton;

// The shell both kinds of session window share: its own title bar with "_" and "X", the log
// txtRecv, the send pane, the 500 ms state monitor and the socket wsClient. The controls are the
// window's whole state.
class SessionWindow : public QWidget
{
    Q_OBJECT

public:
    ~SessionWindow() override;

    quint32 handle() const { return m_handle; }
    SessionKind kind() const { return m_kind; }
    const SessionDescription &description() const { return describe(m_kind); }
    QString registryKey() const;

    SocketControl *socket() const { return m_socket; }

    void appendLog(QStringView message);
    void hideWindow();  // "_": hidden, everything keeps running
    void closeWindow(); // "X": unloaded, as a close message from outside does
    void tickState();   // one tick of the state monitor

signals:
    // The state monitor wrote the title bar's caption; it writes only what changed.
    void titleChanged(const QString &title);

protected:
    SessionWindow(SessionKind kind, SessionEntries *entries, QWidget *parent);

    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // The commands the frame sends as key-downs; a kind without Connect or Listen ignores it.
    virtual void connectCommand() {}
    virtual void listenCommand() {}
    virtual void disconnectCommand() = 0;
    // A socket error is told in the log; a kind whose connection it ends says so too.
    virtual void socketError(qint16 number, const QString &description);

    // Sets the entry's icon; a window whose entry is gone has nothing to show it on.
    void setIcon(const QString &imageKey);
    void reportFailure(int number, const QString &description);
    // The end of a connection, however it came: said in the log, shown on the entry, socket closed.
    void closeConnection();

private:
    friend class SessionsTesting;

    void buildLayout();
    void command(SessionCommand which);
    void sendClicked();
    void logPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void unload();

    const SessionKind m_kind;
    SessionEntries *m_entries;
    quint32 m_handle;
    bool m_unloaded = false;

    QLabel *m_titleBar = nullptr;
    TitleButton *m_min = nullptr;
    TitleButton *m_close = nullptr;
    QGroupBox *m_logFrame = nullptr;
    LogView *m_log = nullptr;
    QGroupBox *m_sendFrame = nullptr;
    SendBox *m_sendBox = nullptr;
    QPushButton *m_sendButton = nullptr;
    QTimer *m_stateTimer = nullptr;
    SocketControl *m_socket = nullptr;
    SessionLog *m_sessionLog = nullptr; // reads the socket into the log
    // A Send on its way; any command or close hands it over first.
    SendTransfer *m_send = nullptr;
};
