#include "sessions/sessionwindow.h"

#include "encoding/codepage.h"
#include "net/socketcontrol.h"
#include "platform/dialogs.h"
#include "platform/keydown.h"
#include "platform/palette.h"
#include "platform/titledrag.h"
#include "platform/twips.h"
#include "platform/windowhandles.h"
#include "platform/windowops.h"
#include "sessions/sessionentries.h"
#include "sessions/sessionlog.h"
#include "sessions/statetexts.h"
#include "text/logview.h"
#include "text/memoryfault.h"
#include "text/sendbox.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <new>

namespace {

void setTextColour(QWidget *w, const QColor &colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

QLabel *makeTitleButton(const QString &text, const QRect &geometry, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    Palette::fill(label, Palette::Pane);
    setTextColour(label, Qt::white);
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
    Palette::fill(frame, Palette::Form);
    return frame;
}

void place(QWidget *w, const QString &name, const QRect &geometry)
{
    w->setObjectName(name);
    w->setGeometry(geometry);
}

// Characters a slice of a Send holds: converting, sending and logging one stays well within a
// frame's worth of the event loop.
constexpr qsizetype SendSliceChars = qsizetype(8) << 20;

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
        finishSending();
        closeConnection();
    });
    connect(m_socket, &SocketControl::errorOccurred, this,
            [this](qint16 number, const QString &description) {
                finishSending();
                socketError(number, description);
            });
    // A closed connection's bytes that never reached the peer; the connection itself is gone.
    connect(m_socket, &SocketControl::undelivered, this, &SessionWindow::reportFailure);

    m_sessionLog = new SessionLog(m_log, m_socket, this);
    connect(m_sessionLog, &SessionLog::aboutToWrite, this, &SessionWindow::finishSending);
    connect(m_sessionLog, &SessionLog::pauseChanged, this, &SessionWindow::tickState);
    connect(m_sendBox, &SendBox::stepFailed, this,
            [this](const QString &line) { appendLog(line); });

    m_sendTimer = new QTimer(this);
    m_sendTimer->setSingleShot(true);
    m_sendTimer->setInterval(0);
    connect(m_sendTimer, &QTimer::timeout, this, &SessionWindow::sendSlice);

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
    Palette::fill(this, Palette::Form);

    m_titleBar = new QLabel(session.initialTitle, this);
    m_titleBar->setObjectName("lblTitleBar");
    m_titleBar->setTextFormat(Qt::PlainText);
    m_titleBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_titleBar->setFrameShape(QFrame::Box);
    m_titleBar->setLineWidth(1);
    Palette::fill(m_titleBar, Palette::TitleBar);
    setTextColour(m_titleBar, Qt::white);
    m_titleBar->setGeometry(Twips::rect(-15, 0, 5400, 285));
    new TitleDrag(m_titleBar, this);

    m_min = makeTitleButton("_", Twips::rect(4785, 45, 240, 195), this);
    m_min->setObjectName("lblMin");
    // Read by their own text; what they do is their description.
    m_min->setAccessibleDescription(tr("Hide window"));
    m_close = makeTitleButton("X", Twips::rect(5055, 45, 240, 195), this);
    m_close->setObjectName("lblClose");
    m_close->setAccessibleDescription(tr("Close window"));
    m_min->installEventFilter(this);
    m_close->installEventFilter(this);
    m_min->raise();
    m_close->raise();

    m_logFrame = makeFrame("Winsock Log", "Frame1", Twips::rect(83, 435, 5205, 2460), this);
    m_log = new LogView(m_logFrame);
    place(m_log, "txtRecv", Twips::rect(105, 270, 4980, 2115));
    m_log->setAccessibleName(tr("Winsock Log"));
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
    finishSending();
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

bool SessionWindow::eventFilter(QObject *watched, QEvent *e)
{
    // "_" and "X" are labels: a click is a left-button release over the label that was pressed.
    if ((watched == m_min || watched == m_close) && e->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(e);
        auto *label = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton &&
            label->rect().contains(mouse->position().toPoint())) {
            if (watched == m_min)
                hideWindow();
            else
                WindowOps::frameOf(this)->close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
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
    finishSending();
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

QString SessionWindow::errorLine(int number, const QString &description)
{
    return QStringLiteral("Error ") + QString::number(number) + QStringLiteral(": ") + description;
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

void SessionWindow::sendClicked()
{
    if (!m_socket)
        return;
    finishSending();
    if (m_socket->state() != SocketControl::Connected) {
        Dialogs::instance().notice(this, "This session is not currently connected to a host",
                                   "Not Connected");
        return;
    }
    // A Send that cannot get memory fails alone: the text stays in the box, and what could not go
    // is never logged as sent.
    try {
        MemoryFault::check(MemoryFault::Step::Send);
        auto outgoing = std::make_unique<EditBuffer>();
        *outgoing = m_sendBox->takeText();
        m_outgoing = std::move(outgoing);
    } catch (const std::bad_alloc &) {
        m_sessionLog->appendFailure(QStringLiteral("Not sent: not enough memory for ") +
                                    QString::number(m_sendBox->length()) +
                                    QStringLiteral(" characters; the text stays in the box"));
        return;
    }
    m_outgoingAt = 0;
    m_outgoingLogged = false;
    // What arrives meanwhile, and the peer's close or error, wait in the socket, in order.
    m_sessionLog->holdForSend();
    sendSlice();
}

// One slice: converted once, the same bytes to the socket and into the log's "Data Sent: " block.
void SessionWindow::sendSlice()
{
    if (!m_outgoing)
        return;
    if (!m_socket->canSend()) {
        // The connection ended while the text went out: the log says how; the rest was never
        // sent, and goes back into the box. (A peer that only ended its own side still reads.)
        stopSending({});
        return;
    }
    const QStringView before = m_outgoing->before();
    const QStringView after = m_outgoing->after();
    const bool inBefore = m_outgoingAt < before.size();
    const QStringView piece =
        inBefore ? before.sliced(m_outgoingAt) : after.sliced(m_outgoingAt - before.size());
    QStringView slice = piece.first(std::min(piece.size(), SendSliceChars));
    qsizetype consumed = slice.size();
    bool splitPair = false; // a surrogate pair around the box's gap
    if (!slice.isEmpty() && slice.back().isHighSurrogate()) {
        if (slice.size() < piece.size() && piece[slice.size()].isLowSurrogate()) {
            slice = piece.first(++consumed);
        } else if (slice.size() == piece.size() && inBefore && !after.isEmpty() &&
                   after.front().isLowSurrogate()) {
            slice.chop(1);
            splitPair = true;
            ++consumed;
        }
    }
    QByteArray bytes;
    try {
        bytes = CodePage::fromUnicode(slice);
        if (splitPair)
            bytes += '?'; // one character the code page lacks
        m_socket->sendBytes(bytes);
    } catch (const SocketException &e) {
        stopSending(errorLine(e.number(), e.description()));
        return;
    } catch (const std::bad_alloc &) {
        stopSending(QStringLiteral("Not sent: not enough memory for ") +
                    QString::number(m_outgoing->length() - m_outgoingAt) +
                    QStringLiteral(" characters; the text stays in the box"));
        return;
    }
    m_outgoingAt += consumed;
    m_outgoingLogged = m_sessionLog->appendSent(bytes, m_outgoingLogged);
    if (m_outgoingAt < m_outgoing->length()) {
        m_sendTimer->start();
        return;
    }
    m_outgoing.reset();
    m_sessionLog->endHoldForSend();
}

void SessionWindow::finishSending()
{
    while (m_outgoing)
        sendSlice();
    m_sendTimer->stop();
}

// What could not go goes back into the box, if the box is still empty; line, if any, says why.
void SessionWindow::stopSending(const QString &line)
{
    std::unique_ptr<EditBuffer> rest = std::move(m_outgoing);
    m_sendTimer->stop();
    m_sessionLog->endHoldForSend();
    if (rest && m_sendBox->isEmpty()) {
        try {
            rest->remove(0, m_outgoingAt);
            m_sendBox->giveText(std::move(*rest));
        } catch (const std::bad_alloc &) {
        }
    }
    if (!line.isEmpty())
        appendLog(line);
}

void SessionWindow::logPressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button == Qt::LeftButton &&
        (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        finishSending();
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
            ++m_titleWrites;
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
