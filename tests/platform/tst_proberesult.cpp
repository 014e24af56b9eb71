// The status vocabulary and a probe's result: the name table, the whole ms of a round trip, and
// the signed value the history file stores.
#include "core/pass/Probe.h"
#include "platform/IpStatus.h"
#include "platform/ProbeResult.h"
#include "support/ProbeNotation.h"

#include <QTest>
#include <climits>

class TestProbeResult : public QObject {
    Q_OBJECT
private slots:
    void statusName_data();
    void statusName();
    void roundTripMs_data();
    void roundTripMs();
    void storedValue_data();
    void storedValue();
    void answerAndFailure();
};

void TestProbeResult::statusName_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // Every code of the table, each with its number and its name as files and texts hold them.
    const std::pair<int, const char*> table[] = {
        {0, "SUCCESS"},
        {200, "PING_TIMEOUT"},
        {11000, "STATUS_BASE"},
        {11001, "BUFFER_TOO_SMALL"},
        {11002, "DEST_NET_UNREACHABLE"},
        {11003, "DEST_HOST_UNREACHABLE"},
        {11004, "DEST_PROT_UNREACHABLE"},
        {11005, "DEST_PORT_UNREACHABLE"},
        {11006, "NO_RESOURCES"},
        {11007, "BAD_OPTION"},
        {11008, "HARDWARE_ERROR"},
        {11009, "PACKET_TOO_BIG"},
        {11010, "REQUEST_TIMED_OUT"},
        {11011, "BAD_REQUEST"},
        {11012, "BAD_ROUTE"},
        {11013, "TTL_EXPIRED_TRANSIT"},
        {11014, "TTL_EXPIRED_REASSEM"},
        {11015, "PARAM_PROBLEM"},
        {11016, "SOURCE_QUENCH"},
        {11017, "OPTION_TOO_BIG"},
        {11018, "BAD_DESTINATION"},
        {11019, "ADDRESS_DELETED"},
        {11020, "SPEC_MTU_CHANGE"},
        {11021, "MTU_CHANGE"},
        {11022, "UNLOAD"},
        {11023, "ADDRESS_ADDED"},
        {11050, "GENERAL_FAILURE"},
        {11051, "MAXIMUM_IP_STATUS"},
        {11255, "PENDING"},
        // A host by name: no answer yet, NXDOMAIN, no address of the family, SERVFAIL, time-out.
        {11060, "NAME_NOT_RESOLVED"},
        {11061, "NAME_NOT_FOUND"},
        {11062, "NAME_NO_ADDRESS"},
        {11063, "NAME_LOOKUP_FAILED"},
        {11064, "NAME_LOOKUP_TIMEOUT"},
        {11059, "UNKNOWN ERROR"},
        {11065, "UNKNOWN ERROR"},
        // Outside the table.
        {1, "UNKNOWN ERROR"},
        {10999, "UNKNOWN ERROR"},
        {11024, "UNKNOWN ERROR"},
        {11030, "UNKNOWN ERROR"},
        {11049, "UNKNOWN ERROR"},
        {11052, "UNKNOWN ERROR"},
        {11254, "UNKNOWN ERROR"},
        {-11010, "UNKNOWN ERROR"},
        {INT_MIN, "UNKNOWN ERROR"},
    };
    for (const auto& [code, name] : table)
        QTest::addRow("%d", code) << code << QString::fromLatin1(name);
}

void TestProbeResult::statusName() {
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ipStatusName(IpStatus(code)), name);
    // A failure shows the name of its status.
    if (code != 0) QCOMPARE(resultStatusName(ProbeResult::failed(IpStatus(code))), name);
}

void TestProbeResult::roundTripMs_data() {
    QTest::addColumn<int>("us");
    QTest::addColumn<int>("ms");
    // Cut down to whole ms, never rounded up.
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1 us") << 1 << 0;
    QTest::newRow("999 us") << 999 << 0;
    QTest::newRow("1000 us") << 1000 << 1;
    QTest::newRow("1999 us") << 1999 << 1;
    QTest::newRow("2000 us") << 2000 << 2;
    QTest::newRow("10999 us") << 10999 << 10;
    QTest::newRow("largest") << INT_MAX << INT_MAX / 1000;
}

void TestProbeResult::roundTripMs() {
    QFETCH(int, us);
    QFETCH(int, ms);
    const ProbeResult r = ProbeResult::answeredUs(us);
    QVERIFY(r.answered());
    QCOMPARE(r.status(), IpStatus::Success);
    QCOMPARE(r.roundTripUs(), us);
    QCOMPARE(r.roundTripMs(), ms);
    QCOMPARE(resultStatusName(r), QStringLiteral("SUCCESS"));
}

void TestProbeResult::storedValue_data() {
    QTest::addColumn<ProbeResult>("result");
    QTest::addColumn<int>("stored");
    QTest::newRow("answer of 0") << ProbeResult::answeredUs(0) << 0;
    QTest::newRow("answer of 1999 us") << ProbeResult::answeredUs(1999) << 1999;
    QTest::newRow("largest answer") << ProbeResult::answeredUs(INT_MAX) << INT_MAX;
    QTest::newRow("timed out") << ProbeResult::failed(IpStatus::RequestTimedOut) << -11010;
    QTest::newRow("bad destination") << ProbeResult::failed(IpStatus::BadDestination) << -11018;
    QTest::newRow("ping timeout") << ProbeResult::failed(IpStatus::PingTimeout) << -200;
    QTest::newRow("pending") << ProbeResult::failed(IpStatus::Pending) << -11255;
    // A code the table does not name is kept as it is.
    QTest::newRow("unknown code") << ProbeResult::failed(IpStatus(11024)) << -11024;
    QTest::newRow("lowest value") << ProbeResult::failed(IpStatus(INT_MIN)) << INT_MIN;
}

void TestProbeResult::storedValue() {
    QFETCH(ProbeResult, result);
    QFETCH(int, stored);
    QCOMPARE(result.toStoredValue(), stored);
    QCOMPARE(ProbeResult::fromStoredValue(stored), result);
    QCOMPARE(ProbeResult::fromStoredValue(stored).answered(), stored >= 0);
}

void TestProbeResult::answerAndFailure() {
    const ProbeResult failed = ProbeResult::failed(IpStatus::DestHostUnreachable);
    QVERIFY(!failed.answered());
    QCOMPARE(failed.status(), IpStatus::DestHostUnreachable);
    QCOMPARE(resultStatusName(failed), QStringLiteral("DEST_HOST_UNREACHABLE"));
    QVERIFY(failed != ProbeResult::failed(IpStatus::DestNetUnreachable));
    QVERIFY(failed != ProbeResult::answeredUs(0));
    // A default result is an answer of 0, as a sample was before it was set.
    QCOMPARE(ProbeResult(), ProbeResult::answeredUs(0));
    // A negative round trip (a clock that went back) is no failure.
    QCOMPARE(ProbeResult::answeredUs(-5), ProbeResult::answeredUs(0));
}

QTEST_GUILESS_MAIN(TestProbeResult)
#include "tst_proberesult.moc"
