#pragma once

#include <QByteArray>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;
class ReaderThreads;

// Reads one connection on a reader thread (ReaderThreads), ahead of its taker, into buffers of
// its own, so that the kernel's copy and TCP's work are not the UI thread's: the taker only
// copies what it takes, or, fallen behind, takes whole buffers it gave. Reading stops while paused
// and while 4 MiB wait untaken, and it never takes the end: once only the peer's close or an error
// is left, it stops and says so, and the end stays in the kernel for Qt to read and report, behind
// the data.
class SocketReader
{
public:
    // Reads the connected descriptor; wake runs on owner's thread (which destroys the reader)
    // whenever bytes or the end come after the owner last took or was woken. nullptr when no
    // reader thread can be had.
    static std::unique_ptr<SocketReader> start(qintptr descriptor, QObject *owner,
                                               std::function<void()> wake);
    // Once it returns the reader touches the descriptor no more, and wakes nobody.
    ~SocketReader();
    SocketReader(const SocketReader &) = delete;
    SocketReader &operator=(const SocketReader &) = delete;

    qint64 available() const;
    qint64 take(char *to, qint64 maxSize);
    // Buffers given to be read into whole while the taker falls behind, each behind headroom
    // bytes left free: taken back full (takeWhole), they go on without a copy. The reader keeps
    // at most two; it reads into its own small buffers when it has none.
    void setHeadroom(qint64 headroom);
    bool wantsWhole() const;
    void giveWhole(QByteArray buffer);
    // The buffer in front once it is one of those, full and nothing of it taken; else empty.
    QByteArray takeWhole();
    // Only the end is left to read (what waits untaken aside): the peer's close or an error.
    bool hasEnded() const;
    // Once it has ended: the connection was gone (a reset) when the reader saw its end.
    bool tornDownAtEnd() const;
    // Paused, nothing more is read; what was read stays.
    void setPaused(bool paused);
    // Reads no more and wakes nobody, for good; what was read stays to be taken, whole buffers
    // whole. Buffers given and not yet read into are let go.
    void stop();

    struct State;

private:
    SocketReader(std::shared_ptr<State> state, ReaderThreads *threads, QObject *context);
    void took(qint64 bytes);
    void resume();

    std::shared_ptr<State> m_state;
    QPointer<ReaderThreads> m_threads;
    QPointer<QObject> m_context; // on the reader thread
};
