// The TextStore contract, run over both stores with the same cases: every line, row and position
// a store reports is checked against a naive list of lines built from the text it should hold.
// Both stores break lines at CR LF, LF and a lone CR, and keep every break as it was.
#include "encoding/codepage.h"
#include "text/editbuffer.h"
#include "text/logbuffer.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace {

// One store under the contract, changed the way its owner changes it.
class Subject
{
public:
    virtual ~Subject() = default;
    virtual TextStore &store() = 0;
    virtual void append(QStringView text) = 0;
    virtual bool editable() const = 0;
    virtual void replace(qsizetype, qsizetype, QStringView) {}
};

class LogSubject final : public Subject
{
public:
    TextStore &store() override { return m_buffer; }
    void append(QStringView text) override { m_buffer.append(text); }
    bool editable() const override { return false; }

private:
    LogBuffer m_buffer;
};

class EditSubject final : public Subject
{
public:
    TextStore &store() override { return m_buffer; }
    void append(QStringView text) override { m_buffer.insert(m_buffer.length(), text); }
    bool editable() const override { return true; }
    void replace(qsizetype position, qsizetype count, QStringView text) override
    {
        // Insert first, then remove, as the send box applies an edit.
        m_buffer.insert(position + count, text);
        m_buffer.remove(position, count);
    }

private:
    EditBuffer m_buffer;
};

std::unique_ptr<Subject> makeSubject(const QString &name)
{
    if (name == QLatin1String("log"))
        return std::make_unique<LogSubject>();
    return std::make_unique<EditSubject>();
}

const char *const StoreNames[] = {"log", "edit"};

struct Line
{
    qsizetype start;
    qsizetype length; // without its break
};

QList<Line> naiveLines(const QString &text)
{
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool cr = text[i] == u'\r';
        if (text[i] != u'\n' && !cr)
            continue;
        lines.append({start, i - start});
        if (cr && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append({start, text.size() - start});
    return lines;
}

// Everything the contract promises, for a store that should hold expected.
void verifyContract(const TextStore &store, const QString &expected)
{
    QCOMPARE(store.length(), expected.size());
    QCOMPARE(store.mid(0, store.length()), expected);
    QCOMPARE(store.at(-1), char16_t(0));
    QCOMPARE(store.at(expected.size()), char16_t(0));
    for (qsizetype i = 0; i < expected.size(); i += 1 + i / 64)
        QCOMPARE(store.at(i), expected[i].unicode());
    if (expected.size() > 2)
        QCOMPARE(store.mid(1, expected.size() - 2), expected.mid(1, expected.size() - 2));

    const QList<Line> lines = naiveLines(expected);
    QCOMPARE(store.lineCount(), lines.size());
    const qsizetype columns = store.columns();
    qsizetype row = 0;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const Line &line = lines[l];
        QCOMPARE(store.lineStart(l), line.start);
        const qsizetype rows = std::max<qsizetype>(1, (line.length + columns - 1) / columns);
        for (qsizetype k = 0; k < rows; ++k) {
            const TextStore::Row r = store.row(row + k);
            QCOMPARE(r.line, l);
            QCOMPARE(r.start, line.start + k * columns);
            QCOMPARE(r.length, std::min(columns, line.length - k * columns));
            QCOMPARE(r.lastOfLine, k == rows - 1);
        }
        // Every position of the line, its break included, belongs to it.
        const qsizetype end = l + 1 < lines.size() ? lines[l + 1].start : expected.size() + 1;
        for (qsizetype pos = line.start; pos < end; ++pos) {
            QCOMPARE(store.lineAt(pos), l);
            const qsizetype off = std::min(pos - line.start, line.length);
            // A position at a wrap point is the lower row's start, or the upper row's end when
            // asked so; the end of the line stays on its last row.
            const qsizetype lower = std::min(off / columns, rows - 1);
            const qsizetype upper = off > 0 && off % columns == 0 ? off / columns - 1 : lower;
            QCOMPARE(store.rowAt(pos), row + lower);
            QCOMPARE(store.rowAt(pos, true), row + upper);
        }
        row += rows;
    }
    QCOMPARE(store.rowCount(), row);
    // Out of range asks are clamped.
    QCOMPARE(store.rowAt(-5), qsizetype(0));
    QCOMPARE(store.rowAt(expected.size() + 5), row - 1);
    QCOMPARE(store.row(row + 3).line, lines.size() - 1);
}

// Pieces that cross every kind of break: CR, LF and CR LF alone or inside text, characters of
// the code page and others.
QString randomPiece(QRandomGenerator &rng)
{
    static const QString alphabet =
        QStringLiteral("abc \r\n\r\n\t\xe9\x80") + QChar(0x20AC) + QChar(0x4E2D) + QChar(0x0);
    QString s;
    const int n = int(rng.bounded(1, 40));
    for (int i = 0; i < n; ++i)
        s += alphabet[rng.bounded(int(alphabet.size()))];
    if (rng.bounded(8) == 0)
        s += QString(int(rng.bounded(300)), u'x'); // a long line, wrapped over many rows
    return s;
}

} // namespace

class TestTextStore : public QObject
{
    Q_OBJECT

private slots:
    void randomChangesMatchModel_data();
    void randomChangesMatchModel();
    void lineBreaks_data();
    void lineBreaks();
    void everyByte_data();
    void everyByte();
};

void TestTextStore::randomChangesMatchModel_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("steps");
    for (const char *store : StoreNames) {
        const QByteArray s(store);
        QTest::newRow(s + ": one column") << QString::fromLatin1(s) << 1u << 1 << 150;
        QTest::newRow(s + ": narrow") << QString::fromLatin1(s) << 2u << 7 << 400;
        QTest::newRow(s + ": wide") << QString::fromLatin1(s) << 3u << 80 << 400;
        // Enough text for several blocks of lines.
        QTest::newRow(s + ": many lines") << QString::fromLatin1(s) << 4u << 13 << 1500;
    }
}

void TestTextStore::randomChangesMatchModel()
{
    QFETCH(QString, store);
    QFETCH(quint32, seed);
    QFETCH(int, columns);
    QFETCH(int, steps);
    const std::unique_ptr<Subject> subject = makeSubject(store);
    subject->store().setColumns(columns);
    QRandomGenerator rng(seed);
    QString model;
    const int every = steps > 500 ? 50 : 10; // steps between checks of the whole contract
    for (int step = 0; step < steps; ++step) {
        const QString piece = randomPiece(rng);
        if (subject->editable() && !model.isEmpty() && rng.bounded(3) != 0) {
            const qsizetype at = rng.bounded(int(model.size() + 1));
            const qsizetype count =
                std::min<qsizetype>(model.size() - at, rng.bounded(int(piece.size() + 4)));
            const QString inserted = rng.bounded(4) == 0 ? QString() : piece;
            subject->replace(at, count, inserted);
            model.replace(at, count, inserted);
        } else {
            subject->append(piece);
            model += piece;
        }
        if (step % 50 == 49) {
            // Re-wrapping keeps the index.
            subject->store().setColumns(int(rng.bounded(1, 120)));
            verifyContract(subject->store(), model);
            if (QTest::currentTestFailed())
                return;
            subject->store().setColumns(columns);
        }
        if (step % every == 0 || step + 1 == steps) {
            verifyContract(subject->store(), model);
            if (QTest::currentTestFailed())
                return;
        }
    }
}

void TestTextStore::lineBreaks_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QStringList>("pieces"); // appended in turn
    QTest::addColumn<QStringList>("lines");
    struct Case
    {
        const char *name;
        QStringList pieces;
        QStringList lines;
    };
    const Case cases[] = {
        {"CR LF in one piece", {"a\r\nb"}, {"a", "b"}},
        {"CR LF split across appends", {"a\r", "\nb"}, {"a", "b"}},
        {"CR, LF, text in three appends", {"a\r", "\n", "b"}, {"a", "b"}},
        {"lone CR", {"a\rb"}, {"a", "b"}},
        {"lone LF", {"a\nb"}, {"a", "b"}},
        {"LF CR", {"a\n\rb"}, {"a", "", "b"}},
        {"CR then CR LF", {"a\r", "\r\nb"}, {"a", "", "b"}},
        {"trailing CR", {"a\r"}, {"a", ""}},
        {"breaks only", {"\r\n\r\n", "\n\r"}, {"", "", "", "", ""}},
    };
    for (const char *store : StoreNames) {
        for (const Case &c : cases) {
            QTest::newRow((QByteArray(store) + ": " + c.name).constData())
                << QString::fromLatin1(store) << c.pieces << c.lines;
        }
    }
}

void TestTextStore::lineBreaks()
{
    QFETCH(QString, store);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    const std::unique_ptr<Subject> subject = makeSubject(store);
    QString text;
    for (const QString &piece : pieces) {
        subject->append(piece);
        text += piece;
    }
    const TextStore &s = subject->store();
    QCOMPARE(s.lineCount(), lines.size());
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const qsizetype start = s.lineStart(l);
        const TextStore::Row row = s.row(s.rowAt(start));
        QCOMPARE(s.mid(start, row.length), lines[l]);
    }
    verifyContract(s, text);
}

void TestTextStore::everyByte_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<bool>("codePage"); // the characters the code page gives bytes, or raw units
    QTest::addColumn<bool>("oneByOne");
    for (const char *store : StoreNames) {
        const QByteArray s(store);
        QTest::newRow(s + ": code units 0..255") << QString::fromLatin1(s) << false << false;
        QTest::newRow(s + ": code units 0..255, one by one")
            << QString::fromLatin1(s) << false << true;
        QTest::newRow(s + ": the code page's 256 characters")
            << QString::fromLatin1(s) << true << false;
        QTest::newRow(s + ": the code page's 256 characters, one by one")
            << QString::fromLatin1(s) << true << true;
    }
}

void TestTextStore::everyByte()
{
    QFETCH(QString, store);
    QFETCH(bool, codePage);
    QFETCH(bool, oneByOne);
    const std::unique_ptr<Subject> subject = makeSubject(store);
    subject->store().setColumns(16);
    QString text;
    for (int b = 0; b < 256; ++b)
        text += QChar(codePage ? CodePage::character(uchar(b)) : char16_t(b));
    if (oneByOne) {
        for (const QChar ch : std::as_const(text))
            subject->append(QStringView(&ch, 1));
    } else {
        subject->append(text);
    }
    for (int b = 0; b < 256; ++b)
        QCOMPARE(subject->store().at(b), text[b].unicode());
    verifyContract(subject->store(), text);
}

QTEST_GUILESS_MAIN(TestTextStore)
#include "tst_textstore.moc"
