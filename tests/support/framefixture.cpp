#include "tests/support/framefixture.h"
#include "app/testing.h"
#include "tests/support/controls.h"

#include "app/mainwindow.h"
#include "net/socketcontrol.h"
#include "platform/keydown.h"
#include "sessions/connectdialog.h"
#include "sessions/connectsession.h"
#include "sessions/sessionwindow.h"
#include "sessions/testing.h"
#include "text/chunkreaper.h"
#include "text/logview.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

void FrameFixture::openFrame(QObject *owner, Wait wait)
{
    // Made before the frame and deleted after it, so the scripted dialogs are there for the
    // frame's whole life.
    dialogs = new ActingDialogs;
    frame = new MainWindow;
    frame->show();
    if (wait == Wait::Active)
        QVERIFY(QTest::qWaitForWindowActive(frame));
    else
        QVERIFY(QTest::qWaitForWindowExposed(frame));
    server = new QTcpServer(owner);
}

void FrameFixture::closeFrame()
{
    delete frame;
    frame = nullptr;
    delete dialogs;
    dialogs = nullptr;
    // Deleting the server also removes it from its owner's children, so the owner does not delete
    // it again.
    delete server;
    server = nullptr;
    settle();
}

ConnectSession *FrameFixture::openConnected(QTcpSocket **peer)
{
    auto *w = qobject_cast<ConnectSession *>(frame->openSessionWindow(SessionKind::Client));
    scriptConnectDialog(dialogs, "127.0.0.1", QString::number(server->serverPort()),
                        FieldInput::Set);
    sendCommand(w, SessionCommand::Connect);
    *peer = nextPeer(server);
    if (!*peer ||
        !QTest::qWaitFor([w] { return w->socket()->state() == SocketControl::Connected; }, 10000))
        return nullptr;
    return w;
}

void sendCommand(QWidget *window, SessionCommand command)
{
    KeyDown::send(window, int(command));
}

void scriptConnectDialog(ScriptedDialogs *dialogs, const QString &host, const QString &port,
                         FieldInput input)
{
    dialogs->dialogScripts.enqueue([host, port, input](QDialog &d) {
        auto *dialog = static_cast<ConnectDialog *>(&d);
        if (input == FieldInput::Typed) {
            QTest::keyClicks(hostField(dialog), host);
            QTest::keyClicks(portField(dialog), port);
        } else {
            hostField(dialog)->setText(host);
            portField(dialog)->setText(port);
        }
        QTest::keyClick(portField(dialog), Qt::Key_Return);
        if (input == FieldInput::Typed)
            QVERIFY(!d.isVisible());
    });
}

QTcpSocket *nextPeer(QTcpServer *server)
{
    if (!server->hasPendingConnections() &&
        !QTest::qWaitFor([&] { return server->hasPendingConnections(); }, 10000))
        return nullptr;
    return server->nextPendingConnection();
}

QStringList logLines(const SessionWindow *w)
{
    return logView(w)->text().split(QStringLiteral("\r\n"));
}

QString lastLine(const SessionWindow *w)
{
    return logLines(w).constLast();
}

bool sendFinished(const SessionWindow *w)
{
    return QTest::qWaitFor([w] { return !SessionsTesting::isSending(w); }, 10000);
}

SessionRegistry::Entry entryOf(MainWindow *frame, const SessionWindow *w)
{
    return AppTesting::registry(frame)->findEntry(w->registryKey());
}

QString iconOf(MainWindow *frame, const SessionWindow *w)
{
    return entryOf(frame, w).icon;
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        // Deferred deletions are sent explicitly because processEvents does not run them outside a
        // running event loop; the rounds repeat since a deletion can queue more.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // What closed logs dropped is freed a slice at a time on later passes of the event loop.
    if (const ChunkReaper *reaper = ChunkReaper::instance())
        if (!QTest::qWaitFor([reaper] { return reaper->isIdle(); }, 30000))
            qWarning("the reaper is still freeing dropped logs");
}

bool runQueuedEvents()
{
    bool ran = false;
    // Posted events of equal priority run in order, so once this one has run, those queued before
    // it have too.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, 5000);
}
