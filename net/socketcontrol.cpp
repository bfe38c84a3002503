#include "socketcontrol.h"

#include "encoding/codepage.h"
#include "net/descriptors.h"
#include "net/socketdrainer.h"
#include "net/socketerrors.h"
#include "net/tcpoptions.h"
#include "net/testing.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// One arrival hands over at most this much, so that a flood never holds the UI thread for long.
constexpr qsizetype MaxBatch = qsizetype(1) << 20;

#ifdef Q_OS_LINUX
// Qt reads no more than this into its own buffer: the rest goes from the kernel straight to where
// the taker wants it (readInto). Qt still reads the peer's close or error, after the data.
constexpr qint64 QtReadAhead = 1;
#else
constexpr qint64 QtReadAhead = MaxBatch;
#endif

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
    : QObject(parent), m_bounds(bounds)
{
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

qint32 SocketControl::localPort() const
{
    return m_localPort;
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
#ifdef Q_OS_LINUX
    // Sending needs a second descriptor (see startDrainer); without it nothing could be
    // promised, so the request is refused rather than taken on half.
    if (Descriptors::haveRoomFor(1))
        probe = ::fcntl(int(m_pending->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (probe < 0)
        throw SocketException(SocketErrors::NoBufferSpace, SocketErrors::noDescriptors());
    TcpOptions::keepAlive(probe, m_bounds);
#endif
    QTcpSocket *socket = std::exchange(m_pending, nullptr);
    ++m_generation;
    dropData();
    m_remoteHost = peerText(socket->peerAddress());
    m_remotePort = socket->peerPort();
    attach(socket);
    m_state = Connected;
    m_probe = probe;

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
#ifdef Q_OS_LINUX
    if (m_state == Closing && m_ending && m_endNumber == 0 && m_drainer)
        return true;
#endif
    return m_state == Connected && m_socket;
}

void SocketControl::sendBytes(QByteArrayView bytes)
{
    if (!canSend())
        throw SocketException(SocketErrors::NotConnected,
                              SocketErrors::description(SocketErrors::NotConnected));
    // Queued and written as the peer takes it; this never waits.
    if (bytes.isEmpty())
        return;
#ifdef Q_OS_LINUX
    markOutstanding();
    if (!m_drainer) {
        // Most sends go to the kernel whole; a drainer takes what it has no room for now.
        int failure = 0;
        const qsizetype taken =
            SocketDrainer::sendNow(m_probe, bytes.data(), bytes.size(), &failure);
        if (taken == bytes.size())
            return;
        bytes = bytes.sliced(taken);
        startDrainer();
    }
    m_drainer->write(bytes);
#else
    m_socket->write(bytes.data(), bytes.size());
#endif
}

void SocketControl::getData(QString &data)
{
    data = CodePage::toUnicode(takeData());
}

QByteArray SocketControl::takeData()
{
    if (m_buffer.isEmpty() && !m_paused)
        drain();
    QByteArray taken = std::exchange(m_buffer, QByteArray());
    m_taken += taken.size();
    if (hasMoreData() && !m_paused)
        offerLater();
    return taken;
}

qint64 SocketControl::readInto(char *data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    qint64 n = std::min<qint64>(m_buffer.size(), maxSize);
    if (n > 0) {
        std::memcpy(data, m_buffer.constData(), size_t(n));
        if (n == m_buffer.size())
            m_buffer.clear();
        else
            m_buffer.remove(0, qsizetype(n));
    }
    if (!m_paused && n < maxSize)
        n += readWaiting(data + n, maxSize - n);
    m_taken += n;
    if (hasMoreData() && !m_paused)
        offerLater();
    return n;
}

void SocketControl::untakeData(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    if (!m_buffer.isEmpty())
        bytes.append(m_buffer);
    bytes.detach(); // so that readInto takes from it without allocating
    m_buffer = std::move(bytes);
}

void SocketControl::setReceivePaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    // Qt stops reading once it holds its read buffer's size: while paused that is what it holds
    // already (0 would mean no limit).
    if (m_socket)
        m_socket->setReadBufferSize(paused ? std::max<qint64>(1, m_socket->bytesAvailable())
                                           : QtReadAhead);
    holdReading();
    if (!paused && (!m_buffer.isEmpty() || hasMoreData() || m_ending))
        offerLater();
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

void SocketControl::attach(QTcpSocket *socket)
{
    socket->setParent(this);
    // Qt reads no further ahead than one batch (on Linux a byte, see readWaiting): a faster peer
    // waits in TCP's flow control instead of piling up in memory here.
    socket->setReadBufferSize(m_paused ? 1 : QtReadAhead);
    m_socket = socket;
    connect(socket, &QAbstractSocket::hostFound, this, &SocketControl::onHostFound);
    connect(socket, &QAbstractSocket::connected, this, &SocketControl::onConnected);
    connect(socket, &QIODevice::readyRead, this, &SocketControl::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketError(error); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] { finish(0); });
    holdReading();
}

// Capped or not, Qt's buffer takes a byte whenever the connection is readable and the buffer is
// empty, so a pause would still split an arrival. While paused Qt's read notifier (its socket
// engine's, a child of the socket) is off and nothing is taken from the kernel; the peer's close
// or error is then read after the pause, behind the data. Qt turns it on again when it connects.
void SocketControl::holdReading()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    for (QSocketNotifier *notifier : m_socket->findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(!m_paused);
    }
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
#ifdef Q_OS_LINUX
        // Still ours, the probe holds nothing in flight (that went to a drainer): close in order.
        if (m_outstanding)
            TcpOptions::setOutstanding(m_probe, false, m_bounds.drain);
        ::close(m_probe);
#endif
        m_probe = -1;
    }
    m_outstanding = false;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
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
#ifdef Q_OS_LINUX
    auto *drainer = new SocketDrainer(std::exchange(m_probe, -1), m_bounds.drain, this);
    m_drainer = drainer;
    m_flush = NoFlush;
    const quint64 generation = m_generation;
    connect(drainer, &SocketDrainer::flushed, this, [this, generation] {
        if (m_generation != generation)
            return;
        m_flush = Flushed;
        offer();
    });
    // Stays connected after the release, for as long as this control lives.
    connect(drainer, &SocketDrainer::undelivered, this, [this](int number, qint64 bytes) {
        emit undelivered(qint16(number), SocketErrors::undelivered(number, bytes));
    });
#endif
}

// Bytes of ours still with the kernel get a drainer too, so that the close waits for them and a
// reset that loses them is counted.
void SocketControl::watchInFlight()
{
#ifdef Q_OS_LINUX
    if (!m_drainer && m_probe >= 0 && SocketDrainer::isInFlight(m_probe))
        startDrainer();
#endif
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
        TcpOptions::setOutstanding(fd, true, m_bounds.drain);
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
        ((m_drainer && m_drainer->queued() > 0) || TcpOptions::unacknowledged(fd, false) > 0))
        return;
    if (fd >= 0 && m_outstanding)
        TcpOptions::setOutstanding(fd, false, m_bounds.drain);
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
#ifdef Q_OS_LINUX
    // Sending needs a second descriptor (see startDrainer): without it no byte could be
    // promised, so the connect fails here instead of cutting sends short later.
    m_probe = ::fcntl(int(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_probe < 0) {
        m_socket->abort();
        finish(SocketErrors::NoBufferSpace, SocketErrors::noDescriptors());
        return;
    }
    TcpOptions::keepAlive(m_probe, m_bounds);
#endif
    m_state = Connected;
    holdReading();
    emit connected();
}

void SocketControl::onReadyRead()
{
    if (!m_offerQueued) // else the offer on its way takes these bytes too
        offer();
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
    m_backlog = m_socket->readAll();
    m_backlogOffered = 0;
    watchInFlight();
#ifdef Q_OS_LINUX
    // Told nothing yet, the owner may still send (a Send handed over a slice at a time holds
    // receiving): our side stays open on the second descriptor until the owner closes it.
    if (number == 0 && m_paused && !m_drainer && m_probe >= 0)
        startDrainer();
#endif
    releaseSocket(false);
    m_state = number == 0 ? Closing : Error;
    m_ending = true;
    m_endNumber = number;
    m_endDescription = description;
    offer();
}

// Offers one batch, then queues the next while bytes wait; the end of the connection comes
// once nothing does.
void SocketControl::offer()
{
    if (m_paused)
        return; // resuming offers again
    const quint64 generation = m_generation;
    QPointer<SocketControl> self(this);
    const qint64 batch = m_buffer.size() + std::min<qint64>(waitingBytes(), MaxBatch);
    if (batch > 0) {
        const qint64 takenBefore = m_taken;
        emit dataArrival(qint32(std::min<qint64>(batch, INT_MAX)));
        if (!self || m_generation != generation || m_paused)
            return;
        // Left untaken, the batch waits here, and the next arrival counts it again.
        if (m_taken == takenBefore)
            drain();
    }
    if (hasMoreData()) {
        offerLater();
        return;
    }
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

void SocketControl::offerLater()
{
    if (m_offerQueued)
        return;
    m_offerQueued = true;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (m_generation != generation)
                return;
            m_offerQueued = false;
            offer();
        },
        Qt::QueuedConnection);
}

// Moves up to one batch of waiting bytes, in order, behind what is not yet taken.
bool SocketControl::drain()
{
    const qint64 n = std::min<qint64>(waitingBytes(), MaxBatch);
    if (n <= 0)
        return false;
    const qsizetype before = m_buffer.size();
    m_buffer.resize(before + qsizetype(n));
    m_buffer.resize(before + qsizetype(readWaiting(m_buffer.data() + before, n)));
    return m_buffer.size() > before;
}

// Up to maxSize of what waits behind m_buffer, in order: what Qt read, then what the kernel holds,
// read straight into data; once the connection has ended, what it still held.
qint64 SocketControl::readWaiting(char *data, qint64 maxSize)
{
    if (m_socket) {
        qint64 n = 0;
        if (m_socket->bytesAvailable() > 0) // reading it lets Qt watch the socket again
            n = std::max<qint64>(0, m_socket->read(data, maxSize));
#ifdef Q_OS_LINUX
        // Only while bytes wait: a read that finds none takes the peer's close or the error that
        // Qt is to report, after the data.
        if (n < maxSize && unreadBytes() > 0) {
            const ssize_t got = ::recv(probe(), data + n, size_t(maxSize - n), MSG_DONTWAIT);
            if (got > 0)
                n += got;
        }
#endif
        return n;
    }
    const qint64 n = std::min<qint64>(m_backlog.size() - m_backlogOffered, maxSize);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_backlog.constData() + m_backlogOffered, size_t(n));
    m_backlogOffered += qsizetype(n);
    if (m_backlogOffered == m_backlog.size()) {
        m_backlog.clear();
        m_backlogOffered = 0;
    }
    return n;
}

// What the kernel holds of the connection and Qt has not read.
qint64 SocketControl::unreadBytes() const
{
#ifdef Q_OS_LINUX
    const int fd = probe();
    int unread = 0;
    if (m_socket && fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0)
        return unread;
#endif
    return 0;
}

// Bytes waiting behind m_buffer.
qint64 SocketControl::waitingBytes() const
{
    const qint64 read = m_socket ? m_socket->bytesAvailable() + unreadBytes() : 0;
    return read + (m_backlog.size() - m_backlogOffered);
}

// Bytes that need an offer of ours to come: what the kernel holds wakes Qt's read notifier, which
// Qt keeps on while its buffer has room.
bool SocketControl::hasMoreData() const
{
    return (m_socket && m_socket->bytesAvailable() > 0) || m_backlogOffered < m_backlog.size();
}

void SocketControl::dropData()
{
    m_buffer.clear();
    m_backlog.clear();
    m_backlogOffered = 0;
    m_ending = false;
    m_offerQueued = false; // a queued offer of an older connection finds its generation gone
}

// Qt reports a reset as an orderly close; the kernel still knows which it was.
bool SocketControl::resetByPeer() const
{
#ifdef Q_OS_LINUX
    const int fd = probe();
    if (fd < 0)
        return false;
    int pendingError = 0;
    socklen_t length = sizeof pendingError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pendingError, &length) == 0 &&
        (pendingError == ECONNRESET || pendingError == EPIPE))
        return true;
    tcp_info info = {};
    length = sizeof info;
    // After a FIN the connection waits in CLOSE_WAIT for our close; after a reset it is gone.
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
#else
    return false;
#endif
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
