// A day of traffic in an hour: 200 sessions of mixed shapes and rates against a peer on its own
// thread, each connecting, talking for a few seconds, closing and connecting again, for the whole
// run. Prints resident memory and open descriptors over time with their slope after the warm-up,
// the longest stall of the event loop, and the byte account of every session (count and SHA-256
// on both ends).
//
//   bench_soak [seconds]   (default 3600)
//
// Every wait is bounded (see Waits): a hang says what it waited for and ends with exit code 3.

#include "net/socketcontrol.h"
#include "tests/support/processmemory.h"
#include "waits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Three threads share the work. Session objects on the main thread open loopback connections
// through SocketControl and start each with a fixed-size header that tells Peer, on its own
// thread, how to behave. Digests hashes this side's bytes on a third thread and posts the result
// back to the main thread, into s_waiting, while Peer puts its own count and hash into s_records
// under s_recordsLock. settleAccounts joins the two by serial and counts the outcome in s_account.
// run starts the peer and the digests before any session, since sessions need the peer's port and
// s_digests, and ends the sessions before it stops those threads.
constexpr int Sessions = 200;
// The fields are fixed in width, 1 + 10 + 12 + 9 = 32 bytes. Session::onConnected writes them and
// Peer::onRead cuts them at offsets 0, 1, 11 and 23, so a change to one needs the same change in
// the other and here.
constexpr int HeaderSize = 32; // shape, serial, bytes wanted from the peer, its rate

// The value travels as the first byte of the header. Peer takes a shape of 0 to mean that the
// header is not complete yet, so no shape may have that value.
enum Shape : char { Echo = 'E', Sink = 'S', Source = 'R' };

// What users send is not one byte repeated: random bytes, or printable lines of varied length.
// Both pools are made once, before anything is timed, so that making traffic costs the event loop
// a copy and not a generator per byte; each stream starts at its own place in them.
constexpr qsizetype PoolSize = qsizetype(8) << 20;

// Both the main thread and the peer's thread read the pools. The language makes the set-up of a
// local static run once even then, and afterwards the pools are only read, so they need no lock.
const QByteArray &pool(bool lines)
{
    static const std::array<QByteArray, 2> pools = [] {
        std::array<QByteArray, 2> made{QByteArray(PoolSize, Qt::Uninitialized),
                                       QByteArray(PoolSize, Qt::Uninitialized)};
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i < PoolSize; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            made[0][i] = char(x >> 24);
            // About one character in 61 is a newline; the others run from the space (32) to '~'
            // (126), 95 values in all.
            made[1][i] = (x >> 40) % 61 == 0 ? '\n' : char(' ' + (x >> 32) % 95);
        }
        return made;
    }();
    return pools[lines ? 1 : 0];
}

// A moving position in a shared pool. Equal seeds give equal streams, and successive calls carry
// on where the last one stopped.
struct Noise
{
    qsizetype at;
    // The product wraps in unsigned arithmetic before the remainder is taken, so the start lies in
    // 0..PoolSize - 1 for any seed, as bytes() requires.
    explicit Noise(quint64 seed) : at(qsizetype((seed * 0x9E3779B97F4A7C15ull) % PoolSize)) {}
    QByteArray bytes(qsizetype n, bool lines)
    {
        const QByteArray &from = pool(lines);
        QByteArray out(n, Qt::Uninitialized);
        for (qsizetype done = 0; done < n;) {
            // A request that runs past the end of the pool is copied in pieces. With 8 bytes left
            // and n = 20, the first step copies 8 and sets the position to 0, and the second
            // copies 12 and leaves it at 12.
            const qsizetype step = qMin(n - done, PoolSize - at);
            std::memcpy(out.data() + done, from.constData() + at, size_t(step));
            done += step;
            at = (at + step) % PoolSize;
        }
        return out;
    }
};

// What the peer saw of one session: bytes it sent for a Source, bytes it received for the other
// shapes, without the header in either case. The digest is in hex, the form Digests::expect
// produces, so the two compare directly.
struct PeerRecord
{
    qint64 bytes = 0;
    QByteArray sha256;
    bool reset = false;
};

// Peer::end writes the records on the peer's thread and settleAccounts reads and erases them on
// the main thread; both must hold this lock.
QMutex s_recordsLock;
QHash<quint64, PeerRecord> s_records; // by session serial, once the peer saw the end

// The other end of every session: echoes, swallows or sends, on a thread of its own.
class Peer : public QObject
{
public:
    quint16 port = 0;

    // Must run on the peer's thread, so that the server and its sockets belong to that thread's
    // event loop. run calls it through a blocking invocation, which is why port can be read from
    // the main thread afterwards without a lock.
    void start()
    {
        auto *server = new QTcpServer(this);
        server->setMaxPendingConnections(1000);
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket *s = server->nextPendingConnection())
                adopt(s);
        });
    }

private:
    // State of one connection, shared by the handlers that capture it and freed when the last of
    // them goes. The header is kept out of received and hash, because the session leaves it out of
    // its own account too.
    struct Conn
    {
        QByteArray header;
        char shape = 0;
        quint64 serial = 0;
        qint64 want = 0;
        qint64 rate = 0;
        qint64 received = 0;
        qint64 sent = 0;
        QCryptographicHash hash{QCryptographicHash::Sha256};
        std::unique_ptr<Noise> noise;
        QTimer *pacer = nullptr;
        bool done = false;
    };

    // Each handler has this object as its context, which lets end() remove them all with a single
    // disconnect. A close by the other side is the normal end and is left to disconnected; any
    // other error ends the connection as reset.
    void adopt(QTcpSocket *s)
    {
        s->setParent(this);
        auto conn = std::make_shared<Conn>();
        connect(s, &QIODevice::readyRead, this, [this, s, conn] { onRead(s, conn); });
        connect(s, &QAbstractSocket::disconnected, this, [this, s, conn] { end(s, *conn, false); });
        connect(s, &QAbstractSocket::errorOccurred, this, [this, s, conn](auto error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                end(s, *conn, true);
        });
    }

    void onRead(QTcpSocket *s, const std::shared_ptr<Conn> &conn)
    {
        Conn &c = *conn;
        if (c.shape == 0) {
            // The header may arrive in pieces, so only what is still lacking is read. Bytes behind
            // it stay in the socket for take() below, which runs in the same call because they may
            // bring no further readyRead.
            c.header += s->read(HeaderSize - c.header.size());
            if (c.header.size() < HeaderSize)
                return;
            c.shape = c.header[0];
            c.serial = c.header.mid(1, 10).toULongLong();
            c.want = c.header.mid(11, 12).toLongLong();
            c.rate = c.header.mid(23, 9).toLongLong();
            if (c.shape == Source) {
                c.noise = std::make_unique<Noise>(c.serial);
                // The pacer is a child of the socket and goes with it, together with the reference
                // to the Conn that its handler holds.
                c.pacer = new QTimer(s);
                c.pacer->setInterval(20);
                connect(c.pacer, &QTimer::timeout, s, [s, conn] {
                    Conn &c = *conn;
                    // Skips a turn while more than 256 KiB wait to be written, so a slow reader
                    // holds the sender back instead of letting the buffer grow. The skipped bytes
                    // are sent on later turns, as only sent moves towards want.
                    if (s->bytesToWrite() > (256 << 10))
                        return;
                    // At 20 ms there are 50 turns a second. With a rate of 20,000 and 46,900 bytes
                    // wanted, 117 turns send 400 bytes each and the last one sends the remaining
                    // 100.
                    const qint64 n = qMin(c.want - c.sent, qMax<qint64>(1, c.rate / 50));
                    const QByteArray chunk = c.noise->bytes(n, false);
                    c.hash.addData(chunk);
                    s->write(chunk);
                    c.sent += n;
                    if (c.sent >= c.want)
                        c.pacer->stop();
                });
                c.pacer->start();
            }
        }
        take(s, c);
    }

    // Takes in what the socket holds. For a Source the hash covers what the pacer sends, so
    // incoming bytes must stay out of it.
    void take(QTcpSocket *s, Conn &c)
    {
        const QByteArray data = s->readAll();
        if (data.isEmpty())
            return;
        c.received += data.size();
        if (c.shape == Echo)
            s->write(data);
        if (c.shape != Source)
            c.hash.addData(data);
    }

    // Reached from both disconnected and errorOccurred, which can both fire for one connection;
    // done makes the first call the one that counts. A connection that ended before its header was
    // complete has no serial and leaves no record.
    void end(QTcpSocket *s, Conn &c, bool reset)
    {
        if (c.done)
            return;
        c.done = true;
        // Bytes that came in just before the close may still be in the socket's buffer; they have
        // to be counted before the digest is taken.
        if (c.shape != 0)
            take(s, c);
        if (c.pacer)
            c.pacer->stop();
        if (c.shape != 0) {
            PeerRecord r;
            r.bytes = c.shape == Source ? c.sent : c.received;
            r.sha256 = c.hash.result().toHex();
            r.reset = reset;
            QMutexLocker lock(&s_recordsLock);
            s_records.insert(c.serial, r);
        }
        s->disconnect(this);
        // The socket may be emitting the signal that led here, so it is deleted only once control
        // is back in the event loop.
        s->deleteLater();
    }
};

// Touched on the main thread only, so it has no lock. broken is raised in finish() for a bad echo
// and in settleAccounts for a mismatch with the peer, so one session can count in it twice; failed
// sessions are not compared with the peer at all.
struct Account
{
    qint64 sessions = 0, held = 0, broken = 0, failed = 0, undelivered = 0;
    qint64 bytesOut = 0, bytesIn = 0;
};
Account s_account;

// since starts when the digest arrives on the main thread, and settleAccounts measures its 60
// seconds of patience from there.
struct Expectation
{
    qint64 bytes;
    QByteArray sha256;
    QElapsedTimer since;
};
QHash<quint64, Expectation> s_waiting; // sessions ended on our side, checked against the peer

// The byte account's SHA-256 is the bench's own bookkeeping, not the program's: it runs on a
// thread of its own, so that the stalls measured are the program's and not the hashing's.
class Digests : public QObject
{
public:
    using Hash = std::shared_ptr<QCryptographicHash>;
    static Hash begin() { return std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256); }
    // Queued to the digests' thread, and calls queued to one object run in the order they were
    // posted. The additions of a session therefore all come before the result that expect() asks
    // for later. The captured pointer keeps the hash alive after the session has begun a new one.
    void add(const Hash &hash, const QByteArray &bytes)
    {
        QMetaObject::invokeMethod(this, [hash, bytes] { hash->addData(bytes); });
    }
    // The ended session goes to the account once its digest is known.
    void expect(const Hash &hash, quint64 serial, qint64 bytes)
    {
        QMetaObject::invokeMethod(this, [hash, serial, bytes] {
            const QByteArray hex = hash->result().toHex();
            // Goes back to the main thread through qApp, so s_waiting is used on that thread alone
            // and needs no lock.
            QMetaObject::invokeMethod(qApp, [serial, bytes, hex] {
                Expectation e{bytes, hex, {}};
                e.since.start();
                s_waiting.insert(serial, e);
            });
        });
    }
};
Digests *s_digests = nullptr;
// Taken on the main thread only. A serial is never used twice in a run, because it is the key that
// joins s_waiting to s_records.
quint64 s_nextSerial = 1;

// One session: connects, talks in its shape for a few seconds, closes, waits, does it again.
class Session : public QObject
{
public:
    Session(int index, quint16 port, QObject *parent)
        : QObject(parent), m_index(index), m_port(port), m_noise(index + 1)
    {
        m_ticker = new QTimer(this);
        connect(m_ticker, &QTimer::timeout, this, &Session::tick);
        // Spreads the first connections over five seconds instead of opening all of them at once.
        QTimer::singleShot(int(QRandomGenerator::global()->bounded(5000)), this, &Session::begin);
    }

private:
    void begin()
    {
        auto *rng = QRandomGenerator::global();
        static const char shapes[] = {Echo, Echo, Sink, Source};
        // The shape depends on the index and stays the same for the life of the object: of 200
        // sessions, 100 are echoes, 50 sinks and 50 sources. Rate and duration are drawn anew for
        // each connection.
        m_shape = Shape(shapes[m_index % 4]);
        static const qint64 rates[] = {2'000, 20'000, 20'000, 200'000, 1'000'000};
        // 20,000 stands in the table twice, so it is drawn two times in five and the other rates
        // once each.
        m_rate = rates[rng->bounded(5)];
        m_lifeMs = 2000 + rng->bounded(18000);
        m_serial = s_nextSerial++;
        m_sent = m_received = 0;
        m_echoPending.clear();
        m_hashOut = Digests::begin();
        m_hashIn = Digests::begin();
        // A Source tells the peer beforehand how much to send: 200,000 bytes a second for 5,000 ms
        // makes 1,000,000 bytes. The largest value is just under 20 million, well within the 12
        // digits of the header.
        m_want = m_shape == Source ? m_rate * m_lifeMs / 1000 : 0;
        m_closing = false;
        m_socket = new SocketControl(this);
        connect(m_socket, &SocketControl::connected, this, &Session::onConnected);
        connect(m_socket, &SocketControl::dataArrival, this, &Session::onData);
        // The peer does not close a live connection by itself, so a close seen here while the
        // session still holds the socket counts as a failure.
        connect(m_socket, &SocketControl::closed, this, [this] { fail(); });
        connect(m_socket, &SocketControl::errorOccurred, this, [this] { fail(); });
        connect(m_socket, &SocketControl::undelivered, this, [] { ++s_account.undelivered; });
        m_socket->connectToHost("127.0.0.1", QString::number(m_port));
    }

    void onConnected()
    {
        const QByteArray header = QByteArray(1, char(m_shape)) +
                                  QByteArray::number(m_serial).rightJustified(10, '0') +
                                  QByteArray::number(m_want).rightJustified(12, '0') +
                                  QByteArray::number(m_rate).rightJustified(9, '0');
        m_socket->sendBytes(header);
        m_life.start();
        m_ticker->start(m_shape == Echo ? 50 : 20);
    }

    // Sends for Echo and Sink and watches the time for all shapes. For a Source it sends nothing
    // and serves only as the time limit.
    void tick()
    {
        if (m_closing) {
            // An echo closes once every byte came back (or after a generous wait).
            if (m_shape == Echo && (m_received == m_sent || m_life.elapsed() > m_lifeMs + 30000))
                finish();
            return;
        }
        if (m_shape != Source) {
            // The amount follows from the timer's interval: 2,000 bytes a second gives 100 bytes
            // every 50 ms for an Echo and 40 every 20 ms for a Sink. Late ticks are not made up
            // for, so the real rate can be lower.
            const qint64 n = qMax<qint64>(1, m_rate * m_ticker->interval() / 1000);
            const QByteArray chunk = m_noise.bytes(n, m_shape == Echo);
            m_socket->sendBytes(chunk);
            s_digests->add(m_hashOut, chunk);
            if (m_shape == Echo)
                m_echoPending.append(chunk);
            m_sent += n;
            s_account.bytesOut += n;
        }
        if (m_life.elapsed() >= m_lifeMs) {
            if (m_shape == Sink)
                finish();
            else if (m_shape == Echo)
                m_closing = true;
        }
        if (m_shape == Source && m_life.elapsed() > m_lifeMs + 30000)
            finish(); // the peer never sent it all: counted as broken below
    }

    // An echo is checked by content as it arrives and a Source by its digest. m_echoPending holds
    // the bytes sent but not yet returned: with "abcdef" pending, "abc" matches and leaves "def",
    // while data that differs, or is longer than what is pending, marks the echo as broken.
    void onData()
    {
        const QByteArray data = m_socket->takeData();
        m_received += data.size();
        s_account.bytesIn += data.size();
        if (m_shape == Source)
            s_digests->add(m_hashIn, data);
        if (m_shape == Echo) {
            if (!m_echoPending.startsWith(data))
                m_echoBroken = true;
            m_echoPending.remove(0, qMin(data.size(), m_echoPending.size()));
        }
        if (m_shape == Source && m_received >= m_want)
            finish();
    }

    // The regular end. It hands over the digest and count of the stream the peer also hashed: what
    // came in for a Source, what went out for the other shapes. This has to come before restart(),
    // after which begin() replaces the hashes, the serial and the counts.
    void finish()
    {
        m_ticker->stop();
        ++s_account.sessions;
        if (m_shape == Source)
            s_digests->expect(m_hashIn, m_serial, m_received);
        else
            s_digests->expect(m_hashOut, m_serial, m_sent);
        if (m_shape == Echo && (m_echoBroken || m_received != m_sent))
            ++s_account.broken;
        m_echoBroken = false;
        restart();
    }

    void fail()
    {
        // restart() clears m_socket before it closes the socket, so a signal caused by our own
        // close stops here and is not counted as a failure.
        if (!m_socket)
            return;
        m_ticker->stop();
        ++s_account.sessions;
        ++s_account.failed;
        restart();
    }

    void restart()
    {
        SocketControl *old = std::exchange(m_socket, nullptr);
        old->close(); // what was sent still drains, in the background
        old->deleteLater();
        // The pause is 500 to 2,999 ms. The session is the context of the timer, so a session
        // deleted meanwhile does not begin again.
        QTimer::singleShot(500 + int(QRandomGenerator::global()->bounded(2500)), this,
                           &Session::begin);
    }

    int m_index;
    quint16 m_port;
    Noise m_noise;
    SocketControl *m_socket = nullptr;
    QTimer *m_ticker = nullptr;
    Shape m_shape = Echo;
    qint64 m_rate = 0, m_lifeMs = 0, m_want = 0, m_sent = 0, m_received = 0;
    quint64 m_serial = 0;
    bool m_closing = false, m_echoBroken = false;
    QElapsedTimer m_life;
    QByteArray m_echoPending;
    Digests::Hash m_hashOut, m_hashIn; // used on the digests' thread only
};

// Ended sessions against what the peer recorded; a record may come a little after our close.
void settleAccounts(bool final)
{
    QMutexLocker lock(&s_recordsLock);
    for (auto it = s_waiting.begin(); it != s_waiting.end();) {
        const auto record = s_records.constFind(it.key());
        if (record != s_records.cend()) {
            if (record->bytes == it->bytes && record->sha256 == it->sha256 && !record->reset)
                ++s_account.held;
            else
                ++s_account.broken;
            s_records.erase(record);
            it = s_waiting.erase(it);
        } else if (final || it->since.elapsed() > 60000) {
            ++s_account.broken; // the peer never saw the end
            it = s_waiting.erase(it);
        } else {
            ++it;
        }
    }
}

int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The fields are all double so that slope() can take any of them through a pointer to member.
struct Sample
{
    double minutes;
    double residentKiB;
    double descriptors;
};

// Least squares: units per minute.
double slope(const std::vector<Sample> &samples, double Sample::*field, double from)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample &s : samples) {
        if (s.minutes < from)
            continue;
        n += 1;
        sx += s.minutes;
        sy += s.*field;
        sxx += s.minutes * s.minutes;
        sxy += s.minutes * (s.*field);
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

int run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 3600;
    // A quarter of the run, but five minutes at most: 600 seconds give 2.5 minutes, 3600 give 5.
    const double warmupMinutes = qMin(5.0, seconds / 60.0 / 4);

    QThread peerThread;
    auto *peer = new Peer;
    peer->moveToThread(&peerThread);
    peerThread.start();
    // Blocks until the server listens; without that the sessions below could be given port 0.
    QMetaObject::invokeMethod(peer, &Peer::start, Qt::BlockingQueuedConnection);
    QThread digestThread;
    Digests digests;
    digests.moveToThread(&digestThread);
    digestThread.start();
    s_digests = &digests;
    pool(false); // both pools made before the clock starts

    std::printf("soak: %d sessions (echo, sink, source; 2 kB/s..1 MB/s; 2..20 s each, then a new "
                "connection), %d s, peer and digests on threads of their own in this process\n",
                Sessions, seconds);
    std::printf("%7s %12s %6s %10s %12s %12s %8s %8s %10s %8s\n", "minute", "RSS KiB", "fds",
                "sessions", "MB out", "MB in", "held", "broken", "stall ms", ">50 ms");
    std::fflush(stdout);

    QObject root;
    for (int i = 0; i < Sessions; ++i)
        new Session(i, peer->port, &root);

    // The event loop's longest gap: a 5 ms timer that should never wait much longer.
    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0, longestStall = 0, stallsOver50 = 0;
    qint64 minuteLongest = 0, minuteOver50 = 0; // since the last line printed
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // The time beyond the expected 5 ms: beats at 100 and 165 ms make a gap of 60, which
        // counts as a stall over 50.
        const qint64 gap = now - lastBeat - 5;
        lastBeat = now;
        longestStall = qMax(longestStall, gap);
        minuteLongest = qMax(minuteLongest, gap);
        if (gap > 50) {
            ++stallsOver50;
            ++minuteOver50;
        }
    });
    beat.start(5);

    std::vector<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        settleAccounts(false);
        const double minutes = clock.elapsed() / 60000.0;
        samples.push_back(
            {minutes, double(ProcessMemory::residentKiB()), double(openDescriptors())});
        // Samples come every 10 seconds, so every sixth one prints a line: one a minute. The
        // slopes use all samples after the warm-up, printed or not.
        if (samples.size() % 6 == 0) {
            std::printf("%7.1f %12.0f %6.0f %10lld %12.1f %12.1f %8lld %8lld %10lld %8lld\n",
                        minutes, samples.back().residentKiB, samples.back().descriptors,
                        static_cast<long long>(s_account.sessions), s_account.bytesOut / 1e6,
                        s_account.bytesIn / 1e6, static_cast<long long>(s_account.held),
                        static_cast<long long>(s_account.broken),
                        static_cast<long long>(minuteLongest),
                        static_cast<long long>(minuteOver50));
            // Each line shows the stalls of its own minute; longestStall and stallsOver50 keep
            // running for the summary.
            minuteLongest = minuteOver50 = 0;
        }
        std::fflush(stdout);
    });
    sampler.start(10000);

    QTimer::singleShot(seconds * 1000, &app, [&] {
        // Both timers stop first, so that tearing down the sessions and the wait after it do not
        // enter the stall figures or the samples.
        beat.stop();
        sampler.stop();
        qDeleteAll(root.children()); // every session ends: their drains finish below
        // The event loop has to go on for a while: the peer must see the last closes and record
        // them, and digests still queued must get back to s_waiting. Only then can
        // settleAccounts(true) treat a missing record as final.
        QTimer::singleShot(15000, &app, &QCoreApplication::quit);
    });
    app.exec();
    settleAccounts(true);

    const double ran = clock.elapsed() / 60000.0;
    std::printf("\nran %.1f min; warm-up %.1f min left out of the slopes\n", ran, warmupMinutes);
    if (!samples.empty()) {
        double minRss = samples.front().residentKiB, maxRss = minRss;
        double minFd = samples.front().descriptors, maxFd = minFd;
        for (const Sample &s : samples) {
            if (s.minutes < warmupMinutes)
                continue;
            minRss = qMin(minRss, s.residentKiB);
            maxRss = qMax(maxRss, s.residentKiB);
            minFd = qMin(minFd, s.descriptors);
            maxFd = qMax(maxFd, s.descriptors);
        }
        std::printf("resident memory after warm-up: %.0f..%.0f KiB, slope %+.1f KiB/min\n", minRss,
                    maxRss, slope(samples, &Sample::residentKiB, warmupMinutes));
        std::printf("open descriptors after warm-up: %.0f..%.0f, slope %+.3f per min\n", minFd,
                    maxFd, slope(samples, &Sample::descriptors, warmupMinutes));
    }
    std::printf("longest stall of the event loop: %lld ms (%lld over 50 ms)\n",
                static_cast<long long>(longestStall), static_cast<long long>(stallsOver50));
    std::printf("byte account: %lld sessions ended, %lld held (count and SHA-256 equal on both "
                "ends), %lld broken, %lld failed (closed or error before their end), %lld "
                "undelivered reports; %.1f MB sent, %.1f MB received\n",
                static_cast<long long>(s_account.sessions), static_cast<long long>(s_account.held),
                static_cast<long long>(s_account.broken), static_cast<long long>(s_account.failed),
                static_cast<long long>(s_account.undelivered), s_account.bytesOut / 1e6,
                s_account.bytesIn / 1e6);

    peerThread.quit();
    digestThread.quit();
    if (!peerThread.wait(QDeadlineTimer(std::chrono::seconds(30))))
        throw Waits::Hang(QStringLiteral("the peer's thread to end"), std::chrono::seconds(30));
    if (!digestThread.wait(QDeadlineTimer(std::chrono::seconds(30))))
        throw Waits::Hang(QStringLiteral("the digests' thread to end"), std::chrono::seconds(30));
    // The peer's thread has ended by now, so its object can be deleted from this one.
    delete peer;
    // Undelivered reports are printed but do not change the exit code; broken and failed sessions
    // do.
    return s_account.broken == 0 && s_account.failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    return Waits::run(argc, argv, run);
}
