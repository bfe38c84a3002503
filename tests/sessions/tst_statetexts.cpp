#include "sessions/statetexts.h"

#include <QTest>

// The state monitor's table: the title and list texts of each socket state, for both kinds.
class TestStateTexts : public QObject
{
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void remoteEnd_data();
    void remoteEnd();
};

void TestStateTexts::stateTable_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("remote");
    const int c = int(SessionKind::Client), l = int(SessionKind::Listening);
    QTest::newRow("c0") << c << 0 << "  TCP Window - Not Connected"
                        << "TCP, Not Connected" << false;
    QTest::newRow("l0") << l << 0 << "  Accept Connection Window - Not Listening"
                        << "TCP, Not Listening" << false;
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
    QCOMPARE(t.has_value(), !title.isEmpty());
    if (!t)
        return;
    QCOMPARE(t->title, title);
    QCOMPARE(t->registryText, text);
    QCOMPARE(t->withRemoteEnd, remote);
}

void TestStateTexts::remoteEnd_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const int c = int(SessionKind::Client), l = int(SessionKind::Listening);
    QTest::newRow("IPv4") << c << 7 << "127.0.0.1" << 4820
                          << "  TCP Window - Connected to 127.0.0.1:4820"
                          << "TCP, Connected to 127.0.0.1:4820";
    QTest::newRow("name") << c << 6 << "example.org" << 80
                          << "  TCP Window - Connecting to example.org:80"
                          << "TCP, Connecting to example.org:80";
    QTest::newRow("IPv6 loopback")
        << c << 7 << "::1" << 4820 << "  TCP Window - Connected to [::1]:4820"
        << "TCP, Connected to [::1]:4820";
    QTest::newRow("IPv6, connecting")
        << c << 6 << "2001:db8::5" << 23 << "  TCP Window - Connecting to [2001:db8::5]:23"
        << "TCP, Connecting to [2001:db8::5]:23";
    QTest::newRow("IPv6 peer of a listening session")
        << l << 7 << "2001:db8::7" << 50123
        << "  Accept Connection Window - Connected to [2001:db8::7]:50123"
        << "TCP, Connected to [2001:db8::7]:50123";
    QTest::newRow("link-local with its zone")
        << c << 7 << "fe80::1%eth0" << 80 << "  TCP Window - Connected to [fe80::1%eth0]:80"
        << "TCP, Connected to [fe80::1%eth0]:80";
    QTest::newRow("IPv4-mapped IPv6 as typed")
        << c << 7 << "::ffff:10.0.0.1" << 80 << "  TCP Window - Connected to [::ffff:10.0.0.1]:80"
        << "TCP, Connected to [::ffff:10.0.0.1]:80";
    QTest::newRow("IPv6 typed in brackets")
        << c << 7 << "[::1]" << 80 << "  TCP Window - Connected to [::1]:80"
        << "TCP, Connected to [::1]:80";
    QTest::newRow("no remote end while listening")
        << l << 2 << "::1" << 80 << "  Accept Connection Window - Listening for Connections"
        << "TCP, Listening";
}

// Where a host and a port stand together, an IPv6 address is in brackets, so that the port cannot
// be read as the address's last group; IPv4 addresses and names stand as they are.
void TestStateTexts::remoteEnd()
{
    QFETCH(int, kind);
    QFETCH(int, state);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const std::optional<StateTexts> t =
        stateTexts(SessionKind(kind), SocketState::State(state), host, port);
    QVERIFY(t);
    QCOMPARE(t->title, title);
    QCOMPARE(t->registryText, text);
}

QTEST_GUILESS_MAIN(TestStateTexts)
#include "tst_statetexts.moc"
