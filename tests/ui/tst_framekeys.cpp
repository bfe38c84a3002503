#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/testing.h"
#include "sessions/sessionwindow.h"
#include "tests/support/framefixture.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

// The desktop's keys in the frame, typed into whatever has the focus: Ctrl+F4 closes the active
// session window as "X" does, Ctrl+Tab and Ctrl+Shift+Tab switch session windows, Shift+F10 and
// the Menu key open the list's popup.
class TestFrameKeys : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ctrlF4ClosesTheActiveWindow_data();
    void ctrlF4ClosesTheActiveWindow();
    void ctrlF4WithoutSessionsDoesNothing();
    void ctrlTabSwitches();
    void contextKeysOpenThePopup_data();
    void contextKeysOpenThePopup();

private:
    QTreeWidget *list() const { return frame->findChild<QTreeWidget *>("lstWindows"); }
};

namespace {

// Keys as the keyboard delivers them: to the focus window, which hands them to its focus widget.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(QGuiApplication::focusWindow(), key, modifiers);
}

} // namespace

void TestFrameKeys::init()
{
    openFrame(this, Wait::Active);
}

void TestFrameKeys::cleanup()
{
    closeFrame();
}

void TestFrameKeys::ctrlF4ClosesTheActiveWindow_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("send box") << "txtSend";
    QTest::newRow("log") << "txtRecv";
    QTest::newRow("Send Data") << "cmdSend";
    QTest::newRow("session list") << "lstWindows";
}

void TestFrameKeys::ctrlF4ClosesTheActiveWindow()
{
    QFETCH(QString, focus);
    QPointer<SessionWindow> first = frame->openSessionWindow(SessionKind::Client);
    QPointer<SessionWindow> second = frame->openSessionWindow(SessionKind::Listening);
    const QString key = second->registryKey();
    QCOMPARE(frame->activeSession(), second.data());
    QWidget *target = focus == "lstWindows" ? static_cast<QWidget *>(list())
                                            : second->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);

    press(Qt::Key_F4, Qt::ControlModifier);
    QTRY_VERIFY(second.isNull());
    QVERIFY(!AppTesting::registry(frame)->contains(key));
    QVERIFY(!first.isNull());
    QCOMPARE(AppTesting::registry(frame)->count(), 1);
    // Once more: the window left is active now, and goes the same way.
    QTRY_COMPARE(frame->activeSession(), first.data());
    if (!QApplication::focusWidget())
        list()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F4, Qt::ControlModifier);
    QTRY_VERIFY(first.isNull());
    QCOMPARE(AppTesting::registry(frame)->count(), 0);
}

void TestFrameKeys::ctrlF4WithoutSessionsDoesNothing()
{
    list()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(frame->isVisible());
    // A hidden window is not the active one, and stays.
    QPointer<SessionWindow> hidden = frame->openSessionWindow(SessionKind::Client);
    hidden->hideWindow();
    list()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(runQueuedEvents());
    QVERIFY(!hidden.isNull());
    QCOMPARE(AppTesting::registry(frame)->count(), 1);
}

void TestFrameKeys::ctrlTabSwitches()
{
    SessionWindow *first = frame->openSessionWindow(SessionKind::Client);
    SessionWindow *second = frame->openSessionWindow(SessionKind::Client);
    SessionWindow *third = frame->openSessionWindow(SessionKind::Listening);
    QCOMPARE(frame->activeSession(), third);
    QTRY_VERIFY(third->isAncestorOf(QApplication::focusWidget()));
    // Held Ctrl, one Tab, Ctrl let go: the window that was active before.
    auto cycle = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyPress(QGuiApplication::focusWindow(), Qt::Key_Control, Qt::ControlModifier);
        press(key, modifiers);
        QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Control, Qt::NoModifier);
    };
    cycle(Qt::Key_Tab, Qt::ControlModifier);
    QTRY_COMPARE(frame->activeSession(), second);
    QTRY_VERIFY(second->isAncestorOf(QApplication::focusWidget()));
    cycle(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(frame->activeSession(), third);
    QTRY_VERIFY(third->isAncestorOf(QApplication::focusWidget()));
    // And again: Ctrl+Tab goes back and forth between the last two.
    cycle(Qt::Key_Tab, Qt::ControlModifier);
    QTRY_COMPARE(frame->activeSession(), second);
    QVERIFY(first->isVisible());
}

void TestFrameKeys::contextKeysOpenThePopup_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

void TestFrameKeys::contextKeysOpenThePopup()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QList<QPoint> opened;
    AppTesting::setPopupOpener(frame, [&](QMenu *menu, const QPoint &at) {
        QCOMPARE(menu->objectName(), QString("mnuPopup"));
        opened << at;
    });
    frame->openSessionWindow(SessionKind::Client);
    frame->openSessionWindow(SessionKind::Client);
    list()->setFocus(Qt::TabFocusReason);
    list()->clearSelection();
    // No entry selected: nothing opens, as for the right button.
    press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(runQueuedEvents());
    QVERIFY(opened.isEmpty());

    list()->setCurrentItem(list()->topLevelItem(1));
    press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(runQueuedEvents());
    QCOMPARE(opened.size(), 1);
    // Where the right button opens it for the same entry.
    QList<QPoint> byMouse;
    AppTesting::setPopupOpener(frame, [&](QMenu *, const QPoint &at) { byMouse << at; });
    frame->listRightPressed();
    QCOMPARE(byMouse.value(0), opened.first());
    // F10 alone is no context key.
    press(Qt::Key_F10, Qt::NoModifier);
    QVERIFY(runQueuedEvents());
    QCOMPARE(byMouse.size(), 1);
}

QTEST_MAIN(TestFrameKeys)
#include "tst_framekeys.moc"
