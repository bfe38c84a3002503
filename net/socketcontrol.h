#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "net/socketbounds.h"
#include "net/socketstate.h"

#include <chrono>
#include <functional>
#include <stdexcept>

class ArrivalQueue;
class QTcpServer;
class QTcpSocket;
class QTimer;
class SocketDrainer;

// A failure of a method that fails at once; number is a Windows Sockets error number.
class SocketException : public std::runtime_error
{
public:
    SocketException(int number, const QString &description);

    int number() const { return m_number; }
    QString description() const { return m_description; }

private:
    int m_number;
    QString m_description;
};

// A TCP socket with a numeric state, methods and events, in the manner of the Winsock control:
// asynchronous, on the UI thread; background failures arrive as errorOccurred.
class SocketControl : public QObject
{
    Q_OBJECT

public:
    using State = SocketState::State;
    using enum SocketState::State;

    explicit SocketControl(QObject *parent);
    // drainBound: how long a close waits for a peer that takes none of the bytes still to go out.
    SocketControl(QObject *parent, std::chrono::milliseconds drainBound);
    SocketControl(QObject *parent, const SocketBounds &bounds);
    ~SocketControl() override; // ends any connection or listening; emits nothing

    State state() const;
    // For Connect: the host text as given; for an accepted connection: the peer's address (an
    // IPv4-mapped IPv6 address shown as plain IPv4).
    QString remoteHost() const;
    int remotePort() const;
    void setLocalPort(qint32 port); // stored; checked only by listen()
    quint16 listeningPort() const;  // the port actually bound while listening (0 otherwise)

    // Throws SocketException 10056 when not closed, leaving what exists untouched. Otherwise it
    // never throws and never emits before it returns: every outcome, a host or port text it cannot
    // use included, comes as an event.
    void connectToHost(const QString &host, const QString &port);
    // Throws SocketException: 10048 port in use, 10013 permission denied, 10022 LocalPort outside
    // 0..65535, 10056 not closed, 10055 out of descriptors.
    void listen();
    // Takes the pending request onto this control, which must be closed (the caller closes the
    // listener first, inside connectionRequest). Throws on an unknown id, and 10055 when the
    // descriptors run short (the request is then refused).
    void accept(qint32 requestId);
    // Text becomes bytes through CodePage, with nothing added; throws 10057 when not connected.
    void sendData(const QString &text);
    void sendBytes(QByteArrayView bytes); // the same for bytes already in the code page
    // Connected, or the peer has ended its side in order while receiving is paused, so that the
    // owner has not been told yet (the end waits behind the pause): for the owner the connection
    // is still up, and a peer that only ended its own side still reads what it sends.
    bool canSend() const;
    // Bytes sent that the kernel had no room for yet: they wait here and go as room comes.
    qint64 queuedBytes() const;
    void getData(QString &data); // all bytes waiting, as text
    QByteArray takeData();       // the same as bytes
    // The same, up to maxSize bytes, straight into data: what was offered and not yet taken
    // first, then the connection's, read from the kernel right there where the back end can.
    // Returns how many; while paused, only what was offered. A slot of dataArrival that takes
    // nothing leaves the batch to takeData.
    qint64 readInto(char *data, qint64 maxSize);
    // Where a reader thread reads ahead of a taker that falls behind, it reads into buffers from
    // source, behind headroom bytes free for the taker, and takeWholeData gives the next batch
    // as such a buffer, its bytes after the headroom, when one is next and full: nothing is
    // copied. Empty otherwise.
    void setWholeData(std::function<QByteArray()> source, qsizetype headroom);
    QByteArray takeWholeData();
    // Bytes taken but not used, put back in front of what waits: they are offered again first.
    void untakeData(QByteArray bytes);
    // Any state; state 0 afterwards; emits nothing. What was sent still goes out, then a FIN: the
    // connection drains in the background (see SocketDrainer) while the control is free again.
    void close();

    static std::chrono::milliseconds defaultDrainBound(); // SocketBounds::defaults().drain

    // While paused nothing more is taken from the connection, not a byte: TCP holds the peer
    // back. What was read waits, in order, and so does the peer's close or error;
    // all of it comes after resuming. A pause outlasts close() and applies to the next connection.
    void setReceivePaused(bool paused);
    // Held is paused with the connection still watched: nothing is offered and its end waits,
    // but a close or a reset by the peer is known at once, so that a Send stops sending into a
    // connection that is gone. Qt takes at most a byte of what arrives meanwhile.
    void setReceiveHeld(bool held);
    bool isReceivePaused() const; // paused or held

signals:
    void connected(); // this control's own connect succeeded
    // Once per batch of at most about a megabyte; a flood comes as many batches, one per pass of
    // the event loop. bytesTotal is all that waits to be taken.
    void dataArrival(qint32 bytesTotal);
    // A peer asks to connect; the control is in state 3 during the signal, and a request not
    // accepted by the time the slot returns is closed.
    void connectionRequest(qint32 requestId);
    void closed(); // the peer closed in order; whatever it sent before came first
    void errorOccurred(qint16 number, const QString &description); // a failure in the background
    // A connection this control closed could not deliver all it was sent: a reset, or the drain
    // bound passed. The description says how many bytes were lost. May come after a new connect.
    void undelivered(qint16 number, const QString &description);

private:
    friend class NetTesting;

    void attach(QTcpSocket *socket);
    void releaseSocket(bool abortNow);
    void releaseServer();
    void startDrainer();
    void watchInFlight();
    void releaseDrainer();
    int probe() const;
    void markOutstanding();
    void checkOutstanding();
    void onConnectTimeout();
    void startConnectTimer();
    void endConnecting();
    void onHostFound();
    void onConnected();
    void onReadyRead();
    void onSocketError(int qtError);
    void onNewConnection();
    void finish(int number, const QString &description = QString());
    void onArrivalsEmptied();
    void dropData();
    bool resetByPeer() const;
    void failLater(int number, const QString &description);

    QTcpSocket *m_socket = nullptr;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_pending = nullptr; // the request offered during connectionRequest
    qint32 m_pendingId = 0;
    qint32 m_lastRequestId = 0;
    State m_state = Closed;
    QString m_remoteHost;
    int m_remotePort = 0;
    qint32 m_localPort = 0;
    ArrivalQueue *m_arrivals; // what the connection delivered and the owner has not taken
    bool m_ending = false;    // the end is reported once the backlog is offered
    int m_endNumber = 0;
    QString m_endDescription; // when the number's own description would say less
    int m_probe = -1;         // a second descriptor of the connection, to tell a reset from a close
    quint64 m_generation = 0; // changes whenever a connection ends, so its late events are dropped
    SocketDrainer *m_drainer = nullptr; // sends what the kernel did not take at once; outlives us
    SocketBounds m_bounds;
    bool m_outstanding = false;           // zero linger and a user timeout are set on the socket
    QTimer *m_outstandingTimer = nullptr; // watches for the last acknowledgement
    QTimer *m_connectTimer = nullptr;     // ends a connect nobody answers
    QString m_connectAddress;             // the literal address being connected to
    bool m_connecting = false;            // counted among the connects under way
    enum { NoFlush, Flushing, Flushed } m_flush = NoFlush; // the peer's close waits for our bytes
};
