/*
 * Runs the program's dialogs in real modal loops, drives them with key presses, and checks what
 * they show, where the focus goes and what the blocking call returns. A test first queues a lambda
 * with whenModal() and then makes the call that blocks; the lambda runs inside that call and ends
 * it with a key. The order matters, since nothing after the blocking call runs while the dialog is
 * open. Locals captured by reference carry findings back to the test. One test uses
 * ScriptedDialogs instead and checks how it gives up on a call.
 */
#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "encoding/base64.h"
#include "net/socketcontrol.h"
#include "platform/dialogs.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"
#include "sessions/wstarget.h"
#include "tests/support/controls.h"
#include "tests/support/scripteddialogs.h"
#include "text/sendbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Once a modal dialog is up and holds the keyboard focus, acts on it from the event loop, as a
// person would: the real modal loop of the real dialog runs meanwhile.
void whenModal(std::function<void(QWidget *)> act, int triesLeft = 2000)
{
    // The first look comes as soon as an event loop runs, later ones 5 ms apart. Counting down
    // from 2000 gives about ten seconds before the wait is given up.
    QTimer::singleShot(triesLeft == 2000 ? 0 : 5, qApp, [act, triesLeft] {
        QWidget *modal = QApplication::activeModalWidget();
        QWidget *focus = QApplication::focusWidget();
        // A dialog can be the active modal widget before it is shown or focused, and keys sent
        // that early would miss its controls. Hence all these conditions.
        if (modal && modal->isVisible() && focus && modal->isAncestorOf(focus)) {
            // The action may end the dialog and have it deleted, so the pointer must be able to
            // turn null before it is used again.
            QPointer<QWidget> guard(modal);
            act(modal);
            // A failed check returns early; the dialog must not keep the test waiting.
            if (QTest::currentTestFailed() && guard && guard->isVisible())
                guard->close();
            return;
        }
        // Each timer is single shot, so another look needs a new one. With no modal widget at all
        // at the end, nothing is closed and the caller's own checks have to notice.
        if (triesLeft > 0) {
            whenModal(act, triesLeft - 1);
        } else if (modal) {
            // Closing lets the blocked call return. The action has not run, so a test that checks
            // its looked flag fails instead of hanging.
            qWarning("the dialog never took the focus; closing it");
            modal->close();
        }
    });
}

// Keys as the window system delivers them: to the window, which hands them to its focus widget.
void press(QWidget *dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The key goes to the QWindow, not to the widget, so the dialog must already be shown: before
    // that windowHandle() may be null.
    QTest::keyClick(dialog->windowHandle(), key, modifiers);
}

// Tab until the focus is on target; false if it never gets there.
bool tabTo(QWidget *dialog, QWidget *target)
{
    // Ten presses bound the search, so a target outside the tab chain cannot loop for good. If the
    // target already has the focus, no key is sent.
    for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
        press(dialog, Qt::Key_Tab);
    return QApplication::focusWidget() == target;
}

// Finds the button by its role, so the lookup doesn't depend on the caption. Returns null if there
// is no button box or no button with that role; the first match wins.
QAbstractButton *buttonWithRole(QWidget *dialog, QDialogButtonBox::ButtonRole role)
{
    auto *box = dialog->findChild<QDialogButtonBox *>();
    if (!box)
        return nullptr;
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == role)
            return b;
    return nullptr;
}

} // namespace

// The standard dialogs behind Dialogs, as they really run: QMessageBox, QInputDialog and the
// connect dialog in their own modal loops, driven by keys from a zero-delay timer.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around each data row, so no row inherits a parent window
    // from the one before. It pairs a test with its rows by the _data suffix.
    void init();
    void cleanup();

    void notice_data();
    void notice();
    void question_data();
    void question();
    void prompt_data();
    void prompt();
    void promptKeepsLongAnswer();
    void base64OfPastedText_data();
    void base64OfPastedText();
    void connectDialogKeys_data();
    void connectDialogKeys();
    void unscriptedCallFailsTheTest_data();
    void unscriptedCallFailsTheTest();
    void noDialogStrandsTheProgram_data();
    void noDialogStrandsTheProgram();

private:
    QWidget *parent = nullptr;
    StandardDialogs standard;
};

void TestDialogs::init()
{
    Dialogs::setInstance(nullptr);
    parent = new QWidget;
    parent->resize(400, 300);
    parent->show();
    // The focus checks rely on QApplication::focusWidget(), which needs an active window of this
    // program, so a test doesn't begin before there is one.
    QVERIFY(QTest::qWaitForWindowActive(parent));
}

void TestDialogs::cleanup()
{
    // Deleting the parent also deletes dialogs still parented to it, such as one left behind by a
    // failed check.
    delete parent;
    parent = nullptr;
}

void TestDialogs::notice_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void TestDialogs::notice()
{
    QFETCH(int, key);
    // A failed QVERIFY inside the lambda leaves only the lambda, not the test. These flags show
    // how far it got: looked that the right kind of box came up, closed that the key ended it.
    bool looked = false;
    bool closed = false;
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        looked = true;
        // The ampersand and tags must come through unchanged, neither taken as a shortcut nor as
        // markup.
        QCOMPARE(box->windowTitle(), QString("Title & <b>"));
        QCOMPARE(box->text(), QString("Text <i>as is</i>"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        // The only button is both default and escape button, so both rows, Enter and Esc, close
        // the box.
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::Ok));
        press(box, Qt::Key(key));
        // The lambda runs within the box's modal loop, so the blocked call can't return and take
        // the box away before this wait ends.
        QTRY_VERIFY(!box->isVisible());
        closed = true;
    });
    Dialogs::instance().notice(parent, "Text <i>as is</i>", "Title & <b>");
    QVERIFY(looked);
    QVERIFY(closed);
}

void TestDialogs::question_data()
{
    QTest::addColumn<QString>("focusOn"); // "Yes", "No" or "" (where the box puts it)
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Enter at first") << "" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on Yes") << "Yes" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter on No") << "No" << int(Qt::Key_Return) << false;
    // Space clicks the focused button, while Esc in the rows below means No wherever the focus is,
    // even on Yes.
    QTest::newRow("Space on No") << "No" << int(Qt::Key_Space) << false;
    QTest::newRow("Esc at first") << "" << int(Qt::Key_Escape) << false;
    QTest::newRow("Esc on Yes") << "Yes" << int(Qt::Key_Escape) << false;
    QTest::newRow("Esc on No") << "No" << int(Qt::Key_Escape) << false;
}

void TestDialogs::question()
{
    QFETCH(QString, focusOn);
    QFETCH(int, key);
    QFETCH(bool, answer);
    bool looked = false;
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        looked = true;
        QCOMPARE(box->windowTitle(), QString("Disconnect"));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
        QCOMPARE(QApplication::focusWidget(), box->button(QMessageBox::Yes));
        // For "Yes" tabTo() sends no key, since the check above found the focus there already; for
        // "No" it has to move.
        if (!focusOn.isEmpty())
            QVERIFY(tabTo(box, box->button(focusOn == "Yes" ? QMessageBox::Yes : QMessageBox::No)));
        press(box, Qt::Key(key));
    });
    QCOMPARE(Dialogs::instance().question(parent, "Sure?", "Disconnect"), answer);
    QVERIFY(looked);
}

void TestDialogs::prompt_data()
{
    QTest::addColumn<QString>("focusOn"); // "field", "OK" or "Cancel"
    QTest::addColumn<int>("key");
    // A cancelled prompt answers with an empty string, even though a default was offered and 8080
    // had been typed.
    QTest::addColumn<QString>("answer");
    QTest::newRow("Enter in the field") << "field" << int(Qt::Key_Return) << "8080";
    QTest::newRow("keypad Enter in the field") << "field" << int(Qt::Key_Enter) << "8080";
    QTest::newRow("Enter on OK") << "OK" << int(Qt::Key_Return) << "8080";
    QTest::newRow("Enter on Cancel") << "Cancel" << int(Qt::Key_Return) << "";
    QTest::newRow("Space on Cancel") << "Cancel" << int(Qt::Key_Space) << "";
    QTest::newRow("Esc in the field") << "field" << int(Qt::Key_Escape) << "";
    QTest::newRow("Esc on OK") << "OK" << int(Qt::Key_Escape) << "";
    QTest::newRow("Esc on Cancel") << "Cancel" << int(Qt::Key_Escape) << "";
}

void TestDialogs::prompt()
{
    QFETCH(QString, focusOn);
    QFETCH(int, key);
    QFETCH(QString, answer);
    bool looked = false;
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        QVERIFY(dialog);
        looked = true;
        QCOMPARE(dialog->windowTitle(), QString("Listen On Port Number..."));
        QCOMPARE(dialog->labelText(), QString("Which port?"));
        auto *field = dialog->findChild<QLineEdit *>();
        QVERIFY(field);
        QCOMPARE(QApplication::focusWidget(), field);
        // The default answer shows selected: typing replaces it.
        QCOMPARE(field->text(), QString("80"));
        // The selection decides the result: typing 8080 over the selected 80 leaves 8080, while
        // typing it behind an unselected 80 would leave 808080.
        QCOMPARE(field->selectedText(), QString("80"));
        QTest::keyClicks(field, "8080");
        QAbstractButton *ok = buttonWithRole(dialog, QDialogButtonBox::AcceptRole);
        QAbstractButton *cancel = buttonWithRole(dialog, QDialogButtonBox::RejectRole);
        QVERIFY(ok && cancel);
        if (focusOn == "OK")
            QVERIFY(tabTo(dialog, ok));
        else if (focusOn == "Cancel")
            QVERIFY(tabTo(dialog, cancel));
        press(dialog, Qt::Key(key));
    });
    QCOMPARE(Dialogs::instance().prompt(parent, "Which port?", "Listen On Port Number...", "80"),
             answer);
    QVERIFY(looked);
}

void TestDialogs::promptKeepsLongAnswer()
{
    // Pasted, as a long text reaches a prompt; more than a line edit holds by default.
    QString text;
    // Builds "0+1 2 3 4 5 6 7+8 " and so on, with a plus after multiples of 7. The loop stops at
    // exactly 40000 characters, after "8221 ", above QLineEdit's default limit of 32767. The
    // trailing space means that trimming the answer would show as well.
    for (int i = 0; text.size() < 40000; ++i)
        text += QString::number(i) + QLatin1Char(i % 7 ? ' ' : '+');
    QApplication::clipboard()->setText(text);
    whenModal([&](QWidget *modal) {
        press(modal, Qt::Key_V, Qt::ControlModifier);
        press(modal, Qt::Key_Return);
    });
    const QString answer = Dialogs::instance().prompt(parent, "Text?", "Text -> Base64", QString());
    // Sizes are compared first, so a cut answer is reported as two numbers rather than as two huge
    // strings.
    QCOMPARE(answer.size(), text.size());
    QCOMPARE(answer, text);
}

void TestDialogs::base64OfPastedText_data()
{
    QTest::addColumn<int>("length");
    // The two rows sit on either side of the limit: 32767 characters are still encoded, one more
    // is not.
    QTest::newRow("32767 characters: typed") << 32767;
    QTest::newRow("32768 characters: refused") << 32768;
}

void TestDialogs::base64OfPastedText()
{
    QFETCH(int, length);
    MainWindow frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    SessionWindow *w = frame.openSessionWindow(SessionKind::Client);
    sendBox(w)->setPlainText("keep");
    // Position 4 is just behind "keep", where the encoded text is expected to land.
    sendBox(w)->setCaretPosition(4);
    sendBox(w)->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), sendBox(w));
    const QString text(length, QLatin1Char('a'));
    QApplication::clipboard()->setText(text);
    bool looked = false;
    whenModal([&](QWidget *modal) {
        QCOMPARE(modal->windowTitle(), QString("Text -> Base64"));
        looked = true;
        press(modal, Qt::Key_V, Qt::ControlModifier);
        press(modal, Qt::Key_Return);
    });
    AppTesting::router(&frame)->tickWindowMonitor();
    // The prompt has to open and be answered within this call, as looked is checked right after
    // it.
    AppTesting::router(&frame)->buttonClicked("Base64");
    QVERIFY(looked);
    // In the refused row the box already holds the expected "keep", so the final comparison would
    // pass at once. These passes give text that arrives late a chance to show up first.
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
    const std::optional<QString> encoded = EncodeBase64(text);
    QCOMPARE(encoded.has_value(), length <= 32767);
    // A refused text has no encoded value, so value_or() leaves "keep" alone as the expected
    // content.
    QTRY_COMPARE(sendBox(w)->toPlainText(), "keep" + encoded.value_or(QString()));
}

void TestDialogs::connectDialogKeys_data()
{
    QTest::addColumn<int>("tabs"); // from the host field: 0 host, 1 port, 2 OK, 3 Cancel, 4 host
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    // Copied into plain ints because the column is declared as int, the type QFETCH must name too.
    const int ok = QDialog::Accepted;
    const int cancel = QDialog::Rejected;
    QTest::newRow("Enter in host") << 0 << int(Qt::Key_Return) << ok;
    QTest::newRow("keypad Enter in host") << 0 << int(Qt::Key_Enter) << ok;
    QTest::newRow("Enter in port") << 1 << int(Qt::Key_Return) << ok;
    QTest::newRow("Enter on OK") << 2 << int(Qt::Key_Return) << ok;
    // Enter acts on the focused button here, not on OK.
    QTest::newRow("Enter on Cancel") << 3 << int(Qt::Key_Return) << cancel;
    QTest::newRow("keypad Enter on Cancel") << 3 << int(Qt::Key_Enter) << cancel;
    // Four tabs wrap round to the host field. Having passed over Cancel must not leave Enter
    // cancelling the dialog.
    QTest::newRow("Enter in host after Cancel") << 4 << int(Qt::Key_Return) << ok;
    QTest::newRow("Esc in host") << 0 << int(Qt::Key_Escape) << cancel;
    QTest::newRow("Esc in port") << 1 << int(Qt::Key_Escape) << cancel;
    QTest::newRow("Esc on OK") << 2 << int(Qt::Key_Escape) << cancel;
    QTest::newRow("Esc on Cancel") << 3 << int(Qt::Key_Escape) << cancel;
}

void TestDialogs::connectDialogKeys()
{
    QFETCH(int, tabs);
    QFETCH(int, key);
    QFETCH(int, result);
    wsTarget = nullptr; // no socket: OK only closes the dialog
    auto *dialog = new ConnectDialog(parent);
    // The index is the number of tabs pressed, so the host field stands at both 0 and 4.
    const QList<QWidget *> chain = {hostField(dialog), portField(dialog), okButton(dialog),
                                    cancelButton(dialog), hostField(dialog)};
    bool looked = false;
    whenModal([&](QWidget *modal) {
        QCOMPARE(modal, dialog);
        looked = true;
        QCOMPARE(QApplication::focusWidget(), hostField(dialog));
        // Each stop is checked, not just the last: with 3 tabs the focus must pass port and OK
        // before it reaches Cancel. With 0 the loop is skipped.
        for (int i = 1; i <= tabs; ++i) {
            press(dialog, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), chain.at(i));
        }
        press(dialog, Qt::Key(key));
    });
    QCOMPARE(Dialogs::instance().runModal(dialog), result);
    QVERIFY(looked);
}

// The other tests' stand-in: a call nobody scripted fails the test right there, and is given up.
void TestDialogs::unscriptedCallFailsTheTest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("question") << "question";
    QTest::newRow("prompt") << "prompt";
    QTest::newRow("dialog") << "dialog";
}

void TestDialogs::unscriptedCallFailsTheTest()
{
    QFETCH(QString, kind);
    ScriptedDialogs scripted;
    bool givenUp = false;
    // Must come before the call, because the expected failure is raised inside it; Continue lets
    // the checks below still run. If the call raised none, the mark would fall on
    // QVERIFY(givenUp), whose pass would then count as unexpected and fail the test.
    QEXPECT_FAIL("", "nothing scripted an answer", Continue);
    if (kind == "question") {
        givenUp = !Dialogs::instance().question(parent, "Go on?", "Asked");
    } else if (kind == "prompt") {
        // The default of "80" tells the outcomes apart: giving up yields an empty answer,
        // accepting the default would not.
        givenUp = Dialogs::instance().prompt(parent, "Which?", "Asked", "80").isEmpty();
    } else {
        // No whenModal() is queued here, so a dialog that really opened would have nobody to close
        // it.
        auto *dialog = new QDialog(parent);
        dialog->setWindowTitle("Asked");
        givenUp = Dialogs::instance().runModal(dialog) == QDialog::Rejected;
    }
    QVERIFY(givenUp);
    QCOMPARE(scripted.unanswered, 1);
    QCOMPARE(scripted.kinds(), QStringList{kind});
}

void TestDialogs::noDialogStrandsTheProgram_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("notice") << "notice";
    QTest::newRow("question") << "question";
    QTest::newRow("prompt") << "prompt";
    QTest::newRow("Winsock Connect") << "connect";
    QTest::newRow("About") << "about";
}

void TestDialogs::noDialogStrandsTheProgram()
{
    QFETCH(QString, dialog);
    bool looked = false;
    whenModal([&](QWidget *modal) {
        looked = true;
        // A window manager minimises the modal dialog and, with it, its owner: both come back.
        modal->setWindowState(Qt::WindowMinimized);
        parent->setWindowState(Qt::WindowMinimized);
        // The wait keeps the event loop turning, so whatever restores the windows can run. Both
        // must be back, as a visible dialog over a minimised owner is not enough.
        QTRY_VERIFY(!modal->isMinimized() && !parent->isMinimized());
        QVERIFY(modal->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), modal);
        // Neither minimise nor maximise is asked for, and the size is fixed, so that a window
        // manager that reads the size offers no maximise either.
        const Qt::WindowFlags flags = modal->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // Equal minimum and maximum sizes are what makes the size fixed.
        QCOMPARE(modal->minimumSize(), modal->maximumSize());
        // And it still answers its keys.
        QTRY_VERIFY(QApplication::focusWidget() &&
                    modal->isAncestorOf(QApplication::focusWidget()));
        // Esc ends all five dialogs, and the branches below that check a result expect the
        // negative one: false, an empty string or Rejected.
        press(modal, Qt::Key_Escape);
    });
    if (dialog == "notice") {
        Dialogs::instance().notice(parent, "Nothing.", "Not Connected");
    } else if (dialog == "question") {
        QVERIFY(!Dialogs::instance().question(parent, "Sure?", "Disconnect"));
    } else if (dialog == "prompt") {
        QCOMPARE(
            Dialogs::instance().prompt(parent, "Which port?", "Listen On Port Number...", "80"),
            QString());
    } else if (dialog == "connect") {
        wsTarget = nullptr;
        // The cast gives QCOMPARE the same type on both sides, since runModal() returns an int and
        // Rejected is an enum value.
        QCOMPARE(Dialogs::instance().runModal(new ConnectDialog(parent)), int(QDialog::Rejected));
    } else {
        Dialogs::instance().runModal(new AboutDialog(parent));
    }
    // For the notice and About rows no result is checked after the call, so this flag is what
    // shows there that the dialog appeared.
    QVERIFY(looked);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
