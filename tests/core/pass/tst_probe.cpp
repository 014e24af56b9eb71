/*
 * Checks how host texts become IPv4 addresses, how text is padded, and how pings of several hosts
 * are batched and their results put back in order. The ping tests run against a scripted service,
 * so nothing goes onto a network: the round trip is computed from the address, which ties each
 * result to its host. The same service records each batch it receives, and the tests read that
 * record to see what was sent and what was held back. Each test builds its own service, so no
 * record carries over between tests.
 */
#include "core/logs/LogText.h"
#include "core/pass/Probe.h"
#include "platform/EchoService.h"
#include "support/ProbeNotation.h"

#include <QTest>

namespace {
// Answers every address with a scripted result and records what was sent.
class ScriptedEcho : public EchoService {
public:
    QList<QList<quint32>> batches;
    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int) override {
        batches.append(addresses);
        QList<ProbeResult> out;
        for (quint32 a : addresses) // the last octet as the "round trip" in ms
            out.append(ProbeResult::answeredUs(qint32(a >> 24) * 1000 + 999));
        return out;
    }
    // IPv6: the last byte as the "round trip" in ms; the batches as texts.
    QList<QStringList> batches6;
    EchoResults echoMixedBatchUs(const QList<quint32>& v4, const QList<Ipv6Address>& v6,
                                 int timeoutMs) override {
        // Going through echoBatchUs also records the IPv4 part in batches, so a mixed call leaves
        // an entry in both records.
        EchoResults out{echoBatchUs(v4, timeoutMs), {}};
        // An entry is added even when v6 is empty, so the size of batches6 counts the mixed calls.
        batches6.append(QStringList());
        for (const Ipv6Address& a : v6) {
            batches6.back().append(IpAddress::fromV6(a).text());
            out.v6.append(ProbeResult::answeredUs(a.bytes[15] * 1000 + 999));
        }
        return out;
    }
    QString unavailableReason() const override { return {}; }
};

quint32 bytes(int a, int b, int c, int d) {
    // Each part is made unsigned before its shift, since 192 << 24 does not fit a signed int.
    // bytes(127, 0, 0, 7) is 0x0700007F.
    return quint32(a) | quint32(b) << 8 | quint32(c) << 16 | quint32(d) << 24;
}
} // namespace

class TestProbe : public QObject {
    Q_OBJECT
private slots:
    void ipToAddress_data();
    void ipToAddress();
    void padText_data();
    void padText();
    void pingHostsSkipsWhatCannotBeSent();
    void bothFamiliesGoInOneBatch();
};

void TestProbe::ipToAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("address");
    QTest::newRow("plain") << "192.168.1.10" << true << bytes(192, 168, 1, 10);
    // A part is taken modulo 256: 300 - 256 = 44.
    QTest::newRow("modulo 256") << "10.0.0.300" << true << bytes(10, 0, 0, 44);
    QTest::newRow("256 is 0") << "256.1.1.1" << true << bytes(0, 1, 1, 1);
    QTest::newRow("minus one is 255") << "-1.0.0.1" << true << bytes(255, 0, 0, 1);
    QTest::newRow("high last octet") << "255.255.255.254" << true << bytes(255, 255, 255, 254);
    QTest::newRow("blanks around parts") << " 10 . 0 .0. 1 " << true << bytes(10, 0, 0, 1);
    // Too few parts still give a value, 0, while too many or unreadable parts give no value at
    // all. pingHosts must turn down both kinds.
    QTest::newRow("three parts give 0") << "10.0.0" << true << 0u;
    QTest::newRow("bare name gives 0") << "gateway" << true << 0u;
    QTest::newRow("empty text gives 0") << "" << true << 0u;
    QTest::newRow("trailing dot: empty fifth part") << "10.0.0.1." << false << 0u;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u;
    QTest::newRow("empty part") << "10..0.1" << false << 0u;
    QTest::newRow("not a number") << "10.0.x.1" << false << 0u;
    QTest::newRow("beyond 32-bit signed") << "10.0.0.2147483648" << false << 0u;
    QTest::newRow("32-bit signed maximum") << "10.0.0.2147483647" << true << bytes(10, 0, 0, 255);
    // Plain digits are read on a short path; its results are those of the general one.
    QTest::newRow("leading zeros") << "010.001.000.0255" << true << bytes(10, 1, 0, 255);
    // 999999999 is 0x3B9AC9FF, whose low byte is 255.
    QTest::newRow("nine digits") << "999999999.0.0.1" << true << bytes(255, 0, 0, 1);
    QTest::newRow("ten digits") << "0000000300.0.0.1" << true << bytes(44, 0, 0, 1);
    QTest::newRow("plus sign") << "+10.0.0.1" << true << bytes(10, 0, 0, 1);
    QTest::newRow("leading dot") << ".10.0.1" << false << 0u;
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("10.0.0.\u0661") << false << 0u;
}

void TestProbe::ipToAddress() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(quint32, address);
    // The leading :: is needed, as the test method of the same name hides the function under test.
    const std::optional<quint32> got = ::ipToAddress(text);
    QCOMPARE(got.has_value(), ok);
    // Rows that expect no value carry 0 only to fill the column; it is not compared.
    if (ok) QCOMPARE(*got, address);
}

void TestProbe::padText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("padded");
    QTest::newRow("four to eighteen") << "srv1"
                                      << " " << 18 << "srv1" + QString(14, u' ');
    QTest::newRow("longer is not cut") << QString(20, u'n') << " " << 18 << QString(20, u'n');
    QTest::newRow("exact width") << "abc"
                                 << "." << 3 << "abc";
    // The fill is repeated once for each missing character, not cut to the width: 3 - 1 = 2 copies
    // of "xy" give five characters.
    QTest::newRow("fill of two characters") << "a"
                                            << "xy" << 3 << "axyxy";
    QTest::newRow("negative width") << "a"
                                    << " " << -5 << "a";
}

void TestProbe::padText() {
    QFETCH(QString, text);
    QFETCH(QString, fill);
    QFETCH(int, width);
    QFETCH(QString, padded);
    // The width column is an int and is narrowed here, so a row's width has to fit in 16 bits.
    QCOMPARE(::padText(text, fill, qint16(width)), padded);
}

void TestProbe::pingHostsSkipsWhatCannotBeSent() {
    ScriptedEcho echo;
    const QList<ProbeResult> results =
        pingHosts(echo, {"127.0.0.7", "gateway", "10.0.0", "1.2.3.4.5", "127.0.0.9", "10..0.1"});
    // Hosts that are not sent keep their place in the results, so the answers 7 and 9 stay at the
    // first and fifth positions.
    QCOMPARE(notationMs(results), (QList<qint32>{7, -11018, -11018, -11018, 9, -11018}));
    QCOMPARE(echo.batches.size(), 1); // one batch for all that can be sent
    QCOMPARE(echo.batches[0], (QList<quint32>{bytes(127, 0, 0, 7), bytes(127, 0, 0, 9)}));

    QCOMPARE(pingHost(echo, "gateway"), ProbeResult::failed(IpStatus::BadDestination));
    QCOMPARE(echo.batches.size(), 1); // nothing sent for it
    QCOMPARE(pingHost(echo, "127.0.0.3"), ProbeResult::answeredUs(3999));
    QCOMPARE(resultStatusName(pingHost(echo, "127.0.0.3")), QStringLiteral("SUCCESS"));
    QCOMPARE(resultStatusName(pingHost(echo, "gateway")), QStringLiteral("BAD_DESTINATION"));
    // The microsecond form keeps the full 3999, where the millisecond form would give 3; a failure
    // is the same negative status in both.
    QCOMPARE(notationUs(pingHosts(echo, {"127.0.0.3", "gateway"})), (QList<qint32>{3999, -11018}));
}

// IPv4 and IPv6 literals go out in one batch and come back in input order; without a name cache
// a name is a bad destination.
void TestProbe::bothFamiliesGoInOneBatch() {
    ScriptedEcho echo;
    const QList<ProbeResult> results =
        pingHosts(echo, {"::5", "127.0.0.7", "[fd00::6]", "gateway", "127.0.0.9"});
    // The service returns the two families as separate lists, so this order holds only if each
    // answer is put back at its host's input position.
    QCOMPARE(notationMs(results), (QList<qint32>{5, 7, 6, -11018, 9}));
    QCOMPARE(echo.batches, (QList<QList<quint32>>{{bytes(127, 0, 0, 7), bytes(127, 0, 0, 9)}}));
    // The brackets around fd00::6 are gone by the time the address reaches the service.
    QCOMPARE(echo.batches6, (QList<QStringList>{{"::5", "fd00::6"}}));
    // A batch without IPv6 goes the IPv4 way alone.
    pingHosts(echo, {"127.0.0.1"});
    // Still the one entry from the first call, so the mixed method was not called this time.
    QCOMPARE(echo.batches6.size(), 1);
    // The service's own answer for IPv6 where it has none.
    class V4Only : public EchoService {
    public:
        QList<ProbeResult> echoBatchUs(const QList<quint32>& a, int) override {
            return QList<ProbeResult>(a.size(), ProbeResult::answeredUs(1000));
        }
        QString unavailableReason() const override { return {}; }
    } v4Only;
    // V4Only does not override the mixed method, so the base class answers for ::1 with a failure
    // other than the bad destination's -11018, and the IPv4 host still gets its 1 ms.
    QCOMPARE(notationMs(pingHosts(v4Only, {"::1", "127.0.0.1"})), (QList<qint32>{-11002, 1}));
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
