/*
 * Each case brings a session window into an unfinished state, closes it there, and then polls
 * isGone() until the window, its registry key and its handle have left the frame. Key and handle
 * are read beforehand, because the window cannot be asked once it is deleted. Answers and hooks
 * for modal steps are queued on the shared dialogs object before the command that uses them. Most
 * cases also keep a connected bystander session: its log is saved at the start and compared at the
 * end, after queued events have run, so that a stray event of the closed window would show.
 */
#include "reliability.h"

#include "app/testing.h"
#include "platform/windowops.h"
#include "sessions/acceptsession.h"
#include "sessions/connectsession.h"
#include "sessions/wstarget.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>

using namespace Reliability;

// Windows closed while something of theirs is still under way: a lookup, a connect, a dialog, a
// prompt, a question, an incoming request. Afterwards the window is gone without a trace, and no
// late event of it shows anywhere.
class TestAwkwardCloses : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, so a row starts with its own frame
    // and listening server and inherits no window from the row before.
    void init();
    void cleanup();

    void whileResolving_data();
    void whileResolving();
    void whileConnecting();
    void insideAModalStep_data();
    void insideAModalStep();
    void ownWindowDestroyedInsideItsConnectDialog();
    void duringConnectionRequest_data();
    void duringConnectionRequest();
    void closeAllWithWindowsInEveryState();

private:
    // A bystander whose log must stay exactly as it is while other windows go.
    ConnectSession *openBystander();
    void verifyBystander();

    // Turns null by itself if the window is destroyed, which is how verifyBystander() notices that
    // a close took the wrong one.
    QPointer<ConnectSession> bystander;
    QTcpSocket *bystanderPeer = nullptr;
    QString bystanderLog;
};

void TestAwkwardCloses::init()
{
    openFrame(this);
    // A check that fails inside a called function returns from that function only. The recorded
    // failure has to be asked for here, before the server is used.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(server->listen(QHostAddress::LocalHost));
}

void TestAwkwardCloses::cleanup()
{
    // A plain pointer, unlike the QPointer beside it, does not clear itself, so it is dropped by
    // hand before the frame goes.
    bystanderPeer = nullptr;
    closeFrame();
}

// Returns null when the session does not connect or its greeting does not arrive, so callers wrap
// the call in QVERIFY. The log is saved only after the greeting has been logged; saved earlier,
// the greeting itself would later look like a disturbance.
ConnectSession *TestAwkwardCloses::openBystander()
{
    bystander = openConnected(&bystanderPeer);
    if (!bystander)
        return nullptr;
    bystanderPeer->write("still here");
    if (!QTest::qWaitFor([this] { return lastLine(bystander) == "Data Arrival: still here"; },
                         10000))
        return nullptr;
    bystanderLog = logView(bystander)->text();
    return bystander;
}

// Runs queued events first, to give a late event of the closed window its chance to do harm, and
// only then compares. A failed check here returns to the caller but still fails the test.
void TestAwkwardCloses::verifyBystander()
{
    QVERIFY(runQueuedEvents());
    QVERIFY(bystander);
    QCOMPARE(logView(bystander)->text(), bystanderLog);
    QCOMPARE(bystander->socket()->state(), SocketControl::Connected);
    QCOMPARE(iconOf(frame, bystander), QString("CONNECTED"));
    QCOMPARE(bystanderPeer->state(), QAbstractSocket::ConnectedState);
}

void TestAwkwardCloses::whileResolving_data()
{
    QTest::addColumn<bool>("lookupStarted");
    QTest::newRow("before the lookup starts") << false;
    QTest::newRow("while the lookup runs") << true;
}

void TestAwkwardCloses::whileResolving()
{
    QFETCH(bool, lookupStarted);
    QVERIFY(openBystander());
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    // A second window looks the same name up at the same time: when its answer is in, the closed
    // window's would have been too.
    SessionWindow *twin = frame->openSessionWindow(SessionKind::Client);
    QPointer<SessionWindow> guard(w);
    // Both are read while the window exists; isGone() needs them after the close.
    const QString key = w->registryKey();
    const quint32 handle = w->handle();

    // Names under .invalid are reserved and do not resolve, so the twin's attempt is bound to end
    // in an error.
    connectVia(dialogs, w, "nosuchhost.invalid", "80");
    connectVia(dialogs, twin, "nosuchhost.invalid", "80");
    QCOMPARE(w->socket()->state(), SocketControl::ResolvingHost);
    // The control reports ResolvingHost before its inner socket has begun, so the inner socket's
    // own state tells whether the lookup is really running. If it has already moved past
    // HostLookupState, the row has nothing left to test and is skipped.
    if (lookupStarted) {
        auto *inner = w->socket()->findChild<QTcpSocket *>();
        QVERIFY(inner);
        QVERIFY(QTest::qWaitFor(
            [inner] { return inner->state() != QAbstractSocket::UnconnectedState; }, 5000));
        // The name is known not to resolve; the lookup must still be open to count.
        if (inner->state() != QAbstractSocket::HostLookupState)
            QSKIP("the lookup ended before the window could be closed");
    }
    QCOMPARE(w->socket()->state(), SocketControl::ResolvingHost);
    WindowOps::close(handle);

    QTRY_COMPARE_WITH_TIMEOUT(lastLine(twin), QString("Connection Closed"), 20000);
    QTRY_VERIFY(isGone(frame, guard, key, handle));
    // The twin's three lines hold one error, and the last is "Connection Closed". An answer meant
    // for the closed window but logged here would make a second error or a fourth line.
    QCOMPARE(logLines(twin).filter(QRegularExpression("^Error ")).size(), 1);
    QCOMPARE(logLines(twin).size(), 3);
    verifyBystander();
    // Three windows were opened; the bystander and the twin remain.
    QCOMPARE(AppTesting::registry(frame)->count(), 2);
}

void TestAwkwardCloses::whileConnecting()
{
    QVERIFY(openBystander());
    StalledListener stalled;
    QVERIFY(stalled.isReady());
    // Counted once the bystander and the stalled listener hold their descriptors but before the
    // window exists, so a later surplus can only come from what was opened after this point.
    const int descriptors = openDescriptors();
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    QPointer<SessionWindow> guard(w);
    const QString key = w->registryKey();
    const quint32 handle = w->handle();
    connectVia(dialogs, w, "127.0.0.1", QString::number(stalled.port()));
    auto *inner = w->socket()->findChild<QTcpSocket *>();
    QVERIFY(inner);
    QVERIFY(QTest::qWaitFor([inner] { return inner->state() == QAbstractSocket::ConnectingState; },
                            5000));
    QCOMPARE(w->socket()->state(), SocketControl::Connecting);
    // Called by hand so that the registry entry can be compared right away, without waiting for a
    // timer.
    w->tickState();
    QCOMPARE(AppTesting::registry(frame)->findEntry(key).text,
             "TCP, Connecting to 127.0.0.1:" + QString::number(stalled.port()));

    // Disconnect does not reach a connect under way; it says so.
    sendCommand(w, SessionCommand::Disconnect);
    QCOMPARE(dialogs->calls.last().title, QString("Not Connected"));
    QCOMPARE(w->socket()->state(), SocketControl::Connecting);

    // This close goes through the window's own close label, where the other cases use
    // WindowOps::close() or closeAllSessions().
    auto *x = w->findChild<QLabel *>("lblClose");
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    QTRY_VERIFY(isGone(frame, guard, key, handle));
    // The half-open connect went with the window.
    settle();
    QTRY_VERIFY(openDescriptors() <= descriptors);
    verifyBystander();
}

void TestAwkwardCloses::insideAModalStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("closeOwn");
    QTest::newRow("connect dialog, another window closed") << "dialog" << false;
    QTest::newRow("connect dialog, its own window closed") << "dialog" << true;
    QTest::newRow("port prompt, another window closed") << "prompt" << false;
    QTest::newRow("port prompt, its own window closed") << "prompt" << true;
    QTest::newRow("disconnect question, another window closed") << "disconnect" << false;
    QTest::newRow("disconnect question, its own window closed") << "disconnect" << true;
    QTest::newRow("invalid port question, its own window closed") << "invalid" << true;
    QTest::newRow("port in use question, its own window closed") << "inuse" << true;
}

void TestAwkwardCloses::insideAModalStep()
{
    QFETCH(QString, step);
    QFETCH(bool, closeOwn);
    QVERIFY(openBystander());
    QTcpSocket *otherPeer = nullptr;
    // The victim in the rows that close another window; in the closeOwn rows it must survive,
    // still connected.
    QPointer<SessionWindow> other = openConnected(&otherPeer);
    QVERIFY(other);
    const QString otherKey = other->registryKey();
    const quint32 otherHandle = other->handle();

    // These three steps start with the port prompt and need a listening window. The disconnect
    // step needs a live connection, and the dialog step a fresh client.
    const bool listening = step == "prompt" || step == "invalid" || step == "inuse";
    QTcpSocket *ownPeer = nullptr;
    QPointer<SessionWindow> w =
        step == "disconnect"
            ? openConnected(&ownPeer)
            : frame->openSessionWindow(listening ? SessionKind::Listening : SessionKind::Client);
    QVERIFY(w);
    const QString key = w->registryKey();
    const quint32 handle = w->handle();
    const quint32 victim = closeOwn ? handle : otherHandle;
    // Calls made before the step are left out of the comparison: the loop below starts at this
    // index.
    const int callsBefore = int(dialogs->calls.size());
    // Occupies a port the system picks, and keeps it until the function returns, so that the
    // "inuse" step has a port that is really taken.
    QTcpServer held;
    QVERIFY(held.listen(QHostAddress::Any, 0));

    // Closes the window while the modal step waits for the user, and lets events run as the
    // step's own modal loop would, deferred deletions included, unless the window is the step's
    // owner (see ownWindowDestroyedInsideItsConnectDialog).
    auto closeVictim = [&] {
        QVERIFY(WindowOps::close(victim));
        if (!closeOwn)
            settle();
    };
    if (step == "dialog") {
        // The fields are filled in before the close, so OK would connect if the window were still
        // there. In the closeOwn row closeVictim() does not run the deferred deletion, which keeps
        // the dialog alive for the click.
        dialogs->dialogScripts.enqueue([&](QDialog &d) {
            auto *dialog = static_cast<ConnectDialog *>(&d);
            hostField(dialog)->setText("127.0.0.1");
            portField(dialog)->setText(QString::number(server->serverPort()));
            closeVictim();
            okButton(dialog)->click();
        });
        sendCommand(w, SessionCommand::Connect);
    } else if (step == "prompt") {
        dialogs->duringPrompt = closeVictim;
        dialogs->promptAnswers.enqueue("0");
        sendCommand(w, SessionCommand::Listen);
    } else if (step == "disconnect") {
        dialogs->duringQuestion = closeVictim;
        dialogs->questionAnswers.enqueue(true);
        sendCommand(w, SessionCommand::Disconnect);
    } else {
        // The answer is refused (letters, or a port in use); the box asks whether to try again,
        // and the window is closed while it asks.
        dialogs->promptAnswers.enqueue(step == "invalid" ? "abc"
                                                         : QString::number(held.serverPort()));
        dialogs->duringQuestion = closeVictim;
        dialogs->questionAnswers.enqueue(true);
        // An answer for a retry is ready, yet the expected calls are one prompt and one question:
        // saying yes after the window was closed must not bring up a second prompt.
        dialogs->promptAnswers.enqueue("0");
        sendCommand(w, SessionCommand::Listen);
    }
    // In the closeOwn rows no events were run inside the step, so the window's deferred deletion
    // gets its turn here, after the command has returned.
    settle();

    QStringList expected;
    if (step == "dialog")
        expected = {"dialog"};
    else if (step == "prompt")
        expected = {"prompt"};
    else if (step == "disconnect")
        expected = {"question"};
    else
        expected = {"prompt", "question"};
    QStringList asked;
    for (int i = callsBefore; i < dialogs->calls.size(); ++i)
        asked << dialogs->calls[i].kind;
    QCOMPARE(asked, expected);

    if (closeOwn) {
        QTRY_VERIFY(isGone(frame, w, key, handle));
        QVERIFY(other);
        QCOMPARE(other->socket()->state(), SocketControl::Connected);
        if (step == "dialog") {
            // OK on a dialog whose window is gone connects nothing.
            QVERIFY(runQueuedEvents());
            QVERIFY(!server->hasPendingConnections());
            QVERIFY(wsTarget.isNull());
        }
        // Set only in the disconnect step; the other steps have no peer of their own.
        if (ownPeer)
            QTRY_COMPARE(ownPeer->state(), QAbstractSocket::UnconnectedState);
    } else {
        QTRY_VERIFY(isGone(frame, other, otherKey, otherHandle));
        QTRY_COMPARE(otherPeer->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(w);
        // The step's own window carries on as if nothing had happened.
        if (step == "dialog") {
            QVERIFY(nextPeer(server));
            QTRY_COMPARE(lastLine(w), QString("Connection established to 127.0.0.1"));
        } else if (step == "prompt") {
            QCOMPARE(w->socket()->state(), SocketControl::Listening);
        } else {
            // Only the disconnect step gets here, since the "invalid" and "inuse" rows close their
            // own window. That is why ownPeer can be used without a check.
            QCOMPARE(lastLine(w), QString("Connection Closed"));
            QCOMPARE(w->socket()->state(), SocketControl::Closed);
            QTRY_COMPARE(ownPeer->state(), QAbstractSocket::UnconnectedState);
        }
    }
    verifyBystander();
    QCOMPARE(dialogs->unanswered, 0);
}

// In a real modal dialog the program's events go on, and the deletion of a window closed
// meanwhile runs inside the dialog's own loop. The connect dialog is a child of its window, so it
// goes with it while it is still open; this runs in a child process because the outcome may be
// a crash.
void TestAwkwardCloses::ownWindowDestroyedInsideItsConnectDialog()
{
    // The function runs twice: the parent starts this same program with only this test selected,
    // and the variable sends the child into this branch.
    if (qEnvironmentVariableIsSet("TESSALINK_RELIABILITY_CHILD")) {
        SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
        QPointer<SessionWindow> guard(w);
        const QString key = w->registryKey();
        const quint32 handle = w->handle();
        dialogs->dialogScripts.enqueue([&](QDialog &d) {
            QPointer<QDialog> dialog(&d);
            QVERIFY(WindowOps::close(handle));
            // Here the deletion does run while the dialog is open, unlike in closeVictim(). The
            // dialog may be gone afterwards, so it is rejected only if the QPointer still holds
            // it.
            settle();
            if (dialog)
                dialog->reject();
        });
        sendCommand(w, SessionCommand::Connect);
        settle();
        QVERIFY(isGone(frame, guard, key, handle));
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSALINK_RELIABILITY_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"ownWindowDestroyedInsideItsConnectDialog"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // A crash shows as CrashExit and a failed check in the child as a non-zero exit code; either
    // one prints the end of the child's output.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.right(3000).constData());
}

void TestAwkwardCloses::duringConnectionRequest_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("peers");
    QTest::newRow("inside the request, after it was accepted") << "inside" << 1;
    // Four clients connect, the first request closes the window, and the count must stay at 1: the
    // three behind it raise no request.
    QTest::newRow("inside the request, others queued behind it") << "inside" << 4;
    QTest::newRow("request not yet seen") << "before" << 3;
}

void TestAwkwardCloses::duringConnectionRequest()
{
    QFETCH(QString, when);
    QFETCH(int, peers);
    QVERIFY(openBystander());
    SessionWindow *w = frame->openSessionWindow(SessionKind::Listening);
    SessionWindow *other = frame->openSessionWindow(SessionKind::Listening);
    QPointer<SessionWindow> guard(w);
    const QString key = w->registryKey();
    const quint32 handle = w->handle();
    dialogs->promptAnswers << "0"
                           << "0";
    sendCommand(w, SessionCommand::Listen);
    sendCommand(other, SessionCommand::Listen);
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    // The prompt was answered with 0, so the system chose the port. It is read now because the
    // clients need the real number.
    const quint16 port = w->socket()->listeningPort();

    int requests = 0;
    // Qt calls slots in the order they were connected, so a handler the window attached earlier
    // has already run when this one closes it.
    connect(w->socket(), &SocketControl::connectionRequest, this, [&] {
        ++requests;
        if (when == "inside")
            WindowOps::close(handle);
    });
    QList<QTcpSocket *> clients;
    for (int i = 0; i < peers; ++i) {
        auto *c = new QTcpSocket(this);
        c->connectToHost(QHostAddress::LocalHost, port);
        clients << c;
    }
    if (when == "before") {
        // Connected in the kernel's queue, not yet seen by the window.
        for (QTcpSocket *c : std::as_const(clients))
            QVERIFY(c->waitForConnected(5000));
        // waitForConnected() does not run the event loop, so the window has had no chance to
        // signal a request, and the count stays 0.
        WindowOps::close(handle);
    }
    QTRY_VERIFY(isGone(frame, guard, key, handle));
    QCOMPARE(requests, when == "inside" ? 1 : 0);
    // Nobody is left hanging on a window that is gone.
    for (QTcpSocket *c : std::as_const(clients))
        QTRY_COMPARE_WITH_TIMEOUT(c->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(runQueuedEvents());
    // The second listener was never connected to; a request that strayed to it would leave a line
    // in its log.
    QCOMPARE(logView(other)->text(), QString());
    QCOMPARE(other->socket()->state(), SocketControl::Listening);
    verifyBystander();
    qDeleteAll(clients);
}

void TestAwkwardCloses::closeAllWithWindowsInEveryState()
{
    StalledListener stalled;
    QVERIFY(stalled.isReady());
    QList<QPointer<SessionWindow>> windows;
    QStringList keys;
    QList<QPointer<QTcpSocket>> peers;
    // The key is kept beside the guarded pointer so that a failure message can still name its
    // window.
    auto add = [&](SessionWindow *w) {
        windows << w;
        keys << w->registryKey();
    };

    add(frame->openSessionWindow(SessionKind::Client));    // closed
    add(frame->openSessionWindow(SessionKind::Listening)); // closed
    QTcpSocket *peer = nullptr;
    add(openConnected(&peer)); // connected, its peer talking
    QVERIFY(windows.last());
    peers << peer;
    // Leaves data on its way to the window when everything is closed.
    peer->write("chatter");
    SessionWindow *connecting = frame->openSessionWindow(SessionKind::Client);
    add(connecting);
    connectVia(dialogs, connecting, "127.0.0.1", QString::number(stalled.port()));
    SessionWindow *listening = frame->openSessionWindow(SessionKind::Listening);
    add(listening);
    dialogs->promptAnswers.enqueue("0");
    sendCommand(listening, SessionCommand::Listen);
    QCOMPARE(listening->socket()->state(), SocketControl::Listening);
    SessionWindow *pending = frame->openSessionWindow(SessionKind::Listening);
    add(pending);
    dialogs->promptAnswers.enqueue("0");
    sendCommand(pending, SessionCommand::Listen);
    auto *requester = new QTcpSocket(this);
    requester->connectToHost(QHostAddress::LocalHost, pending->socket()->listeningPort());
    QVERIFY(requester->waitForConnected(5000)); // the request waits in the event queue
    peers << requester;
    SessionWindow *resolving = frame->openSessionWindow(SessionKind::Client);
    add(resolving);
    connectVia(dialogs, resolving, "nosuchhost.invalid", "80");

    frame->closeAllSessions();
    // The registry must be empty as soon as the call returns, with no waiting. The window objects
    // may take longer and are polled below.
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
    for (int i = 0; i < windows.size(); ++i)
        QTRY_VERIFY2(windows[i].isNull(), qPrintable(keys[i]));
    for (const QPointer<QTcpSocket> &p : std::as_const(peers))
        QTRY_COMPARE(p->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(runQueuedEvents());
    // Checked again after queued events, in case a late one puts an entry back.
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
    QCOMPARE(dialogs->unanswered, 0);
    delete requester;
}

QTEST_MAIN(TestAwkwardCloses)
#include "tst_awkwardcloses.moc"
