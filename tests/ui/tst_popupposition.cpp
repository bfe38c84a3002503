#include "app/popupposition.h"

#include <QTest>

// Where the session list's popup menu opens, in twips, from the list's and the entry's geometry.
class TestPopupPosition : public QObject
{
    Q_OBJECT

private slots:
    void popupPositionFormula_data();
    void popupPositionFormula();
};

void TestPopupPosition::popupPositionFormula_data()
{
    QTest::addColumn<float>("entryWidth");
    QTest::addColumn<float>("entryTop");
    QTest::addColumn<QPointF>("expected");
    // The list stands at (-15, 735) in the pane.
    QTest::newRow("first entry") << 2055.0f << 255.0f
                                 << QPointF(-15 + 1027.5 - 150, 735 + 255 + 500);
    QTest::newRow("third entry") << 2055.0f << 795.0f << QPointF(862.5, 2030);
    QTest::newRow("narrow entry") << 301.0f << 0.0f << QPointF(-15 + 150.5 - 150, 1235);
}

void TestPopupPosition::popupPositionFormula()
{
    QFETCH(float, entryWidth);
    QFETCH(float, entryTop);
    QFETCH(QPointF, expected);
    QCOMPARE(popupPositionTwips(-15.0f, 735.0f, entryWidth, entryTop), expected);
}

QTEST_GUILESS_MAIN(TestPopupPosition)
#include "tst_popupposition.moc"
