/*
 * Drives session windows as a user and a peer would, and checks their layout, log, mouse handling
 * and entry in the session list. Most tests open a window through the frame that init() creates,
 * act on its controls and read the result back, waiting with QTRY_ macros where a timer or the
 * event loop has to run first. The last test leaves the frame's list out: it gives a
 * ConnectSession a table of entries instead, so each write to the entry can be counted and read
 * directly. The scripted dialogs record what was asked, and an empty record proves that an action
 * opened none.
 */
#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/testing.h"
#include "net/socketcontrol.h"
#include "sessions/connectsession.h"
#include "sessions/sessionentries.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "text/logview.h"
#include "text/sendbox.h"
#include "text/testing.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

class TestSessionWindow : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every data row as well as every test, so no row
    // sees a window or a log left by the one before.
    void init();
    void cleanup();

    void newWindow_data();
    void newWindow();
    void layout();
    void appendLog();
    void appendLogKeepsEndInView();
    void clearOnModifierLeftPress_data();
    void clearOnModifierLeftPress();
    void titleMovesWindowWithAnyButton_data();
    void titleMovesWindowWithAnyButton();
    void longTitleIsCutButtonsStayOnTop();
    void hideKeepsEverythingRunning();
    void typedKeysNeverRunCommands();
    void keepsItsEntryWithoutAList();
};

namespace {

// Entries held in a table: what a window does to its entry, without the frame's list widget.
class TableEntries : public SessionEntries
{
public:
    QHash<QString, Entry> entries;
    // Counts calls to the three setters, including those that store an equal value. That is how a
    // test can tell a skipped write from a repeated one; removeEntry() is not counted.
    int writes = 0;

    bool contains(const QString &key) const override { return entries.contains(key); }
    std::optional<Entry> tryFindEntry(const QString &key) const override
    {
        // Hands out a copy, so a caller cannot change the table through the result; changes have
        // to go through the setters and be counted.
        const auto found = entries.constFind(key);
        return found == entries.cend() ? std::nullopt : std::optional<Entry>(*found);
    }
    void setEntryText(const QString &key, const QString &text) override
    {
        ++writes;
        // operator[] creates a missing entry, so a write after removeEntry() would bring the key
        // back, and the final contains() check would catch it if it came before that check.
        entries[key].text = text;
    }
    void setEntryToolTip(const QString &key, const QString &text) override
    {
        ++writes;
        entries[key].toolTipText = text;
    }
    void setEntryIcon(const QString &key, const QString &imageKey) override
    {
        ++writes;
        entries[key].icon = imageKey;
    }
    void removeEntry(const QString &key) override { entries.remove(key); }
};

} // namespace

void TestSessionWindow::init()
{
    openFrame(this);
}

void TestSessionWindow::cleanup()
{
    closeFrame();
}

void TestSessionWindow::newWindow_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sendFrame");
    QTest::addColumn<QStringList>("tabOrder");
    QTest::newRow("client") << int(SessionKind::Client) << "frmConnectSession"
                            << "1"
                            << "  TCP Window - Not Connected"
                            << "Frame2" << QStringList{"txtSend", "cmdSend", "txtRecv"};
    QTest::newRow("listening") << int(SessionKind::Listening) << "frmAcceptSession"
                               << "2"
                               << "  Accept Connection Window - Not Listening"
                               << "Frame3" << QStringList{"txtRecv", "cmdSend", "txtSend"};
}

void TestSessionWindow::newWindow()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(QString, title);
    QFETCH(QString, sendFrame);
    QFETCH(QStringList, tabOrder);
    // The kind travels through the data table as an int and is turned back into the enum here.
    SessionWindow *w = frame->openSessionWindow(SessionKind(kind));
    QCOMPARE(w->objectName(), name);
    QCOMPARE(w->property("Tag").toString(), tag);
    QCOMPARE(titleBar(w)->text(), title);
    QCOMPARE(logView(w)->text(), QString());
    QCOMPARE(sendBox(w)->toPlainText(), QString());
    QCOMPARE(w->socket()->state(), SocketControl::Closed);
    QVERIFY(stateTimer(w)->isActive());
    QCOMPARE(stateTimer(w)->interval(), 500);
    QVERIFY(w->findChild<QGroupBox *>(sendFrame));
    // Focus arrives through the event loop, so it is waited for. While no widget has it, the empty
    // name is compared instead of dereferencing a null pointer.
    QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                             : QString(),
                 tabOrder[0]);
    // Tab walks the focusable controls in the kind's order and comes back round.
    for (int i = 1; i <= 3; ++i) {
        // The key goes to whichever control has focus at that moment, so each step starts where
        // the last one ended. The index i % 3 runs 1, 2, 0: for a client that is cmdSend, txtRecv
        // and back to txtSend.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), tabOrder[i % 3]);
    }
}

void TestSessionWindow::layout()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    QCOMPARE(w->size(), QSize(358, 367));
    // The title bar is wider than the window on purpose of its position: starting at -1 with a
    // width of 360, it overhangs the 358 pixels by one on either side.
    QCOMPARE(titleBar(w)->geometry(), QRect(-1, 0, 360, 19));
    QCOMPARE(w->findChild<QWidget *>("Frame1")->geometry(), QRect(6, 29, 347, 164));
    // geometry() is relative to the parent, so the log and the send box can share the position (7,
    // 18) while lying in different group boxes.
    QCOMPARE(logView(w)->geometry(), QRect(7, 18, 332, 141));
    QCOMPARE(sendBox(w)->geometry(), QRect(7, 18, 332, 110));
    QCOMPARE(sendButton(w)->geometry(), QRect(127, 132, 93, 28));
    QCOMPARE(sendButton(w)->text(), QString("Send Data"));
    // A default or auto-default button would react to Enter, so both properties have to be off.
    QVERIFY(!sendButton(w)->isDefault() && !sendButton(w)->autoDefault());
    QCOMPARE(w->palette().color(QPalette::Window), QColor(147, 180, 217));
    QCOMPARE(titleBar(w)->palette().color(QPalette::Window), QColor(17, 31, 159));
    // No system title bar: the sub-window is frameless and cannot be resized.
    auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget());
    QVERIFY(sub->windowFlags() & Qt::FramelessWindowHint);
    // Equal minimum and maximum sizes are what rules out resizing; the frameless flag only takes
    // away the border.
    QCOMPARE(sub->minimumSize(), sub->maximumSize());
}

void TestSessionWindow::appendLog()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    w->appendLog(u"first");
    // The line break goes in front of the text and not after it, so even the first message follows
    // an empty line and the log does not end in a break.
    QCOMPARE(logView(w)->text(), QString("\r\nfirst"));
    w->appendLog(u"two\r\nlines");
    QCOMPARE(logView(w)->text(), QString("\r\nfirst\r\ntwo\r\nlines"));
    w->appendLog(u"");
    // An empty message still adds its break, which is the one case here where the log ends in CR
    // LF.
    QCOMPARE(logView(w)->text(), QString("\r\nfirst\r\ntwo\r\nlines\r\n"));
}

void TestSessionWindow::appendLogKeepsEndInView()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    for (int i = 0; i < 200; ++i)
        w->appendLog(QString("line %1").arg(i));
    // Selecting everything puts the view in the state most likely to go wrong: the append has to
    // drop the selection and move the caret to the new end.
    logView(w)->selectAll();
    QVERIFY(logView(w)->selectionLength() > 0);
    // This is append number 201, and each append adds one line break. The log therefore has 201
    // breaks, which is where the bound in the last check comes from.
    w->appendLog(u"last");
    QCOMPARE(logView(w)->caretPosition(), logView(w)->length());
    QCOMPARE(logView(w)->selectionLength(), 0);
    // With nothing selected, the start of the selection is the caret itself, so it has to be at
    // the end too.
    QCOMPARE(logView(w)->selectionStart(), logView(w)->length());
    // The last line is on screen once the view has caught up.
    QTRY_VERIFY(TextTesting::topRow(logView(w)) + logView(w)->visibleRows() >= 201);
}

void TestSessionWindow::clearOnModifierLeftPress_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("clears");
    QTest::newRow("left+shift") << int(Qt::LeftButton) << int(Qt::ShiftModifier) << true;
    QTest::newRow("left+ctrl") << int(Qt::LeftButton) << int(Qt::ControlModifier) << true;
    QTest::newRow("left+alt") << int(Qt::LeftButton) << int(Qt::AltModifier) << true;
    QTest::newRow("left+ctrl+shift")
        << int(Qt::LeftButton) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
    // The negative rows separate the two conditions: a left press without a modifier, and a
    // modifier with another button, must each leave the log alone.
    QTest::newRow("plain left") << int(Qt::LeftButton) << 0 << false;
    QTest::newRow("right+shift") << int(Qt::RightButton) << int(Qt::ShiftModifier) << false;
    QTest::newRow("middle+ctrl") << int(Qt::MiddleButton) << int(Qt::ControlModifier) << false;
}

void TestSessionWindow::clearOnModifierLeftPress()
{
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(bool, clears);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Listening);
    w->appendLog(u"something");
    // Sent to the viewport because a scrolling view gets its mouse events there and not on the
    // outer widget.
    QTest::mousePress(logView(w)->viewport(), Qt::MouseButton(button),
                      Qt::KeyboardModifiers(modifiers), QPoint(10, 10));
    QTest::mouseRelease(logView(w)->viewport(), Qt::MouseButton(button),
                        Qt::KeyboardModifiers(modifiers), QPoint(10, 10));
    QCOMPARE(logView(w)->text(), clears ? QString() : QString("\r\nsomething"));
    if (clears) {
        QCOMPARE(logView(w)->caretPosition(), 0);
        // Clearing an empty log leaves it empty.
        QTest::mouseClick(logView(w)->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(10, 10));
        QCOMPARE(logView(w)->text(), QString());
    }
    // The log is cleared without asking for confirmation, and the clicks that do not clear it open
    // no dialog either.
    QVERIFY(dialogs->calls.isEmpty());
}

void TestSessionWindow::titleMovesWindowWithAnyButton_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("left") << int(Qt::LeftButton) << 0;
    QTest::newRow("right") << int(Qt::RightButton) << 0;
    QTest::newRow("middle+shift") << int(Qt::MiddleButton) << int(Qt::ShiftModifier);
}

void TestSessionWindow::titleMovesWindowWithAnyButton()
{
    QFETCH(int, button);
    QFETCH(int, modifiers);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    // The session window fills an MDI sub-window, and it is this parent that moves; the position
    // of the session window inside it would not change.
    QWidget *sub = w->parentWidget();
    const QPoint before = sub->pos();
    QLabel *title = titleBar(w);
    const auto b = Qt::MouseButton(button);
    const auto m = Qt::KeyboardModifiers(modifiers);
    QTest::mousePress(title, b, m, QPoint(40, 8));
    // Built by hand so that the move carries the held button and the modifiers, which
    // QTest::mouseMove has no parameters for.
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 28), title->mapToGlobal(QPointF(70, 28)), b, b,
                     m);
    QApplication::sendEvent(title, &move);
    // The distance is the pointer's movement since the press: from (40, 8) to (70, 28) is (30,
    // 20).
    QCOMPARE(sub->pos(), before + QPoint(30, 20));
    QTest::mouseRelease(title, b, m, QPoint(70, 28));
    // Released: further moves do not drag.
    QMouseEvent after(QEvent::MouseMove, QPointF(90, 40), title->mapToGlobal(QPointF(90, 40)),
                      Qt::NoButton, Qt::NoButton, m);
    QApplication::sendEvent(title, &after);
    QCOMPARE(sub->pos(), before + QPoint(30, 20));
}

void TestSessionWindow::longTitleIsCutButtonsStayOnTop()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    // 300 wide letters need far more room than the label has, so a label that grew with its text
    // would show it in the width.
    titleBar(w)->setText(QString(300, 'W'));
    QCOMPARE(titleBar(w)->width(), 360);
    auto *min = w->findChild<QLabel *>("lblMin");
    auto *x = w->findChild<QLabel *>("lblClose");
    // childAt() returns the topmost child at a point. If the title label were raised above the
    // small labels, it would be returned here and would also take their clicks.
    QCOMPARE(w->childAt(min->geometry().center()), min);
    QCOMPARE(w->childAt(x->geometry().center()), x);
    QCOMPARE(min->text(), QString("_"));
    QCOMPARE(x->text(), QString("X"));
    QVERIFY(min->font().bold());
}

void TestSessionWindow::hideKeepsEverythingRunning()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Listening);
    // Port 0 lets the system choose a free port, so the test cannot collide with a port already in
    // use.
    w->socket()->setLocalPort(0);
    w->socket()->listen();
    auto *min = w->findChild<QLabel *>("lblMin");
    QTest::mouseClick(min, Qt::LeftButton, {}, min->rect().center());
    QVERIFY(!w->parentWidget()->isVisible());
    QCOMPARE(frame->activeSession(), nullptr);
    // Hiding is not closing: the window is no longer the active session, but its entry stays
    // registered, which is what later allows it to be reached again.
    QCOMPARE(AppTesting::registry(frame)->count(), 1);
    QCOMPARE(w->socket()->state(), SocketControl::Listening);
    QVERIFY(stateTimer(w)->isActive());
    // The list keeps following the hidden window.
    QTRY_COMPARE(AppTesting::registry(frame)->entryAt(1).text, QString("TCP, Listening"));
}

void TestSessionWindow::typedKeysNeverRunCommands()
{
    // A key with a command's code, typed into the send box, stays a key of the send box.
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    // sendEvent() delivers the event directly to the named widget, so where the focus is does not
    // matter. The second event tries the window itself with the same code.
    QKeyEvent intoBox(QEvent::KeyPress, 2, Qt::NoModifier);
    QApplication::sendEvent(sendBox(w), &intoBox);
    QKeyEvent toWindow(QEvent::KeyPress, 2, Qt::NoModifier);
    QApplication::sendEvent(w, &toWindow);
    // Lets anything the two key events may have queued run first; otherwise a dialog opened a
    // moment later would escape the check.
    QCoreApplication::processEvents();
    QVERIFY(dialogs->calls.isEmpty());
}

void TestSessionWindow::keepsItsEntryWithoutAList()
{
    TableEntries table;
    // Declared after the table, so it is destroyed before it. The window holds a pointer to the
    // table and must not outlive it.
    const auto window = std::make_unique<ConnectSession>(&table, nullptr);
    ConnectSession *w = window.get();
    const QString key = w->registryKey();
    // The test adds the entry itself, under the window's own key, since there is no frame here to
    // register the window.
    table.entries.insert(key, {key, "TCP, Not Connected", "BLANK", "BLANK", {}, w->handle()});

    w->tickState();
    QCOMPARE(table.entries.value(key).text, QString("TCP, Not Connected"));
    QCOMPARE(table.entries.value(key).toolTipText, QString("TCP, Not Connected"));
    // The text was inserted as it should read, so the single write is the tooltip's: a tick writes
    // only what differs. The event loop has not run since the insertion, so the window's own timer
    // cannot have added to the count.
    QCOMPARE(table.writes, 1);

    // Without a port argument the system picks one, so the number has to be read back from the
    // server before connecting.
    QVERIFY(server->listen(QHostAddress::LocalHost));
    const QString port = QString::number(server->serverPort());
    w->socket()->connectToHost("127.0.0.1", port);
    QTcpSocket *peer = nextPeer(server);
    QVERIFY(peer);
    QTRY_COMPARE(table.entries.value(key).icon, QString("CONNECTED"));
    w->tickState();
    const QString connected = "TCP, Connected to 127.0.0.1:" + port;
    QCOMPARE(table.entries.value(key).text, connected);
    QCOMPARE(table.entries.value(key).toolTipText, connected);

    // The peer ends the conversation: the window says so and shows it on its entry.
    peer->disconnectFromHost();
    QTRY_COMPARE(table.entries.value(key).icon, QString("DISCONNECTED"));
    // The log line is read without a further wait, so it has to be there by the time the icon has
    // changed.
    QCOMPARE(lastLine(w), QString("Connection Closed"));

    // Unloading takes the entry away.
    w->close();
    QVERIFY(!table.entries.contains(key));
}

QTEST_MAIN(TestSessionWindow)
#include "tst_sessionwindow.moc"
