#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <thread>

// A peer that sends bytes on a connected descriptor from a thread of its own, as fast as the
// kernel takes them, then ends its side; the descriptor is a duplicate, so the socket it came
// from stays as it was. Joined when it goes.
class ThreadSender
{
public:
    ThreadSender(qintptr descriptor, QByteArray bytes);
    ~ThreadSender();
    ThreadSender(const ThreadSender &) = delete;
    ThreadSender &operator=(const ThreadSender &) = delete;

    bool started() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
};
