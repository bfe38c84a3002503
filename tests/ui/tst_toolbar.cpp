/*
 * Tests the frame's toolbar: which buttons are enabled, where their commands go, and that menus
 * and function keys do the same as clicks. A window monitor ticks every 100 ms and matches the
 * buttons to the active session window; the tests wait for it or call tick() to get there at once.
 * Commands reach a session window as key-down codes, which KeyRecorder notes without stopping
 * them. Prompts and dialogs are answered from queues that have to be filled before the action,
 * because the action does not return until its dialog has been answered.
 */
#include "app/mainwindow.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "encoding/base64.h"
#include "net/socketcontrol.h"
#include "sessions/sessionwindow.h"
#include "sessions/wstarget.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "text/clipboardtext.h"
#include "text/logview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <QToolBar>
#include <QTreeWidget>
#include <functional>

// Records the key codes that reach a window as key-downs.
class KeyRecorder : public QObject
{
public:
    // In order of arrival and with repeats, so a comparison with a one-element list also proves
    // that the code came only once.
    QList<int> codes;
    explicit KeyRecorder(QWidget *w) { w->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress)
            codes << static_cast<QKeyEvent *>(e)->key();
        // Returning false lets the event go on to the window, so the command still runs while it
        // is being recorded.
        return false;
    }
};

class TestToolbar : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttons();
    void statesFollowActiveWindow();
    void connectGoesToActiveWindowOnly();
    void nothingSentWithoutActiveWindow();
    void base64TypedAtCaret_data();
    void base64TypedAtCaret();
    void base64CancelOrEmptyTypesNothing();
    void copyCutPaste_data();
    void copyCutPaste();
    void copyFromLog();
    void keysActAsClicks_data();
    void keysActAsClicks();
    void keysTakenByNothingElse();

private:
    // Positions count from 1 and include the separators at 2 and 5.
    QAction *button(int position) { return toolbarButton(frame, position); }
    // Runs the monitor's work immediately, so a test need not wait for the timer after changing
    // the active window.
    void tick() { AppTesting::router(frame)->tickWindowMonitor(); }
    QString states()
    {
        QString s;
        // Gives one digit per real button, with the separators left out: Accept, Connect,
        // Disconnect, Base64, Copy, Cut, Paste. "1011111" therefore means that only Connect is
        // disabled.
        for (int p : {1, 3, 4, 6, 7, 8, 9})
            s += button(p)->isEnabled() ? '1' : '0';
        return s;
    }
};

void TestToolbar::init()
{
    openFrame(this);
    // The clipboard belongs to the whole desktop and outlives a test, so text from an earlier row
    // could otherwise satisfy a check in this one.
    QApplication::clipboard()->clear();
}

void TestToolbar::cleanup()
{
    closeFrame();
}

void TestToolbar::buttons()
{
    struct Button
    {
        const char *key;
        const char *toolTip;
    };
    // Listed in toolbar order; a null key stands for a separator, which has neither key nor
    // tooltip to compare.
    const Button expected[] = {{"Accept Incoming Connections", "Accept Incoming Connections"},
                               {nullptr, nullptr},
                               {"Connect", "Connect to"},
                               {"Disconnect", "Disconnect Current Session"},
                               {nullptr, nullptr},
                               {"Base64", "Encode and insert, text to Base 64"},
                               {"Copy", "Copy"},
                               {"Cut", "Cut"},
                               {"Paste", "Paste"}};
    QCOMPARE(frame->findChild<QToolBar *>("tb1")->actions().size(), 9);
    for (int p = 1; p <= 9; ++p) {
        QAction *a = button(p);
        // Positions start at 1 and the array at 0, so button 9 is compared with expected[8].
        const Button &b = expected[p - 1];
        if (!b.key) {
            QVERIFY(a->isSeparator());
            continue;
        }
        QCOMPARE(a->data().toString(), QString(b.key));
        QCOMPARE(a->toolTip(), QString(b.toolTip));
        QVERIFY2(!a->icon().isNull(), b.key);
    }
    // The buttons found by their keys are the ones at their places in the table.
    QCOMPARE(toolbarButton(frame, "Accept Incoming Connections"), button(1));
    QCOMPARE(toolbarButton(frame, "Connect"), button(3));
    QCOMPARE(toolbarButton(frame, "Disconnect"), button(4));
    QCOMPARE(toolbarButton(frame, "Base64"), button(6));
    QCOMPARE(windowMonitor(frame)->interval(), 100);
    QVERIFY(windowMonitor(frame)->isActive());
}

void TestToolbar::statesFollowActiveWindow()
{
    {
        // At start every button is enabled until the first tick finds no session window.
        MainWindow fresh;
        QCOMPARE(fresh.property("Tag").toString(), QString("0"));
        for (int p : {1, 3, 4, 6, 7, 8, 9})
            QVERIFY(toolbarButton(&fresh, p)->isEnabled());
    }
    // With no session window open, only Copy, Cut and Paste remain enabled, as they can also act
    // outside one.
    QTRY_COMPARE(states(), QString("0000111"));
    QCOMPARE(frame->property("Tag").toString(), QString("0"));

    SessionWindow *client = frame->openSessionWindow(SessionKind::Client);
    QTRY_COMPARE(states(), QString("0111111"));
    QCOMPARE(frame->property("Tag").toString(), QString("1"));

    SessionWindow *client2 = frame->openSessionWindow(SessionKind::Client);
    // Buttons 1, 3 and 4 are written only when the kind changes: a client after a client leaves
    // them as they are, even if something else changed them.
    toolbarButton(frame, "Connect")->setEnabled(false);
    // The altered Connect button has to survive this tick: "0011111" instead of the usual
    // "0111111" for a client. A tick that rewrote all the states each time would turn it on again.
    tick();
    QCOMPARE(states(), QString("0011111"));
    toolbarButton(frame, "Connect")->setEnabled(true);

    SessionWindow *listening = frame->openSessionWindow(SessionKind::Listening);
    tick();
    // Going from client to listening is a change of kind, so the first three buttons are written
    // again: Accept on, Connect off, Disconnect on.
    QCOMPARE(states(), QString("1011111"));
    QCOMPARE(frame->property("Tag").toString(), QString("2"));

    mdiArea(frame)->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(client->parentWidget()));
    tick();
    QCOMPARE(states(), QString("0111111"));

    // Closes the sub-windows, not just the session windows inside them. Once the last is gone, the
    // monitor has to return to the state without a session.
    for (SessionWindow *w : {client, client2, listening})
        w->parentWidget()->close();
    QTRY_COMPARE(states(), QString("0000111"));
    QCOMPARE(frame->property("Tag").toString(), QString("0"));
}

void TestToolbar::connectGoesToActiveWindowOnly()
{
    SessionWindow *a = frame->openSessionWindow(SessionKind::Client);
    SessionWindow *b = frame->openSessionWindow(SessionKind::Client);
    // The window opened last would otherwise be the active one, so the first is activated to show
    // that the command follows activation and not the order of opening.
    mdiArea(frame)->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(a->parentWidget()));
    KeyRecorder ra(a), rb(b);
    SocketControl *target = nullptr;
    // Runs while the dialog is open, which is the time to read the socket it is working for.
    // reject() then closes it, so that trigger() below can return.
    dialogs->dialogScripts.enqueue([&](QDialog &d) {
        QCOMPARE(d.objectName(), QString("frmConnect"));
        target = wsTarget.data();
        d.reject();
    });
    // Triggering a disabled action does nothing, so the buttons are first brought in line with the
    // active window.
    tick();
    toolbarButton(frame, "Connect")->trigger();
    QCOMPARE(ra.codes, QList<int>{int(SessionCommand::Connect)});
    QVERIFY(rb.codes.isEmpty());
    // The dialog was opened for the socket of the active window, not merely from that window.
    QCOMPARE(target, a->socket());
    QCOMPARE(dialogs->kinds(), QStringList{"dialog"});
}

void TestToolbar::nothingSentWithoutActiveWindow()
{
    SessionWindow *a = frame->openSessionWindow(SessionKind::Listening);
    KeyRecorder ra(a);
    // Hiding leaves the window alive but no longer active, so the recorder is still attached and
    // would notice a command sent to it by mistake.
    a->hideWindow();
    // Tried by both routes, the direct call and the button key. The calls do not go through the
    // toolbar actions, so a disabled button cannot be what stops them.
    for (SessionCommand command :
         {SessionCommand::Disconnect, SessionCommand::Connect, SessionCommand::Listen})
        AppTesting::router(frame)->sendSessionCommand(command);
    for (const char *key : {"Accept Incoming Connections", "Connect", "Disconnect"})
        AppTesting::router(frame)->buttonClicked(key);
    AppTesting::router(frame)->buttonClicked("connect"); // keys are compared with their case
    QVERIFY(ra.codes.isEmpty());
    QVERIFY(dialogs->calls.isEmpty());
}

void TestToolbar::base64TypedAtCaret_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("plus slash pad") << QString::fromUtf8("\xc3\xbb\xc3\xbf>?"); // û ÿ > ?
    // A long answer shows that the queued keystrokes all arrive and keep their order.
    QTest::newRow("long") << QString(32767, 'z');
}

void TestToolbar::base64TypedAtCaret()
{
    QFETCH(QString, answer);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    SendBox *box = sendBox(w);
    box->setPlainText("left|right");
    // "left|" is five characters long, so the caret stands just behind the bar and the encoded
    // text has to appear between the two words.
    box->setCaretPosition(5);
    box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), box);
    dialogs->promptAnswers.enqueue(answer);
    // Encoded with the program's own function: this test is about the text being typed in the
    // right place, not about the encoding.
    const QString encoded = *EncodeBase64(answer);
    tick();
    toolbarButton(frame, "Base64")->trigger();
    QCOMPARE(dialogs->calls.value(0).title, QString("Text -> Base64"));
    QCOMPARE(dialogs->calls.value(0).text,
             QString("Please enter the text you want to encode to Base64"));
    QCOMPARE(dialogs->calls.value(0).defaultAnswer, QString());
    // The keystrokes are queued: nothing has arrived when the command returns.
    QCOMPARE(box->toPlainText(), QString("left|right"));
    // The right-hand part must still be there, which shows that the text was inserted at the caret
    // and did not replace what followed.
    QTRY_COMPARE(box->toPlainText(), "left|" + encoded + "right");
    // Only the short row gets here. Its characters are chosen to produce '+', '/' and '=', the
    // Base64 characters that are neither letters nor digits and could be mistaken for something
    // else when typed.
    if (answer.size() < 10)
        QVERIFY(encoded.contains('+') && encoded.contains('/') && encoded.contains('='));
}

void TestToolbar::base64CancelOrEmptyTypesNothing()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    sendBox(w)->setPlainText("keep");
    sendBox(w)->setFocus();
    dialogs->promptAnswers.enqueue(QString()); // Cancel and an empty answer give the same
    AppTesting::router(frame)->buttonClicked("Base64");
    // An absence cannot be waited for with QTRY_COMPARE, which would succeed at once. The pause
    // gives queued keystrokes time to arrive, had there been any.
    QTest::qWait(50);
    QCOMPARE(sendBox(w)->toPlainText(), QString("keep"));
    QCOMPARE(dialogs->kinds(), QStringList{"prompt"});
}

void TestToolbar::copyCutPaste_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("toolbar") << false;
    QTest::newRow("edit menu") << true;
}

void TestToolbar::copyCutPaste()
{
    QFETCH(bool, fromMenu);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    SendBox *box = sendBox(w);
    box->setPlainText("alpha beta");
    box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), box);
    box->setSelection(0, 5);
    // Takes both names for a command and uses the one for this row, so the toolbar and the menu go
    // through the same steps and must give the same results.
    auto run = [&](const char *key, const char *menu) {
        if (fromMenu)
            frame->findChild<QAction *>(menu)->trigger();
        else
            AppTesting::router(frame)->buttonClicked(key);
    };

    run("Copy", "mnuCopy");
    QTRY_COMPARE(QApplication::clipboard()->text(), QString("alpha"));
    QCOMPARE(box->toPlainText(), QString("alpha beta"));

    // In "alpha beta" the word "beta" takes up characters 6 to 9, so the space before it stays
    // behind after the cut.
    box->setSelection(6, 10);
    run("Cut", "mnuCut");
    QTRY_COMPARE(box->toPlainText(), QString("alpha "));
    QCOMPARE(QApplication::clipboard()->text(), QString("beta"));

    // The steps build on each other: the clipboard still holds "beta" from the cut, and pasting it
    // in front of "alpha " gives "betaalpha ".
    box->setCaretPosition(0);
    run("Paste", "mnuPaste");
    QTRY_COMPARE(box->toPlainText(), QString("betaalpha "));
}

void TestToolbar::copyFromLog()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Listening);
    w->appendLog(u"copy me");
    logView(w)->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), logView(w));
    logView(w)->selectAll();
    AppTesting::router(frame)->buttonClicked("Copy");
    // Other programs get LF line breaks; the exact characters go along under our own type.
    QTRY_COMPARE(QApplication::clipboard()->text(), QString("\ncopy me"));
    // The log's first character pair is the break that appendLog() puts in front, so the copy
    // starts with CR LF here and with a single LF in the plain text above.
    QCOMPARE(ClipboardText::textOf(QApplication::clipboard()->mimeData()), QString("\r\ncopy me"));
    // The log is read-only: cutting and pasting change nothing.
    QApplication::clipboard()->setText("pasted");
    // The clipboard holds text at this point, so the paste has something to insert and the
    // unchanged log is a real result.
    AppTesting::router(frame)->buttonClicked("Paste");
    AppTesting::router(frame)->buttonClicked("Cut");
    QTest::qWait(50);
    QCOMPARE(logView(w)->text(), QString("\r\ncopy me"));
}

void TestToolbar::keysActAsClicks_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code"); // the key-down the active window gets, 0 for none
    const int client = int(SessionKind::Client);
    const int listening = int(SessionKind::Listening);
    const int listen = int(SessionCommand::Listen);
    const int connect = int(SessionCommand::Connect);
    const int disconnect = int(SessionCommand::Disconnect);
    QTest::newRow("F5 Listen") << int(Qt::Key_F5) << 1 << listening << listen;
    // No command is expected because the button for accepting connections is disabled while a
    // client window is active.
    QTest::newRow("F5 on a client") << int(Qt::Key_F5) << 1 << client << 0;
    QTest::newRow("F6 Connect") << int(Qt::Key_F6) << 3 << client << connect;
    QTest::newRow("F6 on a listener") << int(Qt::Key_F6) << 3 << listening << 0;
    QTest::newRow("F7 Disconnect") << int(Qt::Key_F7) << 4 << client << disconnect;
    QTest::newRow("F7 on a listener") << int(Qt::Key_F7) << 4 << listening << disconnect;
    // The button is enabled, yet the code is 0: Base64 asks for text and types it, and sends the
    // window no session command.
    QTest::newRow("F8 Base64") << int(Qt::Key_F8) << 6 << client << 0;
}

void TestToolbar::keysActAsClicks()
{
    QFETCH(int, key);
    QFETCH(int, position);
    QFETCH(int, kind);
    QFETCH(int, code);
    SessionWindow *w = frame->openSessionWindow(SessionKind(kind));
    KeyRecorder recorder(w);
    // Key shortcuts work only in an active window, so without this wait a key could go unanswered
    // for the wrong reason.
    QVERIFY(QTest::qWaitForWindowActive(frame));
    // Typed where a person types: into the send box.
    sendBox(w)->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), sendBox(w));
    tick();
    // Keeps only codes that stand for session commands. A function key that nobody handles can
    // travel from the send box up to the window, and the recorder would note it too.
    auto commands = [&] {
        QList<int> codes;
        for (int c : recorder.codes)
            if (sessionCommand(c))
                codes << c;
        return codes;
    };
    // Runs one action from a clean start and returns the commands sent and the kinds of dialog
    // opened, so that a click and a key press can be compared as a whole.
    auto outcome = [&](const std::function<void()> &act) {
        recorder.codes.clear();
        dialogs->calls.clear();
        // Whatever the command asks is given up on: Cancel at a prompt, No, the dialog closed.
        dialogs->promptAnswers.enqueue(QString());
        dialogs->questionAnswers.enqueue(false);
        dialogs->dialogScripts.enqueue([](QDialog &d) { d.reject(); });
        act();
        // Answers that were not used are dropped, otherwise they would be left in the queue and
        // the second run would start with more than the first.
        dialogs->promptAnswers.clear();
        dialogs->questionAnswers.clear();
        dialogs->dialogScripts.clear();
        return std::make_pair(commands(), dialogs->kinds());
    };

    QAction *b = button(position);
    if (b->isEnabled()) {
        const auto clicked =
            outcome([&] { AppTesting::router(frame)->buttonClicked(b->data().toString()); });
        // The click is checked against the table first, and the key is then checked against the
        // click. Two actions that both did nothing could not pass in a row that expects a code.
        QCOMPARE(clicked.first, code ? QList<int>{code} : QList<int>{});
        // Sent to the frame's window and not to the box, so the key takes the usual way through
        // Qt's shortcut handling.
        QCOMPARE(outcome([&] { QTest::keyClick(frame->windowHandle(), Qt::Key(key)); }), clicked);
        if (key == Qt::Key_F8)
            QCOMPARE(dialogs->calls.value(0).title, QString("Text -> Base64"));
    } else {
        // A disabled button's key does nothing, as its click cannot.
        QCOMPARE(code, 0);
        const auto pressed = outcome([&] { QTest::keyClick(frame->windowHandle(), Qt::Key(key)); });
        QVERIFY(pressed.first.isEmpty());
        QVERIFY(pressed.second.isEmpty());
    }
    // Nothing was typed into the box.
    QCOMPARE(sendBox(w)->toPlainText(), QString());
}

void TestToolbar::keysTakenByNothingElse()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    const QList<QAction *> withKeys{
        toolbarButton(frame, "Accept Incoming Connections"), toolbarButton(frame, "Connect"),
        toolbarButton(frame, "Disconnect"), toolbarButton(frame, "Base64")};
    QList<QKeySequence> keys;
    for (QAction *b : withKeys) {
        // An empty shortcut would make the comparisons below pass without checking a key.
        QVERIFY(!b->shortcut().isEmpty());
        keys << b->shortcut();
    }
    // No other action of the frame, its menus included, has one of these keys.
    for (QAction *a : frame->findChildren<QAction *>()) {
        if (withKeys.contains(a))
            continue;
        // shortcuts() also lists an action's alternative keys, where shortcut() would give only
        // the first.
        for (const QKeySequence &k : keys)
            QVERIFY2(!a->shortcuts().contains(k), qPrintable(a->objectName()));
    }
    // No text field, log or list keeps these keys for itself.
    auto *field = new QLineEdit(w);
    for (QWidget *control :
         {static_cast<QWidget *>(sendBox(w)), static_cast<QWidget *>(logView(w)),
          static_cast<QWidget *>(field), static_cast<QWidget *>(sessionList(frame))}) {
        for (const QKeySequence &k : keys) {
            // Qt offers a key to the focused control with this event before it tries the
            // shortcuts. A control that accepts it gets the key as ordinary input, and the toolbar
            // action does not run.
            QKeyEvent override(QEvent::ShortcutOverride, k[0].key(), k[0].keyboardModifiers());
            // Events start out accepted, so without this a control that paid no attention to the
            // event would look as if it had claimed the key.
            override.ignore();
            QCoreApplication::sendEvent(control, &override);
            QVERIFY2(!override.isAccepted(),
                     qPrintable(control->objectName() + " " + k.toString()));
        }
    }
}

QTEST_MAIN(TestToolbar)
#include "tst_toolbar.moc"
