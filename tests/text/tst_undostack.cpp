/*
 * Records edits in an UndoStack, with literal strings in place of a text box, and checks what the
 * stack passes to the callbacks given to undo and redo. A record takes the removed text but only
 * the size of the inserted one; the callback gets the step and returns the text the box gives up,
 * which the step keeps for the way back. Results depend on the order of calls, so each test builds
 * its own stack.
 */
#include "text/undostack.h"

#include <QTest>

#include <new>
#include <utility>

// The send box's undo history without a widget: which edits join into one step, and what undo and
// redo hand back: the text the box does not hold, and the length of the one it does.
using Kind = UndoStack::Kind;

namespace {

// Serves both as an edit to record and as a step expected back. For an edit, only the size of
// inserted reaches the stack.
struct Step
{
    qsizetype position;
    QString removed;
    QString inserted;
    Kind kind;
};

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QList<Step>)

class TestUndoStack : public QObject
{
    Q_OBJECT

private slots:
    void joining_data();
    void joining();
    void undoThenRedo();
    void failedSwapKeepsTheStep();
    void forgetLast();
};

void TestUndoStack::joining_data()
{
    QTest::addColumn<QList<Step>>("edits");
    QTest::addColumn<QList<Step>>("steps"); // what undo hands back, last first
    QTest::newRow("typing one after another")
        << QList<Step>{{0, "", "a", Kind::Typing}, {1, "", "b", Kind::Typing}}
        << QList<Step>{{0, "", "ab", Kind::Typing}};
    QTest::newRow("typing elsewhere")
        << QList<Step>{{0, "", "a", Kind::Typing}, {5, "", "b", Kind::Typing}}
        << QList<Step>{{5, "", "b", Kind::Typing}, {0, "", "a", Kind::Typing}};
    // Position 1 does continue the first letter, but the edit also removes text, so it stays a
    // step of its own.
    QTest::newRow("typing over a selection")
        << QList<Step>{{0, "", "a", Kind::Typing}, {1, "xy", "b", Kind::Typing}}
        << QList<Step>{{1, "xy", "b", Kind::Typing}, {0, "", "a", Kind::Typing}};
    // The later character goes in front: d at 4, then c at 3, give cd at 3.
    QTest::newRow("Backspaces one after another")
        << QList<Step>{{4, "d", "", Kind::DeleteBack}, {3, "c", "", Kind::DeleteBack}}
        << QList<Step>{{3, "cd", "", Kind::DeleteBack}};
    // The position stays put and the later character goes behind: c, then d, both at 2, give cd at
    // 2.
    QTest::newRow("Deletes one after another")
        << QList<Step>{{2, "c", "", Kind::DeleteForward}, {2, "d", "", Kind::DeleteForward}}
        << QList<Step>{{2, "cd", "", Kind::DeleteForward}};
    QTest::newRow("Delete then Backspace")
        << QList<Step>{{2, "c", "", Kind::DeleteForward}, {1, "b", "", Kind::DeleteBack}}
        << QList<Step>{{1, "b", "", Kind::DeleteBack}, {2, "c", "", Kind::DeleteForward}};
    // The typing step keeps its length of 2 although the Backspace took one letter; undoing the
    // Backspace first makes that length right again.
    QTest::newRow("typing then Backspace")
        << QList<Step>{{0, "", "ab", Kind::Typing}, {1, "b", "", Kind::DeleteBack}}
        << QList<Step>{{1, "b", "", Kind::DeleteBack}, {0, "", "ab", Kind::Typing}};
    QTest::newRow("other edits never join")
        << QList<Step>{{0, "", "a", Kind::Other}, {1, "", "b", Kind::Other}}
        << QList<Step>{{1, "", "b", Kind::Other}, {0, "", "a", Kind::Other}};
    QTest::newRow("typing after another edit")
        << QList<Step>{{0, "", "a", Kind::Other}, {1, "", "b", Kind::Typing}}
        << QList<Step>{{1, "", "b", Kind::Typing}, {0, "", "a", Kind::Other}};
}

void TestUndoStack::joining()
{
    QFETCH(QList<Step>, edits);
    QFETCH(QList<Step>, steps);
    UndoStack stack;
    QVERIFY(!stack.canUndo());
    for (const Step &s : std::as_const(edits))
        stack.record(s.position, s.removed, s.inserted.size(), s.kind, 7, 8);
    for (const Step &s : std::as_const(steps)) {
        QVERIFY(stack.canUndo());
        bool called = false;
        stack.undo([&](const UndoStack::Edit &e) {
            called = true;
            // On failure QCOMPARE leaves with a plain return, which a lambda returning QString
            // cannot contain, so the checks sit in a void lambda of their own.
            [&] {
                QCOMPARE(e.position, s.position);
                QCOMPARE(e.away, s.removed);
                QCOMPARE(e.held, s.inserted.size());
                QCOMPARE(int(e.kind), int(s.kind));
                QCOMPARE(e.anchorBefore, qsizetype(7));
                QCOMPARE(e.caretBefore, qsizetype(8));
            }();
            return s.inserted;
        });
        // An undo that skipped the callback would otherwise skip the comparisons unnoticed.
        QVERIFY(called);
    }
    // Too few steps fail inside the loop, too many fail here.
    QVERIFY(!stack.canUndo());
}

// Undo and redo swap the step's two texts: what the box gave up is what the step keeps.
void TestUndoStack::undoThenRedo()
{
    UndoStack stack;
    // The result is true when the edit opens a new step and false when it joins the last one.
    QVERIFY(stack.record(0, "", 1, Kind::Typing, 0, 0));
    QVERIFY(!stack.record(1, "", 1, Kind::Typing, 1, 1)); // joined
    QVERIFY(stack.record(0, "ab", 3, Kind::Other, 0, 2)); // "ab" selected, "xyz" pasted
    QList<std::pair<QString, qsizetype>> seen;
    const auto swapWith = [&](const QString &held) {
        return [&seen, held](const UndoStack::Edit &e) {
            seen.append({e.away, e.held});
            return held;
        };
    };
    stack.undo(swapWith("xyz"));
    stack.undo(swapWith("ab"));
    QVERIFY(!stack.canUndo());
    QVERIFY(stack.canRedo());
    stack.redo(swapWith(""));
    stack.redo(swapWith("ab"));
    QVERIFY(!stack.canRedo());
    stack.undo(swapWith("xyz"));
    // The first undo hands out "ab" with 3 held and keeps "xyz"; the second hands out nothing with
    // 2 held, the two joined letters, and keeps "ab". The redos then see what those undos left.
    const QList<std::pair<QString, qsizetype>> expected{
        {"ab", 3}, {"", 2}, {"ab", 0}, {"xyz", 2}, {"ab", 3}};
    QCOMPARE(seen, expected);

    // A redo ends the joining, and a new edit drops what could be redone.
    stack.redo(swapWith("ab"));
    QVERIFY(stack.record(3, "", 1, Kind::Typing, 3, 3));
    stack.undo(swapWith("c"));
    QVERIFY(stack.canRedo());
    QVERIFY(stack.record(3, "", 1, Kind::Typing, 3, 3));
    QVERIFY(!stack.canRedo());
    int calls = 0;
    stack.redo([&](const UndoStack::Edit &) {
        ++calls;
        return QString();
    }); // nothing to redo
    QCOMPARE(calls, 0);
    stack.clear();
    QVERIFY(!stack.canUndo());
    QVERIFY(!stack.canRedo());
}

// A swap that cannot be made (no memory for the text it puts back) leaves the step as it was.
void TestUndoStack::failedSwapKeepsTheStep()
{
    UndoStack stack;
    QVERIFY(stack.record(2, "removed", 4, Kind::Other, 1, 9));
    // The body only throws, so the return type must be spelled out; it would otherwise be deduced
    // as void.
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, stack.undo([](const UndoStack::Edit &) -> QString {
        throw std::bad_alloc();
    }));
    QVERIFY(stack.canUndo());
    QVERIFY(!stack.canRedo());
    // Starts false, so an undo that never runs the callback fails too.
    bool same = false;
    stack.undo([&](const UndoStack::Edit &e) {
        same = e.position == 2 && e.away == "removed" && e.held == 4 && e.anchorBefore == 1 &&
               e.caretBefore == 9;
        return QStringLiteral("ins.");
    });
    QVERIFY(same);
    QVERIFY(stack.canRedo());
}

void TestUndoStack::forgetLast()
{
    UndoStack stack;
    stack.record(0, "", 1, Kind::Typing, 0, 0);
    // The first letter ends at 0 + 1 = 1, so typing at 3 opens a second step for forgetLast to
    // drop.
    QVERIFY(stack.record(3, "", 1, Kind::Typing, 3, 3));
    stack.forgetLast();
    // The step before stays, and no longer takes in typing.
    QVERIFY(stack.record(1, "", 1, Kind::Typing, 1, 1));
    QList<qsizetype> positions;
    while (stack.canUndo())
        stack.undo([&](const UndoStack::Edit &e) {
            positions << e.position;
            return QString();
        });
    QCOMPARE(positions, QList<qsizetype>({1, 0}));
}

QTEST_GUILESS_MAIN(TestUndoStack)
#include "tst_undostack.moc"
