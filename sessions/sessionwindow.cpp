#include "sessions/sessionwindow.h"

#include "net/socketcontrol.h"
#include "platform/dialogs.h"
#include "platform/focusframe.h"
#include "platform/keydown.h"
#include "platform/palette.h"
#include "platform/titledrag.h"
#include "platform/twips.h"
#include "platform/windowhandles.h"
#include "platform/windowops.h"
#include "sessions/errorline.h"
#include "sessions/sendtransfer.h"
#include "sessions/sessionentries.h"
#include "sessions/sessionlog.h"
#include "sessions/statetexts.h"
#include "sessions/titlebutton.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

TitleButton *makeTitleButton(const QString &text, const QRect &geometry, QWidget *parent)
{
    auto *label = new TitleButton(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    Palette::fill(label, Palette::Pane);
    QFont bold = label->font();
    bold.setPointSizeF(8.25);
    bold.setBold(true);
    label->setFont(bold);
    label->setGeometry(geometry);
    // Grows to fit its text but never below its laid-out size, so it stays easy to hit.
    label->setMinimumSize(geometry.size());
    label->adjustSize();
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

QGroupBox *makeFrame(const QString &title, const QString &name, const QRect &geometry,
                     QWidget *parent)
{
    auto *frame = new QGroupBox(title, parent);
    frame->setObjectName(name);
    frame->setGeometry(geometry);
    Palette::fillWindow(frame, Palette::Form);
    return frame;
}

void place(QWidget *w, const QString &name, const QRect &geometry)
{
    w->setObjectName(name);
    w->setGeometry(geometry);
}

} // namespace

SessionWindow::SessionWindow(SessionKind kind, SessionEntries *entries, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_entries(entries), m_handle(WindowHandles::allocate(this))
{
    setObjectName(description().objectName);
    setProperty("Tag", description().tag);
    buildLayout();

    m_socket = new SocketControl(this);
    m_socket->setObjectName("wsClient");
    // A Send on its way is handed over whole before any event of the socket is told.
    connect(m_socket, &SocketControl::closed, this, [this] {
        m_send->finish();
        closeConnection();
    });
    connect(m_socket, &SocketControl::errorOccurred, this,
            [this](qint16 number, const QString &description) {
                m_send->finish();
                socketError(number, description);
            });
    // A closed connection's bytes that never reached the peer; the connection itself is gone.
    connect(m_socket, &SocketControl::undelivered, this, &SessionWindow::reportFailure);

    m_sessionLog = new SessionLog(m_log, m_socket, this);
    m_send = new SendTransfer(m_sendBox, m_socket, m_sessionLog, this);
    connect(m_sessionLog, &SessionLog::pauseChanged, this, &SessionWindow::tickState);
    connect(m_sendBox, &SendBox::stepFailed, this,
            [this](const QString &line) { appendLog(line); });

    m_stateTimer = new QTimer(this);
    m_stateTimer->setObjectName("tmrWSState");
    m_stateTimer->setInterval(500);
    connect(m_stateTimer, &QTimer::timeout, this, &SessionWindow::tickState);
    m_stateTimer->start();
}

SessionWindow::~SessionWindow()
{
    m_sessionLog->detach();
    // An unloaded window gave its handle back as it unloaded.
    if (!m_unloaded)
        WindowHandles::release(m_handle);
}

QString SessionWindow::registryKey() const
{
    return description().keyPrefix + QString::number(m_handle);
}

void SessionWindow::buildLayout()
{
    const SessionDescription &session = description();
    setFixedSize(Twips::px(5370), Twips::px(5505));
    // The window and its frames; the text boxes inside keep the desktop's colours, scroll bars
    // included, and Send Data takes the window's colour of its own.
    Palette::fillWindow(this, Palette::Form);

    m_titleBar = new QLabel(session.initialTitle, this);
    setWindowTitle(session.initialTitle.trimmed());
    m_titleBar->setObjectName("lblTitleBar");
    m_titleBar->setTextFormat(Qt::PlainText);
    m_titleBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleBar->setFrameShape(QFrame::Box);
    m_titleBar->setLineWidth(1);
    Palette::fill(m_titleBar, Palette::TitleBar);
    m_titleBar->setGeometry(Twips::rect(-15, 0, 5400, 285));
    new TitleDrag(m_titleBar, this);

    m_min = makeTitleButton("_", Twips::rect(4785, 45, 240, 195), this);
    m_min->setObjectName("lblMin");
    // Read by their own text; what they do is their description.
    m_min->setAccessibleDescription(tr("Hide window"));
    m_close = makeTitleButton("X", Twips::rect(5055, 45, 240, 195), this);
    m_close->setObjectName("lblClose");
    m_close->setAccessibleDescription(tr("Close window"));
    connect(m_min, &TitleButton::clicked, this, &SessionWindow::hideWindow);
    connect(m_close, &TitleButton::clicked, this, &SessionWindow::closeWindow);
    m_min->raise();
    m_close->raise();

    m_logFrame = makeFrame("Winsock Log", "Frame1", Twips::rect(83, 435, 5205, 2460), this);
    m_log = new LogView(m_logFrame);
    place(m_log, "txtRecv", Twips::rect(105, 270, 4980, 2115));
    // Apart from its frame's name, which is the heading "Winsock Log".
    m_log->setAccessibleName(tr("Log text"));
    connect(m_log, &LogView::mousePressed, this, &SessionWindow::logPressed);

    m_sendFrame =
        makeFrame("Send Data", session.sendFrameName, Twips::rect(83, 2925, 5205, 2490), this);
    m_sendBox = new SendBox(m_sendFrame);
    place(m_sendBox, "txtSend", Twips::rect(105, 270, 4980, 1650));
    m_sendBox->setAccessibleName(tr("Text to send"));
    m_sendButton = new QPushButton("Send Data", m_sendFrame);
    place(m_sendButton, "cmdSend", Twips::rect(1905, 1980, 1395, 420));
    m_sendButton->setAutoDefault(false);
    m_sendButton->setDefault(false);
    Palette::fill(m_sendButton, Palette::Form);
    FocusFrameStyle::apply(m_sendButton);
    connect(m_sendButton, &QPushButton::clicked, this, &SessionWindow::sendClicked);

    for (QWidget *w : {static_cast<QWidget *>(m_titleBar), static_cast<QWidget *>(m_min),
                       static_cast<QWidget *>(m_close), static_cast<QWidget *>(m_logFrame),
                       static_cast<QWidget *>(m_sendFrame)})
        w->setFocusPolicy(Qt::NoFocus);

    if (session.tabOrder == SessionDescription::TabOrder::SendBoxFirst) {
        setTabOrder(m_sendBox, m_sendButton);
        setTabOrder(m_sendButton, m_log);
        m_sendBox->setFocus(Qt::OtherFocusReason);
    } else {
        setTabOrder(m_log, m_sendButton);
        setTabOrder(m_sendButton, m_sendBox);
        m_log->setFocus(Qt::OtherFocusReason);
    }
}

bool SessionWindow::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (KeyDown::isAddressedTo(this, key)) {
            const std::optional<SessionCommand> code = sessionCommand(key->key());
            if (code && !m_unloaded)
                command(*code);
            key->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void SessionWindow::command(SessionCommand which)
{
    m_send->finish();
    switch (which) {
    case SessionCommand::Connect:
        connectCommand();
        break;
    case SessionCommand::Listen:
        listenCommand();
        break;
    case SessionCommand::Disconnect:
        disconnectCommand();
        break;
    }
}

void SessionWindow::closeEvent(QCloseEvent *event)
{
    unload();
    event->accept();
}

void SessionWindow::unload()
{
    if (m_unloaded)
        return;
    // What the log shows as sent goes to the socket before it closes.
    m_send->finish();
    m_unloaded = true;
    // With no entry to remove the unload still completes.
    if (m_entries->contains(registryKey()))
        m_entries->removeEntry(registryKey());
    m_stateTimer->stop();
    m_sessionLog->detach();
    // Ending the socket now means no later event of this connection reaches the log.
    delete m_socket;
    m_socket = nullptr;
    WindowHandles::release(m_handle);
}

void SessionWindow::appendLog(QStringView message)
{
    m_sessionLog->appendLine(message);
}

void SessionWindow::reportFailure(int number, const QString &description)
{
    appendLog(errorLine(number, description));
}

void SessionWindow::socketError(qint16 number, const QString &description)
{
    reportFailure(number, description);
}

void SessionWindow::setIcon(const QString &imageKey)
{
    if (m_entries->contains(registryKey()))
        m_entries->setEntryIcon(registryKey(), imageKey);
}

void SessionWindow::closeConnection()
{
    appendLog(u"Connection Closed");
    setIcon("DISCONNECTED");
    m_socket->close();
}

void SessionWindow::hideWindow()
{
    WindowOps::hideWindow(this);
}

void SessionWindow::closeWindow()
{
    WindowOps::frameOf(this)->close();
}

void SessionWindow::sendClicked()
{
    if (m_socket && !m_send->start())
        Dialogs::instance().notice(this, "This session is not currently connected to a host",
                                   "Not Connected");
}

void SessionWindow::logPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button == Qt::LeftButton &&
        (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        m_send->finish();
        m_sessionLog->clear();
    }
}

void SessionWindow::tickState()
{
    if (!m_socket)
        return;
    const SocketControl::State state = m_socket->state();
    const QString key = registryKey();
    if (const std::optional<StateTexts> texts =
            stateTexts(m_kind, state, m_socket->remoteHost(), m_socket->remotePort())) {
        const QString &title = texts->title;
        if (m_titleBar->text() != title) {
            m_titleBar->setText(title);
            // The window is announced by what its title bar says.
            setWindowTitle(title.trimmed());
            emit titleChanged(title);
        }
        const QString &text = texts->registryText;
        const std::optional<SessionEntries::Entry> entry = m_entries->tryFindEntry(key);
        if (entry && entry->text != text)
            m_entries->setEntryText(key, text);
    }
    // Found again: the tooltip carries the text written just above and, while receiving is
    // paused, says why after it.
    if (const std::optional<SessionEntries::Entry> entry = m_entries->tryFindEntry(key)) {
        const QString &notice = m_sessionLog->pauseNotice();
        const QString toolTip =
            notice.isEmpty() ? entry->text : entry->text + QLatin1Char('\n') + notice;
        if (entry->toolTipText != toolTip)
            m_entries->setEntryToolTip(key, toolTip);
    }
}
