/*
 * Opens the main window, its session windows and two dialogs, then asks Qt's accessibility
 * interfaces what a screen reader would get from them. Two walkers over the widget tree, one for
 * controls without a name and one for shown text that cannot be read, return lists of complaints,
 * so a failing test prints all offenders of its windows at once. The other tests ask single
 * interfaces for role, name, description, actions and text. Each test builds a MainWindow of its
 * own and waits until it is exposed before it opens sessions, so no window passes from one test to
 * the next.
 */
#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/testing.h"
#include "net/socketcontrol.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

// Every control a user can reach has a name a screen reader can say, and every text shown on the
// screen can be read by one.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void everyControlIsNamed();
    void visibleTextCanBeRead();
    void toolbarIsNamedAndHidesNothingUnnamed();
    void sessionWindowIsAnnouncedByItsTitle();
    void titleButtonsPressLikeAClick_data();
    void titleButtonsPressLikeAClick();
    void listEntriesDescribeAndPress();
    void logAndItsFrameHaveDistinctNames();
    void logReadsPastNul();

private:
    // One entry per offending widget below root, as "objectName (class)"; an empty list means
    // success. Root itself is not looked at, for findChildren() returns descendants only.
    QStringList unnamed(QWidget *root);
    // One entry per offending widget, with the text shown and what is read instead; empty when all
    // shown text can be read. Root itself is left out here too.
    QStringList unreadable(QWidget *root);
};

namespace {

// What a screen reader can read of a control: its name, its value and the text of its text
// interface.
QStringList readableTexts(QWidget *w)
{
    // The order is fixed: the name first, then the value, then the text if there is a text
    // interface. Callers rely on it when they take value(0) as the name.
    QStringList texts;
    // Qt caches and owns the interface, so nothing here deletes it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return texts;
    texts << iface->text(QAccessible::Name) << iface->text(QAccessible::Value);
    // Only some controls have a text interface; without one the list ends after name and value.
    // The end offset is exclusive, so 0 to characterCount() is the whole text.
    if (QAccessibleTextInterface *text = iface->textInterface())
        texts << text->text(0, text->characterCount());
    return texts;
}

// The text a control shows on the screen, as the user sees it; empty when it shows none.
QString visibleText(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    // The & that marks a shortcut key is not seen as a character: "O&k" shows as "Ok". All
    // ampersands go, doubled ones too.
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return QString(button->text()).remove(QLatin1Char('&'));
    if (auto *group = qobject_cast<QGroupBox *>(w))
        return group->title();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        return edit->toPlainText();
    if (auto *log = qobject_cast<LogView *>(w))
        return log->text();
    if (auto *box = qobject_cast<SendBox *>(w))
        return box->toPlainText();
    // A widget of any other class counts as showing nothing, so unreadable() passes over it.
    return QString();
}

} // namespace

QStringList TestAccessibility::unnamed(QWidget *root)
{
    QStringList missing;
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // A widget counts as a control by its class, which also catches buttons that refuse the
        // focus, or by taking the focus at all. The MDI area is a scroll area but mainly holds
        // other windows, so its class alone does not make it a control; a focus policy still
        // would.
        const bool control =
            qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
            (qobject_cast<QAbstractScrollArea *>(w) && !qobject_cast<QMdiArea *>(w)) ||
            w->focusPolicy() != Qt::NoFocus;
        // isVisibleTo() asks whether the widget would show if root did, so the result does not
        // hang on root being drawn yet. Names starting with "qt_" are those Qt gives its own inner
        // widgets, such as the viewport of a scroll area.
        if (!control || !w->isVisibleTo(root) || w->objectName().startsWith("qt_"))
            continue;
        // Without an interface the control is reported at once. With one, it is reported only if
        // both name and shown text are blank: a nameless field holding "80" passes, the same field
        // when empty does not.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        // A control that shows text of its own is read by that text.
        if (!iface || (iface->text(QAccessible::Name).trimmed().isEmpty() &&
                       visibleText(w).trimmed().isEmpty()))
            missing << QString("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    }
    return missing;
}

QStringList TestAccessibility::unreadable(QWidget *root)
{
    QStringList missing;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || w->objectName().startsWith("qt_"))
            continue;
        const QString shown = visibleText(w);
        // Text of nothing but white space gives a reader nothing to say, so it is no fault if it
        // cannot be read.
        if (shown.trimmed().isEmpty())
            continue;
        // One match among name, value and text is enough. White space at both ends is ignored, so
        // a title shown with two leading spaces may be read without them; a difference inside the
        // text counts.
        const QStringList readable = readableTexts(w);
        const bool found = std::any_of(readable.begin(), readable.end(), [&](const QString &t) {
            return t.trimmed() == shown.trimmed();
        });
        // Text of its own is never replaced by a name (text boxes keep the name of their field).
        const bool ownText =
            qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) ||
            qobject_cast<QGroupBox *>(w) ||
            (qobject_cast<QTextEdit *>(w) && static_cast<QTextEdit *>(w)->isReadOnly());
        // This comes before the search result is used, so a label named differently from its text
        // is reported even if the text can be read as well. The comparison is exact, outer spaces
        // included, and an empty accessibleName() passes. A button's text has lost its & by now,
        // so the name "Ok" fits "O&k".
        if (ownText && !w->accessibleName().isEmpty() && w->accessibleName() != shown)
            missing << QString("%1 (%2) shows \"%3\" but is named \"%4\"")
                           .arg(w->objectName(), w->metaObject()->className(), shown,
                                w->accessibleName());
        else if (!found)
            missing << QString("%1 (%2) shows \"%3\" but reads \"%4\"")
                           .arg(w->objectName(), w->metaObject()->className(), shown,
                                readable.join("\" / \""));
    }
    return missing;
}

void TestAccessibility::visibleTextCanBeRead()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    SessionWindow *client = frame.openSessionWindow(SessionKind::Client);
    SessionWindow *listening = frame.openSessionWindow(SessionKind::Listening);
    // The log, the send box and the title get text first, because unreadable() skips whatever is
    // empty and would otherwise check nothing there.
    client->appendLog(u"Connection established to 127.0.0.1");
    sendBox(client)->setPlainText("typed");
    // Set on the label itself, with no connection behind it. The two leading spaces are part of
    // the text and are compared at the end.
    titleBar(client)->setText("  TCP Window - Connected to 127.0.0.1:6379");
    // The frame is walked before the dialogs exist, so this first list is about the frame and its
    // session windows alone.
    QStringList missing = unreadable(&frame);

    ConnectDialog connect(&frame);
    hostField(&connect)->setText("example.org");
    // show() and not exec(), which would block here until the dialog is closed.
    connect.show();
    missing += unreadable(&connect);
    AboutDialog about(&frame);
    about.show();
    missing += unreadable(&about);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("\n")));
    // The title bar is read by its name, as a label is.
    QCOMPARE(readableTexts(titleBar(client)).value(0),
             QString("  TCP Window - Connected to 127.0.0.1:6379"));
    // Nothing was written to this title, so it is the one the window opened with. value(0) yields
    // an empty string, not a crash, if the title bar has no interface.
    QCOMPARE(readableTexts(titleBar(listening)).value(0),
             QString("  Accept Connection Window - Not Listening"));
}

void TestAccessibility::everyControlIsNamed()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // One window of each kind, so the controls of both are walked.
    frame.openSessionWindow(SessionKind::Client);
    frame.openSessionWindow(SessionKind::Listening);
    QStringList missing = unnamed(&frame);

    ConnectDialog connect(&frame);
    connect.show();
    missing += unnamed(&connect);
    AboutDialog about(&frame);
    about.show();
    missing += unnamed(&about);

    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
    // The toolbar's buttons show pictures only; their names come from their keys.
    for (QToolButton *b : frame.findChild<QToolBar *>("tb1")->findChildren<QToolButton *>()) {
        // Buttons without an action, such as Qt's own extension button, and separators are passed
        // over. For the rest the check is stricter than unnamed(): the interface must give a name,
        // and hidden buttons count too.
        if (b->defaultAction() && !b->defaultAction()->isSeparator())
            QVERIFY(!QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).isEmpty());
    }
}

namespace {

QMdiSubWindow *subWindowOf(QWidget *window)
{
    // The MDI area wraps a session in a QMdiSubWindow, which becomes its parent. The result is
    // null for a window that is not wrapped like that.
    return qobject_cast<QMdiSubWindow *>(window->parentWidget());
}

QAccessibleInterface *listEntry(MainWindow *frame, int position)
{
    // Position 0 is the heading, 1 the session opened first, 2 the next. Null comes back when the
    // list has no interface or no such child.
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(frame->findChild<QTreeWidget *>("lstWindows"));
    // The heading "Open Windows" comes first.
    return list ? list->child(position) : nullptr;
}

} // namespace

void TestAccessibility::toolbarIsNamedAndHidesNothingUnnamed()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    auto *tb1 = frame.findChild<QToolBar *>("tb1");
    QAccessibleInterface *toolbar = QAccessible::queryAccessibleInterface(tb1);
    QCOMPARE(toolbar->role(), QAccessible::ToolBar);
    QCOMPARE(toolbar->text(QAccessible::Name), QString("Main toolbar"));
    // Everything in it has a name a person can say, shown or not (a narrow frame shows more).
    QStringList unnamedChildren;
    // The children come from the interface and not from findChildren(), since this is the list a
    // screen reader steps through, hidden children included.
    for (int i = 0; i < toolbar->childCount(); ++i) {
        QAccessibleInterface *child = toolbar->child(i);
        if (child->role() == QAccessible::Separator)
            continue;
        // The index and the hidden or shown mark tell which child is meant when it has no object
        // or no object name.
        if (child->text(QAccessible::Name).trimmed().isEmpty())
            unnamedChildren << QString("%1 %2 (%3)")
                                   .arg(i)
                                   .arg(child->object() ? child->object()->objectName() : "")
                                   .arg(child->state().invisible ? "hidden" : "shown");
    }
    QVERIFY2(unnamedChildren.isEmpty(), qPrintable(unnamedChildren.join(", ")));
}

void TestAccessibility::sessionWindowIsAnnouncedByItsTitle()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    SessionWindow *client = frame.openSessionWindow(SessionKind::Client);
    SessionWindow *listening = frame.openSessionWindow(SessionKind::Listening);
    // The announced name lacks the two spaces that the title label has in front.
    QCOMPARE(QAccessible::queryAccessibleInterface(subWindowOf(client))->text(QAccessible::Name),
             QString("TCP Window - Not Connected"));
    // The same interface is asked again after the state has changed, so the name must be looked up
    // at each question and not kept from the first.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(subWindowOf(listening));
    QCOMPARE(window->text(QAccessible::Name), QString("Accept Connection Window - Not Listening"));

    auto *socket = listening->findChild<SocketControl *>("wsClient");
    // Port 0 lets the system pick a free port, so the test cannot clash with a port in use.
    socket->setLocalPort(0);
    socket->listen();
    // A tick by hand brings the title up to the socket's state without waiting for the timer.
    listening->tickState();
    QCOMPARE(listening->findChild<QLabel *>("lblTitleBar")->text(),
             QString("  Accept Connection Window - Listening for Connections"));
    QCOMPARE(window->text(QAccessible::Name),
             QString("Accept Connection Window - Listening for Connections"));
}

void TestAccessibility::titleButtonsPressLikeAClick_data()
{
    // The object name of the widget in the title bar, the name it must be read by, and whether
    // pressing it closes the window or only hides it.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("closes");
    QTest::newRow("_ hides") << "lblMin"
                             << "_" << false;
    QTest::newRow("X closes") << "lblClose"
                              << "X" << true;
}

void TestAccessibility::titleButtonsPressLikeAClick()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(bool, closes);
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Closing deletes the window; the QPointer turns null then, where a plain pointer would
    // dangle.
    QPointer<SessionWindow> window = frame.openSessionWindow(SessionKind::Client);
    // Copied now, because the window can no longer be asked for its key once it is gone.
    const QString key = window->registryKey();
    QAccessibleInterface *iface =
        QAccessible::queryAccessibleInterface(window->findChild<QWidget *>(button));
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    // The first action in the list is the default one, so press has to be at index 0.
    QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
    actions->doAction(QAccessibleActionInterface::pressAction());
    if (closes) {
        // The deletion may wait for the event loop, so this keeps trying.
        QTRY_VERIFY(window.isNull());
        QVERIFY(!AppTesting::registry(&frame)->contains(key));
    } else {
        // A hidden window lives on with its registry entry, but as the only session it leaves none
        // active.
        QVERIFY(!subWindowOf(window)->isVisible());
        QVERIFY(AppTesting::registry(&frame)->contains(key));
        QCOMPARE(frame.activeSession(), nullptr);
    }
}

void TestAccessibility::listEntriesDescribeAndPress()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    SessionWindow *first = frame.openSessionWindow(SessionKind::Client);
    SessionWindow *second = frame.openSessionWindow(SessionKind::Listening);
    // The first tick writes the tooltip, from which the description below is taken.
    first->tickState();
    second->tickState();
    QAccessibleInterface *entry = listEntry(&frame, 1);
    QVERIFY(entry);
    QCOMPARE(entry->role(), QAccessible::ListItem);
    QCOMPARE(entry->text(QAccessible::Name), QString("TCP, Not Connected"));
    QCOMPARE(entry->text(QAccessible::Description), QString("TCP, Not Connected"));
    QCOMPARE(listEntry(&frame, 2)->text(QAccessible::Name), QString("TCP, Not Listening"));
    // The description follows the tooltip, whatever it says beside the state.
    AppTesting::registry(&frame)->setEntryToolTip(first->registryKey(),
                                                  "TCP, Not Connected\nPaused");
    QCOMPARE(entry->text(QAccessible::Description), QString("TCP, Not Connected\nPaused"));

    // Its default action does what a click does: the hidden window comes back, in front, with
    // the focus.
    first->hideWindow();
    QCOMPARE(frame.activeSession(), second);
    QAccessibleActionInterface *actions = entry->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
    // The name comes from the entry's own list, the way a screen reader would pick its default
    // action.
    actions->doAction(actions->actionNames().value(0));
    QVERIFY(subWindowOf(first)->isVisible());
    QCOMPARE(frame.activeSession(), first);
    // isAncestorOf() is false for the window itself and for null, so the focus must be on a
    // control inside the window.
    QVERIFY(first->isAncestorOf(QApplication::focusWidget()));
    // StackingOrder lists the bottom window first, so the last one is in front.
    QCOMPARE(mdiArea(&frame)->subWindowList(QMdiArea::StackingOrder).last(), subWindowOf(first));
    QVERIFY(entry->state().selected);
}

void TestAccessibility::logAndItsFrameHaveDistinctNames()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    SessionWindow *window = frame.openSessionWindow(SessionKind::Client);
    const QString frameName =
        QAccessible::queryAccessibleInterface(window->findChild<QGroupBox *>("Frame1"))
            ->text(QAccessible::Name);
    // With equal names a listener could not tell the log from the box around it.
    const QString logName =
        QAccessible::queryAccessibleInterface(window->findChild<LogView *>("txtRecv"))
            ->text(QAccessible::Name);
    QCOMPARE(frameName, QString("Winsock Log"));
    QVERIFY(!logName.isEmpty());
    QVERIFY2(logName != frameName, qPrintable(logName));
}

void TestAccessibility::logReadsPastNul()
{
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    SessionWindow *window = frame.openSessionWindow(SessionKind::Client);
    auto *log = window->findChild<LogView *>("txtRecv");
    // One NUL stands inside the text, where reading that stops at a NUL would lose "after", and
    // one at the end, right before the next line break.
    const QString arrival =
        QStringLiteral("Data Arrival: before") + QChar(0) + QStringLiteral("after") + QChar(0);
    window->appendLog(arrival);
    window->appendLog(u"Connection Closed");
    // Each entry puts its CR LF in front, so the log starts with a line break and does not end
    // with one.
    const QString whole =
        QStringLiteral("\r\n") + arrival + QStringLiteral("\r\nConnection Closed");
    QCOMPARE(log->text(), whole); // what copy and the wire take: the real bytes

    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(log)->textInterface();
    QVERIFY(text);
    QString read = whole;
    read.replace(QChar(0), QChar(0x2400));
    // One character replaces one NUL, so the length and all offsets agree with the real text.
    QCOMPARE(text->characterCount(), int(whole.size()));
    QCOMPARE(text->text(0, text->characterCount()), read);
    int start = -1;
    int end = -1;
    // The first NUL is at 2 for the CR LF plus 20 for "Data Arrival: before", so 22, and the
    // character there spans 22 to 23.
    const int nul = int(whole.indexOf(QChar(0)));
    QCOMPARE(text->textAtOffset(nul, QAccessible::CharBoundary, &start, &end),
             QString(QChar(0x2400)));
    QCOMPARE(start, nul);
    QCOMPARE(end, nul + 1);
    // The line starts at 2, after the leading CR LF, and includes its own: 27 characters of
    // arrival plus 2.
    QCOMPARE(text->textAtOffset(nul, QAccessible::LineBoundary, &start, &end),
             read.mid(2, arrival.size() + 2));

    // Arrivals are told as they come, the stand-in in place of the NUL.
}

// The moc output is included below because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
