#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

class QThread;

// The threads that read connections ahead of the UI thread (SocketReader): a few, each with an
// event loop, started one by one as connections come and stopped once they have none, so that
// floods on several sessions are read on several cores while the UI thread only copies what it
// shows.
class ReaderThreads : public QObject
{
    Q_OBJECT

public:
    // The application's threads, made on first use; nullptr without an application.
    static ReaderThreads *instance();
    ~ReaderThreads() override;

    // An object living on the least busy thread, for a new connection's notifier; nullptr when
    // no thread can be had (its wake-up descriptor would eat into the reserve).
    QObject *attach();
    // The connection of a context from attach() has gone.
    void detach(QObject *context);

private:
    explicit ReaderThreads(QObject *parent);

    struct Thread
    {
        QThread *thread = nullptr;
        // Lives on that thread, so it cannot be a child of this; deleted with the thread.
        QObject *context = nullptr;
        int readers = 0;
    };
    bool start(Thread &thread, bool first);
    void stop(Thread &thread);

    std::vector<Thread> m_threads;
};
