#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class SocketReader;

// What one connection has delivered and its taker has not taken, offered in batches of at most
// about a megabyte, one per pass of the event loop: first the batch offered and not yet taken
// (a slot of dataArrival that takes nothing leaves it here), then what Qt and the kernel hold,
// read straight into the taker's memory where the back end can, and once the connection has
// ended what it still held (the backlog). Where the back end reads from the kernel, a reader
// thread takes the connection's bytes ahead (SocketReader) and Qt reads only its end. While
// paused nothing more is taken from the connection, not a byte: TCP holds the peer back.
class ArrivalQueue : public QObject
{
    Q_OBJECT

public:
    explicit ArrivalQueue(QObject *parent);
    ~ArrivalQueue() override;

    // The connection read from (nullptr: none); once it has a second descriptor (the back end
    // keeps one), a reader thread reads it, or else this thread straight from the kernel.
    void setSocket(QTcpSocket *socket);
    void setDescriptor(int descriptor);
    // The connection has ended: what Qt still holds becomes the backlog, what a reader thread read
    // follows it in the reader's own buffers (whole ones still go whole), and the socket is let
    // go.
    void endConnection();
    // Drops everything, for a new connection or none; an offer queued before does nothing.
    void clear();

    // Offers one batch, and queues the next while bytes wait; emptied once nothing does.
    void offer();
    // Qt has read more: offered now, unless an offer on its way takes these bytes too.
    void arrived();
    void offerLater();
    QByteArray take(); // the current batch
    // The same, up to maxSize bytes, straight into data; while paused, only what was offered.
    qint64 readInto(char *data, qint64 maxSize);
    // While the taker falls behind a reader thread, it reads into buffers from source, behind
    // headroom bytes: taken whole, nothing is copied. An empty buffer from source: none now.
    void setWholeBatches(std::function<QByteArray()> source, qsizetype headroom);
    // The next batch as such a buffer, when one is next and full; else empty. Its bytes follow
    // the headroom.
    QByteArray takeWhole();
    // Bytes taken but not used go back in front of what waits; they are offered again first.
    void giveBack(QByteArray bytes);

    // While paused nothing is offered and, unless watching, not a byte is taken from the
    // connection: TCP holds the peer back. Watching, Qt still reads the peer's close or a reset
    // as it comes (taking a byte at most). A pause outlasts clear() and applies to the next
    // connection.
    void setPaused(bool paused, bool watching = false);
    bool isPaused() const { return m_paused; }
    // Qt's read notifier follows the pause; called again once the socket has connected, when Qt
    // turns the notifier on.
    void holdReading();
    // Whether the connection had been torn down (a reset) when its end was first seen, where a
    // reader thread saw it; bytes sent after a peer's close draw a reset from it later.
    std::optional<bool> tornDownAtEnd() const;

signals:
    void dataArrival(qint32 bytesTotal);
    // An offer found nothing more waiting: what comes after the data (the end) may follow.
    void emptied();

private:
    friend class NetTesting;

    void offerNow();
    void waitTurn();
    void giveWholes();
    void startReader();
    void readerWoke();
    bool drain();
    qint64 readWaiting(char *data, qint64 maxSize);
    qint64 unreadBytes() const;
    qint64 waitingBytes() const;
    bool hasMoreData() const;

    QTcpSocket *m_socket = nullptr;
    int m_descriptor = -1;
    QByteArray m_buffer;  // offered by dataArrival and not yet taken
    qint64 m_taken = 0;   // bytes taken so far, to tell whether an arrival's slot took any
    QByteArray m_backlog; // what an ended connection still held, offered a batch at a time
    qsizetype m_backlogOffered = 0;
    std::unique_ptr<SocketReader> m_tail; // an ended connection's reader, behind the backlog
    bool m_offerQueued = false;
    bool m_paused = false;
    bool m_watching = false;
    quint64 m_generation = 0; // changes at every clear(), so that an old queued offer is dropped
    std::unique_ptr<SocketReader> m_reader;
    std::function<QByteArray()> m_wholeSource;
    qsizetype m_headroom = 0;
};
