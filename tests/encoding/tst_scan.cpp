#include "encoding/scan.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <string>

// The vector steps agree with a character at a time: one marked character at every place of
// texts of every length up to a few vectors, from every alignment, in bytes and in UTF-16, with
// near misses (0x0D0A as one UTF-16 unit, 0x7F, CR and LF in the high byte) all around it.
class tst_Scan : public QObject
{
    Q_OBJECT

private slots:
    void lineBreaks_data();
    void lineBreaks();
    void asciiRuns();
    void repeats_data();
    void repeats();
    void breaksOfWindow();
};

namespace {

template <typename Char> const Char *naiveBreak(const Char *from, const Char *end)
{
    while (from < end && *from != '\r' && *from != '\n')
        ++from;
    return from;
}

template <typename Char> void checkEveryPlace(Char filler, Char mark)
{
    std::basic_string<Char> text(80, filler);
    for (size_t offset = 0; offset < 17; ++offset) {
        for (size_t length = 0; offset + length <= text.size(); ++length) {
            const Char *from = text.data() + offset;
            const Char *end = from + length;
            QCOMPARE(Scan::findLineBreak(from, end), naiveBreak(from, end));
            for (size_t at = 0; at < length; ++at) {
                text[offset + at] = mark;
                QCOMPARE(Scan::findLineBreak(from, end), from + at);
                // A later break is not the first.
                if (at + 1 < length) {
                    text[offset + length - 1] = mark;
                    QCOMPARE(Scan::findLineBreak(from, end), from + at);
                    text[offset + length - 1] = filler;
                }
                text[offset + at] = filler;
            }
        }
    }
}

} // namespace

void tst_Scan::lineBreaks_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<int>("filler");
    QTest::addColumn<int>("mark");
    QTest::newRow("bytes, CR") << false << int('a') << int('\r');
    QTest::newRow("bytes, LF") << false << int('a') << int('\n');
    QTest::newRow("bytes, CR among 0x0C") << false << 0x0C << int('\r');
    QTest::newRow("bytes, LF among 0xFF") << false << 0xFF << int('\n');
    QTest::newRow("UTF-16, CR") << true << int(u'a') << int(u'\r');
    QTest::newRow("UTF-16, LF") << true << int(u'a') << int(u'\n');
    QTest::newRow("UTF-16, LF among U+0D0A") << true << 0x0D0A << int(u'\n');
    QTest::newRow("UTF-16, CR among U+0A00") << true << 0x0A00 << int(u'\r');
    QTest::newRow("UTF-16, LF among U+0D00") << true << 0x0D00 << int(u'\n');
}

void tst_Scan::lineBreaks()
{
    QFETCH(bool, wide);
    QFETCH(int, filler);
    QFETCH(int, mark);
    if (wide)
        checkEveryPlace<char16_t>(char16_t(filler), char16_t(mark));
    else
        checkEveryPlace<char>(char(filler), char(mark));
}

void tst_Scan::asciiRuns()
{
    std::string text(80, '\x7f');
    for (size_t offset = 0; offset < 17; ++offset) {
        for (size_t length = 0; offset + length <= text.size(); ++length) {
            const char *from = text.data() + offset;
            const char *end = from + length;
            QCOMPARE(Scan::endOfAscii(from, end), end);
            for (size_t at = 0; at < length; ++at) {
                for (const char high : {'\x80', '\xff'}) {
                    text[offset + at] = high;
                    QCOMPARE(Scan::endOfAscii(from, end), from + at);
                    text[offset + at] = '\x7f';
                }
            }
        }
    }
}

// Runs of LF and of CR LF end where a byte breaks them, at every place and alignment; a pair
// broken in either half, or cut by the end, is not part of the run.
void tst_Scan::repeats_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("breaker");
    QTest::newRow("LF, broken by CR") << QByteArray("\n") << int('\r');
    QTest::newRow("LF, broken by a letter") << QByteArray("\n") << int('a');
    QTest::newRow("CR LF, broken by LF") << QByteArray("\r\n") << int('\n');
    QTest::newRow("CR LF, broken by CR") << QByteArray("\r\n") << int('\r');
    QTest::newRow("CR LF, broken by LF CR") << QByteArray("\r\n") << int('\0');
}

void tst_Scan::repeats()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, breaker);
    const qsizetype w = unit.size();
    const QByteArray run = unit.repeated(48);
    auto scan = [&](const char *from, const char *end) {
        // As an offset: QCOMPARE takes two char pointers for strings.
        return (w == 1 ? Scan::endOfRun(from, end, unit[0])
                       : Scan::endOfPairs(from, end, unit[0], unit[1])) -
               from;
    };
    for (qsizetype offset = 0; offset < 17 * w; offset += w) {
        for (qsizetype length = 0; offset + length <= run.size(); ++length) {
            std::string text(run.constData(), size_t(run.size()));
            const char *from = text.data() + offset;
            const char *end = from + length;
            // Whole units only: an odd byte at the end is not a pair.
            QCOMPARE(scan(from, end), length / w * w);
            for (qsizetype at = 0; at < length; ++at) {
                if (breaker == 0 && w == 2) {
                    if (at % 2 != 0 || at + 1 >= length)
                        continue;
                    text[size_t(offset + at)] = '\n';
                    text[size_t(offset + at + 1)] = '\r';
                } else if (char(breaker) == unit[at % w]) {
                    continue; // the pair is whole
                } else {
                    text[size_t(offset + at)] = char(breaker);
                }
                QCOMPARE(scan(from, end), at / w * w);
                std::copy(run.begin(), run.end(), text.begin());
            }
        }
    }
}

// The bits of a 64-byte window name its CR and LF bytes and nothing else, from every alignment.
void tst_Scan::breaksOfWindow()
{
    QRandomGenerator rng(5);
    const char alphabet[] = {'\r', '\n', 'a', '\x8d', '\x8a', '\x0b', '\x0c', '\0'};
    std::string text(64 + 16, 'x');
    for (int round = 0; round < 200; ++round) {
        for (char &c : text)
            c = alphabet[rng.bounded(int(std::size(alphabet)))];
        for (size_t offset = 0; offset < 16; ++offset) {
            const char *window = text.data() + offset;
            quint64 cr = 0;
            quint64 lf = 0;
            for (int i = 0; i < 64; ++i) {
                cr |= quint64(window[i] == '\r') << i;
                lf |= quint64(window[i] == '\n') << i;
            }
            const Scan::Breaks64 found = Scan::lineBreaks64(window);
            QCOMPARE(found.cr, cr);
            QCOMPARE(found.lf, lf);
        }
    }
}

QTEST_GUILESS_MAIN(tst_Scan)
#include "tst_scan.moc"
