/*
 * Runs a table of texts through PortNumber's two calls: each row says whether isNumeric takes the
 * text and which integer toInt32 makes of it, if any.
 */
#include "sessions/portnumber.h"

#include <QTest>

// The port prompt's answer as the listening window reads it: which texts are numbers and what
// each becomes.
class TestPortNumber : public QObject
{
    Q_OBJECT

private slots:
    void rounding_data();
    void rounding();
};

void TestPortNumber::rounding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<int>("value"); // -999 for out of range
    QTest::newRow("80") << "80" << true << 80;
    QTest::newRow("blanks") << "  81 " << true << 81;
    QTest::newRow("sign") << "+82" << true << 82;
    QTest::newRow("exponent") << "8e1" << true << 80;
    // Ties go to the even neighbour: 0.5, 1.5 and -2.5 give 0, 2 and -2, where rounding away from
    // zero would give 1, 2 and -3.
    QTest::newRow("0.5") << "0.5" << true << 0;
    QTest::newRow("1.5") << "1.5" << true << 2;
    QTest::newRow("-2.5") << "-2.5" << true << -2;
    QTest::newRow(".5e1") << ".5e1" << true << 5;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    QTest::newRow("max+1") << "2147483648" << true << -999;
    // Written as a subtraction because 2147483648 does not fit an int literal.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("huge exponent") << "1e999" << true << -999;
    // From here on the texts are not numeric, so their 0 is never compared.
    QTest::newRow("hex") << "0x50" << false << 0;
    QTest::newRow("inner blank") << "8 0" << false << 0;
    QTest::newRow("comma") << "8,0" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
}

void TestPortNumber::rounding()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QFETCH(int, value);
    QCOMPARE(PortNumber::isNumeric(text), numeric);
    const std::optional<qint32> converted = PortNumber::toInt32(text);
    // As the marker, -999 cannot be a row's real result.
    if (!numeric || value == -999)
        QVERIFY(!converted.has_value());
    else
        QCOMPARE(*converted, value);
}

QTEST_GUILESS_MAIN(TestPortNumber)
#include "tst_portnumber.moc"
