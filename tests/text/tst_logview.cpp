/*
 * Drives a log view as a user, a socket and assistive software would, then checks what it holds,
 * paints, copies and reports. A test commonly builds a fresh Fixture, feeds it text through
 * appendLog, appendLogBytes or setText, sends input to the view or its viewport, and compares the
 * outcome with a string or picture built alongside. The append calls put a CR LF before the new
 * text and setText does not, so the offsets in the expected values differ by two between them.
 * Layout and painting settle in the event loop, which is why checks that depend on them poll with
 * the QTRY macros or run processEvents() first. Rows painted without a view and the painting of
 * ten windows at once are tested without the Fixture.
 */
#include "encoding/codepage.h"
#include "text/clipboardtext.h"
#include "text/logview.h"
#include "text/rowpainter.h"
#include "text/testing.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// A shown log view in a window with one more focusable control after it.
class Fixture
{
public:
    // The window is the parent of both controls, so they are deleted with it. The focus asked for
    // at the end takes effect only when the window is active, so tests that send keys call ready()
    // before the first one.
    Fixture()
    {
        window.resize(320, 240);
        auto *layout = new QVBoxLayout(&window);
        view = new LogView(&window);
        after = new QLineEdit(&window);
        view->setMinimumSize(1, 1); // lets tests make it a few columns wide
        after->setMinimumWidth(1);
        layout->addWidget(view);
        layout->addWidget(after);
        window.show();
        QApplication::setActiveWindow(&window);
        view->setFocus();
    }
    // Waits for the window to become active, then checks that the view really got the focus. Keys
    // posted to QApplication::focusWidget() would otherwise reach another widget, or none.
    bool ready() { return QTest::qWaitForWindowActive(&window) && view->hasFocus(); }

    // A point inside the cell of the character at pos, on its left side.
    QPoint pointOf(qsizetype pos) const
    {
        // One pixel in from the left edge, since a press in the left part of a cell puts the caret
        // before its character: pointOf(3) gives caret 3, not 4. The point is in viewport
        // coordinates and holds only until the view scrolls or wraps anew.
        const QRect r = view->characterRect(pos);
        return QPoint(r.left() + 1, r.center().y());
    }
    void drag(const QPoint &to)
    {
        // A move is caused by no button, hence NoButton, while LeftButton in the next argument
        // says that the button is still held. Without that the view would see plain hovering
        // instead of a selection being dragged.
        QMouseEvent move(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    int columns() const { return view->buffer().columns(); }
    bool setColumns(int n)
    {
        // Resizes the window by the missing cells until the view wraps at n: from 30 columns to 4
        // with cells 8 pixels wide, it shrinks by 208. The layout passes the new width on only in
        // processEvents(), and one step need not land exactly, so it is repeated, at most 20
        // times; the caller must check the result.
        for (int i = 0; i < 20 && columns() != n; ++i) {
            const int cell = view->characterRect(0).width();
            window.resize(window.width() + (n - columns()) * cell, window.height());
            QCoreApplication::processEvents();
        }
        return columns() == n;
    }
    bool endInView() const
    {
        // True when the bar is at its maximum and the cell after the last character lies wholly
        // inside the viewport. The bar counts rows, and its maximum is the top row that leaves the
        // last one visible: 100 rows with 12 visible give 88, and a text that fits gives 0, not a
        // negative number.
        const QScrollBar *bar = view->verticalScrollBar();
        const QRect end = view->characterRect(view->length());
        const qsizetype maxTop = view->buffer().rowCount() - view->visibleRows();
        return bar->maximum() == std::max<qsizetype>(0, maxTop) && bar->value() == bar->maximum() &&
               end.top() >= 0 && end.bottom() < view->viewport()->height();
    }

    QWidget window;
    LogView *view;
    QLineEdit *after;
};

// Qt Test runs the private slots in the order declared, each on its own. A slot ending in _data is
// no test: it fills the table for the slot named without that ending, which then runs once per
// row.
class TestLogView : public QObject
{
    Q_OBJECT

private slots:
    void appendedTextComesBackExactly();
    void appendMovesCaretToEndAndDropsSelection();
    void longLineWrapsAndEndStaysInView();
    void mouseSelectsAcrossWrappedRows();
    void keyboardMovesAndSelects_data();
    void keyboardMovesAndSelects();
    void selectAllAndCopyByPostedKeys();
    void editingKeysChangeNothingAndTabLeaves();
    void contextMenuCopiesAndSelectsAll();
    void mousePressedComesFirst();
    void clearDuringFlood();
    void readsClearsAndClosesWhileChunksAreCompressed();
    void controlCharactersAreVisible();
    void plainRowsLookAsQtDrawsThem_data();
    void plainRowsLookAsQtDrawsThem();
    void manyWindowsCatchUpAFewPerPass();
    void scrollBarLooksAsQtPaintsIt_data();
    void scrollBarLooksAsQtPaintsIt();
    void accessibleTextCaretAndSelection();
};

void TestLogView::appendedTextComesBackExactly()
{
    Fixture f;
    // All 256 byte values, so that breaks, NUL and bytes the code page may not define all pass
    // through the log. The expected text uses the same CodePage::toUnicode, so the test is about
    // the log keeping text, not about the mapping itself.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    // Twelve UTF-16 units, the emoji taking units 3 and 4. The mid() below can therefore start at
    // 4, on the second half of the pair, and that lone half must come back unchanged too.
    const QString foreign = QString::fromUtf16(u"\u0416\u4E2D \U0001F600 \u0080 caf\u00E9");
    QString expected;
    QRandomGenerator rng(7);
    for (int i = 0; i < 3000; ++i) {
        const qsizetype from = rng.bounded(256);
        if (i % 3 == 0) {
            f.view->appendLogBytes("Data Arrival: " + everyByte.mid(from));
            expected += "\r\nData Arrival: " + CodePage::toUnicode(everyByte.mid(from));
        } else if (i % 3 == 1) {
            f.view->appendLog(QString("Data Sent: ") + foreign.mid(from % foreign.size()));
            expected += "\r\nData Sent: " + foreign.mid(from % foreign.size());
        } else {
            f.view->appendLog(u"Connection Closed");
            expected += "\r\nConnection Closed";
        }
        // Lets paints and other waiting work run between appends, so the text is also kept right
        // across them and not just in one unbroken burst.
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    QCOMPARE(f.view->length(), expected.size());
    QCOMPARE(f.view->text(), expected);

    // The text ends in a lone CR and the append brings its own CR LF. Both must stay, giving CR CR
    // LF, with nothing merged or dropped at the seam.
    f.view->setText(foreign + "\r");
    f.view->appendLogBytes("x");
    QCOMPARE(f.view->text(), foreign + "\r\r\nx");
}

void TestLogView::appendMovesCaretToEndAndDropsSelection()
{
    Fixture f;
    QVERIFY(f.ready());
    f.view->appendLog(u"first");
    // The arguments are two positions, not a start and a length. The log holds CR LF and "first",
    // so 2 to 5 is "fir".
    f.view->setSelection(2, 5);
    QCOMPARE(f.view->selectedText(), "fir");
    f.view->appendLogBytes("second");
    // An append leaves the caret at the new end and an empty selection there, so selectionStart()
    // is the length and not the old start of 2.
    QCOMPARE(f.view->caretPosition(), f.view->length());
    QCOMPARE(f.view->selectionStart(), f.view->length());
    QCOMPARE(f.view->selectionLength(), 0);
    QCOMPARE(f.view->selectedText(), QString());

    f.view->setCaretPosition(3);
    QCOMPARE(f.view->caretPosition(), 3);
    QCOMPARE(f.view->selectionLength(), 0);
    f.view->clear();
    QCOMPARE(f.view->caretPosition(), 0);
    QCOMPARE(f.view->text(), QString());
}

void TestLogView::longLineWrapsAndEndStaysInView()
{
    Fixture f;
    QVERIFY(f.ready());
    const int columns = f.columns();
    QVERIFY(columns > 10);
    // One line of many screens, arriving in pieces as from a socket.
    const QByteArray piece(4096, 'q');
    for (int i = 0; i < 64; ++i)
        f.view->appendLogBytes(piece);
    // Each append is a line of its own with its CR LF in front, so this is the length of the text
    // so far, 64 * 4098 = 262272, and also where the break before "tail" will go.
    const qsizetype lastLine = 64 * (4096 + 2);
    // The 1 is the empty line before the first CR LF. Each piece takes 4096 / columns rows rounded
    // up: with 40 columns that is 103, so 1 + 64 * 103 = 6593 rows in all.
    QCOMPARE(f.view->buffer().rowCount(), 1 + 64 * ((4096 + columns - 1) / columns));
    QTRY_VERIFY(f.endInView());
    QVERIFY(f.view->verticalScrollBar()->maximum() > 0);

    // A later short line is a row of its own, and the end follows it.
    f.view->appendLog(u"tail");
    QCOMPARE(f.view->buffer().rowCount(), 2 + 64 * ((4096 + columns - 1) / columns));
    QTRY_VERIFY(f.endInView());
    // The last row starts after the CR LF that came with "tail", hence the 2.
    QCOMPARE(f.view->buffer().row(f.view->buffer().rowCount() - 1).start, lastLine + 2);

    // Narrower: more rows, the end still in view.
    const qsizetype rowsBefore = f.view->buffer().rowCount();
    // The layout hands the new width to the view later, so the column count is polled before the
    // rows are compared with the old number.
    f.window.resize(200, 240);
    QTRY_VERIFY(f.columns() < columns);
    QVERIFY(f.view->buffer().rowCount() > rowsBefore);
    QTRY_VERIFY(f.endInView());

    // Scrolling to the top shows the first row.
    f.view->verticalScrollBar()->setValue(0);
    QCOMPARE(TextTesting::topRow(f.view), 0);
}

void TestLogView::mouseSelectsAcrossWrappedRows()
{
    Fixture f;
    QVERIFY(f.ready());
    QString line;
    for (int i = 0; i < 500; ++i)
        line += QChar(u'a' + i % 26);
    f.view->setText(line + "\r\nnext line");
    // Setting the text leaves the caret at the end, perhaps with the first rows scrolled away. The
    // points below are taken from characters near the start, so the top row must be 0 before any
    // is worked out.
    f.view->setCaretPosition(0);
    QTRY_COMPARE(TextTesting::topRow(f.view), 0);
    const int columns = f.columns();

    // Press in the first row, drag to the third: the selection spans the wrap points.
    QTest::mousePress(f.view->viewport(), Qt::LeftButton, Qt::NoModifier, f.pointOf(3));
    QCOMPARE(f.view->caretPosition(), 3);
    f.drag(f.pointOf(2 * columns + 5));
    QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, Qt::NoModifier,
                        f.pointOf(2 * columns + 5));
    // From 3 to 2 * columns + 5 is 2 * columns + 2 characters. No break appears at the wrap
    // points, since wrapping exists only on the screen and not in the text.
    QCOMPARE(f.view->selectionStart(), 3);
    QCOMPARE(f.view->selectedText(), line.mid(3, 2 * columns + 2));

    // Shift+click extends from the same anchor.
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, Qt::ShiftModifier, f.pointOf(columns));
    // The anchor is still 3, where the button first went down, and the other end moves back to the
    // first cell of the second row. With 40 columns that selects positions 3 to 39, 37 characters.
    QCOMPARE(f.view->selectedText(), line.mid(3, columns - 3));

    // A double-click selects the word.
    f.view->setText("alpha beta_2 gamma");
    QTRY_COMPARE(TextTesting::topRow(f.view), 0);
    // Position 8 is the "t" of beta_2. The underscore and the digit belong to the word, the spaces
    // around it do not.
    QTest::mouseDClick(f.view->viewport(), Qt::LeftButton, Qt::NoModifier, f.pointOf(8));
    QCOMPARE(f.view->selectedText(), "beta_2");
}

// Positions in the text are a=0, CR=2, c=4, g=8, CR=12, x=14, with the end at 16. At 4 columns the
// rows are "ab", "cdef", "ghij" and "xy". The caret starts at the end, which the rows without
// Ctrl+Home rely on.
void TestLogView::keyboardMovesAndSelects_data()
{
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<qsizetype>("caret");
    QTest::addColumn<QString>("selected");
    using K = QKeyCombination;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // Text: "ab\r\ncdefghij" + "\r\n" + "xy"; columns are set to 4 below.
    QTest::newRow("Ctrl+Home, Shift+Right x3 across CR LF")
        << QList<K>{K(Qt::ControlModifier, Qt::Key_Home), K(shift, Qt::Key_Right),
                    K(shift, Qt::Key_Right), K(shift, Qt::Key_Right)}
        << qsizetype(4) << QString("ab\r\n");
    QTest::newRow("Left from the end, then Shift+Home")
        << QList<K>{K(Qt::Key_Left), K(shift, Qt::Key_Home)} << qsizetype(14) << QString("x");
    // From 16, column 2 of "xy", Up goes to 10 in "ghij" and Shift+Up to 6 in "cdef". The move is
    // by rows on the screen, not by lines of the text.
    QTest::newRow("Up keeps the column across wrapped rows")
        << QList<K>{K(Qt::Key_Up), K(shift, Qt::Key_Up)} << qsizetype(6) << QString("efgh");
    QTest::newRow("Shift+Ctrl+Home selects everything before")
        << QList<K>{K(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Home)} << qsizetype(0)
        << QString("ab\r\ncdefghij\r\nxy");
    // Position 8 is both the end of "cdef" and the start of "ghij". End must give 8 and not run on
    // to the end of the line at 12.
    QTest::newRow("End on a wrapped row stays on it")
        << QList<K>{K(Qt::ControlModifier, Qt::Key_Home), K(Qt::Key_Down), K(shift, Qt::Key_End)}
        << qsizetype(8) << QString("cdef");
}

void TestLogView::keyboardMovesAndSelects()
{
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(qsizetype, caret);
    QFETCH(QString, selected);
    Fixture f;
    QVERIFY(f.ready());
    // Set before the text, because Up, Down, Home and End go by wrapped rows and the expected
    // positions hold for 4 columns only.
    QVERIFY(f.setColumns(4));
    f.view->setText("ab\r\ncdefghij\r\nxy");
    for (const QKeyCombination &k : keys)
        QTest::keyClick(f.view, k.key(), k.keyboardModifiers());
    QCOMPARE(f.view->caretPosition(), caret);
    QCOMPARE(f.view->selectedText(), selected);
}

void TestLogView::selectAllAndCopyByPostedKeys()
{
    Fixture f;
    QVERIFY(f.ready());
    QByteArray bytes;
    for (int b = 1; b < 256; ++b)
        bytes += char(b);
    f.view->appendLogBytes(bytes);
    f.view->appendLog(QString::fromUtf16(u"\u0416\U0001F600"));
    QGuiApplication::clipboard()->clear();
    // The toolbar's Copy posts Ctrl+C to whatever has the focus.
    QCoreApplication::postEvent(QApplication::focusWidget(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier));
    QCoreApplication::postEvent(QApplication::focusWidget(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier));
    // Other programs get the desktop's line breaks; the exact characters go along under our type.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                 ClipboardText::withLineFeeds(f.view->text()));
    QCOMPARE(ClipboardText::textOf(QGuiApplication::clipboard()->mimeData()), f.view->text());
    QCOMPARE(f.view->selectionLength(), f.view->length());
}

void TestLogView::editingKeysChangeNothingAndTabLeaves()
{
    Fixture f;
    QVERIFY(f.ready());
    f.view->appendLog(u"keep me");
    // With everything selected, a cut, a delete or a typed letter would have something to remove
    // or replace, so a view that edits could not pass by accident.
    f.view->selectAll();
    const QString before = f.view->text();
    // Serves twice: it gives Ctrl+V something to paste, and finding it unchanged afterwards shows
    // that Ctrl+X did not copy the selection either.
    QGuiApplication::clipboard()->setText("pasted");
    QTest::keyClick(f.view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(f.view, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(f.view, Qt::Key_Delete);
    QTest::keyClick(f.view, Qt::Key_Backspace);
    QTest::keyClicks(f.view, "typed");
    QCOMPARE(f.view->text(), before);
    QCOMPARE(QGuiApplication::clipboard()->text(), "pasted");

    // A control that took Tab as input would trap keyboard users, so Tab must go on to the next
    // control and Shift+Tab must come back.
    QTest::keyClick(f.view, Qt::Key_Tab);
    QVERIFY(f.after->hasFocus());
    QTest::keyClick(f.after, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(f.view->hasFocus());
}

void TestLogView::contextMenuCopiesAndSelectsAll()
{
    Fixture f;
    f.view->appendLog(u"menu text");
    // The caller owns the menu, so it is held by a unique_ptr; reset() below deletes the first one
    // when the second takes its place.
    std::unique_ptr<QMenu> menu(f.view->createStandardContextMenu());
    QList<QAction *> actions;
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator())
            actions << a;
    }
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), "&Copy");
    QVERIFY(!actions[0]->isEnabled()); // nothing selected yet
    actions[1]->trigger();
    QCOMPARE(f.view->selectedText(), "\r\nmenu text");

    // A new menu is asked for because the first was built while nothing was selected, with Copy
    // disabled.
    menu.reset(f.view->createStandardContextMenu());
    QGuiApplication::clipboard()->clear();
    QVERIFY(menu->actions().first()->isEnabled());
    menu->actions().first()->trigger();
    // The plain text on the clipboard has LF breaks, while textOf() gives back the CR LF that the
    // log holds.
    QCOMPARE(QGuiApplication::clipboard()->text(), "\nmenu text");
    QCOMPARE(ClipboardText::textOf(QGuiApplication::clipboard()->mimeData()), "\r\nmenu text");
}

void TestLogView::mousePressedComesFirst()
{
    Fixture f;
    QVERIFY(f.ready());
    // What the session window does: a left press with a modifier empties the log.
    QObject::connect(f.view, &LogView::mousePressed, f.view,
                     [&f](Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
                         if (button == Qt::LeftButton && modifiers != Qt::NoModifier)
                             f.view->clear();
                     });
    QSignalSpy spy(f.view, &LogView::mousePressed);
    f.view->appendLog(u"some text here");
    QTRY_VERIFY(f.endInView());
    // The log holds 16 characters, the CR LF and 14 more. A right press must be reported but must
    // not clear, even with a modifier, and the plain left press that follows places the caret as
    // usual.
    QTest::mouseClick(f.view->viewport(), Qt::RightButton, Qt::ShiftModifier, f.pointOf(3));
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, Qt::NoModifier, f.pointOf(4));
    QCOMPARE(f.view->caretPosition(), 4);
    QCOMPARE(f.view->length(), 16);
    // The signal comes before the view handles the press itself, so the slot has emptied the log
    // by the time the caret is placed. The view must work from the empty log, giving caret 0, and
    // not from the position under the mouse before it.
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, Qt::ControlModifier, f.pointOf(5));
    // One signal for each press and none for the releases.
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(spy.at(2).at(1).value<Qt::KeyboardModifiers>(), Qt::ControlModifier);
    QCOMPARE(f.view->text(), QString());
    QCOMPARE(f.view->caretPosition(), 0);
    QCOMPARE(f.view->selectionLength(), 0);
}

// Arrivals from a real peer, with the log cleared every few arrivals and painted in between.
void TestLogView::clearDuringFlood()
{
    Fixture f;
    QVERIFY(f.ready());
    QTcpServer server;
    // Port 0 lets the system pick a free one, so runs side by side do not collide.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(client.state() == QAbstractSocket::ConnectedState);

    QString expected;
    qint64 received = 0;
    int arrivals = 0;
    QObject::connect(&client, &QTcpSocket::readyRead, f.view, [&] {
        const QByteArray data = client.readAll();
        received += data.size();
        // The clear comes before the append, so every fifth arrival begins a new log and stays in
        // it. The expected text is emptied at the same moment to keep the two in step.
        if (++arrivals % 5 == 0) {
            f.view->clear();
            expected.clear();
        }
        f.view->appendLogBytes("Data Arrival: " + data);
        expected += "\r\nData Arrival: " + CodePage::toUnicode(data);
    });
    QByteArray sent;
    QRandomGenerator rng(11);
    for (int i = 0; i < 200; ++i) {
        QByteArray block(rng.bounded(1, 3000), Qt::Uninitialized);
        for (char &c : block)
            c = char(rng.bounded(256));
        sent += block;
        peer->write(block);
        if (i % 20 == 0)
            QCoreApplication::processEvents();
    }
    // Counts all bytes received, cleared ones included, so it shows that the whole flood came
    // through. How the bytes split into arrivals is up to the sockets; the check below makes sure
    // there were enough for at least one clear.
    QTRY_COMPARE_WITH_TIMEOUT(received, qint64(sent.size()), 20000);
    QVERIFY(arrivals >= 5);
    QCOMPARE(f.view->text(), expected);
    QTRY_VERIFY(f.endInView());
    QCOMPARE(f.view->caretPosition(), f.view->length());
    f.view->clear();
    f.view->appendLog(u"after");
    QCOMPARE(f.view->text(), "\r\nafter");
    QTRY_VERIFY(f.endInView());
    QCOMPARE(f.view->verticalScrollBar()->maximum(), 0);
}

// Helper threads compress the sealed chunks while this thread appends, paints, copies, reads the
// accessible text, clears, and closes logs. Every read gives what was appended, before and after
// the packed bytes replace the plain ones; while a chunk waits it costs its plain size; a log
// closed or cleared with chunks in flight drops them. Run under ThreadSanitizer too.
void TestLogView::readsClearsAndClosesWhileChunksAreCompressed()
{
    // The size counts for logs made while it is set, so both views are built before it is put
    // back. Small chunks fill, and are sealed, after little text.
    const qsizetype chunkSize = TextTesting::setLogChunkSize(4096);
    Fixture f;
    auto *other = new LogView(&f.window);
    TextTesting::setLogChunkSize(chunkSize);
    QVERIFY(f.ready());
    QSignalSpy costChanged(f.view, &LogView::memoryCostChanged);
    QAccessibleTextInterface *accessible =
        QAccessible::queryAccessibleInterface(f.view)->textInterface();
    QVERIFY(accessible);

    QString expected;
    QRandomGenerator rng(5);
    // Adds arrivals of 1 to 39 similar requests, repetitive enough to pack well. The expected text
    // follows the main view only; the other logs are there to be closed.
    auto append = [&](LogView *view, int arrivals) {
        for (int i = 0; i < arrivals; ++i) {
            QByteArray data;
            for (int k = rng.bounded(1, 40); k > 0; --k)
                data += "GET /api/v1/users/" + QByteArray::number(rng.bounded(1000)) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            view->appendLogBytes("Data Arrival: ", data);
            if (view == f.view)
                expected += "\r\nData Arrival: " + CodePage::toUnicode(data);
        }
    };
    // Reads the log in four ways: whole, by painting, through a copy of everything, and as
    // accessible text. It needs a log that is not empty, so each round appends before calling it.
    auto readAll = [&] {
        QCOMPARE(f.view->text(), expected);
        f.view->viewport()->repaint();
        f.view->setSelection(0, f.view->length());
        f.view->copy();
        QCOMPARE(ClipboardText::textOf(QGuiApplication::clipboard()->mimeData()), expected);
        const int from = int(rng.bounded(int(expected.size())));
        // Up to 5000 characters, more than one chunk of 4096, so a read of full length must join
        // text from several chunks.
        const int to = std::min(int(expected.size()), from + 5000);
        QCOMPARE(accessible->text(from, to), expected.mid(from, to - from));
    };

    // Held: the sealed chunks wait, plain, counted at their size, and read as appended.
    // A few chunks only: a log with more in flight waits for the helpers.
    const bool wasHeld = TextTesting::holdCompressing(true);
    // Three chunks' worth of text, so that some are full and waiting for the helpers while these
    // are held.
    while (f.view->length() < 3 * 4096)
        append(f.view, 1);
    while (other->length() < 3 * 4096)
        append(other, 1);
    QVERIFY(f.view->buffer().isCompressing());
    QVERIFY(f.view->buffer().memoryCost() >= f.view->length());
    readAll();
    // Closed with every chunk still queued.
    delete other;
    // Released only after the other log is gone, so that its queued chunks outlive it and the
    // helpers find them with their log already closed.
    TextTesting::holdCompressing(false);

    // Racing the helpers.
    for (int round = 0; round < 30; ++round) {
        // The clears in rounds 4, 14 and 24 are each followed by another append here, so the next
        // read starts from text again.
        append(f.view, 40);
        readAll();
        if (round % 10 == 4) {
            f.view->clear();
            expected.clear();
        }
        if (round % 10 == 7) {
            // Closed as its chunks are being compressed.
            auto *closing = new LogView(&f.window);
            append(closing, 100);
            delete closing;
        }
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(!f.view->buffer().isCompressing());
    QVERIFY(costChanged.count() > 0);
    // Among them the packed bytes replacing plain ones, which are free at once.
    QVERIFY(std::any_of(costChanged.cbegin(), costChanged.cend(),
                        [](const QList<QVariant> &report) { return report.at(1).toBool(); }));
    readAll();
    // Only packed chunks can cost less than the text's length; below half shows that the repeated
    // requests were really compressed.
    QVERIFY2(f.view->buffer().memoryCost() < f.view->length() / 2,
             qPrintable(QString::number(f.view->buffer().memoryCost())));
    TextTesting::holdCompressing(wasHeld);
}

// Characters without a glyph still leave ink on the screen.
void TestLogView::controlCharactersAreVisible()
{
    Fixture f;
    QVERIFY(f.ready());
    // Counts the pixels in the cells of the given bytes that differ from the background. The text
    // must fit in one row, as the area runs from the first cell to the last.
    auto inkIn = [&f](const QByteArray &bytes) {
        f.view->setText({});
        f.view->setText(CodePage::toUnicode(bytes));
        f.view->setCaretPosition(bytes.size());
        QCoreApplication::processEvents();
        const QRect cells =
            f.view->characterRect(0).united(f.view->characterRect(bytes.size() - 1));
        const QImage image = f.view->viewport()->grab(cells).toImage();
        const QRgb base = f.view->palette().color(QPalette::Base).rgb();
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixel(x, y) != base;
        }
        return ink;
    };
    // The caret would count as ink, so the focus goes elsewhere.
    f.after->setFocus(); // no caret
    // Spaces must give exactly 0. This shows that the count picks up no stray pixels, so a count
    // above 0 below can come only from the characters.
    QCOMPARE(inkIn(QByteArray(8, ' ')), 0);
    QVERIFY(inkIn(QByteArray(8, '\0')) > 0);
    QVERIFY(inkIn("\x01\x07\x1b\x7f") > 0);
    QVERIFY(inkIn("\x81\x8d\x8f\x90\x9d") > 0);
}

// Ten windows' logs take text at once: each shows its own, and no pass of the event loop paints
// more than a few of the windows.
void TestLogView::manyWindowsCatchUpAFewPerPass()
{
    constexpr int Count = 10;
    std::vector<std::unique_ptr<QWidget>> windows;
    std::vector<LogView *> views;
    QSet<const QWidget *> paintedSinceTick;
    qsizetype mostPaintedInAPass = 0;
    // Reports the window of each viewport that is painted. It returns false so that the paint
    // still goes through, and it needs no Q_OBJECT, which a class inside a function could not
    // have.
    struct PaintCounter : QObject
    {
        std::function<void(const QWidget *)> painted;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted(static_cast<QWidget *>(watched)->window());
            return false;
        }
    } counter;
    // Set before any filter is installed, since calling an empty std::function throws. The set
    // counts a window once however often it is painted between two ticks.
    counter.painted = [&](const QWidget *window) {
        paintedSinceTick.insert(window);
        mostPaintedInAPass = std::max(mostPaintedInAPass, paintedSinceTick.size());
    };
    for (int i = 0; i < Count; ++i) {
        windows.push_back(std::make_unique<QWidget>());
        auto *layout = new QVBoxLayout(windows.back().get());
        views.push_back(new LogView(windows.back().get()));
        layout->addWidget(views.back());
        windows.back()->resize(200, 150);
        windows.back()->move(i * 20, i * 20);
        windows.back()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows.back().get()));
        views.back()->viewport()->installEventFilter(&counter);
    }
    QTimer ticker;
    ticker.setInterval(0); // once in every pass that timers get
    // Each tick begins a new count, so the set holds the windows painted since the last tick and
    // the maximum is the busiest such stretch.
    connect(&ticker, &QTimer::timeout, this, [&] { paintedSinceTick.clear(); });
    QCoreApplication::processEvents();
    ticker.start();
    // Showing the windows has already caused paints. Starting over here leaves only those that the
    // appends bring about.
    mostPaintedInAPass = 0;
    for (int i = 0; i < Count; ++i)
        views[size_t(i)]->appendLog(QStringLiteral("window %1").arg(i));
    for (int i = 0; i < Count; ++i)
        QTRY_VERIFY(views[size_t(i)]->buffer().rowCount() >= 1 &&
                    views[size_t(i)]->text().endsWith(QStringLiteral("window %1").arg(i)));
    // The text is in the logs at once while the paints follow later, so the loop must run on
    // before the maximum means anything.
    QTest::qWait(100); // every paint of the frame done
    ticker.stop();
    QVERIFY(mostPaintedInAPass > 0);
    QVERIFY2(mostPaintedInAPass <= 4, qPrintable(QString::number(mostPaintedInAPass)));
}

void TestLogView::scrollBarLooksAsQtPaintsIt_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("the desktop's scheme") << false;
    QTest::newRow("a dark scheme") << true;
}

// The log's bar shows a picture it kept while nothing of it changes; after every change it must
// look as a plain QScrollBar in the same state paints itself.
void TestLogView::scrollBarLooksAsQtPaintsIt()
{
    QFETCH(bool, dark);
    Fixture f;
    QVERIFY(f.ready());
    if (dark) {
        // The other colours are worked out by QPalette from this one; Base and Text are then set
        // apart. A palette set on the window reaches both bars, as they are inside it.
        QPalette p(QColor(0x22, 0x20, 0x20));
        p.setColor(QPalette::Base, QColor(0x3d, 0x3d, 0x3d));
        p.setColor(QPalette::Text, Qt::white);
        f.window.setPalette(p);
    }
    QScrollBar *bar = f.view->verticalScrollBar();
    QScrollBar plain(Qt::Vertical, &f.window);
    plain.setAutoFillBackground(true);
    plain.move(0, f.window.height()); // out of sight; grab() paints it all the same
    // Brings the plain bar to the state of the log's and compares the two pictures pixel for
    // pixel. Events run first so that pending changes have reached the log's bar, and the range is
    // set before the value because setValue() clamps to it: 300 would become 99 in the default
    // range of 0 to 99.
    const auto looksPlain = [&] {
        QCoreApplication::processEvents();
        plain.resize(bar->size());
        plain.setRange(bar->minimum(), bar->maximum());
        plain.setPageStep(bar->pageStep());
        plain.setValue(bar->value());
        const QImage kept = bar->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage fresh = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return !kept.isNull() && kept == fresh;
    };
    QVERIFY(looksPlain()); // empty: nothing to scroll
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("row %1\n").arg(i);
    f.view->appendLog(text);
    QTRY_VERIFY(bar->maximum() > 0);
    QVERIFY2(looksPlain(), "at the end");
    // Nothing has changed since the call before, so this is the case where the kept picture is
    // used; the calls after it check that the picture is not kept too long.
    QVERIFY(looksPlain()); // shown again from what it kept
    bar->setValue(bar->maximum() / 2);
    QVERIFY2(looksPlain(), "half way");
    bar->setValue(bar->maximum() / 4);
    QVERIFY2(looksPlain(), "a quarter of the way");
    bar->setValue(0);
    QVERIFY2(looksPlain(), "at the top");
    f.view->appendLog(text);
    QVERIFY2(looksPlain(), "more rows");
    bar->setValue(bar->maximum());
    QVERIFY2(looksPlain(), "back at the end");
    f.view->resize(f.view->width(), f.view->height() - 40);
    QVERIFY2(looksPlain(), "a shorter log");
    // Switches the other way round in each data row, from dark to the desktop's colours or from
    // these to dark, with the bar's size and value left alone.
    f.window.setPalette(dark ? QPalette() : QPalette(QColor(0x22, 0x20, 0x20)));
    QVERIFY2(looksPlain(), "the scheme changed");
}

void TestLogView::accessibleTextCaretAndSelection()
{
    Fixture f;
    QVERIFY(f.ready());
    // "two three" starts at 5 and "four" at 16, and the length is 20. Each CR LF counts as two
    // characters.
    f.view->setText("one\r\ntwo three\r\nfour");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(f.view);
    QVERIFY(iface);
    // Editable text by role, yet read-only by state and without an interface for editing, so that
    // assistive software offers reading and selecting but no changes.
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QVERIFY(!iface->state().editable);
    QVERIFY(!iface->editableTextInterface());
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(f.view->length()));
    QCOMPARE(text->text(0, text->characterCount()), f.view->text());
    QCOMPARE(text->cursorPosition(), int(f.view->length()));
    QCOMPARE(text->selectionCount(), 0);

    // Selects "two", positions 5 to 8. The caret is at the second argument, so it is reported at
    // 8.
    f.view->setSelection(5, 8);
    QCOMPARE(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 5);
    QCOMPARE(end, 8);
    QCOMPARE(text->cursorPosition(), 8);

    // A line includes its break, so this one runs from 5 up to 16, where "four" begins.
    QCOMPARE(text->textAtOffset(6, QAccessible::LineBoundary, &start, &end), "two three\r\n");
    QCOMPARE(start, 5);
    QCOMPARE(text->textBeforeOffset(6, QAccessible::LineBoundary, &start, &end), "one\r\n");
    QCOMPARE(text->textAfterOffset(6, QAccessible::LineBoundary, &start, &end), "four");
    QCOMPARE(start, 16);
    QCOMPARE(end, 20);
    // Nothing before the first line, nothing after the last.
    QCOMPARE(text->textBeforeOffset(2, QAccessible::LineBoundary, &start, &end), QString());
    QCOMPARE(start, 0);
    QCOMPARE(end, 0);
    // An empty answer still sets both ends, here to the end of the text at 20 and above to 0, so a
    // caller never sees the values of an earlier call.
    QCOMPARE(text->textAfterOffset(17, QAccessible::LineBoundary, &start, &end), QString());
    QCOMPARE(start, 20);
    QCOMPARE(end, 20);
    // The break goes with the last word of the line, as it does for lines.
    QCOMPARE(text->textAtOffset(9, QAccessible::WordBoundary, &start, &end), "three\r\n");
    QCOMPARE(text->textAtOffset(6, QAccessible::CharBoundary, &start, &end), "w");
    QCOMPARE(start, 6);
    QCOMPARE(end, 7);

    // The first 0 is the index of the selection, the other two numbers are its ends.
    text->setSelection(0, 0, 3);
    QCOMPARE(f.view->selectedText(), "one");
    text->setCursorPosition(10);
    QCOMPARE(f.view->caretPosition(), 10);
    QCOMPARE(f.view->selectionLength(), 0);

    const QRect r = text->characterRect(5);
    QVERIFY(r.isValid());
    // Goes there and back: a point just inside the rectangle of character 5 must lead to 5 again,
    // so both calls must use the same coordinates.
    QCOMPARE(text->offsetAtPoint(r.topLeft() + QPoint(1, r.height() / 2)), 5);
}

void TestLogView::plainRowsLookAsQtDrawsThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("selected");
    QTest::newRow("letters and digits") << "The quick brown fox jumps over 13 lazy dogs" << false;
    QTest::newRow("punctuation, spaces")
        << "GET /a?b=c&d=%20  HTTP/1.1 (x) [y] {z} \"q\" 'r'" << false;
    QTest::newRow("Latin-1") << QString::fromUtf16(
                                    u"caf\u00E9 \u00FC\u00DF\u00F8 \u00BF\u00A9\u00B5")
                             << false;
    QTest::newRow("Cyrillic and Greek")
        << QString::fromUtf16(u"\u0416\u0418\u0428 \u03B1\u03B2\u03B3") << false;
    // A font without these: Qt's drawing finds them elsewhere, or shows what it would.
    QTest::newRow("no glyph in the font") << QString::fromUtf16(u"ab \u4E2D\u6587 cd") << false;
    QTest::newRow("selected") << "selected text, lit" << true;
}

// A row of characters the font shows as themselves comes out pixel for pixel as Qt draws the same
// text a cell apart, selected or not.
void TestLogView::plainRowsLookAsQtDrawsThem()
{
    QFETCH(QString, text);
    QFETCH(bool, selected);
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetricsF fm(font);
    // The advance of one letter serves as the width of every cell, which holds only because the
    // font is the system's fixed-pitch one.
    RowPainter::Metrics metrics{4, fm.horizontalAdvance(QLatin1Char('M')),
                                QFontMetrics(font).height(), QFontMetrics(font).ascent(), font};
    const QPalette palette = QApplication::palette();
    // Leaves a margin around the row, so ink that reaches past its cells is compared too. For the
    // 18 characters of the selected row and cells of 8 pixels the image is 160 wide, and the
    // highlight covers 4 to 148.
    const QSize size(int(metrics.cellWidth * qreal(text.size())) + 16, metrics.lineHeight + 8);
    // Both pictures start from the same size, format, background and font, so any difference comes
    // from the drawing alone.
    const auto paint = [&](const std::function<void(QPainter &)> &draw) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(palette.color(QPalette::Base));
        QPainter painter(&image);
        painter.setFont(font);
        draw(painter);
        return image;
    };
    const QImage ours = paint([&](QPainter &painter) {
        // The row is painted 2 pixels down, and -1 for both ends means no selection.
        RowPainter(painter, palette, metrics)
            .paint(text, 2, selected ? 0 : -1, selected ? text.size() : -1, false);
    });
    const QImage qts = paint([&](QPainter &painter) {
        if (selected)
            painter.fillRect(
                QRectF(metrics.left, 2, metrics.cellWidth * qreal(text.size()), metrics.lineHeight),
                palette.color(QPalette::Highlight));
        painter.setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // Qt places the glyphs of a fixed-pitch font a cell apart itself.
        painter.drawText(QPointF(metrics.left, 2 + metrics.ascent), text);
    });
    QCOMPARE(ours, qts);
}

// Makes the QApplication that widgets need and runs the tests in it. The moc output is included
// below because a class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
