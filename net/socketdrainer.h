#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

// The sending side of one connection, on a descriptor of its own (the control's second one, handed
// over) so that it outlives the QTcpSocket (Qt closes its descriptor, and drops what it still
// buffers, when the peer half-closes). While the connection is open it writes what the kernel had
// no room for as room comes. Released, it belongs to the application: it writes the rest, ends the
// stream (FIN), waits until the peer has acknowledged every byte and frees itself. It gives up at a
// reset, or after `bound` without an acknowledgement, ending the connection with a reset, and
// then says how many bytes the peer did not acknowledge.
class SocketDrainer : public QObject
{
    Q_OBJECT

public:
    // Takes descriptor as its own; it closes it.
    SocketDrainer(int descriptor, std::chrono::milliseconds bound, QObject *parent);
    ~SocketDrainer() override; // ends at once: what is still queued is dropped, with a reset

    int descriptor() const { return m_fd; }
    void write(QByteArrayView bytes);
    qint64 queued() const { return m_queue.size() - m_head; } // not yet taken by the kernel
    // Nothing queued, nothing unacknowledged, nothing unread: an ordinary close ends in order.
    bool isSettled() const;

    // The peer has stopped sending: flushed comes once the queue is in the kernel, or once the
    // bound passes without progress (what is left stays queued for release()).
    void flush();
    // Hands this drainer to the application, which keeps it until the stream has ended.
    void release();
    // Nothing in flight (isSettled): lets go of the descriptor now and frees itself later, which
    // is safe from inside its own signals.
    void discard();

    // Bytes of ours the peer has not acknowledged, or of the peer's not yet read.
    static bool isInFlight(int descriptor);

    static int draining(); // released drainers still at work
    // Runs the event loop until no released drainer is at work, for at most `limit`.
    static void waitForAll(std::chrono::milliseconds limit);

signals:
    void flushed();
    // After release(): the stream could not end in order; the peer did not acknowledge `bytes`.
    void undelivered(int number, qint64 bytes);

private:
    enum Phase { Live, Flushing, Ending, Done };

    void writeSome();
    void setWritable(bool on);
    void startTicking();
    void discardArrivals();
    void tick();
    bool progressed(qint64 left);  // fewer bytes left: the peer acknowledged some
    qint64 unacknowledged() const; // in the kernel, not yet acknowledged by the peer
    void finish(int number);
    void closeDescriptor();

    int m_fd = -1;
    Phase m_phase = Live;
    bool m_shutDown = false;
    bool m_stalled = false; // a flush waited the whole bound: the release does not wait again
    int m_failure = 0;      // a send that failed for good: the number it ends with
    QByteArray m_queue;
    qsizetype m_head = 0;
    std::chrono::milliseconds m_bound;
    QSocketNotifier *m_writable = nullptr;
    QSocketNotifier *m_readable = nullptr;
    QTimer *m_ticker = nullptr;
    QElapsedTimer m_sinceProgress;
    qint64 m_lastLeft = -1;
};
