#include "reliability.h"

#include "app/testing.h"
#include "sessions/logbudget.h"
#include "sessions/testing.h"
#include "tests/support/connectiondescriptor.h"
#include "text/memoryfault.h"
#include "text/sendbox.h"
#include "text/testing.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>

using namespace Reliability;

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 Budget = 4 * MiB; // small, so that reaching it takes a moment

const QString PausedAtBudget = QStringLiteral("Receiving paused: the logs hold ");
const QString PausedTail = QStringLiteral("; clear a log or close a session to receive more");

// Sends limit bytes of seeded random printable text (no line breaks, so every break in the log
// is the program's own) as fast as the other side takes them, then closes in order. Knows the
// sha256 of all it produced.
class RandomPeer : public QObject
{
public:
    RandomPeer(QTcpSocket *socket, qint64 limit, quint32 seed, QObject *parent)
        : QObject(parent), m_socket(socket), m_limit(limit), m_random(seed),
          m_hash(QCryptographicHash::Sha256)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &RandomPeer::topUp);
        topUp();
    }

    qint64 produced() const { return m_produced; }
    bool isDone() const { return m_produced == m_limit; }
    QByteArray sha256() const { return m_hash.result(); }

private:
    void topUp()
    {
        while (m_socket->state() == QAbstractSocket::ConnectedState && m_produced < m_limit &&
               m_socket->bytesToWrite() < 256 * 1024) {
            QByteArray chunk(qMin<qint64>(64 * 1024, m_limit - m_produced), Qt::Uninitialized);
            for (char &c : chunk)
                c = char(0x20 + m_random.bounded(95));
            m_hash.addData(chunk);
            m_socket->write(chunk);
            m_produced += chunk.size();
            if (m_produced == m_limit)
                m_socket->disconnectFromHost(); // after what is still buffered
        }
    }

    QTcpSocket *m_socket;
    qint64 m_limit;
    qint64 m_produced = 0;
    QRandomGenerator m_random;
    QCryptographicHash m_hash;
};

// What the log shows: the payloads of its arrivals, in order, and its other lines.
struct LogContents
{
    QByteArray arrived;
    QStringList others;
};

LogContents contentsOf(const SessionWindow *w)
{
    LogContents out;
    const QString arrival = QStringLiteral("Data Arrival: ");
    for (const QString &line : logLines(w)) {
        if (line.startsWith(arrival))
            out.arrived += line.sliced(arrival.size()).toLatin1();
        else if (!line.isEmpty())
            out.others << line;
    }
    return out;
}

int countStarting(const QStringList &lines, const QString &start)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

void shiftClick(SessionWindow *w)
{
    QTest::mouseClick(logView(w)->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 10));
}

} // namespace

// Sessions at the logs' memory budget stop reading, say so once, and read on, every byte in order,
// once a log is cleared or a session closed; a step that cannot get memory fails alone.
class TestBackPressure : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void floodPausesAtTheBudgetAndResumesAfterEachClear();
    void closingAnotherSessionResumesReading();
    void pausedSessionsDestroyedWithTheFrame();
    void allocationFailureIsALogLine_data();
    void allocationFailureIsALogLine();
    void eventShortOfMemoryPausesItsSessionOnly();
    void arrivalDuringAPauseIsOneBlock();

private:
    SessionWindow *connectedSession(QTcpSocket **peer);

    qint64 m_originalLimit = 0;
};

void TestBackPressure::init()
{
    openFrame(this);
    QVERIFY(server->listen(QHostAddress::LocalHost));
    m_originalLimit = LogBudget::instance().limit();
    SessionsTesting::setLogBudgetLimit(Budget);
}

void TestBackPressure::cleanup()
{
    closeFrame();
    // Every window is gone, and with it what its log counted, once the reaper is done.
    QCOMPARE(SessionsTesting::usedByLogs(), 0);
    QTRY_COMPARE(LogBudget::instance().used(), 0);
    SessionsTesting::setLogBudgetLimit(m_originalLimit);
}

SessionWindow *TestBackPressure::connectedSession(QTcpSocket **peer)
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    connectVia(dialogs, w, "127.0.0.1", QString::number(server->serverPort()));
    if (!QTest::qWaitFor([&] { return server->hasPendingConnections(); }, 5000))
        return nullptr;
    *peer = server->nextPendingConnection();
    if (!QTest::qWaitFor([&] { return w->socket()->state() == SocketControl::Connected; }, 5000))
        return nullptr;
    return w;
}

void TestBackPressure::floodPausesAtTheBudgetAndResumesAfterEachClear()
{
    QTcpSocket *peerSocket = nullptr;
    SessionWindow *w = connectedSession(&peerSocket);
    QVERIFY(w);
    const qint64 total = 6 * Budget;
    RandomPeer peer(peerSocket, total, 1234, this);

    QCryptographicHash received(QCryptographicHash::Sha256);
    qint64 receivedBytes = 0;
    int pauses = 0;
    bool closedSeen = false;
    while (!closedSeen) {
        QTRY_VERIFY_WITH_TIMEOUT(w->socket()->isReceivePaused() ||
                                     lastLine(w) == QLatin1String("Connection Closed"),
                                 20000);
        const bool paused = w->socket()->isReceivePaused();
        if (paused) {
            ++pauses;
            const qint64 produced = peer.produced();
            const qsizetype logLength = logView(w)->length();
            // Held: a pause outlasts the state monitor's ticks, the log takes nothing more, and
            // the peer soon cannot send.
            QTest::qWait(700);
            QCOMPARE(logView(w)->length(), logLength);
            QVERIFY(w->socket()->isReceivePaused());
            QVERIFY(produced <= peer.produced());
            const qint64 held = peer.produced();
            QTest::qWait(300);
            QCOMPARE(peer.produced(), held);
            // Said once, in the log and in the entry's tooltip.
            const LogContents log = contentsOf(w);
            QCOMPARE(countStarting(log.others, PausedAtBudget), 1);
            QVERIFY(lastLine(w).startsWith(PausedAtBudget));
            QVERIFY(lastLine(w).endsWith(PausedTail));
            const SessionRegistry::Entry entry =
                AppTesting::registry(frame)->findEntry(w->registryKey());
            QCOMPARE(entry.toolTipText, entry.text + QLatin1Char('\n') + lastLine(w));
        }
        const LogContents log = contentsOf(w);
        received.addData(log.arrived);
        receivedBytes += log.arrived.size();
        closedSeen = log.others.contains(QLatin1String("Connection Closed"));
        if (closedSeen) {
            // The peer's close came after every byte it sent.
            QCOMPARE(lastLine(w), QLatin1String("Connection Closed"));
            QVERIFY(!paused);
        } else {
            shiftClick(w);
            QCOMPARE(logView(w)->length(), 0);
            // Reading resumes once the reaper has given the first slice of the log back.
            QTRY_VERIFY_WITH_TIMEOUT(logView(w)->length() > 0, 20000);
        }
    }
    qInfo("%d pauses for %lld bytes", pauses, total);
    QVERIFY2(pauses >= 3, qPrintable(QString::number(pauses)));
    QCOMPARE(receivedBytes, total);
    QCOMPARE(received.result(), peer.sha256());
    // The tooltip is the entry's text again once reading goes on.
    QTRY_COMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).toolTipText,
                 AppTesting::registry(frame)->findEntry(w->registryKey()).text);
}

void TestBackPressure::closingAnotherSessionResumesReading()
{
    QTcpSocket *fillerSocket = nullptr;
    SessionWindow *filler = connectedSession(&fillerSocket);
    QVERIFY(filler);
    RandomPeer fill(fillerSocket, Budget, 1, this);
    QTRY_VERIFY_WITH_TIMEOUT(LogBudget::instance().isExhausted(), 10000);

    QTcpSocket *peerSocket = nullptr;
    SessionWindow *w = connectedSession(&peerSocket);
    QVERIFY(w);
    const qint64 total = 2 * MiB;
    RandomPeer peer(peerSocket, total, 2, this);
    QTRY_VERIFY(w->socket()->isReceivePaused());
    QVERIFY(contentsOf(w).arrived.isEmpty());
    QCOMPARE(countStarting(contentsOf(w).others, PausedAtBudget), 1);

    auto *x = filler->findChild<QLabel *>("lblClose");
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(lastLine(w), QLatin1String("Connection Closed"), 10000);
    const LogContents log = contentsOf(w);
    QCOMPARE(log.arrived.size(), total);
    QCOMPARE(QCryptographicHash::hash(log.arrived, QCryptographicHash::Sha256), peer.sha256());
    QCOMPARE(countStarting(log.others, PausedAtBudget), 1);
    QVERIFY(!w->socket()->isReceivePaused());
}

// The frame destroyed with paused sessions in it (no window unloads first): the memory each log
// gives back must not wake a window that is going, nor one whose registry is gone.
void TestBackPressure::pausedSessionsDestroyedWithTheFrame()
{
    QTcpSocket *fillerSocket = nullptr;
    SessionWindow *filler = connectedSession(&fillerSocket);
    QVERIFY(filler);
    RandomPeer fill(fillerSocket, Budget + 2 * MiB, 3, this);
    QTcpSocket *peerSocket = nullptr;
    SessionWindow *w = connectedSession(&peerSocket);
    QVERIFY(w);
    RandomPeer peer(peerSocket, 2 * MiB, 4, this);
    QTRY_VERIFY_WITH_TIMEOUT(filler->socket()->isReceivePaused(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w->socket()->isReceivePaused(), 10000);

    closeFrame();
    QCOMPARE(SessionsTesting::usedByLogs(), 0);
    openFrame(this); // for cleanup
}

void TestBackPressure::allocationFailureIsALogLine_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("line");
    QTest::newRow("arrival") << int(MemoryFault::Step::Arrival)
                             << "Receiving paused: not enough memory for an arrival of 5 bytes; "
                                "clear a log or close a session to receive more";
    QTest::newRow("appendLog") << int(MemoryFault::Step::AppendLog)
                               << "Not logged: not enough memory for a message of 17 characters";
    QTest::newRow("paste") << int(MemoryFault::Step::Paste)
                           << "Not pasted: not enough memory for 6 characters";
    QTest::newRow("send") << int(MemoryFault::Step::Send)
                          << "Not sent: not enough memory for 4 characters; the text stays in the "
                             "box";
}

void TestBackPressure::allocationFailureIsALogLine()
{
    QFETCH(int, step);
    QFETCH(QString, line);
    SessionsTesting::setLogBudgetLimit(m_originalLimit);
    QTcpSocket *peer = nullptr;
    SessionWindow *w = connectedSession(&peer);
    QVERIFY(w);
    TextTesting::failNextAllocation(MemoryFault::Step(step));
    switch (MemoryFault::Step(step)) {
    case MemoryFault::Step::Arrival:
        peer->write("hello");
        QTRY_COMPARE(lastLine(w), line);
        QVERIFY(w->socket()->isReceivePaused());
        peer->write(" world");
        // The bytes wait; a clear frees memory and they arrive, in order.
        shiftClick(w);
        QTRY_COMPARE(contentsOf(w).arrived, QByteArray("hello world"));
        break;
    case MemoryFault::Step::AppendLog:
        // "Connection Closed" is 17 characters.
        peer->disconnectFromHost();
        QTRY_COMPARE(lastLine(w), line);
        QCOMPARE(w->socket()->state(), SocketControl::Closed);
        w->appendLog(u"and on");
        QCOMPARE(lastLine(w), QLatin1String("and on"));
        break;
    case MemoryFault::Step::Paste:
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        sendBox(w)->setPlainText("a");
        sendBox(w)->setFocus();
        QTest::keySequence(sendBox(w), QKeySequence::Paste);
        QCOMPARE(lastLine(w), line);
        QCOMPARE(sendBox(w)->toPlainText(), QStringLiteral("a"));
        QVERIFY(!sendBox(w)->isUndoAvailable());
        QTest::keySequence(sendBox(w), QKeySequence::Paste);
        // A new text has its caret at the start.
        QCOMPARE(sendBox(w)->toPlainText(), QStringLiteral("pasteda"));
        break;
    case MemoryFault::Step::Send:
        sendBox(w)->setPlainText("ping");
        sendButton(w)->click();
        QCOMPARE(lastLine(w), line);
        QCOMPARE(sendBox(w)->toPlainText(), QStringLiteral("ping"));
        sendButton(w)->click();
        QCOMPARE(lastLine(w), QLatin1String("Data Sent: ping"));
        // Only what was logged as sent went out.
        QTRY_COMPARE(peer->bytesAvailable(), qint64(4));
        QCOMPARE(peer->readAll(), QByteArray("ping"));
        break;
    case MemoryFault::Step::NewChunk: // the log's own step, tested with the log
        QFAIL("no row for this step");
    }
    QVERIFY(frame->isVisible());
}

// What Application::notify does when handling an event runs out of memory: the session the
// receiver belongs to stops reading, says so, and reads on after a clear; others read on.
void TestBackPressure::eventShortOfMemoryPausesItsSessionOnly()
{
    SessionsTesting::setLogBudgetLimit(m_originalLimit);
    QTcpSocket *peer = nullptr;
    SessionWindow *w = connectedSession(&peer);
    QVERIFY(w);
    QTcpSocket *otherPeer = nullptr;
    SessionWindow *other = connectedSession(&otherPeer);
    QVERIFY(other);
    LogBudget &budget = LogBudget::instance();

    QObject stray;
    QVERIFY(!budget.memoryRanOutHandling(&stray));
    QVERIFY(!w->socket()->isReceivePaused());

    QVERIFY(budget.memoryRanOutHandling(logView(w)->viewport()));
    QCOMPARE(lastLine(w), "Receiving paused: not enough memory to read more" + PausedTail);
    QVERIFY(w->socket()->isReceivePaused());
    QVERIFY(!other->socket()->isReceivePaused());
    QVERIFY(budget.isExhausted());

    peer->write("later");
    shiftClick(w);
    QTRY_COMPARE(contentsOf(w).arrived, QByteArray("later"));
    QVERIFY(!w->socket()->isReceivePaused());
}

// While a session is paused its socket takes nothing, not a byte: the peer's reply waits in the
// kernel, and once reading resumes it is one "Data Arrival: " block, as without the pause.
void TestBackPressure::arrivalDuringAPauseIsOneBlock()
{
    SessionsTesting::setLogBudgetLimit(m_originalLimit);
    QTcpSocket *peer = nullptr;
    SessionWindow *w = connectedSession(&peer);
    QVERIFY(w);
    QVERIFY(LogBudget::instance().memoryRanOutHandling(logView(w)->viewport()));
    QVERIFY(w->socket()->isReceivePaused());

    peer->write("reply");
    QTRY_VERIFY(peer->bytesToWrite() == 0);
    QTest::qWait(200); // time for the socket to read, if it did
    QCOMPARE(ConnectionDescriptor::unread(server->serverPort(), peer->peerPort()), 5);

    shiftClick(w);
    QTRY_VERIFY(!w->socket()->isReceivePaused());
    QTRY_COMPARE(contentsOf(w).arrived, QByteArray("reply"));
    QVERIFY(runQueuedEvents());
    QCOMPARE(logLines(w).filter(QStringLiteral("Data Arrival: ")),
             QStringList{QStringLiteral("Data Arrival: reply")});
}

QTEST_MAIN(TestBackPressure)
#include "tst_backpressure.moc"
