#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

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
    // activeSession: the frame's active session window, or nullptr.
    CommandRouter(QToolBar *toolbar, QWidget *frame, const ImageList *pictures,
                  std::function<QWidget *()> activeSession, QObject *parent);

    enum SessionCommand { Disconnect = 1, Connect = 2, Listen = 3 };

    QAction *button(int position) const; // positions count from 1, separators included
    QTimer *monitor() const { return m_monitor; }

    void buttonClicked(const QString &key);
    void sendSessionCommand(int code);
    void insertBase64();
    void tickWindowMonitor();

private:
    void addButton(const QString &key, const QString &toolTip, const QString &picture);
    void setSessionButtons(bool listen, bool connect, bool disconnect);

    QToolBar *m_toolbar;
    QWidget *m_frame;
    const ImageList *m_pictures;
    std::function<QWidget *()> m_activeSession;
    QTimer *m_monitor;
};
