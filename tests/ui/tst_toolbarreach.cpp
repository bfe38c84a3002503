/*
 * Drives a live frame window and checks its toolbar from outside: by right clicks, by the pixels
 * of its buttons and through the accessibility interface. A frame is opened before each test row
 * and closed after it, so whatever a row enables, opens or stops ends with that row. Tables name
 * the buttons by position, which is turned into an action and then into the widget showing it.
 * Grabbed looks are reduced to a few averages first, and the limits are checked on those.
 */
#include "app/mainwindow.h"
#include "app/routing/commandrouter.h"
#include "app/testing.h"
#include "sessions/sessionwindow.h"
#include "tests/support/controls.h"
#include "tests/support/framefixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

// The toolbar as a person meets it: always there, its disabled buttons plainly disabled, and
// its keys told to a screen reader.
class TestToolbarReach : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test runs a _data slot first, then the slot of the same name once per row, with init()
    // and cleanup() around each row.
    void noMenuHidesToolbarOrMenuBar_data();
    void noMenuHidesToolbarOrMenuBar();
    void disabledButtonLooksDisabled_data();
    void disabledButtonLooksDisabled();
    void screenReaderHearsKeys_data();
    void screenReaderHearsKeys();

private:
    QToolBar *toolbar() { return frame->findChild<QToolBar *>("tb1"); }
    QToolButton *buttonWidget(int position)
    {
        // The cast gives null for a position whose widget is not a tool button, such as a
        // separator, so rows must name real buttons.
        return qobject_cast<QToolButton *>(
            toolbar()->widgetForAction(toolbarButton(frame, position)));
    }
};

void TestToolbarReach::init()
{
    openFrame(this, Wait::Active);
}

void TestToolbarReach::cleanup()
{
    closeFrame();
}

void TestToolbarReach::noMenuHidesToolbarOrMenuBar_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("menu bar, right of Help") << "menubar";
    QTest::newRow("menu bar, on File") << "file";
    QTest::newRow("toolbar, right of Paste") << "toolbar";
    QTest::newRow("toolbar button Connect") << "button";
    QTest::newRow("pane under the banner") << "pane";
    QTest::newRow("area for session windows") << "area";
    QTest::newRow("session window title bar") << "title";
}

void TestToolbarReach::noMenuHidesToolbarOrMenuBar()
{
    QFETCH(QString, place);
    SessionWindow *w = frame->openSessionWindow(SessionKind::Client);
    QMenuBar *bar = frame->menuBar();
    QWidget *target = nullptr;
    QPoint at;
    if (place == "menubar") {
        target = bar;
        at = QPoint(bar->width() - 10, bar->height() / 2);
    } else if (place == "file") {
        target = bar;
        at = bar->actionGeometry(bar->actions().first()).center();
    } else if (place == "toolbar") {
        target = toolbar();
        at = QPoint(toolbar()->width() - 10, toolbar()->height() / 2);
    } else if (place == "button") {
        target = buttonWidget(3);
        at = target->rect().center();
    } else if (place == "pane") {
        target = frame->findChild<QWidget *>("Picture1");
        at = QPoint(120, 45);
    } else if (place == "area") {
        // Session windows are children of the viewport, not of the area itself, so the click is
        // aimed there, close to the bottom right corner.
        target = mdiArea(frame)->viewport();
        at = QPoint(target->width() - 5, target->height() - 5);
    } else {
        target = titleBar(w);
        at = QPoint(40, target->height() / 2);
    }
    QVERIFY(target->isVisible());
    const QPoint inFrame = target->mapTo(frame, at);
    // Proves the point is not covered: the frame must find the same widget there as the target
    // does. childAt() gives null where no child lies, and then the target itself is expected.
    // Without this a click could land elsewhere and the row would pass untested.
    QCOMPARE(frame->childAt(inFrame), target->childAt(at) ? target->childAt(at) : target);

    // Whatever opens is read and closed; a menu that holds a toggle for a bar is the fault.
    QStringList offered;
    // The locals are held by reference in the timer callbacks, so the test waits for this flag
    // before it goes on to read the results.
    bool looked = false;
    std::function<void(int)> look = [&](int left) {
        // A menu may run its own event loop inside the click, so it has to be read and closed from
        // a timer; closing it lets the click return.
        if (QWidget *popup = QApplication::activePopupWidget()) {
            for (QAction *a : popup->actions())
                if (a->isCheckable() || a == toolbar()->toggleViewAction())
                    offered << a->text();
            popup->close();
        }
        if (left > 0)
            QTimer::singleShot(10, this, [&look, left] { look(left - 1); });
        else
            looked = true;
    };
    // Started before the click, since the click may block. The first look is immediate and 20 more
    // follow 10 ms apart, left going from 20 to 0, so a menu has about 200 ms to appear.
    look(20);
    // Sent to the window rather than the widget, the click takes Qt's own route to the widget
    // under it, on which a right button also brings a context menu event.
    QTest::mouseClick(frame->windowHandle(), Qt::RightButton, Qt::NoModifier, inFrame);
    QTRY_VERIFY(looked);
    QVERIFY2(offered.isEmpty(), qPrintable(offered.join(", ")));
    QVERIFY(toolbar()->isVisible());
    QVERIFY(bar->isVisible());
}

namespace {

// The weights add up to 1, so a grey keeps its value and results stay within 0 to 255; pure red
// gives about 76, pure green about 150.
double luma(QRgb p)
{
    return 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
}

// How far a button's picture stands out from the toolbar around it, on average over the pixels
// that either look paints (the two looks grabbed from the real button).
struct Looks
{
    double enabledInk = 0;  // mean |luma - background| of the enabled look
    double disabledInk = 0; // the same of the disabled look
    double apart = 0;       // mean largest colour difference between the two
    int colourful = 0;      // the disabled look's most saturated pixel
};

// Pixel (1, 1) of the enabled look stands for the toolbar's colour, so no picture may reach it.
// Both images must have one size, as the same coordinates read both.
Looks compare(const QImage &enabled, const QImage &disabled)
{
    const QRgb background = enabled.pixel(1, 1);
    Looks looks;
    int pixels = 0;
    for (int y = 0; y < enabled.height(); ++y) {
        for (int x = 0; x < enabled.width(); ++x) {
            const QRgb e = enabled.pixel(x, y);
            const QRgb d = disabled.pixel(x, y);
            // Bare toolbar is left out, or a wide margin would thin the averages: 100 painted
            // pixels of 1000 are divided by 100. A pixel painted in one look only still counts for
            // both.
            if (e == background && d == background)
                continue;
            ++pixels;
            looks.enabledInk += std::abs(luma(e) - luma(background));
            looks.disabledInk += std::abs(luma(d) - luma(background));
            looks.apart += qMax(std::abs(qRed(e) - qRed(d)), qMax(std::abs(qGreen(e) - qGreen(d)),
                                                                  std::abs(qBlue(e) - qBlue(d))));
            // Largest channel minus smallest: 0 for any grey, 20 for (120, 128, 140). The maximum
            // is kept, not a mean, so a single coloured pixel shows.
            const int spread =
                qMax(qRed(d), qMax(qGreen(d), qBlue(d))) - qMin(qRed(d), qMin(qGreen(d), qBlue(d)));
            looks.colourful = qMax(looks.colourful, spread);
        }
    }
    if (pixels) {
        looks.enabledInk /= pixels;
        looks.disabledInk /= pixels;
        looks.apart /= pixels;
    }
    return looks;
}

} // namespace

void TestToolbarReach::disabledButtonLooksDisabled_data()
{
    QTest::addColumn<int>("position");
    QTest::newRow("Accept Incoming Connections") << 1;
    QTest::newRow("Connect") << 3;
    QTest::newRow("Disconnect") << 4;
    QTest::newRow("Base64") << 6;
}

void TestToolbarReach::disabledButtonLooksDisabled()
{
    QFETCH(int, position);
    QAction *action = toolbarButton(frame, position);
    QToolButton *button = buttonWidget(position);
    // A monitor tick can change which buttons are enabled, as the screen reader test relies on;
    // stopped, it leaves the states set here alone.
    windowMonitor(frame)->stop();
    action->setEnabled(true);
    // RGB32 has no transparency, so comparing two pixels compares only their colours.
    const QImage enabled = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    action->setEnabled(false);
    QVERIFY(!button->isEnabled());
    const QImage disabled = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(disabled.size(), enabled.size());
    const Looks looks = compare(enabled, disabled);
    const QString figures = QString("enabled ink %1, disabled ink %2, apart %3, colour %4")
                                .arg(looks.enabledInk, 0, 'f', 1)
                                .arg(looks.disabledInk, 0, 'f', 1)
                                .arg(looks.apart, 0, 'f', 1)
                                .arg(looks.colourful);
    // Disabled: at most half as far from the toolbar as the enabled picture, clearly apart
    // from it, and without colour.
    QVERIFY2(looks.disabledInk <= 0.5 * looks.enabledInk, qPrintable(figures));
    // Also catches a button that paints nothing: all figures are then 0, which the check before
    // lets through as 0 <= 0.
    QVERIFY2(looks.apart >= 30, qPrintable(figures));
    QVERIFY2(looks.colourful <= 24, qPrintable(figures));
}

void TestToolbarReach::screenReaderHearsKeys_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("Accept Incoming Connections") << 1 << "Accept Incoming Connections"
                                                 << "F5";
    QTest::newRow("Connect") << 3 << "Connect"
                             << "F6";
    QTest::newRow("Disconnect") << 4 << "Disconnect"
                                << "F7";
    QTest::newRow("Base64") << 6 << "Base64"
                            << "F8";
    QTest::newRow("Copy, no key") << 7 << "Copy"
                                  << "";
}

void TestToolbarReach::screenReaderHearsKeys()
{
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QToolButton *button = buttonWidget(position);
    // The interface belongs to Qt's accessibility cache and is not deleted here.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), toolbarButton(frame, position)->toolTip());
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    const QString press = QAccessibleActionInterface::pressAction();
    QVERIFY(actions->actionNames().contains(press));
    // A button without a key must report an empty list, not a list holding one empty string.
    QCOMPARE(actions->keyBindingsForAction(press),
             key.isEmpty() ? QStringList() : QStringList{key});
    // The state follows the button, and pressing through the interface is a click.
    AppTesting::router(frame)->tickWindowMonitor();
    QCOMPARE(bool(iface->state().disabled), !button->isEnabled());
    if (position == 3) {
        frame->openSessionWindow(SessionKind::Client);
        AppTesting::router(frame)->tickWindowMonitor();
        QVERIFY(!iface->state().disabled);
        // Queued before the press, because the click runs inside doAction() and the dialog is
        // expected to have come and gone when it returns.
        dialogs->dialogScripts.enqueue([](QDialog &) {});
        actions->doAction(press);
        // Exactly one dialog must have been shown; a mismatch ends the test here, so calls[0] is
        // read only when it exists.
        QCOMPARE(dialogs->kinds(), QStringList({"dialog"}));
        QCOMPARE(dialogs->calls[0].title, QString("Winsock Connect"));
    }
}

QTEST_MAIN(TestToolbarReach)
#include "tst_toolbarreach.moc"
