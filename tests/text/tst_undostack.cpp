/*
 * Each test drives a fresh UndoStack through record() and reads its history back through the
 * callbacks given to undo() and redo(). The rows of joining_data() pair a list of edits with the
 * steps expected back, so a joining rule is pinned by the number of steps as well as their
 * contents. The other two tests follow one stack through a longer sequence, where the result of
 * record() tells a new step (true) from a joined one (false).
 */
#include "text/undostack.h"

#include <QTest>

// The send box's undo history without a widget: which edits join into one step, and what undo and
// redo hand back.
using Kind = UndoStack::Kind;

namespace {

// Serves both as an edit to record and as a step expected back. The rows fill it by position, so
// the order of the fields matters.
struct Step
{
    qsizetype position;
    QString removed;
    QString inserted;
    Kind kind;
};

} // namespace

// QVariant carries the column values from the data function to QFETCH, which needs the types
// declared, at global scope.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QList<Step>)

class TestUndoStack : public QObject
{
    Q_OBJECT

private slots:
    void joining_data();
    void joining();
    void undoThenRedo();
    void forgetLast();
};

void TestUndoStack::joining_data()
{
    QTest::addColumn<QList<Step>>("edits");
    QTest::addColumn<QList<Step>>("steps"); // what undo hands back, last first
    // The first edit ends at 0 + 1 = 1, just where the second begins, so they join.
    QTest::newRow("typing one after another")
        << QList<Step>{{0, "", "a", Kind::Typing}, {1, "", "b", Kind::Typing}}
        << QList<Step>{{0, "", "ab", Kind::Typing}};
    QTest::newRow("typing elsewhere")
        << QList<Step>{{0, "", "a", Kind::Typing}, {5, "", "b", Kind::Typing}}
        << QList<Step>{{5, "", "b", Kind::Typing}, {0, "", "a", Kind::Typing}};
    // Position 1 would join, but replacing "xy" starts a step of its own.
    QTest::newRow("typing over a selection")
        << QList<Step>{{0, "", "a", Kind::Typing}, {1, "xy", "b", Kind::Typing}}
        << QList<Step>{{1, "xy", "b", Kind::Typing}, {0, "", "a", Kind::Typing}};
    // The second removal ends at 3 + 1 = 4, where the first began, so its text goes in front and
    // the step moves to 3.
    QTest::newRow("Backspaces one after another")
        << QList<Step>{{4, "d", "", Kind::DeleteBack}, {3, "c", "", Kind::DeleteBack}}
        << QList<Step>{{3, "cd", "", Kind::DeleteBack}};
    // The text closes up after a Delete, so the next one has the same position and its text goes
    // behind.
    QTest::newRow("Deletes one after another")
        << QList<Step>{{2, "c", "", Kind::DeleteForward}, {2, "d", "", Kind::DeleteForward}}
        << QList<Step>{{2, "cd", "", Kind::DeleteForward}};
    QTest::newRow("Delete then Backspace")
        << QList<Step>{{2, "c", "", Kind::DeleteForward}, {1, "b", "", Kind::DeleteBack}}
        << QList<Step>{{1, "b", "", Kind::DeleteBack}, {2, "c", "", Kind::DeleteForward}};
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
        stack.record(s.position, s.removed, s.inserted, s.kind, 7, 8);
    for (const Step &s : std::as_const(steps)) {
        QVERIFY(stack.canUndo());
        // Without this flag, an undo that skipped its callback would pass. A failed QCOMPARE
        // inside the lambda leaves just the lambda.
        bool called = false;
        stack.undo([&](const UndoStack::Edit &e) {
            called = true;
            QCOMPARE(e.position, s.position);
            QCOMPARE(e.removed, s.removed);
            QCOMPARE(e.inserted, s.inserted);
            QCOMPARE(int(e.kind), int(s.kind));
            QCOMPARE(e.anchorBefore, qsizetype(7));
            QCOMPARE(e.caretBefore, qsizetype(8));
        });
        QVERIFY(called);
    }
    QVERIFY(!stack.canUndo());
}

void TestUndoStack::undoThenRedo()
{
    UndoStack stack;
    QVERIFY(stack.record(0, "", "a", Kind::Typing, 0, 0));
    QVERIFY(!stack.record(1, "", "b", Kind::Typing, 1, 1)); // joined
    QString undone;
    stack.undo([&](const UndoStack::Edit &e) { undone = e.inserted; });
    QCOMPARE(undone, "ab");
    QVERIFY(stack.canRedo());
    QVERIFY(!stack.canUndo());
    QString redone;
    stack.redo([&](const UndoStack::Edit &e) { redone = e.inserted; });
    QCOMPARE(redone, "ab");
    QVERIFY(stack.canUndo());
    // A redo ends the joining, and a new edit drops what could be redone.
    QVERIFY(stack.record(2, "", "c", Kind::Typing, 2, 2));
    stack.undo([](const UndoStack::Edit &) {});
    QVERIFY(stack.canRedo());
    QVERIFY(stack.record(2, "", "d", Kind::Typing, 2, 2));
    QVERIFY(!stack.canRedo());
    int calls = 0;
    stack.redo([&](const UndoStack::Edit &) { ++calls; }); // nothing to redo
    QCOMPARE(calls, 0);
    stack.clear();
    QVERIFY(!stack.canUndo());
    QVERIFY(!stack.canRedo());
}

void TestUndoStack::forgetLast()
{
    UndoStack stack;
    stack.record(0, "", "a", Kind::Typing, 0, 0);
    // "a" ends at 1, so typing at 3 starts a second step for forgetLast() to drop.
    QVERIFY(stack.record(3, "", "b", Kind::Typing, 3, 3));
    stack.forgetLast();
    // The step before stays, and no longer takes in typing.
    QVERIFY(stack.record(1, "", "c", Kind::Typing, 1, 1));
    QStringList inserted;
    // Undo runs from the newest step back. Had "c" joined "a" at position 1, a single "ac" would
    // come out.
    while (stack.canUndo())
        stack.undo([&](const UndoStack::Edit &e) { inserted << e.inserted; });
    QCOMPARE(inserted, QStringList({"c", "a"}));
}

QTEST_GUILESS_MAIN(TestUndoStack)
#include "tst_undostack.moc"
