// The program's own colours under any palette the desktop may give: every text on a fixed colour
// has a text colour of its own that reads on it, and the text boxes follow the desktop.
#include "app/aboutdialog.h"
#include "app/mainwindow.h"
#include "platform/palette.h"
#include "sessions/connectdialog.h"
#include "sessions/sessionwindow.h"
#include "tests/support/framefixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <vector>

// Checks that text stays readable where the program sets its own background colours, and that
// unfixed surfaces take the desktop's colours. One pair of test methods checks the colour
// arithmetic alone, comparing Palette::textOn and Palette::contrast with known figures. The other
// applies a desktop palette, opens the frame, two session windows and two dialogs, and measures
// each visible widget whose palette holds a fixed colour. The application palette is shared by
// every row, so cleanup() closes the frame and then puts back the palette saved when the test
// object was built.
Q_DECLARE_METATYPE(QPalette)

namespace {

// Builds a whole desktop palette from four colours. The QPalette constructor derives the remaining
// roles from the window colour, so a role not set below, such as HighlightedText, still has a
// value that the test can compare.
QPalette scheme(const QColor &window, const QColor &text, const QColor &base,
                const QColor &highlight)
{
    QPalette p(window);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(role, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Highlight, highlight);
    return p;
}

// Where a control's text stands: the background role it is drawn on, and the text role.
struct Pair
{
    QPalette::ColorRole background;
    QPalette::ColorRole text;
    const char *name;
};

// Each background is matched with the text role drawn on it. A widget that uses another
// combination of roles needs a row here, or its text goes unmeasured.
constexpr Pair Pairs[] = {{QPalette::Window, QPalette::WindowText, "window"},
                          {QPalette::Button, QPalette::ButtonText, "button"},
                          {QPalette::Base, QPalette::Text, "text box"}};

// Exact equality: a shade derived from a fixed colour, even one step lighter, does not count as
// fixed and is skipped by the walk.
bool isFixed(const QColor &c)
{
    return c == Palette::Form || c == Palette::Pane || c == Palette::TitleBar;
}

} // namespace

class TestPalette : public QObject, private FrameFixture
{
    Q_OBJECT

private slots:
    void cleanup();

    void textOnEachColour_data();
    void textOnEachColour();
    void everyTextOnAFixedColourReads_data();
    void everyTextOnAFixedColourReads();

private:
    // Read when the test object is constructed, which QTEST_MAIN does after creating the
    // QApplication and before any row changes the palette.
    QPalette m_original = QApplication::palette();
};

void TestPalette::cleanup()
{
    closeFrame();
    QApplication::setPalette(m_original);
}

void TestPalette::textOnEachColour_data()
{
    QTest::addColumn<QColor>("surface");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<double>("ratio");
    // The figures as WCAG's formula gives them.
    QTest::newRow("light blue") << Palette::Form << QColor(Qt::black) << 9.77;
    QTest::newRow("pane's blue") << Palette::Pane << QColor(Qt::white) << 6.32;
    QTest::newRow("title bar's blue") << Palette::TitleBar << QColor(Qt::white) << 12.21;
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    // Mid grey, where black wins by a little.
    QTest::newRow("grey") << QColor(119, 119, 119) << QColor(Qt::black) << 4.69;
}

void TestPalette::textOnEachColour()
{
    QFETCH(QColor, surface);
    QFETCH(QColor, text);
    QFETCH(double, ratio);
    // The choice goes to the better contrast, not to a brightness midpoint. Grey 119 has a
    // luminance of about 0.184, so black gives 0.234 / 0.05 = 4.69 while white gives 1.05 / 0.234
    // = 4.48, which would miss the 4.5 demanded below.
    QCOMPARE(Palette::textOn(surface), text);
    // The expected ratios are rounded to two decimals, an error of at most 0.005, so a tolerance
    // of 0.01 accepts the rounding and little else.
    QVERIFY2(qAbs(Palette::contrast(surface, text) - ratio) < 0.01,
             qPrintable(QString::number(Palette::contrast(surface, text))));
    QCOMPARE(Palette::contrast(text, surface), Palette::contrast(surface, text));
    QVERIFY(Palette::contrast(surface, text) >= 4.5);
}

void TestPalette::everyTextOnAFixedColourReads_data()
{
    QTest::addColumn<QPalette>("desktop");
    // Copied while the rows are being made, before the test method sets any of them, so this is
    // the palette the application started with.
    QTest::newRow("Qt's own") << QPalette(QApplication::palette());
    QTest::newRow("dark") << scheme(QColor(0x22, 0x20, 0x20), Qt::white, QColor(0x3d, 0x3d, 0x3d),
                                    QColor(0x12, 0x60, 0x8a));
    QTest::newRow("high contrast")
        << scheme(Qt::black, Qt::white, Qt::black, QColor(0x00, 0xff, 0xff));
    // Light text where the fixed colours are light, dark where they are dark: the worst case.
    QTest::newRow("light on light") << scheme(QColor(0x50, 0x50, 0x50), QColor(0xe0, 0xe8, 0xf0),
                                              QColor(0x10, 0x10, 0x10), Qt::darkBlue);
}

void TestPalette::everyTextOnAFixedColourReads()
{
    QFETCH(QPalette, desktop);
    // Must come before openFrame(), so that the windows are built under the desktop's colours as
    // they would be at a real start.
    QApplication::setPalette(desktop);
    openFrame(this);
    SessionWindow *client = frame->openSessionWindow(SessionKind::Client);
    frame->openSessionWindow(SessionKind::Listening);
    auto *connect = new ConnectDialog(client);
    auto *about = new AboutDialog(frame);
    connect->setAttribute(Qt::WA_DeleteOnClose);
    about->setAttribute(Qt::WA_DeleteOnClose);
    connect->show();
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(connect));
    QVERIFY(QTest::qWaitForWindowExposed(about));

    std::vector<QWidget *> widgets;
    for (QWidget *top : {static_cast<QWidget *>(frame), static_cast<QWidget *>(connect),
                         static_cast<QWidget *>(about)}) {
        // findChildren() leaves out the widget it is called on, so each top-level widget is added
        // by hand.
        widgets.push_back(top);
        for (QWidget *w : top->findChildren<QWidget *>())
            widgets.push_back(w);
    }
    // Counts the measurements made. Without the check after the loop, a walk that met no fixed
    // colour would pass without having compared anything.
    int fixed = 0;
    for (QWidget *w : widgets) {
        if (!w->isVisible())
            continue;
        for (const Pair &pair : Pairs) {
            // Both groups are read from the palette directly, so the colours of an unfocused
            // window are checked without having to deactivate it. The Disabled group is not held
            // to the ratio.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QColor background = w->palette().color(group, pair.background);
                if (!isFixed(background))
                    continue;
                ++fixed;
                const QColor text = w->palette().color(group, pair.text);
                const double ratio = Palette::contrast(background, text);
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 (%2): %3 on %4, %5 : 1")
                                                      .arg(w->objectName(), pair.name, text.name(),
                                                           background.name())
                                                      .arg(ratio, 0, 'f', 2)));
            }
        }
    }
    QVERIFY(fixed > 0);

    // The surfaces the program fixes keep their colours whatever the desktop's.
    const auto colourOf = [](QWidget *top, const char *name, QPalette::ColorRole role) {
        // A name that is not found gives an invalid QColor, which equals none of the expected
        // colours, so a renamed control fails its comparison instead of crashing the test.
        QWidget *w = top->findChild<QWidget *>(name);
        return w ? w->palette().color(role) : QColor();
    };
    QCOMPARE(colourOf(client, "Frame1", QPalette::Window), Palette::Form);
    QCOMPARE(colourOf(client, "cmdSend", QPalette::Button), Palette::Form);
    QCOMPARE(colourOf(client, "lblTitleBar", QPalette::Window), Palette::TitleBar);
    QCOMPARE(colourOf(client, "lblClose", QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(colourOf(frame, "lstWindows", QPalette::Base), Palette::Pane);
    QCOMPARE(colourOf(frame, "lstWindows", QPalette::Text), QColor(Qt::white));
    QCOMPARE(colourOf(connect, "Label1", QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(colourOf(connect, "cmdCancel", QPalette::Button), Palette::Form);
    QCOMPARE(colourOf(about, "Text1", QPalette::Base), Palette::Form);
    QCOMPARE(colourOf(about, "cmdClose", QPalette::Button), Palette::Form);

    // Where nothing is fixed, the desktop's colours hold, scroll bars and all.
    for (const char *name : {"txtRecv", "txtSend"}) {
        QWidget *box = client->findChild<QWidget *>(name);
        QVERIFY(box);
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::Text, QPalette::Highlight,
                                         QPalette::HighlightedText, QPalette::Button}) {
            // Compared with the row's palette and not with constants, so a fixed colour inherited
            // from the surrounding form shows up as a difference.
            QCOMPARE(box->palette().color(role), desktop.color(role));
        }
    }
    connect->close();
    about->close();
}

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
