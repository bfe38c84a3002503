#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>

class EditBuffer;
class QTimer;
class SendBox;
class SessionLog;
class SocketControl;

// A Send on its way: the send box's text, handed to the socket and the log a slice per pass of
// the event loop from the click on, so that no pass holds the window long, and only as fast as
// the kernel takes it, so that the bytes do not wait in a second copy. Until the last slice
// is handed over nothing else reaches the log: receiving waits, and any other line first hands over
// the rest at once (so must a command or a close of the window, through finish()). A connection
// that ends on the way ends the Send there: the rest goes back into the box. A child of its window.
class SendTransfer : public QObject
{
    Q_OBJECT

public:
    SendTransfer(SendBox *box, SocketControl *socket, SessionLog *log, QObject *window);
    ~SendTransfer() override;

    // A Send before it is handed over first. Then the box's text starts on its way; false, with
    // nothing sent or logged and the box as it was, when the socket is not connected.
    bool start();
    // Hands over the rest at once.
    void finish();

private:
    friend class SessionsTesting;

    qsizetype pieceChars() const;
    bool morePieces(qsizetype until) const;
    void sendPass();
    void sendPiece();
    void schedule();
    bool waitsForRoom();
    void stop(const QString &line);

    SendBox *m_box;
    QPointer<SocketControl> m_socket;
    SessionLog *m_log;
    QTimer *m_timer;
    qsizetype m_sliceChars;
    std::unique_ptr<EditBuffer> m_outgoing;
    std::unique_ptr<char[]> m_piece; // a piece's bytes, for every piece of the Send
    qsizetype m_outgoingAt = 0;      // characters handed over
    bool m_outgoingLogged = false;
    qint64 m_stallMs;           // a wait for room this long without progress ends the pacing
    bool m_paced = true;        // until a wait for room sees no progress
    qint64 m_queuedAtWait = -1; // the socket's queue when the wait last saw progress
    QElapsedTimer m_waitStarted;
};
