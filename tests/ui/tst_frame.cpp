/*
 * Drives a live main frame through its menus, session list and mouse input, and checks that
 * windows, registry entries and list agree. init() opens a frame before each test row and
 * cleanup() closes it. The tests open session windows through the frame, act on them by triggering
 * actions or sending events, then compare the registry, the MDI area and the recorded dialogs. Two
 * hooks replace effects that would stall or end the run: a popup opener that records the position,
 * and an end handler that counts exits. Checks that depend on the event loop poll with the QTRY
 * macros.
 */
#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "net/socketcontrol.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "platform/windowhandles.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QAction>
#include <QHelpEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>

// Records which session windows receive a close, in order.
class CloseRecorder : public QObject
{
public:
    QStringList keys;
    void watch(SessionWindow *w) { w->installEventFilter(this); }

protected:
    // Sees the close before the window itself handles it, so the registry key is read while the
    // window is still intact. Returning false lets the close go on; true would swallow it and keep
    // the window open. The cast holds because watch() accepts only session windows.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Close)
            keys << static_cast<SessionWindow *>(o)->registryKey();
        return false;
    }
};

// QObject has to be the first base for moc. The fixture is a private base, which puts its members,
// such as frame and dialogs, directly in reach of the tests. Qt Test runs the private slots in the
// order declared here, and a slot ending in _data supplies the rows for its namesake.
class TestFrame : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startup();
    void menus();
    void newEntries_data();
    void newEntries();
    void entriesInOrderOfOpening();
    void toolTipShowsTextExactly_data();
    void toolTipShowsTextExactly();
    void closeAllNewestFirst();
    void closeAllWithNoneOpen();
    void rightPressOpensPopupAtEntryNotPointer();
    void rightPressWithNothingSelected();
    void clickOnHiddenEntryShowsAndFocuses_data();
    void clickOnHiddenEntryShowsAndFocuses();
    void minimizeHidesAndKeepsEntry();
    void entryRemovedOnEveryClose_data();
    void entryRemovedOnEveryClose();
    void exitRemovesNothing();
    void aboutIsModalAndFresh();
    void resizeKeepsPaneAndList();
};

void TestFrame::init()
{
    openFrame(this);
}

// Runs even after a failed check has left the test function early. The end handler set in
// exitRemovesNothing() captures a local variable by reference, so it must be dropped here before
// anything can call it again.
void TestFrame::cleanup()
{
    closeFrame();
    Process::setEndHandler(nullptr);
}

void TestFrame::startup()
{
    QCOMPARE(frame->objectName(), QString("frmMain"));
    QCOMPARE(frame->windowTitle(), QString("Tessalink - Orvane"));
    QCOMPARE(sessionList(frame)->topLevelItemCount(), 0);
    QVERIFY(mdiArea(frame)->subWindowList().isEmpty());
    QCOMPARE(sessionList(frame)->headerItem()->text(0), QString("Open Windows"));
    // Fixed pane width in pixels; resizeKeepsPaneAndList() expects the same 134 after the frame
    // has grown.
    QCOMPARE(frame->centralWidget()->findChild<QWidget *>("Picture1")->width(), 134);
    // The client area below the menu bar is 8385 x 7440 twips.
    QCOMPARE(frame->width(), 559);
    // At 15 twips to the pixel, 8385 / 15 = 559 wide and 7440 / 15 = 496 high. The menu bar is
    // subtracted because its height is not part of the client area.
    QCOMPARE(frame->height() - frame->menuBar()->height(), 496);
}

void TestFrame::menus()
{
    struct Item
    {
        const char *name;
        const char *text;
        QKeySequence shortcut;
    };
    // An empty shortcut in a row is checked too: such an action must have no key sequence at all.
    // findChild() searches the whole object tree, so entries of the popup are found as well as
    // those on the menu bar.
    const Item items[] = {
        {"mnuExit", "E&xit", {}},
        {"mnuCopy", "&Copy", QKeySequence("Ctrl+C")},
        {"mnuCut", "Cu&t", QKeySequence("Ctrl+X")},
        {"mnuPaste", "&Paste", QKeySequence("Ctrl+V")},
        {"mnuNewConnection", "Create new &TCP connection", {}},
        {"mnuListenForConnections", "Create new TCP &Listen connection", {}},
        {"mnuCloseAll", "&Close all sessions", {}},
        {"mnuAbout", "&About", {}},
        {"mnuMinimize", "Minimize", {}},
        {"mnuClose", "Close", {}},
    };
    for (const Item &item : items) {
        auto *action = frame->findChild<QAction *>(item.name);
        // Stops at a missing action and reports its name, before the null pointer would be used
        // below.
        QVERIFY2(action, item.name);
        QCOMPARE(action->text(), QString(item.text));
        QCOMPARE(action->shortcut(), item.shortcut);
    }
    QStringList bar;
    for (QAction *a : frame->menuBar()->actions())
        bar << a->text();
    QCOMPARE(bar, QStringList({"&File", "&Edit", "&Winsock", "&Help"}));
    // The popup is never on the menu bar.
    QVERIFY(!bar.contains("Popup"));
}

void TestFrame::newEntries_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");
    QTest::newRow("client") << int(SessionKind::Client) << "TCP"
                            << "TCP, Not Connected"
                            << "DISCONNECTED";
    QTest::newRow("listening") << int(SessionKind::Listening) << "INCOMING"
                               << "TCP, Not Listening"
                               << "INCOMING";
}

void TestFrame::newEntries()
{
    QFETCH(int, kind);
    QFETCH(QString, prefix);
    QFETCH(QString, text);
    QFETCH(QString, icon);
    frame->openSessionWindow(SessionKind::Client); // an entry before it, so "last" means something
    SessionWindow *w = frame->openSessionWindow(SessionKind(kind));
    SessionRegistry *reg = AppTesting::registry(frame);
    QCOMPARE(reg->count(), 2);
    // Registry positions count from 1 and tree items from 0, so entryAt(2) and topLevelItem(1) are
    // the same, second entry.
    const SessionRegistry::Entry e = reg->entryAt(2);
    // The key is the kind's prefix followed by the window handle. For a client window with handle
    // 7 it would be "TCP7".
    QCOMPARE(e.key, prefix + QString::number(w->handle()));
    QCOMPARE(e.text, text);
    QCOMPARE(e.icon, icon);
    QCOMPARE(e.smallIcon, icon);
    QCOMPARE(e.toolTipText, QString());
    QCOMPARE(e.tag, w->handle());
    // The tag leads back from an entry to its window, so the handle must resolve to the very
    // window that was opened.
    QCOMPARE(WindowHandles::find(e.tag), w);
    QVERIFY(!sessionList(frame)->topLevelItem(1)->icon(0).isNull());
    QVERIFY(w->isVisible());
}

void TestFrame::entriesInOrderOfOpening()
{
    QList<SessionWindow *> windows;
    for (int i = 0; i < 4; ++i)
        windows << frame->openSessionWindow(i % 2 ? SessionKind::Listening : SessionKind::Client);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(AppTesting::registry(frame)->entryAt(i + 1).tag, windows[i]->handle());
    // Two windows of one kind: different keys, their own logs.
    QVERIFY(windows[0]->registryKey() != windows[2]->registryKey());
    windows[0]->appendLog(u"only here");
    QCOMPARE(logView(windows[2])->text(), QString());
}

void TestFrame::toolTipShowsTextExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("state") << "TCP, Connected to 127.0.0.1:6379";
    QTest::newRow("runs of blanks") << "TCP,  Connected to   my host :80";
    QTest::newRow("leading and trailing blanks") << "  TCP, Not Connected  ";
    // Shown as rich text, this would lose its tags and turn the entity into a plain ampersand, so
    // the row fails unless the text is escaped or marked as plain.
    QTest::newRow("markup") << "TCP, Connected to <b>x</b> &amp; y:1";
}

void TestFrame::toolTipShowsTextExactly()
{
    QFETCH(QString, text);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    AppTesting::registry(frame)->setEntryToolTip(w->registryKey(), text);
    QCOMPARE(AppTesting::registry(frame)->findEntry(w->registryKey()).toolTipText, text);

    // The tooltip as the list shows it when the pointer rests on the entry.
    QTreeWidget *list = sessionList(frame);
    // The item's rectangle is in viewport coordinates, so the event has to go to the viewport and
    // not to the list itself.
    const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    QLabel *tip = nullptr;
    // The tip is a private Qt widget class, so it can only be recognised by its class name among
    // the visible top-level windows. The lambda is run again until one appears, and leaves it in
    // tip.
    QTRY_VERIFY([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = static_cast<QLabel *>(top);
        return tip != nullptr;
    }());
    // Reads the label's text the way the label would render it, as plain or as rich text, and
    // compares what a person would see. The raw text may differ from the expected one when the
    // list escapes it.
    QTextDocument shown;
    if (tip->textFormat() == Qt::PlainText ||
        (tip->textFormat() == Qt::AutoText && !Qt::mightBeRichText(tip->text())))
        shown.setPlainText(tip->text());
    else
        shown.setHtml(tip->text());
    QCOMPARE(shown.toPlainText(), text);
    // A tip left on screen could be found by the next row in place of its own.
    QToolTip::hideText();
}

void TestFrame::closeAllNewestFirst()
{
    CloseRecorder recorder;
    QStringList opened;
    for (int i = 0; i < 3; ++i) {
        SessionWindow *w =
            frame->openSessionWindow(i == 1 ? SessionKind::Listening : SessionKind::Client);
        recorder.watch(w);
        // Prepending builds the expected order directly: windows opened as A, B, C give the list
        // C, B, A.
        opened.prepend(w->registryKey());
    }
    frame->findChild<QAction *>("mnuCloseAll")->trigger();
    QCOMPARE(recorder.keys, opened);
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
    QTRY_VERIFY(mdiArea(frame)->subWindowList().isEmpty());
}

void TestFrame::closeAllWithNoneOpen()
{
    frame->closeAllSessions();
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
}

void TestFrame::rightPressOpensPopupAtEntryNotPointer()
{
    frame->openSessionWindow(SessionKind::Client);
    frame->openSessionWindow(SessionKind::Listening);
    QTreeWidget *list = sessionList(frame);
    QList<QPoint> opened;
    // Takes the place of showing the menu, so no popup waits for input. A failed name check
    // returns from the lambda only; the position is then not recorded and the size check below
    // fails.
    AppTesting::setPopupOpener(frame, [&](QMenu *menu, const QPoint &at) {
        QCOMPARE(menu->objectName(), QString("mnuPopup"));
        opened << at;
    });
    QTreeWidgetItem *second = list->topLevelItem(1);
    const QRect rect = list->visualItemRect(second);
    // The position is worked out in twips: the middle of the entry less 150 across, and 500 below
    // its top. With the list at x = 0 and an entry 130 pixels wide, 130 * 15 / 2 - 150 = 825
    // twips, or 55 pixels. The pointer plays no part in it.
    const QPointF expectedTw(list->x() * 15 + rect.width() * 15 / 2.0 - 150,
                             list->y() * 15 + (list->viewport()->y() + rect.top()) * 15 + 500);
    // List coordinates count from below the menu bar, so the origin on the screen is moved down by
    // the bar's height.
    const QPoint origin = frame->mapToGlobal(QPoint(0, frame->menuBar()->height()));

    // On the entry itself: the list selects it, the popup follows.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, rect.center());
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(list->selectedItems().value(0), second);
    const QPoint expected =
        origin + QPoint(qRound(expectedTw.x() / 15.0), qRound(expectedTw.y() / 15.0));
    QCOMPARE(opened[0], expected);

    // Below the entries, far from them: the same place, the selection kept.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                      QPoint(5, list->viewport()->height() - 5));
    QTRY_COMPARE(opened.size(), 2);
    QCOMPARE(opened[1], expected);
    QCOMPARE(list->selectedItems().value(0), second);

    // Other buttons open nothing.
    QTest::mouseClick(list->viewport(), Qt::MiddleButton, {}, rect.center());
    // Nothing is expected to happen, so there is no condition to poll for; the wait gives a late
    // popup time to show up in the count.
    QTest::qWait(20);
    QCOMPARE(opened.size(), 2);
}

void TestFrame::rightPressWithNothingSelected()
{
    frame->openSessionWindow(SessionKind::Client);
    QTreeWidget *list = sessionList(frame);
    list->clearSelection();
    int opened = 0;
    AppTesting::setPopupOpener(frame, [&](QMenu *, const QPoint &) { ++opened; });
    // An empty result tells the caller that no entry was selected. The direct call checks this
    // path without the mouse, and the click below goes through the list.
    QVERIFY(!frame->listRightPressed().has_value());
    QTest::mouseClick(list->viewport(), Qt::RightButton, {},
                      QPoint(5, list->viewport()->height() - 5));
    QTest::qWait(20);
    QCOMPARE(opened, 0);
    QVERIFY(dialogs->calls.isEmpty());
}

void TestFrame::clickOnHiddenEntryShowsAndFocuses_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("click") << false;
    QTest::newRow("Enter on the entry") << true;
}

void TestFrame::clickOnHiddenEntryShowsAndFocuses()
{
    QFETCH(bool, byKeyboard);
    SessionWindow *a = frame->openSessionWindow(SessionKind::Client);
    SessionWindow *b = frame->openSessionWindow(SessionKind::Client);
    sendBox(a)->setPlainText("kept");
    a->hideWindow();
    // The parent is the MDI subwindow around the session; hiding has to take away that frame too,
    // not just its contents.
    QVERIFY(!a->parentWidget()->isVisible());
    QCOMPARE(frame->activeSession(), b);

    QTreeWidget *list = sessionList(frame);
    if (byKeyboard) {
        list->setFocus();
        // Return acts on the current item, so the hidden window's entry is made current first. The
        // mouse branch gets there by clicking the entry.
        list->setCurrentItem(list->topLevelItem(0));
        QTest::keyClick(list, Qt::Key_Return);
    } else {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());
    }
    QVERIFY(a->parentWidget()->isVisible());
    QCOMPARE(frame->activeSession(), a);
    // Focus may arrive only after the event loop has run, and may land on a child of the window,
    // hence the polling and the ancestor test.
    QTRY_VERIFY(a->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(sendBox(a)->toPlainText(), QString("kept"));
    // In front of the other window.
    const QList<QMdiSubWindow *> stack = mdiArea(frame)->subWindowList(QMdiArea::StackingOrder);
    // Stacking order runs from the bottom to the top, so the last subwindow is the one in front.
    QCOMPARE(stack.last()->widget(), a);
}

void TestFrame::minimizeHidesAndKeepsEntry()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Listening);
    sessionList(frame)->setCurrentItem(sessionList(frame)->topLevelItem(0));
    frame->findChild<QAction *>("mnuMinimize")->trigger();
    QVERIFY(!w->parentWidget()->isVisible());
    QCOMPARE(AppTesting::registry(frame)->count(), 1);
    QCOMPARE(frame->activeSession(), nullptr);
    // The hidden window keeps following its socket.
    w->tickState();
    // The entry starts with an empty tooltip, as newEntries() checks; the tick fills it in
    // although the window is hidden.
    QCOMPARE(AppTesting::registry(frame)->entryAt(1).toolTipText, QString("TCP, Not Listening"));
}

void TestFrame::entryRemovedOnEveryClose_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("popup Close") << "popup";
    QTest::newRow("X") << "x";
    QTest::newRow("close all") << "all";
    QTest::newRow("frame closed") << "frame";
}

void TestFrame::entryRemovedOnEveryClose()
{
    QFETCH(QString, how);
    // A connected window, so closing cuts a live connection.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    SessionWindow *other = frame->openSessionWindow(SessionKind::Listening);
    // Becomes null when the window is destroyed, which tells real deletion from mere hiding.
    QPointer<SessionWindow> guard(w);
    w->socket()->connectToHost("127.0.0.1", QString::number(server.serverPort()));
    // Both ends must be connected before the close, or the test would cover an idle socket.
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_COMPARE(w->socket()->state(), SocketControl::Connected);
    const QString key = w->registryKey();

    if (how == "popup") {
        // The other window was opened last, so acting on the entry made current here, and not on
        // the newest window, is what the popup's Close has to get right.
        sessionList(frame)->setCurrentItem(sessionList(frame)->topLevelItem(0));
        frame->findChild<QAction *>("mnuClose")->trigger();
    } else if (how == "x") {
        auto *x = w->findChild<QLabel *>("lblClose");
        QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    } else if (how == "all") {
        frame->closeAllSessions();
    } else {
        frame->close();
    }
    QVERIFY(!AppTesting::registry(frame)->contains(key));
    // Closing one window must leave its neighbour registered. The other two ways are aimed at the
    // whole frame, so the neighbour is not checked for them.
    if (how == "popup" || how == "x")
        QVERIFY(AppTesting::registry(frame)->contains(other->registryKey()));
    // Deletion may be deferred to the event loop, while the registry entry has to be gone at once,
    // as the unpolled check above demands.
    QTRY_VERIFY(guard.isNull());
    // No question asked, nothing logged, and the peer sees the end.
    QVERIFY(dialogs->calls.isEmpty());
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
}

void TestFrame::exitRemovesNothing()
{
    frame->openSessionWindow(SessionKind::Client);
    frame->openSessionWindow(SessionKind::Listening);
    int ended = 0;
    // Replaces the end of the process, so the test lives on to see that exit leaves both entries
    // and both subwindows in place.
    Process::setEndHandler([&] { ++ended; });
    frame->findChild<QAction *>("mnuExit")->trigger();
    QCOMPARE(ended, 1);
    QCOMPARE(AppTesting::registry(frame)->count(), 2);
    QCOMPARE(mdiArea(frame)->subWindowList().size(), 2);
    QVERIFY(dialogs->calls.isEmpty());
}

void TestFrame::aboutIsModalAndFresh()
{
    QList<QDialog *> seen;
    // Runs against the open dialog and must close it. A failed check leaves only the lambda, so
    // seen does not grow and the count after the trigger fails. The stored addresses serve for
    // counting and are not used once a dialog is gone.
    auto script = [&](QDialog &d) {
        QVERIFY(d.isModal());
        QCOMPARE(d.windowTitle(), QString("About"));
        auto *credits = d.findChild<QTextEdit *>("Text1");
        QVERIFY(credits);
        // The licence stands on a line of its own, the last one.
        QCOMPARE(credits->toPlainText().split('\n').last(),
                 QString("Published under the MIT licence."));
        seen << &d;
        d.findChild<QPushButton *>("cmdClose")->click();
        QVERIFY(!d.isVisible());
    };
    dialogs->dialogScripts.enqueue(script);
    frame->findChild<QAction *>("mnuAbout")->trigger();
    QCOMPARE(dialogs->kinds(), QStringList({"dialog"}));
    QCOMPARE(dialogs->calls[0].text, QString("frmAbout"));
    QCOMPARE(seen.size(), 1);
    QVERIFY(!frame->findChild<QDialog *>("frmAbout")); // unloaded when closed
    // A script has to be queued for each dialog before it opens. The second run repeats the checks
    // on a dialog created after the first was destroyed.
    dialogs->dialogScripts.enqueue(script);
    frame->findChild<QAction *>("mnuAbout")->trigger();
    QCOMPARE(seen.size(), 2);
}

void TestFrame::resizeKeepsPaneAndList()
{
    const QRect list = sessionList(frame)->geometry();
    const int toolbarHeight = frame->findChild<QToolBar *>("tb1")->height();
    frame->resize(900, 700);
    QTRY_COMPARE(frame->width(), 900);
    QCOMPARE(sessionList(frame)->geometry(), list);
    QCOMPARE(frame->findChild<QWidget *>("Picture1")->width(), 134);
    QCOMPARE(frame->findChild<QToolBar *>("tb1")->height(), toolbarHeight);
    QCOMPARE(frame->findChild<QToolBar *>("tb1")->width(), 900);
    // At the starting width the area had at most 559 - 134 = 425 pixels; more than that shows that
    // the added width went to it.
    QVERIFY(mdiArea(frame)->width() > 559 - 134);
}

// The generated moc code is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
