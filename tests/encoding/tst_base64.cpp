#include "encoding/base64.h"
#include "encoding/codepage.h"

#include <QCryptographicHash>
#include <QTest>

class TestBase64 : public QObject
{
    Q_OBJECT

private slots:
    void examples_data();
    void examples();
    void everyByte();
    void limits();
    void charactersOutsideCodePage();
    void everyUnitAsBefore();
    void longestTextsAsBefore_data();
    void longestTextsAsBefore();
};

void TestBase64::examples_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("empty") << QString() << QString();
    // One byte leaves two pad characters, two bytes leave one and three leave none; the rows up to
    // six letters repeat the cycle behind a full group.
    QTest::newRow("a") << "a"
                       << "YQ==";
    QTest::newRow("ab") << "ab"
                        << "YWI=";
    QTest::newRow("abc") << "abc"
                         << "YWJj";
    QTest::newRow("abcd") << "abcd"
                          << "YWJjZA==";
    QTest::newRow("abcde") << "abcde"
                           << "YWJjZGU=";
    QTest::newRow("abcdef") << "abcdef"
                            << "YWJjZGVm";
    QTest::newRow("e-acute") << QString(QChar(0xE9)) << "6Q==";
    QTest::newRow("euro is 0x80") << QString(QChar(0x20AC)) << "gA==";
    QTest::newRow("blanks and controls count") << QString(" \t\r\n") << "IAkNCg==";
    // The 24 bits split into 62, 63, 62, 63, which covers both symbols of the alphabet that are
    // neither letter nor digit.
    QTest::newRow("plus slash pad") << QString::fromLatin1("\xfb\xff\xbf", 3) << "+/+/";
}

void TestBase64::examples()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    const std::optional<QString> result = EncodeBase64(text);
    QVERIFY(result.has_value());
    QCOMPARE(*result, encoded);
    QCOMPARE(result->size() % 4, 0);
}

void TestBase64::everyByte()
{
    // Every code 0..255, at every offset within a group, against Qt's own encoder of the bytes.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    // Each rotation moves a byte one place forward: byte 5 stands at index 5, then 4, then 3,
    // which are places 2, 1 and 0 of a group.
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray shifted = bytes.mid(shift) + bytes.left(shift);
        const QString text = CodePage::toUnicode(shifted);
        QCOMPARE(text.size(), 256);
        QCOMPARE(*EncodeBase64(text), QString::fromLatin1(shifted.toBase64()));
    }
}

void TestBase64::limits()
{
    const QString longest(MaxBase64Input, QChar('x'));
    const std::optional<QString> encoded = EncodeBase64(longest);
    QVERIFY(encoded.has_value());
    // For 32767 characters, (32767 + 2) / 3 = 10923 groups of four characters make 43692.
    QCOMPARE(encoded->size(), 43692);
    QVERIFY(!encoded->contains('\n') && !encoded->contains('\r'));
    QCOMPARE(*encoded, QString::fromLatin1(QByteArray(MaxBase64Input, 'x').toBase64()));

    // One character over the limit gives no result at all, not a shortened one.
    QVERIFY(!EncodeBase64(QString(MaxBase64Input + 1, QChar('x'))).has_value());
    QVERIFY(!EncodeBase64(QString(100000, QChar('x'))).has_value());
}

void TestBase64::charactersOutsideCodePage()
{
    // A character the code page lacks is encoded as the '?' that the same text puts on the wire.
    QCOMPARE(*EncodeBase64(QString(QChar(0x4E2D))), QString("Pw=="));
    // This equality suits a single missing character; a surrogate pair is one '?' from fromUnicode
    // but two characters to the encoder.
    QCOMPARE(*EncodeBase64(QString(QChar(0x4E2D))),
             QString::fromLatin1(CodePage::fromUnicode(QString(QChar(0x4E2D))).toBase64()));
}

// The answers of the encoder as it was first written, a character at a time: for each of the
// 65,536 UTF-16 units alone, and for texts of 32767 characters that between them hold every unit
// (each half of a surrogate pair and the units the code page lacks included), mixed so that
// every group of three holds units of all kinds. Kept as SHA-256 digests, so that any other way
// of encoding must give exactly the same texts.
void TestBase64::everyUnitAsBefore()
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (int unit = 0; unit < 0x10000; ++unit)
        digest.addData(EncodeBase64(QString(QChar(char16_t(unit))))->toLatin1());
    QCOMPARE(digest.result().toHex(),
             QByteArray("189ad423d851c1aa8367ab386fd52c5b92fab2dca50828b167f0dbeb4e4e975b"));
}

void TestBase64::longestTextsAsBefore_data()
{
    // Character k of a text is unit (first + k) x 40503 mod 65536: an odd factor visits every
    // unit once, the last row at other offsets within the groups than the second.
    QTest::addColumn<int>("first");
    QTest::addColumn<QByteArray>("sha256");
    QTest::newRow("0..32766")
        << 0 << QByteArray("f6b4fd0dac4c70427ed7ce4dc9cc43204dd6822485400cc6652efdc6541bc7d4");
    QTest::newRow("32767..65533")
        << 32767 << QByteArray("9678befd5375d7284b956b0cdd8fe05f4de8036c99ccf34a4e72e176f895629e");
    QTest::newRow("32769..65535")
        << 32769 << QByteArray("e689f6a12936b9e00f1a5806ef8850744a2281edee374b3925dd3bd8f06c9795");
}

void TestBase64::longestTextsAsBefore()
{
    QFETCH(int, first);
    QFETCH(QByteArray, sha256);
    QString text(MaxBase64Input, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(unsigned(first + i) * 40503u));
    const std::optional<QString> encoded = EncodeBase64(text);
    QVERIFY(encoded.has_value());
    QCOMPARE(encoded->size(), 43692);
    QCOMPARE(QCryptographicHash::hash(encoded->toLatin1(), QCryptographicHash::Sha256).toHex(),
             sha256);
}

QTEST_APPLESS_MAIN(TestBase64)
#include "tst_base64.moc"
