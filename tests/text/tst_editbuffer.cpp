/*
 * Drives an EditBuffer through inserts, removals and rewraps and checks it against a QString put
 * through the same edits. The expected lines and rows are worked out afresh from that string,
 * sharing nothing with the buffer's own index, so an error the index carries from one edit to the
 * next shows up as a difference. Small and random texts get the full line and row comparison. The
 * multi-megabyte cases check totals and chosen positions instead.
 */
#include "text/editbuffer.h"

#include "text/memorysystem.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// The rows of text wrapped at columns, worked out the slow way.
QList<TextStore::Row> wrap(const QString &text, int columns)
{
    QList<TextStore::Row> rows;
    qsizetype start = 0;
    qsizetype line = 0;
    for (const QStringView part : QStringView(text).split(u'\n')) {
        // Rounds up, and gives an empty line one row: 7 characters at 3 columns make (7 + 2) / 3 =
        // 3 rows of 3, 3 and 1. Columns must be above zero.
        const qsizetype n = std::max<qsizetype>(1, (part.size() + columns - 1) / columns);
        for (qsizetype k = 0; k < n; ++k) {
            TextStore::Row r;
            r.line = line;
            r.start = start + k * columns;
            r.length = std::clamp<qsizetype>(part.size() - k * columns, 0, columns);
            r.lastOfLine = k + 1 == n;
            rows << r;
        }
        // The one added is the line break, which belongs to no row's length.
        start += part.size() + 1;
        ++line;
    }
    return rows;
}

// Compares every line and row of the buffer with the text it should hold.
void compareWithModel(const EditBuffer &buffer, const QString &model)
{
    // A failed QCOMPARE returns from this helper only, so a caller that loops has to ask QTest
    // whether the test has failed.
    QCOMPARE(buffer.length(), model.size());
    QCOMPARE(buffer.text(), model);
    const QList<QStringView> lines = QStringView(model).split(u'\n');
    QCOMPARE(buffer.lineCount(), lines.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(buffer.lineStart(i), start);
        QCOMPARE(buffer.lineLength(i), lines[i].size());
        // The position just before a line break, or at the end of the text, still belongs to the
        // line it ends.
        QCOMPARE(buffer.lineAt(start + lines[i].size()), i);
        start += lines[i].size() + 1;
    }
    // The width comes from the buffer itself, so the same check holds after any setColumns.
    const QList<TextStore::Row> rows = wrap(model, buffer.columns());
    QCOMPARE(buffer.rowCount(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const TextStore::Row got = buffer.row(r);
        QCOMPARE(got.line, rows[r].line);
        QCOMPARE(got.start, rows[r].start);
        QCOMPARE(got.length, rows[r].length);
        QCOMPARE(got.lastOfLine, rows[r].lastOfLine);
        // A row's start finds it, and so does its end: at a wrap point only when seen from above.
        QCOMPARE(buffer.rowAt(got.start), r);
        // At a wrap point one position is both the end of a row and the start of the next; passing
        // true asks for the upper one.
        QCOMPARE(buffer.rowAt(got.start + got.length, !got.lastOfLine), r);
    }
}

QString randomText(QRandomGenerator &rng, qsizetype size, int breakEvery)
{
    QString s(size, Qt::Uninitialized);
    // A breakEvery of 0 means no breaks, and is tested first so that the generator is never asked
    // for a number below 0.
    for (QChar &ch : s)
        ch = breakEvery > 0 && rng.bounded(breakEvery) == 0
                 ? QChar(u'\n')
                 : QChar(char16_t(u'a' + rng.bounded(26)));
    return s;
}

} // namespace

class TestEditBuffer : public QObject
{
    Q_OBJECT

private slots:
    void emptyBufferIsOneEmptyLine();
    void randomEditsKeepTheIndex_data();
    void randomEditsKeepTheIndex();
    void oneHugeLine();
    void spentTextGoesInWhole_data();
    void spentTextGoesInWhole();
};

void TestEditBuffer::emptyBufferIsOneEmptyLine()
{
    EditBuffer buffer;
    compareWithModel(buffer, QString());
    // Reading at the end of the text gives a null character.
    QCOMPARE(buffer.at(0), char16_t(0));
    buffer.insert(0, u"\n");
    compareWithModel(buffer, "\n");
    buffer.remove(0, 1);
    compareWithModel(buffer, QString());
    buffer.setText(u"a\n\nb");
    // Set after the text, so the lines already there must be wrapped again.
    buffer.setColumns(1);
    compareWithModel(buffer, "a\n\nb");
    buffer.clear();
    compareWithModel(buffer, QString());
}

void TestEditBuffer::randomEditsKeepTheIndex_data()
{
    QTest::addColumn<int>("breakEvery"); // 1 in n inserted characters is a line break
    QTest::addColumn<int>("columns");
    QTest::newRow("short lines") << 8 << 5;
    QTest::newRow("mostly breaks") << 2 << 3;
    QTest::newRow("long lines") << 200 << 16;
    QTest::newRow("no breaks") << 0 << 7;
}

// Inserts and removals at random places, some of them thousands of lines long so that blocks
// split and merge, checked against a QString doing the same.
void TestEditBuffer::randomEditsKeepTheIndex()
{
    QFETCH(int, breakEvery);
    QFETCH(int, columns);
    // A fixed seed for each data row, so a failure repeats with the same edits.
    QRandomGenerator rng(uint(breakEvery * 31 + columns));
    EditBuffer buffer;
    buffer.setColumns(columns);
    QString model = randomText(rng, 3000, breakEvery);
    buffer.setText(model);
    compareWithModel(buffer, model);
    for (int step = 0; step < 400; ++step) {
        // The upper bound is exclusive, so adding one lets an edit fall at the very end.
        const qsizetype at = rng.bounded(int(model.size() + 1));
        if (rng.bounded(3) == 0 && !model.isEmpty()) {
            // Cut to what is left after the position; it may come out as 0, a removal that must
            // change nothing.
            const qsizetype n =
                std::min<qsizetype>(model.size() - at, rng.bounded(step % 50 == 0 ? 20000 : 40));
            buffer.remove(at, n);
            model.remove(at, n);
        } else {
            const QString text =
                randomText(rng, rng.bounded(step % 40 == 0 ? 12000 : 12), breakEvery);
            buffer.insert(at, text);
            model.insert(at, text);
        }
        if (step % 25 == 0) {
            compareWithModel(buffer, model);
            // Stops at the first mismatch; later steps would only repeat it.
            if (QTest::currentTestFailed())
                return;
        }
        if (step % 100 == 99) {
            // Keeps the width between 2 and 10: from 5 it goes to 7, 9, 2 and 4. The check at the
            // next multiple of 25, or after the loop, sees the new wrapping.
            columns = columns % 9 + 2;
            buffer.setColumns(columns);
        }
    }
    compareWithModel(buffer, model);
    QCOMPARE(buffer.mid(3, 5), model.mid(3, 5));
    QCOMPARE(buffer.at(model.size() - 1), model.back().unicode());
}

void TestEditBuffer::oneHugeLine()
{
    const QString line(4 << 20, u'x');
    EditBuffer buffer;
    buffer.setColumns(64);
    buffer.setText(line);
    QCOMPARE(buffer.rowCount(), line.size() / 64);
    buffer.insert(line.size() / 2, u"\n");
    QCOMPARE(buffer.lineCount(), 2);
    QCOMPARE(buffer.lineLength(1), line.size() / 2);
    // Each half is 2097152 characters, a multiple of 64, so the break adds no row: 32768 and 32768
    // still make 65536.
    QCOMPARE(buffer.rowCount(), line.size() / 64);
    const qsizetype end = buffer.length();
    QCOMPARE(buffer.rowAt(end), buffer.rowCount() - 1);
    QCOMPARE(buffer.row(buffer.rowCount() - 1).start, end - 64);
    buffer.remove(line.size() / 2, 1);
    QCOMPARE(buffer.text(), line);
}

void TestEditBuffer::spentTextGoesInWhole_data()
{
    QTest::addColumn<QString>("before"); // the buffer's text; the insert goes in its middle
    QTest::addColumn<qsizetype>("room"); // characters removed first, so the gap has room
    QTest::addColumn<bool>("spent");
    const QString some = QStringLiteral("one\r\ntwo\rthree\n");
    QTest::newRow("into an empty buffer") << QString() << qsizetype(0) << true;
    QTest::newRow("into a text, the gap grown") << some << qsizetype(0) << true;
    // Removing the 6 Mi of g again leaves the same short text as the other rows, but with a gap
    // larger than the insert of just over 5 Mi.
    QTest::newRow("into a gap with room")
        << some + QString(6 << 20, u'g') << qsizetype(6 << 20) << true;
    QTest::newRow("kept") << some << qsizetype(0) << false;
}

// A spent text of several pieces, its start and end amid pages, goes in exactly; its own pages
// went back to the system (where the back end gives pages back), a kept one is untouched.
void TestEditBuffer::spentTextGoesInWhole()
{
    QFETCH(QString, before);
    QFETCH(qsizetype, room);
    QFETCH(bool, spent);
    QRandomGenerator rng(7);
    QString text = QStringLiteral("\n") + randomText(rng, (5 << 20) + 123, 9) + u'\r';
    // Built from pointer and size to get storage of its own; a plain copy would share the text's
    // pages and could not show what the insert did to them.
    const QString copy(text.constData(), text.size());
    EditBuffer buffer;
    buffer.setText(before);
    buffer.remove(before.size() - room, room);
    QString model = before.left(before.size() - room);
    const qsizetype at = model.size() / 2;
    buffer.insert(at, text, spent ? EditBuffer::Source::Spent : EditBuffer::Source::Kept);
    model.insert(at, copy);
    QCOMPARE(buffer.length(), model.size());
    QVERIFY(buffer.text() == model);
    // CR, LF and CRLF each end one line, so a pair, counted once as CR and once as LF, is taken
    // off once. The helper above splits at LF only and would not fit this text.
    QCOMPARE(buffer.lineCount(),
             model.count(u'\n') + model.count(u'\r') - model.count(QStringLiteral("\r\n")) + 1);
    // Pages given back read as zeros. The middle is looked at because the first and last pages may
    // be only partly the text's.
    if (!spent)
        QVERIFY(text == copy);
    else if (MemorySystem::hasSystemAccess())
        QCOMPARE(text.at(text.size() / 2), QChar(0));
}

QTEST_APPLESS_MAIN(TestEditBuffer)
#include "tst_editbuffer.moc"
