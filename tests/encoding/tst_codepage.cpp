/*
 * Checks CodePage's conversions between bytes and UTF-16 in both directions. Fixed tables pin
 * single bytes and the characters that become '?', while the later tests build an expected answer
 * one character at a time with code() and character() and hold the whole-text conversions to it.
 * Those two functions are thus the yardstick, and the single-byte tests are what vouches for them.
 * Random inputs use fixed seeds, so a failure comes back on the next run.
 */
#include "encoding/codepage.h"

#include <QRandomGenerator>
#include <QTest>

class tst_CodePage : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void characterOfByte_data();
    void characterOfByte();
    void missingCharactersBecomeQuestionMarks_data();
    void missingCharactersBecomeQuestionMarks();
    void runsAgreeWithSingleCharacters();
    void mixedTextAgreesWithSingleCharacters_data();
    void mixedTextAgreesWithSingleCharacters();
};

void tst_CodePage::everyByteRoundTrips()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);

    const QString text = CodePage::toUnicode(all);
    QCOMPARE(text.size(), 256);
    for (int b = 0; b < 256; ++b) {
        QCOMPARE(text.at(b).unicode(), CodePage::character(uchar(b)));
        // Getting the same b back for all 256 values also shows that no two bytes share a
        // character.
        QCOMPARE(CodePage::code(CodePage::character(uchar(b))), b);
    }
    QCOMPARE(CodePage::fromUnicode(text), all);

    // Random binary, as it comes off a socket, survives too.
    QByteArray noise(100000, Qt::Uninitialized);
    QRandomGenerator generator(1252);
    for (char &c : noise)
        c = char(generator.bounded(256));
    QCOMPARE(CodePage::fromUnicode(CodePage::toUnicode(noise)), noise);
}

void tst_CodePage::characterOfByte_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    QTest::newRow("NUL") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("euro") << 0x80 << 0x20AC;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("left double quote") << 0x93 << 0x201C;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    // These five bytes map to the control with the same number, so that they survive a round trip;
    // compare 0x80, which becomes U+20AC.
    QTest::newRow("undefined 81") << 0x81 << 0x0081;
    QTest::newRow("undefined 8D") << 0x8D << 0x008D;
    QTest::newRow("undefined 8F") << 0x8F << 0x008F;
    QTest::newRow("undefined 90") << 0x90 << 0x0090;
    QTest::newRow("undefined 9D") << 0x9D << 0x009D;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void tst_CodePage::characterOfByte()
{
    QFETCH(int, byte);
    QFETCH(int, character);

    QCOMPARE(int(CodePage::character(uchar(byte))), character);
    // Each row is checked four ways: the single lookups in both directions, then the whole-text
    // conversions on a text of length one.
    QCOMPARE(CodePage::code(char16_t(character)), byte);
    const QString text = CodePage::toUnicode(QByteArray(1, char(byte)));
    QCOMPARE(text, QString(QChar(character)));
    QCOMPARE(CodePage::fromUnicode(text), QByteArray(1, char(byte)));
}

void tst_CodePage::missingCharactersBecomeQuestionMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // C1 controls other than the five undefined bytes are not in the code page: 0x80 is the euro.
    QTest::newRow("C1 control 80") << QString(QChar(0x0080)) << QByteArray("?");
    QTest::newRow("C1 control 9F") << QString(QChar(0x009F)) << QByteArray("?");
    QTest::newRow("A macron") << QStringLiteral("a\u0100b") << QByteArray("a?b");
    QTest::newRow("CJK") << QStringLiteral("\u4E2D\u6587") << QByteArray("??");
    QTest::newRow("replacement character") << QStringLiteral("\uFFFD") << QByteArray("?");
    QTest::newRow("surrogate pair") << QStringLiteral("x\U0001F600y") << QByteArray("x?y");
    QTest::newRow("two surrogate pairs")
        << QStringLiteral("\U0001F600\U0001F601") << QByteArray("??");
    // A high half with nothing after it, or with something other than a low half, counts as one
    // missing character and must not swallow its neighbour: "?zz", not "?z".
    QTest::newRow("lone high at end") << (u"ab"_qs + QChar(0xD83D)) << QByteArray("ab?");
    QTest::newRow("lone high before ASCII")
        << (QString(QChar(0xD83D)) + u"zz"_qs) << QByteArray("?zz");
    QTest::newRow("lone low") << (QString(QChar(0xDE00)) + u"c"_qs) << QByteArray("?c");
    QTest::newRow("low then high") << (QString(QChar(0xDE00)) + QChar(0xD83D)) << QByteArray("??");
    QTest::newRow("mixed with code page characters")
        << QStringLiteral("\u20AC 5 \u2192 \u00E9t\u00E9") << QByteArray("\x80 5 ? \xE9t\xE9");
}

void tst_CodePage::missingCharactersBecomeQuestionMarks()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(CodePage::fromUnicode(text), bytes);
}

// The conversions take runs of ASCII and Latin-1 many characters at a time; a character outside
// them at any offset and any length must still come out as the character-by-character answer.
void tst_CodePage::runsAgreeWithSingleCharacters()
{
    // None of these is a surrogate, so one unit gives one byte. 0x4E2D and the controls 0x0080,
    // 0x0085 and 0x009F give '?'; the others have a code.
    const char16_t specials[] = {0x00E9, 0x20AC, 0x0081, 0x4E2D, 0x0178,
                                 0x0085, 0x009F, 0x0080, 0x00A0, 0x00FF};
    for (int length = 0; length <= 100; ++length) {
        for (int at = 0; at < length; ++at) {
            for (char16_t special : specials) {
                QString text;
                for (int i = 0; i < length; ++i)
                    text.append(QChar(i == at ? special : char16_t(u'a' + i % 26)));
                QByteArray expected;
                for (QChar ch : text) {
                    const int c = CodePage::code(ch.unicode());
                    expected.append(c < 0 ? '?' : char(c));
                }
                const QByteArray bytes = CodePage::fromUnicode(text);
                QCOMPARE(bytes, expected);

                // Built from the bytes and not compared with text, because a '?' does not turn
                // back into the character it replaced.
                QString back;
                for (char b : bytes)
                    back.append(QChar(CodePage::character(uchar(b))));
                QCOMPARE(CodePage::toUnicode(bytes), back);
            }
        }
    }
    // A surrogate pair is one '?' wherever it falls, across the boundary of a run too.
    for (int length = 2; length <= 100; ++length) {
        // The high half sits at this place and the low half at the next, so the bound keeps both
        // inside the text.
        for (int at = 0; at + 1 < length; ++at) {
            QString text;
            QByteArray expected;
            for (int i = 0; i < length; ++i) {
                if (i == at) {
                    text += QChar(0xD83D);
                    text += QChar(0xDE00);
                    expected += '?';
                    // The pair fills two places, so i moves on twice. With length 4 and at 1 the
                    // units are E0, D83D, DE00, E3 and the bytes E0, '?', E3.
                    ++i;
                } else {
                    // The characters 0xE0 to 0xF9 have codes equal to themselves, so the expected
                    // byte needs no lookup.
                    text += QChar(char16_t(0xE0 + i % 26));
                    expected += char(0xE0 + i % 26);
                }
            }
            QCOMPARE(CodePage::fromUnicode(text), expected);
        }
    }
}

void tst_CodePage::mixedTextAgreesWithSingleCharacters_data()
{
    QTest::addColumn<QString>("text");
    // One generator feeds all three rows in turn, so a change in how many numbers a row draws also
    // changes the rows after it.
    QRandomGenerator rng(7);
    // What a Send of pasted random bytes converts: a character the code page moves in about one
    // of eight, often several in one step of the conversion.
    QByteArray bytes(4099, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(rng.bounded(256));
    QTest::newRow("random bytes as text") << CodePage::toUnicode(bytes);
    // Any UTF-16 code unit, halves of pairs among them, in and out of order.
    QString units(4099, Qt::Uninitialized);
    for (QChar &ch : units)
        ch = QChar(char16_t(rng.bounded(0x10000)));
    QTest::newRow("random code units") << units;
    // Latin-1 with pairs and C1 controls here and there.
    QString latin;
    for (int i = 0; i < 4099; ++i) {
        // One draw in 64 adds a pair, which is two units, and one in 64 a character from 0x80 to
        // 0x9F; the rest span 0x20 to 0xFF.
        const int r = int(rng.bounded(64));
        if (r == 0)
            latin += QStringLiteral("\U0001F600");
        else if (r == 1)
            latin += QChar(char16_t(0x80 + rng.bounded(32)));
        else
            latin += QChar(char16_t(0x20 + rng.bounded(0xE0)));
    }
    QTest::newRow("Latin-1 with pairs and C1 controls") << latin;
}

// Whatever the mix, every offset: the answer of one character at a time, a pair one '?'.
void tst_CodePage::mixedTextAgreesWithSingleCharacters()
{
    QFETCH(QString, text);
    // Starting at 40 successive offsets shifts the characters against the steps of the conversion.
    // A start may fall inside a pair, whose low half then stands alone and counts as one '?'.
    for (qsizetype from = 0; from < 40; ++from) {
        const QStringView view = QStringView(text).sliced(from);
        QByteArray expected;
        for (qsizetype i = 0; i < view.size(); ++i) {
            const char16_t ch = view[i].unicode();
            // ch keeps the high half while i skips the low one, so the pair adds a single '?'
            // below.
            if (QChar::isHighSurrogate(ch) && i + 1 < view.size() &&
                QChar::isLowSurrogate(view[i + 1].unicode()))
                ++i;
            const int c = QChar::isSurrogate(ch) ? -1 : CodePage::code(ch);
            expected.append(c < 0 ? '?' : char(c));
        }
        QCOMPARE(CodePage::fromUnicode(view), expected);
        // No unit gives more than one byte, so the view's size is room enough. Pairs make the
        // result shorter, so the returned count is checked first and only that much of the buffer
        // is compared.
        QByteArray into(view.size(), 'x');
        QCOMPARE(CodePage::fromUnicode(view, into.data()), expected.size());
        QCOMPARE(into.first(expected.size()), expected);
    }
}

QTEST_APPLESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
