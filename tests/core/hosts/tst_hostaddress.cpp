/*
 * Checks how the text of an address field is sorted into IPv4, IPv6, name or bad input, which
 * texts pass as host names, and what text is used to connect. The tests come in pairs: Qt Test
 * runs the _data function first to fill a table, then calls the test once per row, where QFETCH
 * picks the values by column name. A column name or type that differs between the two halves
 * therefore shows up only when the test runs. No state is shared between rows.
 */
#include "core/hosts/HostAddress.h"

#include <QTest>

// QFETCH and addColumn need the metatype of a column's type, so both enums are declared here
// before any test function uses them.
Q_DECLARE_METATYPE(HostTarget::Kind)
Q_DECLARE_METATYPE(AddressFamily)

// What an address field of the host list is probed as.
class TestHostAddress : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void hostNames_data();
    void hostNames();
    void connectTargets_data();
    void connectTargets();
};

void TestHostAddress::parse_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<HostTarget::Kind>("kind");
    QTest::addColumn<AddressFamily>("family");
    // Ipv4/Ipv6: the address's text; Name: the name looked up.
    QTest::addColumn<QString>("what");
    using K = HostTarget::Kind;
    using F = AddressFamily;
    // Dotted texts keep their old rules, modulo-256 parts and blanks around parts included.
    QTest::newRow("dotted") << "10.0.0.1" << K::Ipv4 << F::Any << "10.0.0.1";
    // Each part is taken modulo 256: 300 - 256 = 44, so the address probed differs from the text
    // typed.
    QTest::newRow("modulo 256") << "10.0.0.300" << K::Ipv4 << F::Any << "10.0.0.44";
    QTest::newRow("blanks in parts") << " 10 . 0 .0. 2" << K::Ipv4 << F::Any << "10.0.0.2";
    // A text whose last label is all digits cannot fall back to being a name, so a wrong number of
    // parts ends as Bad.
    QTest::newRow("three parts") << "10.0.0" << K::Bad << F::Any << "";
    QTest::newRow("five parts") << "1.2.3.4.5" << K::Bad << F::Any << "";
    QTest::newRow("trailing dot") << "10.0.0.1." << K::Bad << F::Any << "";
    QTest::newRow("address 0") << "0.0.0.0" << K::Bad << F::Any << "";
    QTest::newRow("empty") << "" << K::Bad << F::Any << "";
    // IPv6 literals.
    QTest::newRow("loopback") << "::1" << K::Ipv6 << F::Any << "::1";
    QTest::newRow("documentation") << "2001:DB8::1" << K::Ipv6 << F::Any << "2001:db8::1";
    QTest::newRow("brackets") << "[fd00:1::5]" << K::Ipv6 << F::Any << "fd00:1::5";
    // A scope must name an interface that this machine has, so the row needs one called lo.
    QTest::newRow("scope by name") << "fe80::1%lo" << K::Ipv6 << F::Any << "fe80::1%lo";
    QTest::newRow("scope of no interface") << "fe80::1%nosuch0" << K::Bad << F::Any << "";
    QTest::newRow("bad literal") << "2001:db8:::1" << K::Bad << F::Any << "";
    // Names, with and without a family flag.
    QTest::newRow("localhost") << "localhost" << K::Name << F::Any << "localhost";
    QTest::newRow("dotted name") << "router.lan" << K::Name << F::Any << "router.lan";
    QTest::newRow("absolute name") << "router.lan." << K::Name << F::Any << "router.lan";
    // The last label x is not all digits, which is enough to make this a name rather than a broken
    // address.
    QTest::newRow("looks dotted") << "10.0.0.x" << K::Name << F::Any << "10.0.0.x";
    QTest::newRow("four names") << "a.b.c.d" << K::Name << F::Any << "a.b.c.d";
    QTest::newRow("-4") << "-4 router.lan" << K::Name << F::V4 << "router.lan";
    QTest::newRow("-6 and blanks") << "-6   router.lan " << K::Name << F::V6 << "router.lan";
    QTest::newRow("flag alone") << "-6" << K::Bad << F::Any << "";
    QTest::newRow("other flag") << "-5 router" << K::Bad << F::Any << "";
    QTest::newRow("blank inside") << "my router" << K::Bad << F::Any << "";
}

void TestHostAddress::parse() {
    QFETCH(QString, field);
    QFETCH(HostTarget::Kind, kind);
    QFETCH(AddressFamily, family);
    QFETCH(QString, what);
    const HostTarget t = parseHostTarget(field);
    QCOMPARE(t.kind, kind);
    QCOMPARE(t.family, family);
    if (kind == HostTarget::Kind::Name) QCOMPARE(t.name, what);
    if (kind == HostTarget::Kind::Ipv4 || kind == HostTarget::Kind::Ipv6)
        QCOMPARE(t.address.text(), what);
    // Holds for Bad and Name rows as well: a target without an IPv6 address must leave isV6 false.
    QCOMPARE(t.address.isV6, kind == HostTarget::Kind::Ipv6);
}

void TestHostAddress::hostNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("name");
    QTest::newRow("one label") << "gateway" << true;
    QTest::newRow("hyphen and underscore") << "my-host_1.example" << true;
    QTest::newRow("digit first") << "1password.example" << true;
    QTest::newRow("all digits") << "1234" << false;
    QTest::newRow("last label digits") << "host.123" << false;
    QTest::newRow("hyphen first") << "-host" << false;
    QTest::newRow("hyphen last") << "host-.lan" << false;
    QTest::newRow("empty label") << "a..b" << false;
    QTest::newRow("dot alone") << "." << false;
    QTest::newRow("63") << QString(63, u'a') + ".lan" << true;
    QTest::newRow("64") << QString(64, u'a') + ".lan" << false;
    // Three labels of 63 with their dots make 3 * 64 = 192 characters, and 61 more reach 253, the
    // longest name accepted; the next row has one more.
    QTest::newRow("253") << (QString(63, u'a') + u'.').repeated(3) + QString(61, u'b') << true;
    QTest::newRow("254") << (QString(63, u'a') + u'.').repeated(3) + QString(62, u'b') << false;
    QTest::newRow("not ASCII") << QString::fromUtf8("r\u00f6uter") << false;
}

void TestHostAddress::hostNames() {
    QFETCH(QString, text);
    QFETCH(bool, name);
    QCOMPARE(isHostName(text), name);
}

void TestHostAddress::connectTargets_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("target");
    QTest::newRow("address") << "10.0.0.1"
                             << "10.0.0.1";
    // The text goes on unreduced here, while parse turns the same field into 10.0.0.44.
    QTest::newRow("as written") << "10.0.0.300"
                                << "10.0.0.300";
    QTest::newRow("name") << "router.lan"
                          << "router.lan";
    QTest::newRow("flag") << "-6 router.lan"
                          << "router.lan";
    QTest::newRow("brackets") << "[::1]"
                              << "::1";
    QTest::newRow("scope") << "fe80::1%eth0"
                           << "fe80::1%eth0";
}

void TestHostAddress::connectTargets() {
    QFETCH(QString, field);
    QFETCH(QString, target);
    QCOMPARE(connectTarget(field), target);
}

QTEST_GUILESS_MAIN(TestHostAddress)
#include "tst_hostaddress.moc"
