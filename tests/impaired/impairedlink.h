#pragma once

// Two network namespaces of our own joined by a user-space forwarder (linkforwarder.py) that
// delays, drops, reorders, rate-limits (tbf) or cuts the link. The test's UI thread moves into
// namespace A, so every socket it makes talks across the link; peers run in B (linkpeer.py).
// Needs root (as in CI); start() says when it cannot.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

class ImpairedLink
{
public:
    static constexpr const char *PeerAddress = "10.77.0.2";

    ImpairedLink() = default;
    ImpairedLink(const ImpairedLink &) = delete;
    ImpairedLink &operator=(const ImpairedLink &) = delete;
    ~ImpairedLink() { stop(); }

    bool start()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable("ip").isEmpty() ||
            QStandardPaths::findExecutable("python3").isEmpty() ||
            ::access("/dev/net/tun", R_OK | W_OK) != 0)
            return false;
        const QString tag = QString::number(QCoreApplication::applicationPid());
        m_a = "tessalink-a" + tag;
        m_b = "tessalink-b" + tag;
        m_forwarder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_forwarder.start(QStandardPaths::findExecutable("python3"),
                          {QStringLiteral(TESSALINK_IMPAIRED_DIR "/linkforwarder.py"), m_a, m_b});
        if (!m_forwarder.waitForStarted(5000) || !waitFor("READY"))
            return false;
        m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int space =
            ::open(("/run/netns/" + m_a).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        const bool entered = m_home >= 0 && space >= 0 && ::setns(space, CLONE_NEWNET) == 0;
        if (space >= 0)
            ::close(space);
        return entered;
    }

    // Impairments as the forwarder reads them, e.g. {"delay": 20, "loss": 0.03}.
    bool set(const QByteArray &json)
    {
        m_forwarder.write(json + "\n");
        return waitFor("OK");
    }

    // The link's device in our own namespace A (the forwarder names it after its process id).
    QString device() const
    {
        return QStringLiteral("tl%1%2").arg(m_forwarder.processId() % 100000).arg(0);
    }
    QString peerNamespace() const { return m_b; }
    QString ownNamespace() const { return m_a; }

private:
    bool waitFor(const QByteArray &word)
    {
        while (!m_forwarder.canReadLine()) {
            if (!m_forwarder.waitForReadyRead(10000))
                return false;
        }
        return m_forwarder.readLine().trimmed() == word;
    }

    void stop()
    {
        if (m_home >= 0) {
            ::setns(m_home, CLONE_NEWNET);
            ::close(m_home);
            m_home = -1;
        }
        if (m_forwarder.state() != QProcess::NotRunning) {
            m_forwarder.closeWriteChannel(); // it removes the namespaces
            if (!m_forwarder.waitForFinished(10000))
                m_forwarder.kill();
        }
    }

    QProcess m_forwarder;
    int m_home = -1;
    QString m_a, m_b;
};

// linkpeer.py in namespace B: its port, then the lines it prints.
class LinkPeer
{
public:
    LinkPeer() = default;
    LinkPeer(const LinkPeer &) = delete;
    LinkPeer &operator=(const LinkPeer &) = delete;
    ~LinkPeer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint16 start(const ImpairedLink &link, const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("ip", QStringList{"netns", "exec", link.peerNamespace(), "python3",
                                          TESSALINK_IMPAIRED_DIR "/linkpeer.py"} +
                                  args);
        if (!m_process.waitForStarted(5000))
            return 0;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
        return words.size() == 2 && words[0] == "PORT" ? quint16(words[1].toUInt()) : 0;
    }

    // The last line that is not a COUNT, once there is one; the latest COUNT meanwhile.
    bool hasEnded()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
            if (words.size() >= 2 && words[0] == "COUNT") {
                m_count = words[1].toLongLong();
            } else if (!words.isEmpty() && !words[0].isEmpty()) {
                m_end = words;
                if (words.size() >= 2)
                    m_count = words[1].toLongLong();
            }
        }
        return !m_end.isEmpty();
    }
    QByteArray outcome() const { return m_end.value(0); } // END, RESET or SENT
    qint64 count() { return hasEnded(), m_count; }
    QByteArray sha256() const { return m_end.value(2); }

private:
    QProcess m_process;
    QList<QByteArray> m_end;
    qint64 m_count = 0;
};
