/*
 * Tests EncodeBase64 with short known texts, all byte values, the length limit and a character the
 * code page lacks. Expected outputs are literals or come from Qt's toBase64 on the matching
 * code-page bytes, so the encoder is never compared with itself.
 */
#include "encoding/base64.h"
#include "encoding/codepage.h"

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

QTEST_APPLESS_MAIN(TestBase64)
#include "tst_base64.moc"
