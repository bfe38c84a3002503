#pragma once

#include "sessions/sessionkind.h"
#include "text/sendbox.h"

#include <QString>
#include <QWidget>

class LogView;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class SessionRegistry;
class SocketControl;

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
    LogView *log() const { return m_log; }
    SendBox *sendBox() const { return m_sendBox; }
    QPushButton *sendButton() const { return m_sendButton; }
    QLabel *titleBar() const { return m_titleBar; }
    QTimer *stateTimer() const { return m_stateTimer; }

    void appendLog(QStringView message);
    // Something of this session could not get memory (Qt's read of its socket, say): it stops
    // receiving until a log is cleared or a session closed.
    void memoryRanOut();
    void hideWindow(); // "_": hidden, everything keeps running
    void tickState();  // one tick of the state monitor

    // How often the title caption was written; the monitor writes only what changed.
    int titleWrites() const { return m_titleWrites; }

    static QString errorLine(int number, const QString &description);

protected:
    SessionWindow(SessionKind kind, SessionRegistry *registry, QWidget *parent);

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // The commands the frame sends as key-downs; a kind without Connect or Listen ignores it.
    virtual void connectCommand() {}
    virtual void listenCommand() {}
    virtual void disconnectCommand() = 0;
    virtual void socketClosed() = 0;
    virtual void socketError(qint16 number, const QString &description) = 0;

    SessionRegistry *registry() const { return m_registry; }
    // Sets the entry's icon; a window whose entry is gone has nothing to show it on.
    void setIcon(const QString &imageKey);
    void reportFailure(int number, const QString &description);

private:
    void buildLayout();
    void command(SessionCommand which);
    void sendClicked();
    void dataArrived();
    void logPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void unload();
    void accountLog();
    void accountCompressed();
    void releaseLogCost();
    void pauseReceiving(const QString &reason);
    void resumeReceiving();
    void logFailure(const QString &line);

    const SessionKind m_kind;
    SessionRegistry *m_registry;
    quint32 m_handle;
    bool m_unloaded = false;
    qint64 m_logCost = 0;  // what the log counts against the logs' memory budget
    QString m_pauseNotice; // while receiving is paused: told once in the log, kept in the tooltip
    int m_titleWrites = 0;

    QLabel *m_titleBar = nullptr;
    QLabel *m_min = nullptr;
    QLabel *m_close = nullptr;
    QGroupBox *m_logFrame = nullptr;
    LogView *m_log = nullptr;
    QGroupBox *m_sendFrame = nullptr;
    SendBox *m_sendBox = nullptr;
    QPushButton *m_sendButton = nullptr;
    QTimer *m_stateTimer = nullptr;
    SocketControl *m_socket = nullptr;
};
