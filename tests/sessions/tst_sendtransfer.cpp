#include "encoding/codepage.h"
#include "net/socketcontrol.h"
#include "sessions/errorline.h"
#include "sessions/sendtransfer.h"
#include "sessions/sessionlog.h"
#include "sessions/testing.h"
#include "tests/support/connectiondescriptor.h"
#include "text/editbuffer.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QString Pair = QStringLiteral("\U0001F600"); // one character, two UTF-16 units
const QChar High = Pair.at(0);
const QChar Low = Pair.at(1);

// The text with the box's gap at gap: what stands before it and what after it are read apart.
EditBuffer withGapAt(const QString &text, qsizetype gap)
{
    EditBuffer buffer;
    buffer.setText(text.left(gap) + QLatin1Char('#') + text.mid(gap));
    buffer.remove(gap, 1); // moves the gap there first
    return buffer;
}

// A Send with nothing on the way: the log as one append of the whole text's bytes makes it.
QString loggedWhole(const QByteArray &bytes, QWidget *parent)
{
    LogView whole(parent);
    whole.appendLogBytes("Data Sent: ", bytes);
    return whole.text();
}

} // namespace

// The Send without a window: a send box, a log and a socket connected to a peer here. Whatever
// the slices, the peer gets the bytes of the whole text converted at once and the log one
// "Data Sent: " block of them; a connection that ends on the way leaves in the box what never
// went, and in the log what did.
class TestSendTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void slicesAreTheWholeText_data();
    void slicesAreTheWholeText();
    void connectionEndsOnTheWay_data();
    void connectionEndsOnTheWay();
    void notConnectedLeavesTheBox();
    void anotherLineHandsOverTheRestFirst();
    void peerThatTakesNothingStillEndsTheSend();

private:
    bool finished() const;
    QByteArray readPeer(qsizetype size);

    QWidget *holder = nullptr;
    QTcpServer *server = nullptr;
    QTcpSocket *peer = nullptr;
    SocketControl *socket = nullptr;
    SendBox *box = nullptr;
    LogView *log = nullptr;
    SessionLog *sessionLog = nullptr;
    SendTransfer *send = nullptr;
};

void TestSendTransfer::init()
{
    holder = new QWidget;
    server = new QTcpServer(holder);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    socket = new SocketControl(holder);
    box = new SendBox(holder);
    log = new LogView(holder);
    sessionLog = new SessionLog(log, socket, holder);
    send = new SendTransfer(box, socket, sessionLog, holder);
    // The socket's end told in the log as the windows tell it.
    connect(socket, &SocketControl::closed, holder,
            [this] { sessionLog->appendLine(u"Connection Closed"); });
    connect(socket, &SocketControl::errorOccurred, holder,
            [this](qint16 number, const QString &description) {
                sessionLog->appendLine(errorLine(number, description));
            });
    socket->connectToHost("127.0.0.1", QString::number(server->serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(socket->state(), SocketControl::Connected, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server->hasPendingConnections(), 5000);
    peer = server->nextPendingConnection();
}

void TestSendTransfer::cleanup()
{
    delete holder;
    holder = nullptr;
}

bool TestSendTransfer::finished() const
{
    return QTest::qWaitFor([this] { return !SessionsTesting::isSending(send); }, 20000);
}

// The kernel's state of the program's end of the connection to remotePort; -1 without it.
static int kernelState(quint16 remotePort)
{
    const int fd = ConnectionDescriptor::find(remotePort);
    tcp_info info = {};
    socklen_t length = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return info.tcpi_state;
}

QByteArray TestSendTransfer::readPeer(qsizetype size)
{
    QByteArray got;
    // The callers compare what arrived, so a wait that runs out shows there.
    (void)QTest::qWaitFor(
        [&] {
            got += peer->readAll();
            return got.size() >= size;
        },
        20000);
    return got;
}

void TestSendTransfer::slicesAreTheWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("gap");   // where the box's gap stands
    QTest::addColumn<qsizetype>("slice"); // characters a slice holds; 0: the program's own

    // Pairs at every place a slice or the gap can cut: each text with the gap at every position
    // and every slice size up to its length.
    const QList<std::pair<const char *, QString>> texts{
        {"two pairs", QStringLiteral("ab") + Pair + QStringLiteral("c") + Pair + Pair},
        {"a lone high unit", QStringLiteral("a") + High + QStringLiteral("bc")},
        {"a lone low unit", QStringLiteral("ab") + Low + QStringLiteral("c")},
        {"a high unit last", QStringLiteral("abc") + High},
    };
    for (const auto &[name, text] : texts)
        for (qsizetype gap = 0; gap <= text.size(); ++gap)
            for (qsizetype slice = 1; slice <= text.size(); ++slice)
                QTest::addRow("%s, gap %d, slice %d", name, int(gap), int(slice))
                    << text << gap << slice;

    // The program's own slice, with a pair across its end and across the gap there.
    const qsizetype own = qsizetype(8) << 20;
    const QString big = QString(own - 1, QLatin1Char('x')) + Pair + QStringLiteral("\r\nend");
    QTest::newRow("the program's slice, a pair across its end")
        << big << qsizetype(0) << qsizetype(0);
    QTest::newRow("the program's slice, the gap inside a pair at its end")
        << big << own << qsizetype(0);
}

void TestSendTransfer::slicesAreTheWholeText()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, gap);
    QFETCH(qsizetype, slice);
    EditBuffer buffer = withGapAt(text, gap);
    QCOMPARE(buffer.before().size(), gap);
    QCOMPARE(buffer.text(), text);
    box->giveText(std::move(buffer));
    if (slice > 0)
        SessionsTesting::setSliceChars(send, slice);

    const QByteArray wire = CodePage::fromUnicode(text);
    // One byte a character: a pair, like a lone half, is one character the code page lacks.
    QCOMPARE(wire.size(), text.size() - text.count(Pair));
    QVERIFY(send->start());
    QVERIFY(box->isEmpty());
    // A slice grows by at most the other half of a pair: whatever is longer needs another pass
    // (the rows with the program's slice go past it).
    if (slice == 0 || slice + 1 < text.size())
        QVERIFY(SessionsTesting::isSending(send));
    QVERIFY(finished());
    QCOMPARE(readPeer(wire.size()), wire);
    QVERIFY(log->text() == loggedWhole(wire, holder));
    QVERIFY(box->isEmpty());
}

void TestSendTransfer::connectionEndsOnTheWay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the peer ends its side and reads on") << "half-close";
    // Any log's memory given back tells the logs there is room: a Send keeps holding.
    QTest::newRow("the peer ends its side, the logs get room") << "half-close, room";
    QTest::newRow("the peer closes after reading what came") << "close";
    // Paused for want of memory when the Send starts: room during the Send does not resume.
    QTest::newRow("paused for memory, the peer closes, the logs get room") << "close, paused, room";
    QTest::newRow("the peer resets") << "reset";
}

// The peer ends the connection once it has the first slice. Nothing is lost and nothing goes
// twice: what the log shows as sent and what went back into the box make the text, and the
// socket's end is told after the block.
void TestSendTransfer::connectionEndsOnTheWay()
{
    QFETCH(QString, how);
    constexpr qsizetype Slice = 64 << 10;
    // More than the kernel holds for a peer that reads nothing (the sending side alone grows to
    // 4 MiB on Linux), so that the Send cannot be done before the peer reads.
    QString text(qsizetype(12) << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QLatin1Char('a' + char(i % 26));
    const QByteArray wire = CodePage::fromUnicode(text);
    box->setPlainText(text);
    SessionsTesting::setSliceChars(send, Slice);
    // A peer that ends its side reads the rest only at the end of the test: until then the Send
    // waits for room, however long the test takes, instead of queuing the rest and being done.
    if (how.startsWith("half-close"))
        SessionsTesting::setStallMs(send, 60000);
    // Nor does the peer's socket read ahead while the test's event loop runs.
    peer->setReadBufferSize(Slice);
    QSignalSpy closed(socket, &SocketControl::closed);
    QSignalSpy failed(socket, &SocketControl::errorOccurred);
    if (how.contains("paused"))
        sessionLog->memoryRanOut();
    QVERIFY(send->start());
    // The first slice, read without running the event loop: the next slices wait for it.
    QByteArray first;
    while (first.size() < Slice && peer->waitForReadyRead(5000))
        first += peer->readAll();
    QCOMPARE(first, wire.first(Slice));
    QVERIFY(SessionsTesting::isSending(send));
    const quint16 peerPort = peer->localPort();
    if (how.startsWith("half-close")) {
        QCOMPARE(::shutdown(int(peer->socketDescriptor()), SHUT_WR), 0);
    } else if (how.startsWith("close")) {
        peer->readAll();
        peer->close();
    } else {
        const linger hard = {1, 0};
        QCOMPARE(
            ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard),
            0);
        peer->abort();
    }
    if (how.endsWith("room")) {
        if (how.contains("paused")) {
            // Paused for room nothing is read: the peer's end waits in the kernel, unseen.
            QTRY_VERIFY_WITH_TIMEOUT(kernelState(peerPort) != TCP_ESTABLISHED, 5000);
            QCOMPARE(socket->state(), SocketControl::Connected);
            SessionsTesting::setLogBudgetLimit(LogBudget::instance().limit());
            // Seen now: an orderly close, or the reset the peer's kernel answered the Send's
            // later bytes with, where they came after the peer's close.
            QTRY_VERIFY_WITH_TIMEOUT(socket->state() == SocketControl::Closing ||
                                         socket->state() == SocketControl::Error,
                                     5000);
        } else {
            // A Send watches its connection: the end is known at once, and told after the block.
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), SocketControl::Closing, 5000);
            SessionsTesting::setLogBudgetLimit(LogBudget::instance().limit());
        }
        // The Send goes on after an orderly close (the peer may still read); a reset ends it.
        QVERIFY(SessionsTesting::isSending(send) || socket->state() == SocketControl::Error);
    }
    peer->setReadBufferSize(0); // the peer reads on
    QVERIFY(finished());
    QTRY_COMPARE_WITH_TIMEOUT(closed.count() + failed.count(), 1, 10000);

    QStringList lines = log->text().split(QStringLiteral("\r\n"));
    if (how.contains("paused"))
        QVERIFY(lines.takeAt(1).startsWith(QStringLiteral("Receiving paused: ")));
    QCOMPARE(lines.size(), 3); // the block, then the end
    QCOMPARE(lines.at(0), QString());
    QVERIFY(lines.at(1).startsWith(QStringLiteral("Data Sent: ")));
    const QString sent = lines.at(1).mid(11);
    QVERIFY(sent.size() >= Slice);
    if (how.startsWith("half-close")) {
        // The peer still reads: all of it goes, and its end is told after the block.
        QVERIFY(first + readPeer(wire.size() - first.size()) == wire);
        QVERIFY(sent == text);
        QVERIFY(box->isEmpty());
        QCOMPARE(lines.at(2), QString("Connection Closed"));
        return;
    }
    QVERIFY(sent + box->toPlainText() == text);
    if (how == "reset") {
        // Seen on the next slice: the rest went back into the box, the log says how.
        QVERIFY(!box->isEmpty());
        QVERIFY2(lines.at(2).startsWith(QStringLiteral("Error ")), qPrintable(lines.at(2)));
    } else {
        QVERIFY2(lines.at(2) == "Connection Closed" || lines.at(2).startsWith("Error "),
                 qPrintable(lines.at(2)));
    }
}

// Nothing is sent or logged, and the text stays in the box.
void TestSendTransfer::notConnectedLeavesTheBox()
{
    socket->close();
    box->setPlainText("stays");
    QVERIFY(!send->start());
    QCOMPARE(box->toPlainText(), QString("stays"));
    QCOMPARE(log->text(), QString());
    QVERIFY(!SessionsTesting::isSending(send));
}

// A line for the log while a Send is on its way: the Send's block comes whole before it.
void TestSendTransfer::anotherLineHandsOverTheRestFirst()
{
    const QString text(1000, QLatin1Char('z'));
    box->setPlainText(text);
    SessionsTesting::setSliceChars(send, 10);
    QVERIFY(send->start());
    QVERIFY(SessionsTesting::isSending(send));
    sessionLog->appendLine(u"next");
    QVERIFY(!SessionsTesting::isSending(send));
    QCOMPARE(log->text(), QStringLiteral("\r\nData Sent: ") + text + QStringLiteral("\r\nnext"));
    QCOMPARE(readPeer(text.size()), text.toLatin1());
}

// A peer that takes nothing until its own bytes are read (an echo, whose answers wait behind the
// Send's hold): the Send goes only as fast as the kernel takes it, yet it still ends, the rest
// queued, and the peer gets every byte afterwards.
void TestSendTransfer::peerThatTakesNothingStillEndsTheSend()
{
    QString text(qsizetype(24) << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QLatin1Char('a' + char(i % 23));
    const QByteArray wire = CodePage::fromUnicode(text);
    peer->setReadBufferSize(1);
    box->setPlainText(text);
    QVERIFY(send->start());
    QVERIFY(finished());
    QVERIFY(!socket->isReceivePaused());
    QVERIFY(log->text() == loggedWhole(wire, holder));
    peer->setReadBufferSize(0);
    QVERIFY(readPeer(wire.size()) == wire);
}

QTEST_MAIN(TestSendTransfer)
#include "tst_sendtransfer.moc"
