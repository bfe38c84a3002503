/*
 * Checks the two-argument stateTexts() against a table of expected texts, without the step that
 * appends a host and port. Kind and state travel through the table as plain integers, and the test
 * function casts them back to the enums before the call. An empty title in a row stands for a
 * state that must give no texts.
 */
#include "sessions/statetexts.h"

#include <QTest>

// The state monitor's table: the title and list texts of each socket state, for both kinds.
class TestStateTexts : public QObject
{
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
};

void TestStateTexts::stateTable_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("remote");
    // Row names join the kind's letter and the state's number, so the rows also pin the enum's
    // numeric values.
    const int c = int(SessionKind::Client), l = int(SessionKind::Listening);
    QTest::newRow("c0") << c << 0 << "  TCP Window - Not Connected"
                        << "TCP, Not Connected" << false;
    QTest::newRow("l0") << l << 0 << "  Accept Connection Window - Not Listening"
                        << "TCP, Not Listening" << false;
    // The blank at the end matters: the remote end is appended straight after it when the flag is
    // true.
    QTest::newRow("c1") << c << 1 << "  TCP Window - Connected to "
                        << "TCP, Connected to " << true;
    QTest::newRow("l2") << l << 2 << "  Accept Connection Window - Listening for Connections"
                        << "TCP, Listening" << false;
    QTest::newRow("c3") << c << 3 << "  TCP Window - Connection Pending"
                        << "TCP, Pending" << false;
    QTest::newRow("c4") << c << 4 << "  TCP Window - Resolving Host"
                        << "TCP, Resolving" << false;
    QTest::newRow("c6") << c << 6 << "  TCP Window - Connecting to "
                        << "TCP, Connecting to " << true;
    QTest::newRow("l7") << l << 7 << "  Accept Connection Window - Connected to "
                        << "TCP, Connected to " << true;
    QTest::newRow("c8") << c << 8 << "  TCP Window - Closing Connection"
                        << "TCP, Closing Connection" << false;
    QTest::newRow("l9") << l << 9 << "  Accept Connection Window - Error"
                        << "TCP, Error" << false;
    // 5 is a real state without texts; 10 and -1 lie outside the enum and must fall through the
    // switch.
    QTest::newRow("c5 has no row") << c << 5 << QString() << QString() << false;
    QTest::newRow("c10 has no row") << c << 10 << QString() << QString() << false;
    QTest::newRow("l-1 has no row") << l << -1 << QString() << QString() << false;
}

void TestStateTexts::stateTable()
{
    QFETCH(int, kind);
    QFETCH(int, state);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, remote);
    const std::optional<StateTexts> t = stateTexts(SessionKind(kind), SocketState::State(state));
    // A mismatch ends the function here, so an empty t past this line is one that the row expects.
    QCOMPARE(t.has_value(), !title.isEmpty());
    if (!t)
        return;
    QCOMPARE(t->title, title);
    QCOMPARE(t->registryText, text);
    QCOMPARE(t->withRemoteEnd, remote);
}

QTEST_GUILESS_MAIN(TestStateTexts)
#include "tst_statetexts.moc"
