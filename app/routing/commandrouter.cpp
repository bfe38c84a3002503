#include "app/routing/commandrouter.h"

#include "app/routing/toolbuttonaccessible.h"

#include "encoding/base64.h"
#include "platform/dialogs.h"
#include "platform/imagelist.h"
#include "platform/keydown.h"
#include "platform/typing.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>

namespace {

// The toolkit's own disabled picture only greys a picture, and a grey picture (the unlit bulb of
// Disconnect) then looks the same enabled and disabled. Disabled pictures are grey and faded
// towards white, at half their opacity, so that they read as disabled at a glance.
QPixmap fadedPicture(const QPixmap &picture)
{
    // ARGB32 holds one QRgb per pixel with colour not multiplied by alpha, so the loop can change
    // grey and opacity independently.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // 45 parts of the picture's grey to 55 of white: black becomes 140 and white 254, so
            // dark lines turn pale yet stay visible. An opaque pixel's alpha goes from 255 to 127.
            const int grey = qGray(p) * 45 / 100 + 255 * 55 / 100;
            line[x] = qRgba(grey, grey, grey, qAlpha(p) / 2);
        }
    }
    QPixmap faded = QPixmap::fromImage(image);
    // Without the ratio a double-density picture would count as twice its intended size.
    faded.setDevicePixelRatio(picture.devicePixelRatio());
    return faded;
}

// Takes the icon by value and adds disabled pictures for normal and double-density screens. A size
// the icon cannot supply is skipped.
QIcon withDisabledLook(QIcon icon)
{
    for (const qreal ratio : {1.0, 2.0}) {
        const QPixmap picture = icon.pixmap(QSize(16, 16), ratio, QIcon::Normal);
        if (!picture.isNull())
            icon.addPixmap(fadedPicture(picture), QIcon::Disabled);
    }
    return icon;
}

} // namespace

CommandRouter::CommandRouter(QToolBar *toolbar, QWidget *frame, const ImageList *pictures,
                             const ActiveSession *sessions, QObject *parent)
    : QObject(parent), m_toolbar(toolbar), m_frame(frame), m_pictures(pictures),
      m_sessions(sessions)
{
    // A static initialiser runs once, so a second router does not install the factory again.
    static const bool accessibleButtons = [] {
        QAccessible::installFactory(&ToolButtonAccessible::create);
        return true;
    }();
    Q_UNUSED(accessibleButtons);

    m_listen = addButton("Accept Incoming Connections", "Accept Incoming Connections", "HANDSHAK");
    m_toolbar->addSeparator();
    m_connect = addButton("Connect", "Connect to", "LIGHTON");
    m_disconnect = addButton("Disconnect", "Disconnect Current Session", "LIGHTOFF");
    m_toolbar->addSeparator();
    m_base64 = addButton("Base64", "Encode and insert, text to Base 64", "IMG11");
    // No pointer is kept for these three, as the monitor does not switch them.
    addButton("Copy", "Copy", "Copy");
    addButton("Cut", "Cut", "Cut");
    addButton("Paste", "Paste", "Paste");

    // From the keyboard: keys that no text field, list or menu of the program takes, acting as
    // the click does (a disabled button ignores its key too).
    m_listen->setShortcut(QKeySequence(Qt::Key_F5));
    m_connect->setShortcut(QKeySequence(Qt::Key_F6));
    m_disconnect->setShortcut(QKeySequence(Qt::Key_F7));
    m_base64->setShortcut(QKeySequence(Qt::Key_F8));

    m_monitor = new QTimer(this);
    m_monitor->setObjectName("tmrWindowMon");
    m_monitor->setInterval(100);
    connect(m_monitor, &QTimer::timeout, this, &CommandRouter::tickWindowMonitor);
    // The first tick comes after 100 ms in the event loop; until then the buttons have their
    // initial enabled state.
    m_monitor->start();
}

QAction *CommandRouter::addButton(const QString &key, const QString &toolTip,
                                  const QString &picture)
{
    QAction *action = m_toolbar->addAction(withDisabledLook(m_pictures->icon(picture)), key);
    action->setObjectName(key);
    action->setData(key);
    action->setToolTip(toolTip);
    connect(action, &QAction::triggered, this, [this, key] { buttonClicked(key); });
    return action;
}

void CommandRouter::buttonClicked(const QString &key)
{
    if (key == QLatin1String("Accept Incoming Connections"))
        sendSessionCommand(SessionCommand::Listen);
    else if (key == QLatin1String("Connect"))
        sendSessionCommand(SessionCommand::Connect);
    else if (key == QLatin1String("Disconnect"))
        sendSessionCommand(SessionCommand::Disconnect);
    else if (key == QLatin1String("Base64"))
        insertBase64();
    else if (key == QLatin1String("Copy"))
        Typing::typeChord(Qt::ControlModifier, Qt::Key_C);
    else if (key == QLatin1String("Cut"))
        Typing::typeChord(Qt::ControlModifier, Qt::Key_X);
    else if (key == QLatin1String("Paste"))
        Typing::typeChord(Qt::ControlModifier, Qt::Key_V);
}

void CommandRouter::sendSessionCommand(SessionCommand command)
{
    sendSessionCommand(int(command));
}

// With no active session the command is dropped.
void CommandRouter::sendSessionCommand(int code)
{
    if (QWidget *window = m_sessions->activeSessionWindow())
        KeyDown::send(window, code);
}

void CommandRouter::insertBase64()
{
    // The prompt runs its own event loop, in which the focused field may be destroyed; QPointer
    // then turns null instead of dangling.
    QPointer<QWidget> focusBefore = QApplication::focusWidget();
    const QString text = Dialogs::instance().prompt(
        m_frame, "Please enter the text you want to encode to Base64", "Text -> Base64", QString());
    if (text.isEmpty())
        return;
    const std::optional<QString> encoded = EncodeBase64(text);
    if (!encoded)
        return;
    // The field that has the focus once the prompt has closed; while the window system is still
    // handing the focus back, that is the field that had it before the prompt opened.
    QWidget *target = QApplication::focusWidget();
    // A focus widget outside the frame is not the field the user was typing in, so the earlier one
    // is used.
    if (!target || (m_frame && !m_frame->isAncestorOf(target)))
        target = focusBefore;
    Typing::typeTextInto(target, *encoded);
}

void CommandRouter::setSessionButtons(bool listen, bool connect, bool disconnect)
{
    m_listen->setEnabled(listen);
    m_connect->setEnabled(connect);
    m_disconnect->setEnabled(disconnect);
}

// Runs ten times a second and finds the session's kind by its Tag. Switching between two sessions
// of the same kind leaves the session buttons alone.
void CommandRouter::tickWindowMonitor()
{
    QWidget *active = m_sessions->activeSessionWindow();
    const QString tag = active ? active->property("Tag").toString() : QString();
    const bool client = tag == describe(SessionKind::Client).tag;
    // Also taken when no session is active, since the tag is then empty. Writing "0" back makes
    // the next session count as a change, so its buttons are set again.
    if (!client && tag != describe(SessionKind::Listening).tag) {
        m_frame->setProperty("Tag", QStringLiteral("0"));
        setSessionButtons(false, false, false);
        m_base64->setEnabled(false);
        return;
    }
    if (tag != m_frame->property("Tag").toString()) {
        m_frame->setProperty("Tag", tag);
        // A client gets Connect and a listener gets Accept; Disconnect is enabled for both.
        setSessionButtons(!client, client, true);
    }
    // Set on each tick, outside the comparison, as it does not depend on the kind.
    m_base64->setEnabled(true);
}
