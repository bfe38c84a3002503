#pragma once

// What the reliability tests share beyond the frame fixture: peers that misbehave on purpose,
// and the process figures (descriptors, resident memory) that must come back after churn.

#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/testing.h"
#include "net/socketcontrol.h"
#include "platform/windowhandles.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "tests/support/processmemory.h"
#include "text/logview.h"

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

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Reliability {

// The window is gone for good: destroyed, its handle free, its entry out of the list.
inline bool isGone(MainWindow *frame, const QPointer<SessionWindow> &w, const QString &key,
                   quint32 handle)
{
    return w.isNull() && !AppTesting::registry(frame)->contains(key) &&
           !WindowHandles::find(handle);
}

// Opens the connect dialog with the Connect command and presses OK on the texts given, set whole.
inline void connectVia(ScriptedDialogs *dialogs, SessionWindow *w, const QString &host,
                       const QString &port)
{
    scriptConnectDialog(dialogs, host, port, FieldInput::Set);
    sendCommand(w, SessionCommand::Connect);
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

using ProcessMemory::liveHeapBytes;
using ProcessMemory::residentKiB;

} // namespace Reliability
