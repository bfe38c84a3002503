#pragma once

// What the reliability tests share: a frame with scripted dialogs, peers that misbehave on
// purpose, and the process figures (descriptors, resident memory) that must come back after churn.

#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "net/socketcontrol.h"
#include "platform/keydown.h"
#include "platform/windowhandles.h"
#include "scripteddialogs.h"
#include "sessions/chunkreaper.h"
#include "sessions/connectdialog.h"
#include "sessions/logview.h"
#include "sessions/sessionwindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC does not install its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Reliability {

// ScriptedDialogs that can also act from inside a prompt or a question, before it answers, the way
// a real modal loop lets other things happen while it waits for the user.
class ActingDialogs : public ScriptedDialogs
{
public:
    std::function<void()> duringPrompt;
    std::function<void()> duringQuestion;

    QString prompt(QWidget *parent, const QString &text, const QString &title,
                   const QString &defaultAnswer) override
    {
        if (duringPrompt)
            std::exchange(duringPrompt, {})();
        return ScriptedDialogs::prompt(parent, text, title, defaultAnswer);
    }
    bool question(QWidget *parent, const QString &text, const QString &title) override
    {
        if (duringQuestion)
            std::exchange(duringQuestion, {})();
        return ScriptedDialogs::question(parent, text, title);
    }
};

inline QStringList logLines(const SessionWindow *w)
{
    return w->log()->text().split(QStringLiteral("\r\n"));
}

inline QString lastLine(const SessionWindow *w)
{
    return logLines(w).constLast();
}

inline QString iconOf(MainWindow *frame, const SessionWindow *w)
{
    return frame->registry()->findEntry(w->registryKey()).icon;
}

// The window is gone for good: destroyed, its handle free, its entry out of the list.
inline bool isGone(MainWindow *frame, const QPointer<SessionWindow> &w, const QString &key,
                   quint32 handle)
{
    return w.isNull() && !frame->registry()->contains(key) && !WindowHandles::find(handle);
}

// Opens the connect dialog with command code 2 and presses OK on the texts given; set as the
// fields' text, so line breaks and NULs reach the dialog as they are.
inline void connectVia(ScriptedDialogs *dialogs, SessionWindow *w, const QString &host,
                       const QString &port)
{
    dialogs->dialogScripts.enqueue([host, port](QDialog &d) {
        auto *dialog = static_cast<ConnectDialog *>(&d);
        dialog->hostField()->setText(host);
        dialog->portField()->setText(port);
        QTest::keyClick(dialog->portField(), Qt::Key_Return);
    });
    KeyDown::send(w, 2);
}

// A port that nothing listens on, found by listening and stopping again.
inline bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// The next close of this socket resets the connection instead of ending it in order.
inline void resetOnClose(QTcpSocket *socket)
{
    const linger hard = {1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// A listener whose queue holds one connection and is full: any further connect stays in
// SYN-SENT, so a session stays "connecting" for as long as the test needs.
class StalledListener
{
public:
    StalledListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
        m_filler.waitForConnected(5000);
    }
    ~StalledListener()
    {
        m_filler.abort();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    bool isReady() const { return m_port && m_filler.state() == QAbstractSocket::ConnectedState; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QTcpSocket m_filler;
};

// Writes to its socket as fast as the other side reads, until limit bytes went out or the
// connection ends. Printable bytes only, so the log's line breaks are all the program's own.
class Flooder : public QObject
{
public:
    Flooder(QTcpSocket *socket, qint64 limit, QObject *parent)
        : QObject(parent), m_socket(socket), m_limit(limit)
    {
        m_chunk.resize(64 * 1024);
        for (qsizetype i = 0; i < m_chunk.size(); ++i)
            m_chunk[i] = char('!' + i % 90);
        connect(socket, &QTcpSocket::bytesWritten, this, &Flooder::topUp);
        topUp();
    }

    qint64 written() const { return m_written; }

private:
    void topUp()
    {
        while (m_socket->state() == QAbstractSocket::ConnectedState && m_written < m_limit &&
               m_socket->bytesToWrite() < 4 * m_chunk.size()) {
            m_socket->write(m_chunk);
            m_written += m_chunk.size();
        }
    }

    QTcpSocket *m_socket;
    qint64 m_limit;
    qint64 m_written = 0;
    QByteArray m_chunk;
};

// Open descriptors but the eventfds of Qt's worker threads (host lookups), which come and go with
// the threads on their own schedule.
inline int openDescriptors()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd :
         fds.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (!fd.symLinkTarget().endsWith(QLatin1String("anon_inode:[eventfd]")))
            ++count;
    }
    return count;
}

// What the descriptors are, for a message when their count is off.
inline QString descriptorTargets()
{
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd :
         fds.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        targets << fd.fileName() + QLatin1Char('>') + fd.symLinkTarget();
    return targets.join(QLatin1Char(' '));
}

inline qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("^VmRSS:\\s+(\\d+)\\s+kB"),
                                        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Bytes in live heap allocations: what the program holds, unlike resident memory, which also
// counts what the allocator keeps for reuse (glibc's retained memory varies from run to run).
inline qint64 liveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

// Lets deferred deletions and queued events run until nothing is left of them, and the reaper
// free what closed logs dropped.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    if (const ChunkReaper *reaper = ChunkReaper::instance())
        if (!QTest::qWaitFor([reaper] { return reaper->isIdle(); }, 30000))
            qWarning("the reaper is still freeing dropped logs");
}

// The frame, the scripted dialogs and a local server that most reliability tests start from.
class FrameFixture
{
protected:
    // The server is made here; each test decides where it listens.
    void openFrame(QObject *owner)
    {
        dialogs = new ActingDialogs;
        frame = new MainWindow;
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        server = new QTcpServer(owner);
    }

    void closeFrame()
    {
        delete frame;
        frame = nullptr;
        delete dialogs;
        dialogs = nullptr;
        delete server;
        server = nullptr;
        settle();
    }

    MainWindow *frame = nullptr;
    ActingDialogs *dialogs = nullptr;
    QTcpServer *server = nullptr;
};

// Every event already queued has run, so a late event that should not come would have come.
inline bool runQueuedEvents()
{
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, 5000);
}

} // namespace Reliability
