/*
 * Drives a real SendBox through the events a user, a toolbar, an input method or a screen reader
 * would produce, and checks text, caret, selection and undo history after each step. Table-driven
 * tests take their rows from the slot of the same name ending in _data, while the others hold
 * their one scenario inline. Every test builds its own window, so no widget state passes between
 * them, but the clipboard belongs to the application, so tests that paste or read it set or clear
 * it first. Positions and lengths count UTF-16 units, so CR LF and a surrogate pair take two each.
 */
#include "text/sendbox.h"

#include "text/clipboardtext.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One key event: a key with its modifiers, or (key 0) a text that arrives in one event.
struct Stroke
{
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
};
using Strokes = QList<Stroke>;

// Builds a Stroke that send() plays as a press and a release. The key must not be 0, since send()
// takes 0 to mean a text stroke.
Stroke key(int k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    return {k, m, {}};
}

// Builds a Stroke whose whole string arrives in a single key press, which QTest::keyClick cannot
// do because it derives one character from the key.
Stroke text(const QString &t)
{
    return {0, Qt::NoModifier, t};
}

// Delivers synchronously, so the box has handled the stroke by the time this returns. A text
// stroke is a press without a release; a key stroke goes through QTest, which also works out the
// typed character, such as "a" for Key_A without Shift.
void send(QWidget *to, const Stroke &s)
{
    if (s.key == 0) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s.text);
        QApplication::sendEvent(to, &press);
    } else {
        QTest::keyClick(to, Qt::Key(s.key), s.modifiers);
    }
}

// What the toolbar's Copy, Cut and Paste do: a Ctrl chord posted to the focused control.
void postChord(Qt::Key k)
{
    // The target is fixed here, when the chord is posted, and not when the event is delivered. A
    // widget must have the focus at this point, which is why callers wait for Fixture::ready()
    // first.
    QWidget *focus = QApplication::focusWidget();
    // The control character that goes with a Ctrl+letter chord: Key_C is 0x43 and Key_A is 0x41,
    // so Ctrl+C carries character 3. This holds for the letters A to Z only.
    const QString control(QChar(char16_t(k - Qt::Key_A + 1)));
    // Posted events must be on the heap, because the event queue deletes them after delivery.
    // Nothing reaches the box until the event loop runs, so callers have to wait for the effect.
    QCoreApplication::postEvent(focus,
                                new QKeyEvent(QEvent::KeyPress, k, Qt::ControlModifier, control));
    QCoreApplication::postEvent(focus,
                                new QKeyEvent(QEvent::KeyRelease, k, Qt::ControlModifier, control));
}

// A shown send box in a window with one more focusable control after it.
class Fixture
{
public:
    Fixture()
    {
        window.resize(320, 240);
        auto *layout = new QVBoxLayout(&window);
        // The box is created before the line edit, and Qt's default tab order follows creation
        // order. tabMovesTheFocus() relies on that to get from one to the other and back.
        box = new SendBox(&window);
        after = new QLineEdit(&window);
        layout->addWidget(box);
        layout->addWidget(after);
        window.show();
        QApplication::setActiveWindow(&window);
        box->setFocus();
    }
    // Window activation is asynchronous on most platforms, and a widget has the focus only in an
    // active window. Tests that send keys check this first; those that only call the box's methods
    // can do without it.
    bool ready() { return QTest::qWaitForWindowActive(&window) && box->hasFocus(); }
    // True when the caret's rectangle lies wholly inside the viewport's height; the horizontal
    // position is not looked at. QRect::bottom() is the last row inside the rectangle, hence the
    // strict comparison with the height.
    bool caretInView() const
    {
        const QRect caret = box->characterRect(box->caretPosition());
        return caret.top() >= 0 && caret.bottom() < box->viewport()->height();
    }

    // Owns both child widgets through Qt's parent links, so the pointers below stay valid as long
    // as the fixture does and must not be deleted.
    QWidget window;
    SendBox *box;
    QLineEdit *after;
};

} // namespace

// Lets Strokes be a column type in a QTest data table. It stands outside the anonymous namespace
// because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Strokes)

class TestSendBox : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds a test's rows by name: it runs keysEdit_data() and then keysEdit() once for
    // each row. Rename both slots together, or the QFETCH calls find no data.
    void keysEdit_data();
    void keysEdit();
    void lineBreaksStayAsTheyWere_data();
    void lineBreaksStayAsTheyWere();
    void undoAndRedo();
    void bigPasteUndoneAndRedone_data();
    void bigPasteUndoneAndRedone();
    void clipboard_data();
    void clipboard();
    void editingKeysBeatWindowShortcuts_data();
    void editingKeysBeatWindowShortcuts();
    void tabMovesTheFocus();
    void mousePlacesTheCaretAndSelects();
    void contextMenu();
    void inputMethodCommitsAndAnswers();
    void sixteenMebibytes_data();
    void sixteenMebibytes();
    void accessibleEditableText();
};

// Each row gives a start text, a selection from anchor to caret (equal when nothing is selected),
// the strokes, and the text and caret expected at the end.
void TestSendBox::keysEdit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<Strokes>("strokes");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caretAfter");
    const auto shift = Qt::ShiftModifier;
    const auto ctrl = Qt::ControlModifier;

    QTest::newRow("one character per event")
        << "" << 0 << 0 << Strokes{key(Qt::Key_A), key(Qt::Key_B), key(Qt::Key_1)} << "ab1" << 3;
    // The caret goes from 1 to 9, past all eight inserted characters.
    QTest::newRow("a run in one event is inserted whole")
        << "[]" << 1 << 1 << Strokes{text("QUJD+/==")} << "[QUJD+/==]" << 9;
    // Each of the two keys inserts CR LF, so the caret moves from 1 to 1 + 2 + 2 = 5.
    QTest::newRow("Enter and Return start a line")
        << "ab" << 1 << 1 << Strokes{key(Qt::Key_Return), key(Qt::Key_Enter, Qt::KeypadModifier)}
        << "a\r\n\r\nb" << 5;
    // Both deletions have nothing to remove and must leave the text alone; Ctrl+End between them
    // takes the caret from 0 to 2.
    QTest::newRow("Backspace at the start, Delete at the end")
        << "ab" << 0 << 0
        << Strokes{key(Qt::Key_Backspace), key(Qt::Key_End, ctrl), key(Qt::Key_Delete)} << "ab"
        << 2;
    QTest::newRow("Backspace joins lines")
        << "ab\ncd" << 3 << 3 << Strokes{key(Qt::Key_Backspace)} << "abcd" << 2;
    QTest::newRow("Delete joins lines")
        << "ab\ncd" << 2 << 2 << Strokes{key(Qt::Key_Delete)} << "abcd" << 2;
    // The emoji is two UTF-16 units, so the text has length 3. Removing only one unit would leave
    // half a character behind; the caret has to land on 1.
    QTest::newRow("Backspace takes a surrogate pair whole")
        << QString::fromUtf16(u"a\U0001F600") << 3 << 3 << Strokes{key(Qt::Key_Backspace)} << "a"
        << 1;
    QTest::newRow("typing replaces the selection")
        << "hello world" << 0 << 5 << Strokes{key(Qt::Key_B), key(Qt::Key_Y), key(Qt::Key_E)}
        << "bye world" << 3;
    // The anchor lies after the caret here, so this covers a selection made backwards: units 5 to
    // 11, " world", go away and the caret stays at 5.
    QTest::newRow("Backspace deletes the selection")
        << "hello world" << 11 << 5 << Strokes{key(Qt::Key_Backspace)} << "hello" << 5;
    QTest::newRow("Shift+arrows select, Enter replaces")
        << "abcd" << 1 << 1
        << Strokes{key(Qt::Key_Right, shift), key(Qt::Key_Right, shift), key(Qt::Key_Return)}
        << "a\r\nd" << 3;
    // Position 10 is just after "beta". Ctrl+Backspace removes that word and leaves two spaces
    // with the caret at 6 between them; Ctrl+Delete then removes only the second space, up to the
    // start of "gamma".
    QTest::newRow("Ctrl+Backspace and Ctrl+Delete by word")
        << "alpha beta gamma" << 10 << 10
        << Strokes{key(Qt::Key_Backspace, ctrl), key(Qt::Key_Delete, ctrl)} << "alpha gamma" << 6;
    // The middle line has only two characters, so the caret cannot stand at column 4 there, yet
    // the next Down returns to that column. The third line starts at 10, so "!" goes in at 14 and
    // the caret ends at 15.
    QTest::newRow("Up and Down keep the column")
        << "abcdef\nxy\nuvwxyz" << 4 << 4
        << Strokes{key(Qt::Key_Down), key(Qt::Key_Down), text("!")} << "abcdef\nxy\nuvwx!yz" << 15;
    // The inserted marks show where each key went: Home and End stay within the second line,
    // Ctrl+Home goes to the start of the whole text.
    QTest::newRow("Home, End, Ctrl+Home")
        << "one\ntwo" << 5 << 5
        << Strokes{key(Qt::Key_Home),       text("<"), key(Qt::Key_End), text(">"),
                   key(Qt::Key_Home, ctrl), text("^")}
        << "^one\n<two>" << 1;
    QTest::newRow("chords and control characters type nothing")
        << "x" << 1 << 1
        << Strokes{key(Qt::Key_B, ctrl), key(Qt::Key_Escape), key(Qt::Key_F2), text("\x01")} << "x"
        << 1;
}

void TestSendBox::keysEdit()
{
    QFETCH(QString, before);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(Strokes, strokes);
    QFETCH(QString, after);
    QFETCH(int, caretAfter);
    Fixture f;
    QVERIFY(f.ready());
    f.box->setPlainText(before);
    // Has to follow setPlainText(), which puts the caret back to 0.
    f.box->setSelection(anchor, caret);
    for (const Stroke &s : strokes)
        send(f.box, s);
    QCOMPARE(f.box->toPlainText(), after);
    QCOMPARE(f.box->caretPosition(), caretAfter);
    // The length and the empty flag are checked apart from the text, so that they cannot drift
    // from it after an edit.
    QCOMPARE(f.box->length(), after.size());
    QCOMPARE(f.box->isEmpty(), after.isEmpty());
}

void TestSendBox::lineBreaksStayAsTheyWere_data()
{
    QTest::addColumn<bool>("insert");
    QTest::newRow("setPlainText") << false;
    QTest::newRow("insertPlainText") << true;
}

void TestSendBox::lineBreaksStayAsTheyWere()
{
    QFETCH(bool, insert);
    Fixture f;
    // Connected before the first change, so the count checked below includes each call that sets
    // or inserts text.
    QSignalSpy changed(f.box, &SendBox::textChanged);
    const QString in = QString::fromUtf16(u"a\r\nb\rc\u2028d\u2029e\nf\r");
    // CR LF, CR and LF each end a line; the Unicode separators are characters like any other.
    const QStringList lines = {"a", "b", QString::fromUtf16(u"c\u2028d\u2029e"), "f", ""};
    // The width of the bracket that surrounds the text in the insert case; it is cut off the first
    // and the last line before they are compared.
    qsizetype offset = 0;
    if (insert) {
        f.box->setPlainText("[]");
        f.box->setCaretPosition(1);
        f.box->insertPlainText(in);
        QCOMPARE(f.box->toPlainText(), "[" + in + "]");
        QCOMPARE(f.box->caretPosition(), 1 + in.size());
        offset = 1;
    } else {
        f.box->setPlainText(in);
        QCOMPARE(f.box->toPlainText(), in);
        QCOMPARE(f.box->caretPosition(), 0);
    }
    QCOMPARE(f.box->buffer().lineCount(), lines.size());
    for (qsizetype l = 0; l < lines.size(); ++l) {
        // For the insert case the first line is "[a": reading starts one unit later and is one
        // unit shorter, which gives "a". The last line is "]", shortened to nothing, which matches
        // the empty line after the final CR. lineLength() leaves out the line break.
        const qsizetype start = f.box->buffer().lineStart(l);
        QCOMPARE(f.box->buffer().mid(start + (l == 0 ? offset : 0),
                                     f.box->buffer().lineLength(l) -
                                         (l == 0 || l + 1 == lines.size() ? offset : 0)),
                 lines[l]);
    }
    // The insert case changes the text twice, by setPlainText() and insertPlainText(); moving the
    // caret in between must not emit textChanged.
    QCOMPARE(changed.size(), insert ? 2 : 1);
    // Every other character stays as it was, no-break space and controls included.
    const QString kept = QString::fromUtf16(u"\u00a0\t\x01\x7f\u0416");
    f.box->setPlainText(kept);
    QCOMPARE(f.box->toPlainText(), kept);
    f.box->clear();
    QVERIFY(f.box->isEmpty());
    QCOMPARE(f.box->toPlainText(), QString());
}

void TestSendBox::undoAndRedo()
{
    Fixture f;
    QVERIFY(f.ready());
    f.box->setPlainText("base ");
    f.box->setCaretPosition(5);
    QVERIFY(!f.box->isUndoAvailable()); // setPlainText starts a new history
    QTest::keyClicks(f.box, "typed");
    QTest::keyClick(f.box, Qt::Key_Backspace);
    QTest::keyClick(f.box, Qt::Key_Backspace);
    // Replaces a selection by a method call rather than a key, to show that such an edit enters
    // the same undo history as typing.
    f.box->setSelection(0, 4);
    f.box->insertPlainText("BASE");
    QCOMPARE(f.box->toPlainText(), "BASE typ");

    // Undo steps: the replacement, the run of Backspaces, the run of typed characters.
    QTest::keyClick(f.box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.box->toPlainText(), "base typ");
    // Undoing a replacement restores the selection as well as the text.
    QCOMPARE(f.box->selectedText(), "base");
    QTest::keyClick(f.box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.box->toPlainText(), "base typed");
    QCOMPARE(f.box->caretPosition(), 10);
    // The method and the Ctrl+Z key work on one history, so the two can be mixed freely.
    f.box->undo();
    QCOMPARE(f.box->toPlainText(), "base ");
    QVERIFY(!f.box->isUndoAvailable());
    f.box->undo(); // nothing left: no change
    QCOMPARE(f.box->toPlainText(), "base ");

    // Both redo chords are tried, Ctrl+Shift+Z here and Ctrl+Y next. The replacement by "BASE" is
    // left in the redo list on purpose, so that the edit below has something to drop.
    QTest::keyClick(f.box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.box->toPlainText(), "base typed");
    QTest::keyClick(f.box, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(f.box->toPlainText(), "base typ");
    // A new edit drops what could have been redone.
    QTest::keyClick(f.box, Qt::Key_Exclam, Qt::ShiftModifier);
    QVERIFY(!f.box->isRedoAvailable());
    f.box->redo();
    QCOMPARE(f.box->toPlainText(), "base typ!");
    // Takes back only the "!", so a character typed after a redo does not join the earlier run of
    // typing.
    f.box->undo();
    QCOMPARE(f.box->toPlainText(), "base typ");
}

void TestSendBox::bigPasteUndoneAndRedone_data()
{
    QTest::addColumn<bool>("overSelection"); // the paste replaces a selection
    QTest::addColumn<bool>("exact");         // the clipboard has the exact characters
    QTest::newRow("at the caret") << false << true;
    QTest::newRow("over a selection") << true << true;
    // The clipboard's own text, which the paste must leave whole for the next one.
    QTest::newRow("a plain text, over a selection") << true << false;
}

// A paste of megabytes amid typing and deleting: every undo and redo gives back the text exactly
// as it was at that step, the caret where the step left it.
void TestSendBox::bigPasteUndoneAndRedone()
{
    QFETCH(bool, overSelection);
    QFETCH(bool, exact);
    Fixture f;
    QVERIFY(f.ready());
    QString big;
    // Builds at least 3 << 20 = 3,145,728 units that mix CR LF, lone LF, lone CR, surrogate pairs
    // and NUL. Piece 0 ends in CR and NUL, piece 1 in LF and "x"; any conversion of breaks or stop
    // at a NUL would show up in the comparisons.
    for (int i = 0; big.size() < (3 << 20); ++i)
        big += QStringLiteral("line %1 \U0001F600\r\n").arg(i) + (i % 7 ? u'\n' : u'\r') +
               QChar(char16_t(i % 5 ? u'x' : u'\0'));
    // This constructor copies the characters instead of sharing them, so the final clipboard check
    // compares with data that no paste could have touched.
    const QString copy(big.constData(), big.size()); // shares nothing with the clipboard
    if (exact)
        QGuiApplication::clipboard()->setMimeData(ClipboardText::mimeDataOf(big));
    else
        QGuiApplication::clipboard()->setText(big);

    f.box->setPlainText("head  tail");
    // texts and carets run in parallel, one entry for each state: start, typed "ab", paste, typed
    // "cd", deletion. took() has to be called after each undo step and nowhere else, because the
    // loops below expect one undo or redo per entry.
    QStringList texts{f.box->toPlainText()};
    QList<qsizetype> carets{0};
    const auto took = [&] {
        texts << f.box->toPlainText();
        carets << f.box->caretPosition();
    };
    f.box->setCaretPosition(5);
    QTest::keyClicks(f.box, "ab");
    took();
    if (overSelection)
        f.box->setSelection(1, 7); // "ead ab"
    QTest::keyClick(f.box, Qt::Key_V, Qt::ControlModifier);
    took();
    // With a selection the length is 12 - 6 plus the pasted size, where 12 is the length of "head
    // ab tail" and 6 that of "ead ab".
    QCOMPARE(f.box->length(), texts.at(1).size() - (overSelection ? 6 : 0) + big.size());
    QTest::keyClicks(f.box, "cd");
    took();
    QTest::keyClick(f.box, Qt::Key_Home, Qt::ControlModifier);
    // The Delete is made at the start of the text, far from the paste, so undo also has to cope
    // with an edit at another place.
    QTest::keyClick(f.box, Qt::Key_Delete);
    took();

    // Goes back from the last state to the first. QVERIFY2 prints only the step's number on
    // failure, not megabytes of text.
    for (qsizetype i = texts.size() - 1; i > 0; --i) {
        f.box->undo();
        QVERIFY2(f.box->toPlainText() == texts.at(i - 1), qPrintable(QString::number(i)));
    }
    QVERIFY(!f.box->isUndoAvailable());
    for (qsizetype i = 1; i < texts.size(); ++i) {
        f.box->redo();
        QVERIFY2(f.box->toPlainText() == texts.at(i), qPrintable(QString::number(i)));
        // The caret is compared on redo only; the entry for the start state is never used.
        QCOMPARE(f.box->caretPosition(), carets.at(i));
    }
    QVERIFY(!f.box->isRedoAvailable());
    // Undone once more from the end, then a new edit where the paste was.
    f.box->undo();
    f.box->undo();
    // The third undo goes from state 4 back to state 1, past the deletion, the typed "cd" and the
    // paste.
    f.box->undo();
    QVERIFY(f.box->toPlainText() == texts.at(1));
    QTest::keyClicks(f.box, "!");
    QVERIFY(!f.box->isRedoAvailable());
    // One undo removes just the "!", so it was not merged with the "ab" typed before the paste.
    f.box->undo();
    QVERIFY(f.box->toPlainText() == texts.at(1));
    QVERIFY(ClipboardText::textOf(QGuiApplication::clipboard()->mimeData()) == copy);
}

void TestSendBox::clipboard_data()
{
    QTest::addColumn<bool>("posted");
    QTest::newRow("typed keys") << false;
    QTest::newRow("posted chords, as the toolbar sends them") << true;
}

void TestSendBox::clipboard()
{
    QFETCH(bool, posted);
    Fixture f;
    QVERIFY(f.ready());
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Drops what an earlier row or test left there, so that an old "alpha" cannot pass for a
    // successful copy.
    clipboard->clear();
    // Sends the chord in the way the row asks for. A posted chord takes effect only once events
    // are processed, so the checks after it use QTRY_COMPARE, which runs the event loop until the
    // values match or time runs out.
    auto chord = [&](Qt::Key k) {
        if (posted)
            postChord(k);
        else
            QTest::keyClick(f.box, k, Qt::ControlModifier);
    };
    f.box->setPlainText("alpha beta");
    f.box->setSelection(0, 5);
    chord(Qt::Key_C);
    QTRY_COMPARE(clipboard->text(), "alpha");
    QCOMPARE(f.box->toPlainText(), "alpha beta");

    // Selected backwards, from the end of "beta" to its start, so Cut is tried with the caret
    // before the anchor.
    f.box->setSelection(10, 6);
    chord(Qt::Key_X);
    QTRY_COMPARE(f.box->toPlainText(), "alpha ");
    QCOMPARE(clipboard->text(), "beta");

    f.box->setSelection(0, 1);
    chord(Qt::Key_V);
    QTRY_COMPARE(f.box->toPlainText(), "betalpha ");
    QCOMPARE(f.box->caretPosition(), 4);

    // Line breaks on the clipboard stay what they were.
    clipboard->setText("x\r\ny");
    chord(Qt::Key_V);
    QTRY_COMPARE(f.box->toPlainText(), "betax\r\nylpha ");

    // Nothing selected: Copy and Cut leave the clipboard alone.
    chord(Qt::Key_C);
    chord(Qt::Key_X);
    // Here the expected values are those already in place, so a QTRY_COMPARE would succeed before
    // a posted chord was even delivered. The events have to be processed first for the checks to
    // mean something.
    QCoreApplication::processEvents();
    QCOMPARE(clipboard->text(), "x\r\ny");
    QCOMPARE(f.box->toPlainText(), "betax\r\nylpha ");
}

void TestSendBox::editingKeysBeatWindowShortcuts_data()
{
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<bool>("taken"); // by the box, before the window's shortcut
    QTest::newRow("Ctrl+C") << QKeyCombination(Qt::ControlModifier, Qt::Key_C) << true;
    QTest::newRow("Ctrl+X") << QKeyCombination(Qt::ControlModifier, Qt::Key_X) << true;
    QTest::newRow("Ctrl+V") << QKeyCombination(Qt::ControlModifier, Qt::Key_V) << true;
    QTest::newRow("Ctrl+Z") << QKeyCombination(Qt::ControlModifier, Qt::Key_Z) << true;
    QTest::newRow("Ctrl+A") << QKeyCombination(Qt::ControlModifier, Qt::Key_A) << true;
    QTest::newRow("Delete") << QKeyCombination(Qt::Key_Delete) << true;
    QTest::newRow("a letter") << QKeyCombination(Qt::Key_Q) << true;
    QTest::newRow("Ctrl+N is the window's")
        << QKeyCombination(Qt::ControlModifier, Qt::Key_N) << false;
    QTest::newRow("F5 is the window's") << QKeyCombination(Qt::Key_F5) << false;
    QTest::newRow("Shift+letter") << QKeyCombination(Qt::ShiftModifier, Qt::Key_Q) << true;
    // Menus open by their access keys even while the box has the focus.
    QTest::newRow("Alt+W is the menu's") << QKeyCombination(Qt::AltModifier, Qt::Key_W) << false;
}

// The frame's Edit menu holds Ctrl+C, Ctrl+X and Ctrl+V as shortcuts; in the box they are the
// box's keys.
void TestSendBox::editingKeysBeatWindowShortcuts()
{
    QFETCH(QKeyCombination, keys);
    QFETCH(bool, taken);
    Fixture f;
    QVERIFY(f.ready());
    // The action belongs to the window, and its shortcut is active while the window is. Qt first
    // offers a matching key to the focused widget as a ShortcutOverride event; the shortcut fires
    // only if that is not accepted.
    auto *action = new QAction(&f.window);
    action->setShortcut(QKeySequence(keys));
    f.window.addAction(action);
    QSignalSpy triggered(action, &QAction::triggered);
    f.box->setPlainText("some text");
    // Gives Copy, Cut and Delete something to act on.
    f.box->setSelection(0, 4);
    QTest::keyClick(f.box, keys.key(), keys.keyboardModifiers());
    // A key the box takes must not trigger the action at all, and one it leaves must trigger it
    // exactly once.
    QCOMPARE(triggered.size(), taken ? 0 : 1);
}

void TestSendBox::tabMovesTheFocus()
{
    Fixture f;
    QVERIFY(f.ready());
    f.box->setPlainText("x");
    QTest::keyClick(f.box, Qt::Key_Tab);
    QVERIFY(f.after->hasFocus());
    QTest::keyClick(f.after, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(f.box->hasFocus());
    // Tab moved the focus without also typing a tab character.
    QCOMPARE(f.box->toPlainText(), "x");
}

void TestSendBox::mousePlacesTheCaretAndSelects()
{
    Fixture f;
    QVERIFY(f.ready());
    f.box->setPlainText("alpha beta_2\ngamma");
    // Gives a viewport point one pixel inside the left edge of a character, so that a click there
    // puts the caret before it and not after it.
    auto pointOf = [&f](qsizetype pos) {
        const QRect r = f.box->characterRect(pos);
        return QPoint(r.left() + 1, r.center().y());
    };
    QTest::mouseClick(f.box->viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(2));
    QCOMPARE(f.box->caretPosition(), 2);
    QTest::keyClick(f.box, Qt::Key_Plus);
    QCOMPARE(f.box->toPlainText(), "al+pha beta_2\ngamma");
    // The Shift+click extends from the caret, which typing "+" left at 3, to position 16, across
    // the line break.
    QTest::mouseClick(f.box->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(16));
    QCOMPARE(f.box->selectedText(), "pha beta_2\nga");
    // Position 9 is inside "beta_2"; the underscore and the digit count as parts of the word.
    QTest::mouseDClick(f.box->viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(9));
    QCOMPARE(f.box->selectedText(), "beta_2");
    QTest::keyClick(f.box, Qt::Key_Delete);
    QCOMPARE(f.box->toPlainText(), "al+pha \ngamma");
}

void TestSendBox::contextMenu()
{
    Fixture f;
    f.box->setPlainText("menu text");
    // Paste is expected to be enabled in every list below, so the clipboard must hold some text.
    QGuiApplication::clipboard()->setText("P");
    // Builds a new menu on each call, because the enabled states are compared after each change.
    // The caller owns the returned menu. Ampersands are removed since they only mark access keys.
    auto entries = [&f] {
        std::unique_ptr<QMenu> menu(f.box->createStandardContextMenu());
        QStringList out;
        for (QAction *a : menu->actions()) {
            if (!a->isSeparator())
                out << a->text().remove(u'&') + (a->isEnabled() ? "" : " (off)");
        }
        return out;
    };
    QCOMPARE(entries(), QStringList({"Undo (off)", "Redo (off)", "Cut (off)", "Copy (off)", "Paste",
                                     "Delete (off)", "Select All"}));
    f.box->setSelection(0, 5);
    QCOMPARE(entries(), QStringList({"Undo (off)", "Redo (off)", "Cut", "Copy", "Paste", "Delete",
                                     "Select All"}));
    std::unique_ptr<QMenu> menu(f.box->createStandardContextMenu());
    for (QAction *a : menu->actions()) {
        // Compares the label with its ampersands still in place, so an access key added to Delete
        // would keep it from being found and the next check would fail.
        if (a->text() == "Delete")
            a->trigger();
    }
    QCOMPARE(f.box->toPlainText(), "text");
    // The deletion made through the menu can be undone, so Undo is now enabled, and with the
    // selection gone Cut, Copy and Delete are off again.
    QCOMPARE(entries(), QStringList({"Undo", "Redo (off)", "Cut (off)", "Copy (off)", "Paste",
                                     "Delete (off)", "Select All"}));
}

void TestSendBox::inputMethodCommitsAndAnswers()
{
    Fixture f;
    QVERIFY(f.ready());
    QVERIFY(f.box->testAttribute(Qt::WA_InputMethodEnabled));
    f.box->setPlainText("first\ncaf");
    f.box->setCaretPosition(9);
    // A dead key: composing shows nothing in the text until the commit.
    QInputMethodEvent compose(QString::fromUtf16(u"\u00b4"), {});
    QApplication::sendEvent(f.box, &compose);
    QCOMPARE(f.box->toPlainText(), "first\ncaf");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf16(u"\u00e9"));
    QApplication::sendEvent(f.box, &commit);
    QCOMPARE(f.box->toPlainText(), QString::fromUtf16(u"first\ncaf\u00e9"));
    QCOMPARE(f.box->caretPosition(), 10);
    // A commit that replaces what is before the caret.
    QInputMethodEvent replace;
    // The start is relative to the caret: -1 with length 1 takes the one unit before it, the
    // accented letter just committed.
    replace.setCommitString("E", -1, 1);
    QApplication::sendEvent(f.box, &replace);
    QCOMPARE(f.box->toPlainText(), "first\ncafE");

    // The input method sees only the caret's line, and the cursor position counts from that line's
    // start: position 10 in the text is 10 - 6 = 4 in "cafE".
    QCOMPARE(f.box->inputMethodQuery(Qt::ImSurroundingText).toString(), "cafE");
    QCOMPARE(f.box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
    const QRect caret = f.box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // characterRect() is relative to the viewport, while the input method query answers in the
    // box's own coordinates, so the viewport's offset is added.
    const QRect expected = f.box->characterRect(10).translated(f.box->viewport()->pos());
    QCOMPARE(caret, expected);
    QVERIFY(f.box->rect().contains(caret.center()));
}

void TestSendBox::sixteenMebibytes_data()
{
    QTest::addColumn<int>("lineLength"); // 0: no line break at all
    QTest::newRow("no line break") << 0;
    QTest::newRow("64-character lines") << 64;
}

// A paste of 16 MiB: typing into it, moving to its end and reading it back give exact text.
void TestSendBox::sixteenMebibytes()
{
    QFETCH(int, lineLength);
    Fixture f;
    QVERIFY(f.ready());
    QString big(16 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) {
        // With a length of 64, every index whose remainder by 65 is 64 becomes a break. The test
        // for 0 must come first, since a remainder by 1 is always 0 and would turn the whole text
        // into breaks.
        const bool lineEnd = lineLength > 0 && i % (lineLength + 1) == lineLength;
        // Cycles through 0x21 to 0x7E, printable characters without the space; text that went
        // missing or moved would change the pattern.
        big[i] = lineEnd ? QChar(u'\n') : QChar(char16_t(0x21 + i % 94));
    }
    f.box->setPlainText(big);
    QCOMPARE(f.box->length(), big.size());
    const qsizetype middle = big.size() / 2;
    f.box->setCaretPosition(middle);
    QTest::keyClick(f.box, Qt::Key_Q);
    QTest::keyClick(f.box, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(f.box, Qt::Key_W);
    QTest::keyClick(f.box, Qt::Key_End, Qt::ControlModifier);
    // Two characters, "q" and "w", have been typed by now, and Ctrl+End puts the caret behind
    // everything.
    QCOMPARE(f.box->caretPosition(), big.size() + 2);
    QTRY_VERIFY(f.caretInView());
    QScrollBar *bar = f.box->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QTest::keyClick(f.box, Qt::Key_E);

    QString expected = big;
    // The middle insertion comes first, as it did in the box; prepending before it would shift the
    // position by one.
    expected.insert(middle, u'q');
    expected.prepend(u'w');
    expected.append(u'e');
    const QString back = f.box->toPlainText();
    // The sizes are compared first because they print usefully on failure; the full comparison
    // reports only that it failed.
    QCOMPARE(back.size(), expected.size());
    QVERIFY(back == expected);

    QTest::keyClick(f.box, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(f.box->selectionLength(), expected.size());
    QTest::keyClick(f.box, Qt::Key_Backspace);
    QVERIFY(f.box->isEmpty());
    // Deleting the whole text is one undo step and must bring back all of it exactly.
    f.box->undo();
    QVERIFY(f.box->toPlainText() == expected);
}

void TestSendBox::accessibleEditableText()
{
    Fixture f;
    QVERIFY(f.ready());
    f.box->setAccessibleName("Text to send");
    f.box->setPlainText("one\ntwo");
    // Everything below edits through the accessibility interfaces, as assistive software does, and
    // checks the result in the box itself.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(f.box);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), "Text to send");
    QVERIFY(iface->state().editable);
    QVERIFY(!iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QAccessibleTextInterface *text = iface->textInterface();
    QAccessibleEditableTextInterface *edit = iface->editableTextInterface();
    QVERIFY(text);
    QVERIFY(edit);

    edit->insertText(3, " 1");
    QCOMPARE(f.box->toPlainText(), "one 1\ntwo");
    // The end offset is exclusive: units 6 to 8 are "two", and the CR LF in the replacement is
    // kept as it is.
    edit->replaceText(6, 9, "2\r\nthree");
    QCOMPARE(f.box->toPlainText(), "one 1\n2\r\nthree");
    edit->deleteText(0, 4);
    QCOMPARE(f.box->toPlainText(), "1\n2\r\nthree");
    edit->deleteText(-5, 99); // offsets outside the text are cut to it
    QCOMPARE(f.box->toPlainText(), QString());
    f.box->undo();
    QCOMPARE(f.box->toPlainText(), "1\n2\r\nthree");

    // CR LF counts as two characters: 1 + 1 + 1 + 2 + 5 = 10.
    QCOMPARE(text->characterCount(), 10);
    // An end offset of -1 stands for the end of the text.
    QCOMPARE(text->text(0, -1), "1\n2\r\nthree");
    int start = -1;
    int end = -1;
    // Offset 6 is the "h" of "three", whose line begins at 5, after "1", LF, "2", CR and LF.
    QCOMPARE(text->textAtOffset(6, QAccessible::LineBoundary, &start, &end), "three");
    QCOMPARE(start, 5);
    text->setCursorPosition(2);
    QCOMPARE(f.box->caretPosition(), 2);
    // The first argument is the index of the selection, the other two its start and end.
    text->setSelection(0, 5, 10);
    QCOMPARE(f.box->selectedText(), "three");
}

// Supplies a main() that creates the QApplication these widgets need. The .moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSendBox)
#include "tst_sendbox.moc"
