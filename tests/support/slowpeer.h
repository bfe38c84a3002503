#pragma once

// A real peer in python3 that listens on 127.0.0.1, accepts one connection and reads it at a set
// pace, optionally half-closing, stalling or resetting part way. At the end it reports how many
// bytes it received and their SHA-256, or that the connection was reset.

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

class SlowPeer
{
public:
    struct Options
    {
        double bytesPerSecond = 0; // 0: as fast as it can
        qint64 halfCloseAt = -1;   // shutdown(SHUT_WR) once this many bytes came, reading on
        qint64 resetAt = -1;       // a reset (SO_LINGER 0) once this many came
        qint64 stallAt = -1;       // stops reading for stallSeconds once this many came
        double stallSeconds = 0;
        qint64 talkBytes = 0;  // written to us while it reads, from a thread of its own
        quint16 connectTo = 0; // connects to this port instead of listening
    };

    SlowPeer() = default;
    SlowPeer(const SlowPeer &) = delete;
    SlowPeer &operator=(const SlowPeer &) = delete;
    ~SlowPeer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    static bool isAvailable() { return !QStandardPaths::findExecutable("python3").isEmpty(); }

    // The port it listens on (its own port when it connects), 0 when it did not start.
    quint16 start(const Options &o)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStandardPaths::findExecutable("python3"),
                        {"-c", script(), QString::number(o.bytesPerSecond, 'f', 0),
                         QString::number(o.halfCloseAt), QString::number(o.resetAt),
                         QString::number(o.stallAt), QString::number(o.stallSeconds, 'f', 3),
                         QString::number(o.talkBytes), QString::number(o.connectTo)});
        if (!m_process.waitForStarted(5000))
            return 0;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
        return words.size() == 2 && words[0] == "PORT" ? quint16(words[1].toUInt()) : 0;
    }

    // True once the peer has reported its end; wait while the event loop runs (QTRY_VERIFY).
    bool hasEnded()
    {
        if (m_process.canReadLine())
            parse(m_process.readLine().trimmed());
        return !m_outcome.isEmpty();
    }

    QByteArray outcome() const { return m_outcome; } // "END" (a FIN) or "RESET"
    qint64 received() const { return m_received; }
    QByteArray sha256() const { return m_sha256; } // hex, after END

    static QByteArray sha256Of(QByteArrayView bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

private:
    void parse(const QByteArray &line)
    {
        const QList<QByteArray> words = line.split(' ');
        if (words.isEmpty() || (words[0] != "END" && words[0] != "RESET") || words.size() < 2)
            return;
        m_outcome = words[0];
        m_received = words[1].toLongLong();
        if (words.size() > 2)
            m_sha256 = words[2];
    }

    static QString script()
    {
        return QStringLiteral(R"(
import hashlib, socket, struct, sys, threading, time
rate, half, reset, stall_at = (float(a) for a in sys.argv[1:5])
stall_for = float(sys.argv[5]); talk = int(sys.argv[6])
target = int(sys.argv[7])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 128 * 1024)
srv.bind(('127.0.0.1', 0))
if target:
    print('PORT', srv.getsockname()[1], flush=True)
    srv.connect(('127.0.0.1', target)); c = srv
else:
    # The port is told only once it listens: a connect before that would be refused.
    srv.listen(1)
    print('PORT', srv.getsockname()[1], flush=True)
    c, _ = srv.accept(); srv.close()
def chatter():
    try:
        c.sendall(b'x' * talk)
    except OSError:
        pass
if talk: threading.Thread(target=chatter, daemon=True).start()
h = hashlib.sha256(); n = 0; halved = stalled = False; start = time.monotonic()
try:
    while True:
        if half >= 0 and not halved and n >= half:
            c.shutdown(socket.SHUT_WR); halved = True
        if reset >= 0 and n >= reset:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            c.close(); print('RESET', n, flush=True); sys.exit(0)
        if stall_at >= 0 and not stalled and n >= stall_at:
            time.sleep(stall_for); stalled = True; start = time.monotonic() - n / rate if rate else 0
        d = c.recv(65536)
        if not d:
            break
        h.update(d); n += len(d)
        if rate > 0:
            delay = start + n / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
except ConnectionResetError:
    print('RESET', n, flush=True); sys.exit(0)
print('END', n, h.hexdigest(), flush=True)
)");
    }

    QProcess m_process;
    QByteArray m_outcome;
    qint64 m_received = 0;
    QByteArray m_sha256;
};
