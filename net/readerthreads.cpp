#include "net/readerthreads.h"

#include "net/descriptors.h"
#include "net/testing.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

int s_threadsSet = -1; // by tests

// Enough to read a handful of floods side by side; more threads than cores only take turns.
// With fewer than four cores none: the UI thread reads itself, as a reader thread would only add
// a copy and take the cores the UI thread, the log's helpers and the peers need.
int threadCount()
{
    if (s_threadsSet >= 0)
        return s_threadsSet;
    const int cores = QThread::idealThreadCount();
    return cores < 4 ? 0 : std::min(cores - 1, 8);
}

QPointer<ReaderThreads> s_instance;

} // namespace

ReaderThreads *ReaderThreads::instance()
{
    if (!s_instance) {
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return nullptr;
        s_instance = new ReaderThreads(application);
    }
    return s_instance;
}

void NetTesting::setReaderThreads(int count)
{
    s_threadsSet = count;
    delete s_instance;
}

ReaderThreads::ReaderThreads(QObject *parent) : QObject(parent), m_threads(size_t(threadCount())) {}

ReaderThreads::~ReaderThreads()
{
    for (Thread &thread : m_threads)
        stop(thread);
}

QObject *ReaderThreads::attach()
{
    if (m_threads.empty())
        return nullptr;
    // The least busy thread, a started one where that is as good.
    Thread *best = nullptr;
    int started = 0;
    for (Thread &thread : m_threads) {
        started += thread.thread ? 1 : 0;
        if (!best || thread.readers < best->readers ||
            (thread.readers == best->readers && thread.thread && !best->thread))
            best = &thread;
    }
    if (!best->thread && !start(*best, started == 0)) {
        // No descriptor for a new thread: the least busy started one serves.
        best = nullptr;
        for (Thread &thread : m_threads) {
            if (thread.thread && (!best || thread.readers < best->readers))
                best = &thread;
        }
        if (!best)
            return nullptr;
    }
    ++best->readers;
    return best->context;
}

// A thread with no connection left stops, and gives its descriptor back.
void ReaderThreads::detach(QObject *context)
{
    for (Thread &thread : m_threads) {
        if (thread.context == context && thread.readers > 0 && --thread.readers == 0)
            stop(thread);
    }
}

bool ReaderThreads::start(Thread &thread, bool first)
{
    // A thread's event loop needs a wake-up descriptor; GLib aborts where it gets none. More
    // than one thread only while descriptors are plenty: near the limit a thread must not take
    // the room of a connection.
    if (!Descriptors::haveRoomFor(first ? 2 : 256))
        return false;
    auto *worker = new QThread(this);
    worker->setObjectName(QStringLiteral("socket reader"));
    auto *context = new QObject;
    context->moveToThread(worker);
    worker->start();
    thread.thread = worker;
    thread.context = context;
    return true;
}

void ReaderThreads::stop(Thread &thread)
{
    if (!thread.thread)
        return;
    thread.thread->quit();
    thread.thread->wait();
    delete std::exchange(thread.context, nullptr);
    delete std::exchange(thread.thread, nullptr);
}
