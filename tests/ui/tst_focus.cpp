#include "app/mainwindow.h"
#include "app/registry/sessionregistry.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"
#include "text/logview.h"
#include "text/sendbox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Counts the Ctrl+C, Ctrl+X and Ctrl+V presses that reach any control; a press that propagates
// from a control to its parents counts once.
class ChordCounter : public QObject
{
public:
    ChordCounter() { qApp->installEventFilter(this); }
    ~ChordCounter() override { qApp->removeEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
            auto *key = static_cast<QKeyEvent *>(e);
            const bool chord =
                key->modifiers() == Qt::ControlModifier &&
                (key->key() == Qt::Key_C || key->key() == Qt::Key_X || key->key() == Qt::Key_V);
            if (chord && e != m_last)
                ++presses;
            m_last = e;
        }
        return false;
    }

private:
    const QEvent *m_last = nullptr;
};

// Keys as the keyboard delivers them: to the focus window, which hands them to its focus widget.
void typeKeys(const QString &text)
{
    for (QChar c : text)
        QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}

void click(QWidget *w, QPoint at = QPoint())
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
}

} // namespace

// The keyboard focus as a person meets it: set by clicks, moved by hiding and bringing back
// windows, and the text commands acting on whatever holds it.
class TestFocus : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hideRestoreType();
    void restoreWithoutFocusedControl();
    void textCommandsByFocus_data();
    void textCommandsByFocus();

private:
    QTreeWidgetItem *entryOf(SessionWindow *w)
    {
        QTreeWidget *list = sessionList(frame);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const int position = AppTesting::registry(frame)->positionOf(list->topLevelItem(i));
            if (AppTesting::registry(frame)->entryAt(position).key == w->registryKey())
                return list->topLevelItem(i);
        }
        return nullptr;
    }
    void clickEntry(SessionWindow *w)
    {
        QTreeWidget *list = sessionList(frame);
        click(list->viewport(), list->visualItemRect(entryOf(w)).center());
    }
};

void TestFocus::init()
{
    openFrame(this, Wait::Active);
    QApplication::clipboard()->setText("P");
}

void TestFocus::cleanup()
{
    closeFrame();
}

void TestFocus::hideRestoreType()
{
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    click(sendBox(w));
    typeKeys("AB");
    QCOMPARE(sendBox(w)->toPlainText(), QString("AB"));

    click(w->findChild<QLabel *>("lblMin"));
    QTRY_VERIFY(!w->isVisible());
    clickEntry(w);
    QTRY_VERIFY(w->isVisible());
    QCOMPARE(QApplication::focusWidget(), sendBox(w));
    typeKeys("CD");
    QCOMPARE(sendBox(w)->toPlainText(), QString("ABCD"));

    // The same with the focus on the Send Data button when hidden: it comes back there.
    sendButton(w)->setFocus(Qt::TabFocusReason);
    click(w->findChild<QLabel *>("lblMin"));
    QTRY_VERIFY(!w->isVisible());
    clickEntry(w);
    QCOMPARE(QApplication::focusWidget(), sendButton(w));
}

void TestFocus::restoreWithoutFocusedControl()
{
    // A window whose controls never had the focus gives it to the first of its tab order.
    SessionWindow *first = frame->openSessionWindow(SessionKind::Listening);
    SessionWindow *second = frame->openSessionWindow(SessionKind::Client);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    logView(first)->clearFocus();
    click(sendBox(second));
    click(first->findChild<QLabel *>("lblMin"));
    QTRY_VERIFY(!first->isVisible());
    clickEntry(first);
    QTRY_VERIFY(first->isVisible());
    QCOMPARE(QApplication::focusWidget(), logView(first));
    clickEntry(second);
    QCOMPARE(QApplication::focusWidget(), sendBox(second));
}

void TestFocus::textCommandsByFocus_data()
{
    QTest::addColumn<QString>("focus");   // which control holds the focus
    QTest::addColumn<QString>("command"); // Copy, Cut or Paste
    QTest::addColumn<QString>("from");    // toolbar, menu or keyboard
    QTest::addColumn<QString>("field");   // the focused text control's text afterwards
    QTest::addColumn<QString>("clipboard");

    // Each text control holds "abc" with "b" selected; the clipboard holds "P".
    struct Expected
    {
        const char *copy[2], *cut[2], *paste[2];
    };
    const QList<std::pair<const char *, Expected>> rows = {
        {"send box", {{"abc", "b"}, {"ac", "b"}, {"aPc", "P"}}},
        {"host field", {{"abc", "b"}, {"ac", "b"}, {"aPc", "P"}}},
        {"log", {{"abc", "b"}, {"abc", "P"}, {"abc", "P"}}},
        {"Send Data button", {{"abc", "P"}, {"abc", "P"}, {"abc", "P"}}},
        // The list copies its current entry's text, as Qt's item views do.
        {"session list", {{"abc", "TCP, Not Connected"}, {"abc", "P"}, {"abc", "P"}}},
        {"none", {{"abc", "P"}, {"abc", "P"}, {"abc", "P"}}},
    };
    for (const auto &[focus, e] : rows) {
        for (const char *from : {"toolbar", "menu", "keyboard"}) {
            if (QString(focus) == "none" && QString(from) == "keyboard")
                continue; // no focus window: a key goes nowhere
            QTest::addRow("%s, %s, Copy", focus, from)
                << focus << "Copy" << from << e.copy[0] << e.copy[1];
            QTest::addRow("%s, %s, Cut", focus, from)
                << focus << "Cut" << from << e.cut[0] << e.cut[1];
            QTest::addRow("%s, %s, Paste", focus, from)
                << focus << "Paste" << from << e.paste[0] << e.paste[1];
        }
    }
}

void TestFocus::textCommandsByFocus()
{
    QFETCH(QString, focus);
    QFETCH(QString, command);
    QFETCH(QString, from);
    QFETCH(QString, field);
    QFETCH(QString, clipboard);

    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    sendBox(w)->setPlainText("abc");
    sendBox(w)->setSelection(1, 2);
    w->appendLog(u"abc");
    logView(w)->setSelection(3, 4); // the log reads "\r\nabc"
    auto *dialog = new ConnectDialog(frame);
    dialog->setModal(false);
    hostField(dialog)->setText("abc");
    hostField(dialog)->setSelection(1, 1);

    std::function<QString()> text = [w] { return sendBox(w)->toPlainText(); };
    if (focus == "send box") {
        click(sendBox(w), QPoint(1, 1));
        sendBox(w)->setSelection(1, 2);
    } else if (focus == "host field") {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_COMPARE(QApplication::focusWidget(), hostField(dialog));
        hostField(dialog)->setSelection(1, 1);
        text = [dialog] { return hostField(dialog)->text(); };
    } else if (focus == "log") {
        logView(w)->setFocus(Qt::MouseFocusReason);
        text = [w] { return logView(w)->text().mid(2); };
    } else if (focus == "Send Data button") {
        sendButton(w)->setFocus(Qt::TabFocusReason);
    } else if (focus == "session list") {
        click(sessionList(frame)->viewport(),
              sessionList(frame)->visualItemRect(sessionList(frame)->topLevelItem(0)).center());
        sessionList(frame)->setFocus(Qt::MouseFocusReason);
    } else {
        QApplication::focusWidget()->clearFocus();
    }
    if (focus == "none")
        QCOMPARE(QApplication::focusWidget(), nullptr);
    else
        QVERIFY(QApplication::focusWidget());
    QWidget *focused = QApplication::focusWidget();

    QAction *menuAction = frame->findChild<QAction *>("mnu" + command);
    QVERIFY(menuAction);
    int triggers = 0;
    connect(menuAction, &QAction::triggered, this, [&triggers] { ++triggers; });
    ChordCounter counter;
    if (from == "toolbar") {
        AppTesting::router(frame)->buttonClicked(command);
    } else if (from == "menu") {
        menuAction->trigger();
    } else {
        const Qt::Key key = command == "Copy"  ? Qt::Key_C
                            : command == "Cut" ? Qt::Key_X
                                               : Qt::Key_V;
        QTest::keyClick(QGuiApplication::focusWindow(), key, Qt::ControlModifier);
    }
    // Enough passes of the event loop for a chord that comes back to be seen many times over.
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(text(), field);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
    // One chord at most reached a control (the key pressed, or the one typed for the command),
    // and the frame's command ran at most once: nothing came back.
    QVERIFY2(counter.presses <= (from == "keyboard" ? 2 : 1),
             qPrintable(QString::number(counter.presses)));
    QVERIFY2(triggers <= 1, qPrintable(QString::number(triggers)));
    // The event loop is idle: one more pass delivers no chord.
    const int settled = counter.presses;
    QCoreApplication::processEvents();
    QCOMPARE(counter.presses, settled);
    QCOMPARE(QApplication::focusWidget(), focused);

    // Nothing is left on its way to land in the send box once it takes the focus.
    if (focus != "send box") {
        sendBox(w)->setFocus(Qt::MouseFocusReason);
        for (int pass = 0; pass < 5; ++pass)
            QCoreApplication::processEvents();
        QCOMPARE(sendBox(w)->toPlainText(), QString("abc"));
    }
    delete dialog;
}

QTEST_MAIN(TestFocus)
#include "tst_focus.moc"
