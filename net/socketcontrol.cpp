#include "socketcontrol.h"

#include "encoding/codepage.h"
#include "net/arrivalqueue.h"
#include "net/descriptors.h"
#include "net/socketdrainer.h"
#include "net/socketerrors.h"
#include "net/socketsystem.h"
#include "net/testing.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

// A listener takes no more connections at once than this before they are offered, so that a
// burst of them cannot eat the descriptors' reserve.
constexpr int MaxPendingAccepts = 4;

// How soon a listener out of descriptors tries to accept again.
constexpr auto AcceptRetry = std::chrono::milliseconds(250);

// How often a connection with bytes outstanding looks for the last acknowledgement.
constexpr auto OutstandingInterval = std::chrono::milliseconds(50);

// Connects under way: each still needs its socket and its second descriptor.
int s_connecting = 0;

SocketBounds &defaultBounds()
{
    static SocketBounds bounds;
    return bounds;
}

// Digits only, 1..65535: the port text goes through unchanged from the user, so " 80" or "8 0" is
// refused rather than guessed at.
int parseRemotePort(const QString &text)
{
    if (text.isEmpty())
        return 0;
    int value = 0;
    for (QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return 0;
        value = value * 10 + (ch.unicode() - u'0');
        if (value > 65535)
            return 0;
    }
    return value;
}

// A name no resolver can take is refused here, so it never reaches the lookup.
bool isUsableHostText(const QString &host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (QChar ch : host) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            return false;
    }
    return true;
}

QString peerText(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

SocketException::SocketException(int number, const QString &description)
    : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
{
}

SocketBounds SocketBounds::defaults()
{
    return defaultBounds();
}

void NetTesting::setDefaultBounds(const SocketBounds &bounds)
{
    defaultBounds() = bounds;
}

SocketControl::SocketControl(QObject *parent) : SocketControl(parent, SocketBounds::defaults()) {}

SocketControl::SocketControl(QObject *parent, std::chrono::milliseconds drainBound)
    : SocketControl(parent, [drainBound] {
          SocketBounds bounds = SocketBounds::defaults();
          bounds.drain = drainBound;
          return bounds;
      }())
{
}

SocketControl::SocketControl(QObject *parent, const SocketBounds &bounds)
    : QObject(parent), m_arrivals(new ArrivalQueue(this)), m_bounds(bounds)
{
    connect(m_arrivals, &ArrivalQueue::dataArrival, this, &SocketControl::dataArrival);
    connect(m_arrivals, &ArrivalQueue::emptied, this, &SocketControl::onArrivalsEmptied);
}

SocketControl::~SocketControl()
{
    releaseServer();
    releaseDrainer();
    releaseSocket(true);
    if (m_pending) {
        m_pending->disconnect(this);
        m_pending->abort();
    }
}

SocketControl::State SocketControl::state() const
{
    return m_state;
}

QString SocketControl::remoteHost() const
{
    return m_remoteHost;
}

int SocketControl::remotePort() const
{
    return m_remotePort;
}

void SocketControl::setLocalPort(qint32 port)
{
    m_localPort = port;
}

quint16 SocketControl::listeningPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void SocketControl::connectToHost(const QString &host, const QString &port)
{
    // Rejected at once: the connection, listener or attempt that exists is left alone.
    if (m_state != Closed)
        throw SocketException(SocketErrors::AlreadyConnected, SocketErrors::busy());

    ++m_generation;
    dropData();
    m_remoteHost = host;
    m_remotePort = parseRemotePort(port);
    if (m_remotePort == 0) {
        m_state = Error;
        failLater(SocketErrors::InvalidArgument, SocketErrors::badRemotePort());
        return;
    }
    if (!isUsableHostText(host)) {
        m_state = Error;
        failLater(SocketErrors::HostNotFound,
                  SocketErrors::description(SocketErrors::HostNotFound));
        return;
    }

    if (!Descriptors::haveRoomFor(2 + 2 * s_connecting)) {
        m_state = Error;
        failLater(SocketErrors::NoBufferSpace, SocketErrors::noDescriptors());
        return;
    }

    QString name = host;
    if (name.size() > 2 && name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2); // "[::1]" as in URLs
    const bool isLiteral = !QHostAddress(name).isNull();
    m_connectAddress = isLiteral ? name : QString();

    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy); // raw TCP: never through an application proxy
    attach(socket);
    m_connecting = true;
    ++s_connecting;
    m_state = isLiteral ? Connecting : ResolvingHost;

    // Started from the event loop, so that even a failure Qt finds at once arrives as an event.
    const quint16 remotePort = quint16(m_remotePort);
    QTimer::singleShot(0, socket, [this, socket, name, remotePort, isLiteral] {
        if (m_socket != socket)
            return;
        if (isLiteral)
            startConnectTimer();
        socket->connectToHost(name, remotePort);
    });
}

void SocketControl::listen()
{
    if (m_state != Closed)
        throw SocketException(SocketErrors::AlreadyConnected, SocketErrors::busy());
    if (m_localPort < 0 || m_localPort > 65535)
        throw SocketException(SocketErrors::InvalidArgument, SocketErrors::badLocalPort());
    if (!Descriptors::haveRoomFor(2))
        throw SocketException(SocketErrors::NoBufferSpace, SocketErrors::noDescriptors());

    auto *server = new QTcpServer(this);
    server->setProxy(QNetworkProxy::NoProxy);
    server->setMaxPendingConnections(MaxPendingAccepts);
    if (!server->listen(QHostAddress::Any, quint16(m_localPort))) {
        const int number = SocketErrors::fromQt(server->serverError(), server->errorString());
        delete server;
        throw SocketException(number, SocketErrors::description(number));
    }
    ++m_generation;
    dropData();
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &SocketControl::onNewConnection);
    connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketResourceError && m_server) {
            // No descriptor for the request just now: it waits in the kernel's backlog, and
            // the listener tries again in a moment instead of ending.
            QTimer::singleShot(AcceptRetry, m_server,
                               [server = m_server] { server->resumeAccepting(); });
            return;
        }
        const int number =
            SocketErrors::fromQt(error, m_server ? m_server->errorString() : QString());
        releaseServer();
        m_state = Error;
        emit errorOccurred(qint16(number), SocketErrors::description(number));
    });
    m_state = Listening;
}

void SocketControl::accept(qint32 requestId)
{
    if (!m_pending || requestId != m_pendingId)
        throw SocketException(SocketErrors::InvalidArgument, SocketErrors::unknownRequest());
    if (m_state != Closed)
        throw SocketException(SocketErrors::AlreadyConnected, SocketErrors::busy());

    int probe = -1;
    if (SocketSystem::hasKernelAccess()) {
        // Sending needs a second descriptor (see startDrainer); without it nothing could be
        // promised, so the request is refused rather than taken on half.
        if (Descriptors::haveRoomFor(1))
            probe = SocketSystem::duplicate(m_pending->socketDescriptor());
        if (probe < 0)
            throw SocketException(SocketErrors::NoBufferSpace, SocketErrors::noDescriptors());
    }
    SocketSystem::keepAlive(*m_pending, m_bounds);
    QTcpSocket *socket = std::exchange(m_pending, nullptr);
    ++m_generation;
    dropData();
    m_remoteHost = peerText(socket->peerAddress());
    m_remotePort = socket->peerPort();
    attach(socket);
    m_state = Connected;
    m_probe = probe;
    m_arrivals->setDescriptor(probe);

    // Whatever the socket took in or noticed before it was ours arrives as events now.
    QTimer::singleShot(0, socket, [this, socket] {
        if (m_socket != socket)
            return;
        if (socket->bytesAvailable() > 0)
            onReadyRead();
        if (m_socket == socket && socket->state() == QAbstractSocket::UnconnectedState)
            finish(0);
    });
}

void SocketControl::sendData(const QString &text)
{
    sendBytes(CodePage::fromUnicode(text));
}

bool SocketControl::canSend() const
{
    if (m_state == Closing && m_ending && m_endNumber == 0 && m_drainer)
        return true;
    return m_state == Connected && m_socket;
}

qint64 SocketControl::queuedBytes() const
{
    if (m_drainer)
        return m_drainer->queued();
    // No second descriptor (the portable back end): what Qt's write buffer holds.
    return probe() < 0 && m_socket ? m_socket->bytesToWrite() : 0;
}

void SocketControl::sendBytes(QByteArrayView bytes)
{
    if (!canSend())
        throw SocketException(SocketErrors::NotConnected,
                              SocketErrors::description(SocketErrors::NotConnected));
    // Queued and written as the peer takes it; this never waits.
    if (bytes.isEmpty())
        return;
    if (probe() < 0) {
        // No second descriptor (the portable back end): Qt's write buffer keeps no promise.
        m_socket->write(bytes.data(), bytes.size());
        return;
    }
    markOutstanding();
    if (!m_drainer) {
        // Most sends go to the kernel whole; a drainer takes what it has no room for now.
        int failure = 0;
        const qsizetype taken = SocketSystem::send(m_probe, bytes.data(), bytes.size(), &failure);
        if (taken == bytes.size())
            return;
        bytes = bytes.sliced(taken);
        startDrainer();
    }
    m_drainer->write(bytes);
}

void SocketControl::getData(QString &data)
{
    data = CodePage::toUnicode(takeData());
}

QByteArray SocketControl::takeData()
{
    return m_arrivals->take();
}

qint64 SocketControl::readInto(char *data, qint64 maxSize)
{
    return m_arrivals->readInto(data, maxSize);
}

void SocketControl::setWholeData(std::function<QByteArray()> source, qsizetype headroom)
{
    m_arrivals->setWholeBatches(std::move(source), headroom);
}

QByteArray SocketControl::takeWholeData()
{
    return m_arrivals->takeWhole();
}

void SocketControl::untakeData(QByteArray bytes)
{
    m_arrivals->giveBack(std::move(bytes));
}

void SocketControl::setReceivePaused(bool paused)
{
    m_arrivals->setPaused(paused);
    if (!paused && m_ending)
        m_arrivals->offerLater(); // the end waited behind the pause
}

void SocketControl::setReceiveHeld(bool held)
{
    m_arrivals->setPaused(held, true);
    if (!held && m_ending)
        m_arrivals->offerLater();
}

bool SocketControl::isReceivePaused() const
{
    return m_arrivals->isPaused();
}

void SocketControl::close()
{
    // A request offered by connectionRequest survives, so that it can be accepted right after.
    ++m_generation;
    releaseServer();
    releaseDrainer();
    releaseSocket(true);
    dropData();
    m_state = Closed;
}

std::chrono::milliseconds SocketControl::defaultDrainBound()
{
    return defaultBounds().drain;
}

void NetTesting::setDefaultDrainBound(std::chrono::milliseconds bound)
{
    defaultBounds().drain = bound;
}

qint32 NetTesting::localPort(const SocketControl &control)
{
    return control.m_localPort;
}

void SocketControl::attach(QTcpSocket *socket)
{
    socket->setParent(this);
    m_arrivals->setSocket(socket);
    m_socket = socket;
    connect(socket, &QAbstractSocket::hostFound, this, &SocketControl::onHostFound);
    connect(socket, &QAbstractSocket::connected, this, &SocketControl::onConnected);
    connect(socket, &QIODevice::readyRead, this, &SocketControl::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketError(error); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] { finish(0); });
}

void SocketControl::endConnecting()
{
    if (m_connecting) {
        m_connecting = false;
        --s_connecting;
    }
}

void SocketControl::releaseSocket(bool abortNow)
{
    endConnecting();
    if (m_connectTimer)
        m_connectTimer->stop();
    if (m_outstandingTimer)
        m_outstandingTimer->stop();
    if (m_probe >= 0) {
        // Still ours, the probe holds nothing in flight (that went to a drainer): close in order.
        if (m_outstanding)
            SocketSystem::setOutstanding(m_probe, false, m_bounds.drain);
        SocketSystem::closeDescriptor(m_probe);
        m_probe = -1;
    }
    m_outstanding = false;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    m_arrivals->setSocket(nullptr);
    socket->disconnect(this);
    if (abortNow) {
        // What the program already sent goes to the kernel before the end of the connection.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->flush();
        socket->abort();
    }
    socket->deleteLater();
}

// Sending bypasses Qt's write buffer, on a descriptor of our own: Qt drops that buffer when the
// peer half-closes, and frees the socket on close, both before our bytes are out.
// The drainer takes over the control's second descriptor, so that draining needs no third one.
void SocketControl::startDrainer()
{
    auto *drainer = new SocketDrainer(std::exchange(m_probe, -1), m_bounds.drain, this);
    m_drainer = drainer;
    m_flush = NoFlush;
    const quint64 generation = m_generation;
    connect(drainer, &SocketDrainer::flushed, this, [this, generation] {
        if (m_generation != generation)
            return;
        m_flush = Flushed;
        m_arrivals->offer();
    });
    // Stays connected after the release, for as long as this control lives.
    connect(drainer, &SocketDrainer::undelivered, this, [this](int number, qint64 bytes) {
        emit undelivered(qint16(number), SocketErrors::undelivered(number, bytes));
    });
}

// Bytes of ours still with the kernel get a drainer too, so that the close waits for them and a
// reset that loses them is counted.
void SocketControl::watchInFlight()
{
    if (!m_drainer && m_probe >= 0 && SocketDrainer::isInFlight(m_probe))
        startDrainer();
}

void SocketControl::releaseDrainer()
{
    watchInFlight();
    SocketDrainer *drainer = std::exchange(m_drainer, nullptr);
    if (drainer && drainer->isSettled())
        drainer->discard(); // nothing in flight: the socket's own close ends the stream
    else if (drainer)
        drainer->release();
    m_flush = NoFlush;
}

int SocketControl::probe() const
{
    return m_drainer ? m_drainer->descriptor() : m_probe;
}

// From the first byte sent until the last is acknowledged the socket resets on close, so that
// however the process ends (Exit, a crash, a kill) a cut stream never looks complete.
void SocketControl::markOutstanding()
{
    const int fd = probe();
    if (fd < 0)
        return;
    if (!m_outstanding) {
        SocketSystem::setOutstanding(fd, true, m_bounds.drain);
        m_outstanding = true;
    }
    if (!m_outstandingTimer) {
        m_outstandingTimer = new QTimer(this);
        m_outstandingTimer->setInterval(OutstandingInterval);
        connect(m_outstandingTimer, &QTimer::timeout, this, &SocketControl::checkOutstanding);
    }
    if (!m_outstandingTimer->isActive())
        m_outstandingTimer->start();
}

void SocketControl::checkOutstanding()
{
    const int fd = probe();
    if (fd >= 0 &&
        ((m_drainer && m_drainer->queued() > 0) || SocketSystem::unacknowledged(fd, false) > 0))
        return;
    if (fd >= 0 && m_outstanding)
        SocketSystem::setOutstanding(fd, false, m_bounds.drain);
    m_outstanding = false;
    m_outstandingTimer->stop();
}

void SocketControl::startConnectTimer()
{
    if (!m_connectTimer) {
        m_connectTimer = new QTimer(this);
        m_connectTimer->setSingleShot(true);
        connect(m_connectTimer, &QTimer::timeout, this, &SocketControl::onConnectTimeout);
    }
    m_connectTimer->start(m_bounds.connect);
}

void SocketControl::onConnectTimeout()
{
    if (m_socket && m_state == Connecting)
        finish(SocketErrors::TimedOut);
}

void SocketControl::releaseServer()
{
    QTcpServer *server = std::exchange(m_server, nullptr);
    if (!server)
        return;
    server->disconnect(this);
    server->close();
    server->deleteLater();
}

void SocketControl::onHostFound()
{
    if (m_state == ResolvingHost) {
        m_state = Connecting;
        startConnectTimer();
    }
}

void SocketControl::onConnected()
{
    endConnecting();
    if (m_connectTimer)
        m_connectTimer->stop();
    if (SocketSystem::hasKernelAccess()) {
        // Sending needs a second descriptor (see startDrainer): without it no byte could be
        // promised, so the connect fails here instead of cutting sends short later.
        m_probe = SocketSystem::duplicate(m_socket->socketDescriptor());
        if (m_probe < 0) {
            m_socket->abort();
            finish(SocketErrors::NoBufferSpace, SocketErrors::noDescriptors());
            return;
        }
        m_arrivals->setDescriptor(m_probe);
    }
    SocketSystem::keepAlive(*m_socket, m_bounds);
    m_state = Connected;
    m_arrivals->holdReading(); // Qt turned its read notifier on as it connected
    emit connected();
}

void SocketControl::onReadyRead()
{
    m_arrivals->arrived();
}

void SocketControl::onSocketError(int qtError)
{
    const auto error = QAbstractSocket::SocketError(qtError);
    if (error == QAbstractSocket::RemoteHostClosedError) {
        finish(0);
        return;
    }
    const int number = SocketErrors::fromQt(error, m_socket ? m_socket->errorString() : QString());
    if (m_socket && (m_state == Connecting || m_state == ResolvingHost) &&
        error != QAbstractSocket::HostNotFoundError) {
        // The kernel may have refused on behalf of a route of this computer, not the remote host.
        QHostAddress address(m_connectAddress);
        if (address.isNull())
            address = m_socket->peerAddress();
        QString description;
        if (const int routed = SocketErrors::routeFailure(address, &description)) {
            finish(routed, description);
            return;
        }
    }
    if (number == SocketErrors::TimedOut && m_state == Connected) {
        // Keep-alive or the user timeout gave up on a connection that was working.
        finish(number, SocketErrors::stoppedAnswering());
        return;
    }
    finish(number);
}

void SocketControl::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(this);
        m_pending = socket;
        m_pendingId = ++m_lastRequestId;
        m_state = ConnectionPending;

        QPointer<SocketControl> self(this);
        emit connectionRequest(m_pendingId);
        if (!self)
            return;
        if (m_pending == socket) {
            // Not accepted: the peer sees the connection end.
            m_pending = nullptr;
            socket->abort();
            socket->deleteLater();
        }
        if (m_state == ConnectionPending)
            m_state = Listening;
    }
}

// The end of the connection: number 0 when the peer closed, else the failure. Data that came
// before it is offered first, in batches, and the end follows the last of them.
void SocketControl::finish(int number, const QString &description)
{
    if (!m_socket)
        return;
    if (number == 0 && resetByPeer())
        number = SocketErrors::ConnectionReset;
    m_arrivals->endConnection();
    watchInFlight();
    // Told nothing yet, the owner may still send (a Send handed over a slice at a time holds
    // receiving): our side stays open on the second descriptor until the owner closes it.
    if (number == 0 && m_arrivals->isPaused() && !m_drainer && m_probe >= 0)
        startDrainer();
    releaseSocket(false);
    m_state = number == 0 ? Closing : Error;
    m_ending = true;
    m_endNumber = number;
    m_endDescription = description;
    m_arrivals->offer();
}

// Everything the connection delivered is offered: its end comes now.
void SocketControl::onArrivalsEmptied()
{
    if (!m_ending)
        return;
    if (m_endNumber == 0 && m_drainer && m_flush != Flushed && m_drainer->queued() > 0) {
        // The peer's close is reported once what we sent is in the kernel (see flushed).
        if (m_flush == NoFlush) {
            m_flush = Flushing;
            m_drainer->flush();
        }
        return;
    }
    m_ending = false;
    if (m_endNumber == 0)
        emit closed();
    else
        emit errorOccurred(qint16(m_endNumber), m_endDescription.isEmpty()
                                                    ? SocketErrors::description(m_endNumber)
                                                    : m_endDescription);
}

void SocketControl::dropData()
{
    m_arrivals->clear();
    m_ending = false;
}

// Qt reports a reset as an orderly close; the kernel still knows which it was.
bool SocketControl::resetByPeer() const
{
    const int fd = probe();
    if (fd < 0)
        return false;
    const int pending = SocketSystem::takePendingError(fd);
    return (pending != 0 && SocketErrors::fromErrno(pending) == SocketErrors::ConnectionReset) ||
           m_arrivals->tornDownAtEnd().value_or(SocketSystem::isTornDown(fd));
}

void SocketControl::failLater(int number, const QString &description)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, number, description] {
            if (m_generation == generation)
                emit errorOccurred(qint16(number), description);
        },
        Qt::QueuedConnection);
}
