#include "encoding/codepage.h"
#include "text/logbuffer.h"
#include "text/testing.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <cstring>

// Lines of a text the simple way: CR LF, LF and a lone CR each end one.
struct NaiveLine
{
    qsizetype start;
    qsizetype length;
};

static QList<NaiveLine> naiveLines(const QString &text)
{
    QList<NaiveLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.append({start, i - start});
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    lines.append({start, text.size() - start});
    return lines;
}

// Checks every line, every row and the row of every position against the simple way.
static void verifyIndex(const LogBuffer &buffer, const QString &expected)
{
    QCOMPARE(buffer.length(), expected.size());
    QCOMPARE(buffer.text(), expected);
    const QList<NaiveLine> lines = naiveLines(expected);
    QCOMPARE(buffer.lineCount(), lines.size());
    const qsizetype columns = buffer.columns();
    qsizetype row = 0;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        QCOMPARE(buffer.lineStart(l), lines[l].start);
        QCOMPARE(buffer.lineLength(l), lines[l].length);
        QCOMPARE(buffer.firstRowOfLine(l), row);
        const qsizetype rows = std::max<qsizetype>(1, (lines[l].length + columns - 1) / columns);
        for (qsizetype k = 0; k < rows; ++k) {
            const LogBuffer::Row r = buffer.row(row + k);
            QCOMPARE(r.line, l);
            QCOMPARE(r.start, lines[l].start + k * columns);
            QCOMPARE(r.length, std::min(columns, lines[l].length - k * columns));
            QCOMPARE(r.lastOfLine, k == rows - 1);
        }
        for (qsizetype off = 0; off <= lines[l].length; ++off) {
            const qsizetype pos = lines[l].start + off;
            QCOMPARE(buffer.lineAt(pos), l);
            const qsizetype k = std::min(off / columns, rows - 1);
            QCOMPARE(buffer.rowAt(pos), row + k);
        }
        row += rows;
    }
    QCOMPARE(buffer.rowCount(), row);
}

// The same without looking at every position, for texts of many long lines.
static void verifyLines(const LogBuffer &buffer, const QString &expected)
{
    QCOMPARE(buffer.length(), expected.size());
    const QList<NaiveLine> lines = naiveLines(expected);
    QCOMPARE(buffer.lineCount(), lines.size());
    const qsizetype columns = buffer.columns();
    qsizetype row = 0;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const NaiveLine &line = lines[l];
        QCOMPARE(buffer.lineStart(l), line.start);
        QCOMPARE(buffer.lineLength(l), line.length);
        QCOMPARE(buffer.firstRowOfLine(l), row);
        QCOMPARE(buffer.lineAt(line.start), l);
        QCOMPARE(buffer.lineAt(line.start + line.length), l);
        const qsizetype rows = std::max<qsizetype>(1, (line.length + columns - 1) / columns);
        const LogBuffer::Row last = buffer.row(row + rows - 1);
        QCOMPARE(last.line, l);
        QCOMPARE(last.start, line.start + (rows - 1) * columns);
        QVERIFY(last.lastOfLine);
        QCOMPARE(buffer.rowAt(line.start + line.length), row + rows - 1);
        row += rows;
    }
    QCOMPARE(buffer.rowCount(), row);
}

class TestLogBuffer : public QObject
{
    Q_OBJECT

private slots:
    void randomAppendsMatchNaiveText_data();
    void randomAppendsMatchNaiveText();
    void lineBreaks_data();
    void lineBreaks();
    void everyByteAndForeignCharacterKept();
    void longLineWraps();
    void clearThenAppend();
    void randomAppendsOverCompressedChunks_data();
    void randomAppendsOverCompressedChunks();
    void clearGivesMemoryBack();
    void bytesWrittenInPlace_data();
    void bytesWrittenInPlace();
    void adoptedBuffersAmongAppends_data();
    void adoptedBuffersAmongAppends();
    void manyLinesOfVaryingLength();
    void runsOfEqualLines_data();
    void runsOfEqualLines();
    void appendFailingForANewChunk_data();
    void appendFailingForANewChunk();
    void bulkPiecesIndexedBehindTheAppends_data();
    void bulkPiecesIndexedBehindTheAppends();
};

void TestLogBuffer::randomAppendsMatchNaiveText_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("appends");
    QTest::newRow("narrow, many short") << 1u << 3 << 3000;
    QTest::newRow("medium") << 2u << 17 << 1500;
    QTest::newRow("one column") << 3u << 1 << 800;
    QTest::newRow("wide, crosses blocks") << 4u << 200 << 4000;
}

// Pieces of random length drawn mostly from break characters and a few others, some as bytes and
// some as text, some with characters the code page lacks; the index is checked as it grows and
// after re-wrapping at other widths.
void TestLogBuffer::randomAppendsMatchNaiveText()
{
    QFETCH(quint32, seed);
    QFETCH(int, columns);
    QFETCH(int, appends);
    QRandomGenerator rng(seed);
    LogBuffer buffer;
    buffer.setColumns(columns);
    QString expected;
    const char16_t alphabet[] = {u'\r', u'\n', u'a', u'b', u' ', 0x00, 0xE9, 0x20AC, 0x81};
    const char16_t foreign[] = {0x0416, 0x4E2D, 0xD83D, 0xDE00, 0x0080};
    for (int i = 0; i < appends; ++i) {
        const int length = rng.bounded(rng.bounded(8) == 0 ? 300 : 6);
        QString piece;
        for (int k = 0; k < length; ++k)
            piece += QChar(alphabet[rng.bounded(int(std::size(alphabet)))]);
        const int how = rng.bounded(3);
        if (how == 0) {
            buffer.appendBytes(CodePage::fromUnicode(piece));
        } else {
            if (how == 2 && length > 0)
                piece.insert(rng.bounded(length),
                             QChar(foreign[rng.bounded(int(std::size(foreign)))]));
            buffer.append(piece);
        }
        expected += piece;
        if (i % 500 == 499)
            verifyIndex(buffer, expected);
    }
    verifyIndex(buffer, expected);
    buffer.setColumns(columns + 5);
    verifyIndex(buffer, expected);
    buffer.setColumns(1);
    verifyIndex(buffer, expected);
}

void TestLogBuffer::lineBreaks_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF in one piece") << QStringList{"a\r\nb"} << QStringList{"a", "b"};
    QTest::newRow("CR LF split across appends")
        << QStringList{"a\r", "\nb"} << QStringList{"a", "b"};
    QTest::newRow("split, LF alone") << QStringList{"a\r", "\n", "b"} << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QStringList{"a\rb"} << QStringList{"a", "b"};
    QTest::newRow("lone LF") << QStringList{"a\nb"} << QStringList{"a", "b"};
    QTest::newRow("LF CR is two breaks") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("CR CR LF") << QStringList{"a\r", "\r\nb"} << QStringList{"a", "", "b"};
    QTest::newRow("trailing CR") << QStringList{"a\r"} << QStringList{"a", ""};
    QTest::newRow("log of two messages")
        << QStringList{"\r\n", "x", "\r\n", "y"} << QStringList{"", "x", "y"};
    QTest::newRow("split with a foreign character")
        << QStringList{QString::fromUtf16(u"\u0416\r"), "\n", QString::fromUtf16(u"\u0416")}
        << QStringList{QString::fromUtf16(u"\u0416"), QString::fromUtf16(u"\u0416")};
}

void TestLogBuffer::lineBreaks()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    LogBuffer buffer;
    for (const QString &p : pieces)
        buffer.append(p);
    QCOMPARE(buffer.text(), pieces.join(QString()));
    QStringList got;
    for (qsizetype l = 0; l < buffer.lineCount(); ++l)
        got << buffer.mid(buffer.lineStart(l), buffer.lineLength(l));
    QCOMPARE(got, lines);
    verifyIndex(buffer, pieces.join(QString()));
}

void TestLogBuffer::everyByteAndForeignCharacterKept()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    QString latin; // U+0000..U+00FF, of which U+0080..U+009F are mostly not in the code page
    for (int c = 0; c < 256; ++c)
        latin += QChar(char16_t(c));
    const QString foreign = QString::fromUtf16(u"\u0416\u4E2D\U0001F600\uFFFD\u0000");

    LogBuffer buffer;
    buffer.appendBytes(bytes);
    buffer.append(latin);
    buffer.append(foreign);
    buffer.appendBytes(bytes);
    const QString expected =
        CodePage::toUnicode(bytes) + latin + foreign + CodePage::toUnicode(bytes);
    QCOMPARE(buffer.text(), expected);
    QCOMPARE(CodePage::fromUnicode(buffer.mid(0, 256)), bytes);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(buffer.at(i), expected.at(i).unicode());
    verifyIndex(buffer, expected);
}

void TestLogBuffer::longLineWraps()
{
    LogBuffer buffer;
    buffer.setColumns(80);
    const QByteArray line(10000, 'x');
    for (int i = 0; i < 10000; i += 100)
        buffer.appendBytes(line.mid(i, 100));
    QCOMPARE(buffer.rowCount(), 125);
    QCOMPARE(buffer.row(124).start, 9920);
    QCOMPARE(buffer.row(124).length, 80);
    QCOMPARE(buffer.rowAt(10000), 124); // the end of the text stays on the last row
    QCOMPARE(buffer.rowAt(80), 1);
    QCOMPARE(buffer.rowAt(80, true), 0); // unless asked for the end of the upper row
    buffer.appendBytes("\r\n");
    QCOMPARE(buffer.rowCount(), 126);
    QCOMPARE(buffer.rowAt(buffer.length()), 125);
    buffer.setColumns(33);
    QCOMPARE(buffer.rowCount(), 10000 / 33 + 1 + 1);
}

void TestLogBuffer::clearThenAppend()
{
    LogBuffer buffer;
    buffer.setColumns(7);
    buffer.append(QString::fromUtf16(u"\u0416 long enough to wrap\r"));
    buffer.clear();
    QCOMPARE(buffer.text(), QString());
    QCOMPARE(buffer.lineCount(), 1);
    QCOMPARE(buffer.rowCount(), 1);
    // The CR before the clear must not join the LF after it.
    buffer.appendBytes("\nabc");
    verifyIndex(buffer, "\nabc");
}

void TestLogBuffer::randomAppendsOverCompressedChunks_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("savesMemory"); // chunks large enough for LZ4 to find repeats
    QTest::newRow("chunks of 64") << 11u << 64 << 13 << false;
    QTest::newRow("chunks of 1000, wide lines") << 12u << 1000 << 120 << true;
    QTest::newRow("chunks of 4096, one column") << 13u << 4096 << 1 << true;
}

// Log-like pieces, repetitive enough to compress, with runs of bare breaks, CR LF split across
// appends, foreign characters and incompressible bytes, into small chunks: the text, every line
// and row, and reads at random places (through the cache of unpacked chunks) match the simple
// way, before and after re-wrapping.
void TestLogBuffer::randomAppendsOverCompressedChunks()
{
    QFETCH(quint32, seed);
    QFETCH(int, chunkSize);
    QFETCH(int, columns);
    QFETCH(bool, savesMemory);
    const qsizetype before = TextTesting::setLogChunkSize(chunkSize);
    LogBuffer buffer;
    TextTesting::setLogChunkSize(before);
    buffer.setColumns(columns);
    QRandomGenerator rng(seed);
    const QByteArray words[] = {"GET /index.html HTTP/1.1",
                                "\r\nData Arrival: ",
                                "200 OK",
                                " ",
                                "Host: 127.0.0.1",
                                "\r",
                                "\n",
                                "\r\n"};
    QString expected;
    for (int i = 0; i < 3000; ++i) {
        const int how = rng.bounded(100);
        if (how < 5) {
            // Runs of one kind of break, long enough to cross blocks of lines.
            const QByteArray kinds[] = {"\n", "\r", "\r\n", "\n\r"};
            const QByteArray breaks = kinds[rng.bounded(4)].repeated(rng.bounded(1, 1200));
            buffer.appendBytes(breaks);
            expected += CodePage::toUnicode(breaks);
        } else if (how < 8) {
            QByteArray noise(rng.bounded(300), Qt::Uninitialized);
            for (char &c : noise)
                c = char(rng.bounded(256));
            buffer.appendBytes(noise);
            expected += CodePage::toUnicode(noise);
        } else if (how == 8) {
            const QString foreign = QString::fromUtf16(u"\u0416\r");
            buffer.append(foreign);
            expected += foreign;
        } else {
            QByteArray piece;
            for (int k = rng.bounded(1, 6); k > 0; --k)
                piece += words[rng.bounded(int(std::size(words)))];
            buffer.appendBytes(piece);
            expected += CodePage::toUnicode(piece);
        }
        if (i % 1000 == 999)
            verifyIndex(buffer, expected);
    }
    // Read above with chunks in flight; from here on over their packed bytes.
    TextTesting::finishCompressing(buffer);
    QVERIFY(!buffer.isCompressing());
    verifyIndex(buffer, expected);
    for (int i = 0; i < 2000; ++i) {
        const qsizetype pos = rng.bounded(int(expected.size()));
        const qsizetype n = rng.bounded(3 * chunkSize);
        QCOMPARE(buffer.mid(pos, n), expected.mid(pos, n));
        QCOMPARE(buffer.at(pos), expected.at(pos).unicode());
    }
    // Plain chunks alone would cost the length; only compressed ones cost less.
    if (savesMemory) {
        QVERIFY2(
            buffer.memoryCost() < buffer.length(),
            qPrintable(
                QString("%1 bytes held for %2").arg(buffer.memoryCost()).arg(buffer.length())));
    }
    buffer.setColumns(columns + 7);
    verifyIndex(buffer, expected);
}

void TestLogBuffer::clearGivesMemoryBack()
{
    LogBuffer buffer;
    const qsizetype empty = buffer.memoryCost();
    for (int i = 0; i < 64; ++i)
        buffer.appendBytes(QByteArray(65536, char('a' + i % 26)) + "\n\n\r\n");
    QVERIFY(buffer.memoryCost() > 0);
    buffer.clear();
    QCOMPARE(buffer.memoryCost(), empty);
    buffer.appendBytes("\nabc");
    verifyIndex(buffer, "\nabc");
}

// Lines of lengths that seldom repeat, so that the index holds one token per line and fills many
// pages of tokens, with blocks that span a page's end.
void TestLogBuffer::bytesWrittenInPlace_data()
{
    QTest::addColumn<QString>("before"); // appended first, as text
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("every kind of break") << QString() << QByteArray("ab\r\ncd\ref\n\n\r\r\ngh\r");
    QTest::newRow("runs of LF and of CR LF")
        << QString() << QByteArray("\n\n\n\n\n\n\n\n\n\r\n\r\n\r\n\r\n\r\n\r\nx");
    QTest::newRow("a CR LF begun before") << QStringLiteral("a\r") << QByteArray("\nb\r\r\n\r");
    QTest::newRow("after a message kept wide")
        << QString::fromUtf16(u"\u0416\u0416\r") << QByteArray("\nxyz\r\nw\n");
}

// Bytes written into the room a buffer offers, as a socket read does, make the same text and
// index as appended bytes: starting anywhere in a chunk, in writes of any size, with reads that
// found nothing between them.
void TestLogBuffer::bytesWrittenInPlace()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, bytes);
    constexpr qsizetype chunk = 8;
    const qsizetype previous = TextTesting::setLogChunkSize(chunk);
    const auto restore = qScopeGuard([previous] { TextTesting::setLogChunkSize(previous); });
    for (qsizetype lead = 0; lead < chunk; ++lead) {
        for (qsizetype step = 1; step <= bytes.size(); ++step) {
            LogBuffer buffer;
            buffer.setColumns(3);
            buffer.append(before);
            buffer.appendBytes(QByteArray(lead, 'p'));
            for (qsizetype got = 0; got < bytes.size();) {
                const std::span<char> empty = buffer.roomForBytes(bytes.size() - got);
                QVERIFY(!empty.empty() && qsizetype(empty.size()) <= bytes.size() - got);
                std::memset(empty.data(), '?', empty.size());
                buffer.commitBytes(0);
                const std::span<char> room = buffer.roomForBytes(bytes.size() - got);
                const qsizetype n = std::min(step, qsizetype(room.size()));
                std::memcpy(room.data(), bytes.constData() + got, size_t(n));
                buffer.commitBytes(n);
                got += n;
            }
            verifyIndex(buffer, before + QString(lead, u'p') + CodePage::toUnicode(bytes));
            if (QTest::currentTestFailed()) {
                qWarning("from %lld in a chunk, %lld bytes a write", qint64(lead), qint64(step));
                return;
            }
        }
    }
}

void TestLogBuffer::adoptedBuffersAmongAppends_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("lines") << 11u;
    QTest::newRow("more lines") << 12u;
}

// Buffers adopted whole as chunks, after part-filled, wide and empty ones and one after another,
// read as if their bytes had been appended, plain and packed; what does not fit is refused.
void TestLogBuffer::adoptedBuffersAmongAppends()
{
    QFETCH(quint32, seed);
    constexpr qsizetype ChunkSize = 4096;
    const qsizetype before = TextTesting::setLogChunkSize(ChunkSize);
    LogBuffer buffer;
    TextTesting::setLogChunkSize(before);
    buffer.setColumns(40);
    QRandomGenerator rng(seed);
    const QByteArray words[] = {
        "GET /index.html HTTP/1.1", "\r\n", "\n", "\r", "200 OK ", "\xe9\x80\x01"};
    auto piece = [&](qsizetype size) {
        QByteArray bytes;
        while (bytes.size() < size)
            bytes += words[rng.bounded(int(std::size(words)))];
        bytes.truncate(size);
        return bytes;
    };
    QString expected;
    for (int i = 0; i < 400; ++i) {
        switch (rng.bounded(5)) {
        case 0:
        case 1: {
            QByteArray adopted = piece(rng.bounded(1, int(ChunkSize) + 1));
            const QString text = CodePage::toUnicode(adopted);
            QVERIFY(buffer.adoptBytes(adopted));
            QVERIFY(adopted.isEmpty());
            expected += text;
            break;
        }
        case 2: {
            const QByteArray bytes = piece(rng.bounded(1, 3000));
            buffer.appendBytes(bytes);
            expected += CodePage::toUnicode(bytes);
            break;
        }
        case 3:
            buffer.append(QString::fromUtf16(u"\u0416\n"));
            expected += QString::fromUtf16(u"\u0416\n");
            break;
        default:
            buffer.roomForBytes(100);
            buffer.commitBytes(0); // an empty chunk may be left last
            break;
        }
    }
    QByteArray tooBig = piece(ChunkSize + 1);
    QVERIFY(!buffer.adoptBytes(tooBig));
    QCOMPARE(tooBig.size(), ChunkSize + 1);
    QByteArray shared = piece(100);
    const QByteArray alsoHeld = shared;
    QVERIFY(!buffer.adoptBytes(shared));
    QCOMPARE(shared, alsoHeld);
    verifyIndex(buffer, expected);
    TextTesting::finishCompressing(buffer);
    verifyIndex(buffer, expected);
    for (int i = 0; i < 500; ++i) {
        const qsizetype pos = rng.bounded(int(expected.size()));
        const qsizetype n = rng.bounded(int(3 * ChunkSize));
        QCOMPARE(buffer.mid(pos, n), expected.mid(pos, n));
    }
}

void TestLogBuffer::manyLinesOfVaryingLength()
{
    LogBuffer buffer;
    buffer.setColumns(7);
    QRandomGenerator rng(21);
    QByteArray all;
    for (int i = 0; i < 60000; ++i) {
        QByteArray line(rng.bounded(rng.bounded(50) == 0 ? 400 : 20), 'x');
        line += rng.bounded(3) == 0 ? "\r\n" : "\n";
        // Now and then a CR LF split across two appends.
        if (line.endsWith("\r\n") && rng.bounded(4) == 0) {
            buffer.appendBytes(line.chopped(1));
            buffer.appendBytes("\n");
        } else {
            buffer.appendBytes(line);
        }
        all += line;
    }
    verifyIndex(buffer, CodePage::toUnicode(all));
    buffer.setColumns(500);
    verifyIndex(buffer, CodePage::toUnicode(all));
}

void TestLogBuffer::runsOfEqualLines_data()
{
    QTest::addColumn<QByteArray>("line");  // repeated
    QTest::addColumn<QByteArray>("other"); // the one line that breaks the run
    QTest::addColumn<int>("columns");
    QTest::newRow("LF lines, a shorter one") << QByteArray("abcd\n") << QByteArray("ab\n") << 3;
    QTest::newRow("CR LF lines, one as long with LF")
        << QByteArray("abcd\r\n") << QByteArray("abcde\n") << 80;
    QTest::newRow("lone CR lines, one as long with CR LF")
        << QByteArray("abc\r") << QByteArray("ab\r\n") << 2;
    QTest::newRow("lines of a window, an empty one") << QByteArray(63, 'x') + "\n"
                                                     << QByteArray("\n") << 80;
    QTest::newRow("wrapping lines, a longer one") << QByteArray(100, 'y') + "\r\n"
                                                  << QByteArray(101, 'y') + "\r\n"
                                                  << 80;
    QTest::newRow("bare LF, one CR LF") << QByteArray("\n") << QByteArray("\r\n") << 80;
    QTest::newRow("bare CR LF, one lone CR") << QByteArray("\r\n") << QByteArray("\r") << 80;
    QTest::newRow("bare LF, one letter") << QByteArray("\n") << QByteArray("z\n") << 1;
}

// A run of equal lines, broken by one other line at every place near its start, around the end
// of the index's first block and at its end, appended in pieces that fall against the lines (and
// split CR LF); checked as it stands and after re-wrapping.
void TestLogBuffer::runsOfEqualLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, other);
    QFETCH(int, columns);
    constexpr int RunLength = 600;
    QList<int> places = {-1, RunLength - 1, RunLength};
    for (int k = 0; k <= 70; ++k)
        places << k;
    for (int k = 500; k <= 520; ++k)
        places << k;
    const qsizetype pieces[] = {1, 63, 64, 65, 7, 1000, 2, 129};
    for (const int k : places) {
        QByteArray text;
        for (int i = 0; i < RunLength; ++i) {
            if (i == k)
                text += other;
            text += line;
        }
        if (k == RunLength)
            text += other;
        LogBuffer buffer;
        buffer.setColumns(columns);
        for (qsizetype at = 0, p = k & 7; at < text.size(); p = (p + 1) % std::size(pieces)) {
            buffer.appendBytes(text.mid(at, pieces[p]));
            at += pieces[p];
        }
        const QString expected = QString::fromLatin1(text);
        if (k <= 0)
            verifyIndex(buffer, expected);
        verifyLines(buffer, expected);
        buffer.setColumns(columns + 4);
        verifyLines(buffer, expected);
        buffer.setColumns(columns);
        verifyLines(buffer, expected);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("with the other line at %1").arg(k)));
    }
}

void TestLogBuffer::appendFailingForANewChunk_data()
{
    QTest::addColumn<bool>("inPlace"); // written into the log's room, or appended from a copy
    QTest::addColumn<int>("filled");   // bytes in the first chunk before the failing append
    QTest::newRow("appended, chunk full") << false << 64;
    QTest::newRow("appended, chunk part full") << false << 60;
    QTest::newRow("in place, chunk full") << true << 64;
}

// The next chunk cannot be had: the append fails there, what it stored before stays whole and
// indexed, the full chunk is sealed once (and read back as it was, packed or not), and the log
// takes the next appends as if nothing had happened.
void TestLogBuffer::appendFailingForANewChunk()
{
    QFETCH(bool, inPlace);
    QFETCH(int, filled);
    const qsizetype previous = TextTesting::setLogChunkSize(64);
    const auto restore = qScopeGuard([previous] { TextTesting::setLogChunkSize(previous); });
    LogBuffer buffer;
    buffer.setColumns(7);
    auto append = [&](const QByteArray &bytes) {
        if (!inPlace) {
            buffer.appendBytes(bytes);
            return;
        }
        for (qsizetype done = 0; done < bytes.size();) {
            const std::span<char> room = buffer.roomForBytes(bytes.size() - done);
            const qsizetype n = std::min<qsizetype>(qsizetype(room.size()), bytes.size() - done);
            std::memcpy(room.data(), bytes.constData() + done, size_t(n));
            buffer.commitBytes(n);
            done += n;
        }
    };
    // Compressible, so that the full chunk is packed by a helper before it is sealed again.
    QByteArray first;
    while (first.size() < filled)
        first += "abcabc\r\n";
    first.truncate(filled);
    append(first);
    QString expected = QString::fromLatin1(first);
    const QByteArray failing = "xy\r\nz1234567";
    TextTesting::failNextAllocation(MemoryFault::Step::NewChunk);
    bool threw = false;
    try {
        append(failing);
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    QVERIFY(threw);
    expected += QString::fromLatin1(failing.first(buffer.length() - expected.size()));
    TextTesting::finishCompressing(buffer);
    verifyIndex(buffer, expected);
    const QByteArray after = "after\r\n" + QByteArray(100, 'q');
    append(after);
    TextTesting::finishCompressing(buffer);
    expected += QString::fromLatin1(after);
    verifyIndex(buffer, expected);
    // It costs what the same text costs a log that never failed: nothing counted twice.
    LogBuffer same;
    same.setColumns(7);
    const QByteArray stored = failing.first(expected.size() - first.size() - after.size());
    for (const QByteArray &piece : {first, stored, after})
        if (!piece.isEmpty())
            same.appendBytes(piece);
    TextTesting::finishCompressing(same);
    verifyIndex(same, expected); // read alike, so that the caches of unpacked chunks match
    QCOMPARE(buffer.memoryCost(), same.memoryCost());
}

// Breaks in the first n bytes, a CR LF counting once.
static qsizetype breaksIn(const QByteArray &bytes, qsizetype n)
{
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            ++breaks;
            if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
        }
    }
    return breaks;
}

void TestLogBuffer::bulkPiecesIndexedBehindTheAppends_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("random bytes") << "random";
    QTest::newRow("lines of random printable text") << "lines";
    QTest::newRow("lines of varying length, CR LF") << "crlflines";
    QTest::newRow("bare LF") << "lf";
    QTest::newRow("CR LF") << "crlf";
    QTest::newRow("one byte repeated") << "byte";
}

// Arrivals large enough to be indexed on the helper, appended and written in place in pieces of
// random size (a CR LF split between two of them now and then), with the index read between them,
// the width changed and the log cleared while the helper is still at work: every read sees the
// index of the whole text.
void TestLogBuffer::bulkPiecesIndexedBehindTheAppends()
{
    QFETCH(QString, shape);
    QRandomGenerator rng(7);
    QByteArray all;
    constexpr qsizetype Size = 1536 * 1024;
    while (all.size() < Size) {
        if (shape == "random") {
            all += char(rng.bounded(256));
        } else if (shape == "lines" || shape == "crlflines") {
            const int length = shape == "lines" ? 63 : rng.bounded(200);
            for (int k = 0; k < length; ++k)
                all += char(rng.bounded(32, 127));
            all += shape == "lines" ? "\n" : "\r\n";
        } else if (shape == "lf") {
            all += '\n';
        } else if (shape == "crlf") {
            all += "\r\n";
        } else {
            all += 'x';
        }
    }
    LogBuffer buffer;
    buffer.setColumns(40);
    qsizetype at = 0;
    bool cleared = false;
    qsizetype clearedAt = 0;
    while (at < all.size()) {
        qsizetype n = std::min(all.size() - at, qsizetype(rng.bounded(16 * 1024, 300 * 1024)));
        // Ending on a CR now and then, when the next piece starts with its LF.
        if (const qsizetype cr = all.indexOf("\r\n", at + n - 1); cr == at + n - 1 && n > 1)
            n = cr - at + 1;
        if (rng.bounded(2) == 0) {
            buffer.appendBytes(QByteArrayView(all.constData() + at, n));
        } else {
            for (qsizetype got = 0; got < n;) {
                const std::span<char> room = buffer.roomForBytes(n - got);
                std::memcpy(room.data(), all.constData() + at + got, room.size());
                buffer.commitBytes(qsizetype(room.size()));
                got += qsizetype(room.size());
            }
        }
        at += n;
        const QByteArray sofar = all.mid(clearedAt, at - clearedAt);
        switch (rng.bounded(6)) {
        case 0:
            QCOMPARE(buffer.lineCount(), 1 + breaksIn(sofar, sofar.size()));
            break;
        case 1:
            buffer.setColumns(rng.bounded(1, 100));
            break;
        case 2:
            if (!cleared && at > Size / 3) {
                buffer.clear();
                cleared = true;
                clearedAt = at;
            }
            break;
        default:
            break;
        }
    }
    verifyLines(buffer, CodePage::toUnicode(all.mid(clearedAt)));
    buffer.setColumns(7);
    verifyLines(buffer, CodePage::toUnicode(all.mid(clearedAt)));
}

QTEST_APPLESS_MAIN(TestLogBuffer)
#include "tst_logbuffer.moc"
