#include "core/modTCPIP.h"
#include "platform/IcmpPacket.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Kind = IcmpPacket::Decoded::Kind;

Q_DECLARE_METATYPE(Bytes)

namespace {

constexpr std::uint16_t kOurId = 0x4b56;

void put16(Bytes& b, size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

void fixIcmpChecksum(Bytes& b, size_t icmpAt) {
    put16(b, icmpAt + 2, 0);
    put16(b, icmpAt + 2, IcmpPacket::checksum(b.data() + icmpAt, b.size() - icmpAt));
}

std::uint32_t addr(const char* text) {
    return *IpToAddress(QString::fromLatin1(text));
}

Bytes ipv4Header(std::uint32_t source, std::uint32_t destination, size_t payload,
                 std::uint8_t protocol = 1) {
    Bytes h(20, 0);
    h[0] = 0x45;
    put16(h, 2, std::uint16_t(20 + payload));
    h[8] = 64;
    h[9] = protocol;
    IcmpPacket::addressToBytes(source, h.data() + 12);
    IcmpPacket::addressToBytes(destination, h.data() + 16);
    return h;
}

Bytes request(std::uint16_t id, std::uint16_t seq) {
    const IcmpPacket::Request r = IcmpPacket::buildEchoRequest(id, seq);
    return Bytes(r.begin(), r.end());
}

Bytes reply(std::uint16_t id, std::uint16_t seq) {
    Bytes b = request(id, seq);
    b[0] = IcmpPacket::kTypeEchoReply;
    fixIcmpChecksum(b, 0);
    return b;
}

// An ICMP error message quoting the IPv4 header and first 8 bytes of our request to destination.
Bytes icmpError(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                std::uint32_t destination) {
    const Bytes quotedIcmp = request(id, seq);
    Bytes b{type, code, 0, 0, 0, 0, 0, 0};
    const Bytes quotedIp = ipv4Header(addr("127.0.0.1"), destination, quotedIcmp.size());
    b.insert(b.end(), quotedIp.begin(), quotedIp.end());
    b.insert(b.end(), quotedIcmp.begin(), quotedIcmp.begin() + 8);
    fixIcmpChecksum(b, 0);
    return b;
}

Bytes wrapIpv4(const Bytes& icmp, std::uint32_t source) {
    Bytes b = ipv4Header(source, addr("127.0.0.1"), icmp.size());
    b.insert(b.end(), icmp.begin(), icmp.end());
    return b;
}

// Decodes from a heap block of exactly the bytes' size, so the sanitizer sees any over-read.
IcmpPacket::Decoded decode(bool raw, const Bytes& bytes, std::uint32_t source = 0) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const std::uint8_t* p = bytes.empty() ? nullptr : exact.get();
    return raw ? IcmpPacket::decodeRaw(p, bytes.size(), kOurId)
               : IcmpPacket::decodeDatagram(p, bytes.size(), source);
}

} // namespace

class TestIcmpPacket : public QObject {
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void echoRequestBytes();
    void addressBytes();
    void replyRoundTrip_data();
    void replyRoundTrip();
    void errorStatus_data();
    void errorStatus();
    void errorQuotingOurRequest_data();
    void errorQuotingOurRequest();
    void notOurs_data();
    void notOurs();
    void malformedRaw_data();
    void malformedRaw();
    void everyTruncationIsSafe_data();
    void everyTruncationIsSafe();
    void sequenceOfRequest();
};

void TestIcmpPacket::checksum_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("expected");
    // The worked example of RFC 1071.
    QTest::newRow("rfc1071") << Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7} << 0x220d;
    QTest::newRow("odd length pads a zero") << Bytes{0x01} << 0xfeff;
    QTest::newRow("carry folds back") << Bytes{0xff, 0xff, 0xff, 0xff} << 0x0000;
    QTest::newRow("empty") << Bytes{} << 0xffff;
}

void TestIcmpPacket::checksum() {
    QFETCH(Bytes, bytes);
    QFETCH(int, expected);
    QCOMPARE(int(IcmpPacket::checksum(bytes.data(), bytes.size())), expected);
}

void TestIcmpPacket::echoRequestBytes() {
    const Bytes r = request(0x1234, 0x0001);
    QCOMPARE(r.size(), size_t(72));
    const Bytes header{8, 0, 0x74, 0x39, 0x12, 0x34, 0x00, 0x01};
    QCOMPARE(Bytes(r.begin(), r.begin() + 8), header);
    const QByteArray data(reinterpret_cast<const char*>(r.data()) + 8, 64);
    QCOMPARE(data, QByteArray("abcdefghijklmnopqrstuvwxyzabcdefabcdefghijklmnopqrstuvwxyzabcdef"));
    for (std::uint16_t seq : {std::uint16_t(0), std::uint16_t(0xffff), std::uint16_t(0x8001)}) {
        const Bytes other = request(0xfffe, seq);
        QCOMPARE(IcmpPacket::checksum(other.data(), other.size()), std::uint16_t(0));
    }
}

void TestIcmpPacket::addressBytes() {
    const std::uint8_t bytes[4] = {10, 1, 2, 254};
    QCOMPARE(IcmpPacket::addressFromBytes(bytes), addr("10.1.2.254"));
    std::uint8_t out[4] = {};
    IcmpPacket::addressToBytes(addr("192.168.7.3"), out);
    QCOMPARE(Bytes(out, out + 4), (Bytes{192, 168, 7, 3}));
}

void TestIcmpPacket::replyRoundTrip_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QString>("source");
    QTest::newRow("raw") << true << 7 << "127.0.0.9";
    QTest::newRow("raw, top sequence") << true << 0xffff << "10.200.3.4";
    QTest::newRow("datagram") << false << 0 << "127.1.2.3";
    QTest::newRow("datagram, top sequence") << false << 0xffff << "192.0.2.77";
}

void TestIcmpPacket::replyRoundTrip() {
    QFETCH(bool, raw);
    QFETCH(int, sequence);
    QFETCH(QString, source);
    const std::uint32_t from = *IpToAddress(source);
    // A datagram socket's identifier belongs to the kernel and need not be ours.
    const std::uint16_t id = raw ? kOurId : 0x0101;
    const Bytes icmp = reply(id, std::uint16_t(sequence));
    const IcmpPacket::Decoded d =
        raw ? decode(true, wrapIpv4(icmp, from)) : decode(false, icmp, from);
    QCOMPARE(d.kind, Kind::EchoReply);
    QCOMPARE(int(d.sequence), sequence);
    QCOMPARE(int(d.identifier), int(id));
    QCOMPARE(d.address, from);
}

void TestIcmpPacket::errorStatus_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::newRow("net unreachable") << 3 << 0 << 11002;
    QTest::newRow("host unreachable") << 3 << 1 << 11003;
    QTest::newRow("protocol unreachable") << 3 << 2 << 11004;
    QTest::newRow("port unreachable") << 3 << 3 << 11005;
    QTest::newRow("fragmentation needed") << 3 << 4 << 11009;
    QTest::newRow("source route failed") << 3 << 5 << 11003;
    QTest::newRow("net unknown") << 3 << 6 << 11002;
    QTest::newRow("host unknown") << 3 << 7 << 11003;
    QTest::newRow("net prohibited") << 3 << 9 << 11002;
    QTest::newRow("host prohibited") << 3 << 10 << 11003;
    QTest::newRow("net unreachable for TOS") << 3 << 11 << 11002;
    QTest::newRow("communication prohibited") << 3 << 13 << 11003;
    QTest::newRow("unassigned unreachable code") << 3 << 200 << 11003;
    QTest::newRow("TTL expired in transit") << 11 << 0 << 11013;
    QTest::newRow("reassembly time exceeded") << 11 << 1 << 11014;
    QTest::newRow("unknown time exceeded code") << 11 << 2 << 11050;
    QTest::newRow("parameter problem") << 12 << 0 << 11015;
    QTest::newRow("parameter problem, missing option") << 12 << 1 << 11015;
    QTest::newRow("source quench") << 4 << 0 << 11016;
    QTest::newRow("redirect") << 5 << 0 << 11050;
    QTest::newRow("echo reply is no error") << 0 << 0 << 11050;
}

void TestIcmpPacket::errorStatus() {
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, status);
    QCOMPARE(IcmpPacket::statusForError(std::uint8_t(type), std::uint8_t(code)), status);
}

void TestIcmpPacket::errorQuotingOurRequest_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::newRow("raw, host unreachable") << true << 3 << 1 << 11003;
    QTest::newRow("raw, TTL expired") << true << 11 << 0 << 11013;
    QTest::newRow("raw, parameter problem") << true << 12 << 0 << 11015;
    QTest::newRow("raw, source quench") << true << 4 << 0 << 11016;
    QTest::newRow("datagram, net unreachable") << false << 3 << 0 << 11002;
    QTest::newRow("datagram, port unreachable") << false << 3 << 3 << 11005;
}

void TestIcmpPacket::errorQuotingOurRequest() {
    QFETCH(bool, raw);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, status);
    const std::uint32_t destination = addr("10.9.8.7");
    const std::uint32_t router = addr("192.0.2.1");
    const Bytes icmp =
        icmpError(std::uint8_t(type), std::uint8_t(code), kOurId, 0x0203, destination);
    const IcmpPacket::Decoded d =
        raw ? decode(true, wrapIpv4(icmp, router)) : decode(false, icmp, router);
    QCOMPARE(d.kind, Kind::Error);
    QCOMPARE(int(d.sequence), 0x0203);
    // The key is the destination of our request, not the sender of the error.
    QCOMPARE(d.address, destination);
    QCOMPARE(IcmpPacket::statusForError(d.type, d.code), status);
}

void TestIcmpPacket::notOurs_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<Bytes>("bytes");
    const std::uint32_t lo = addr("127.0.0.1");
    QTest::newRow("raw, our own looped-back request") << true << wrapIpv4(request(kOurId, 5), lo);
    QTest::newRow("raw, reply to another program") << true << wrapIpv4(reply(kOurId + 1, 5), lo);
    QTest::newRow("raw, error about another program's request")
        << true << wrapIpv4(icmpError(3, 1, kOurId ^ 0xffff, 5, lo), lo);
    Bytes redirect = icmpError(5, 1, kOurId, 5, lo);
    QTest::newRow("raw, redirect") << true << wrapIpv4(redirect, lo);
    Bytes timestamp = reply(kOurId, 5);
    timestamp[0] = 14;
    fixIcmpChecksum(timestamp, 0);
    QTest::newRow("raw, timestamp reply") << true << wrapIpv4(timestamp, lo);
    Bytes replyWithCode = reply(kOurId, 5);
    replyWithCode[1] = 1;
    fixIcmpChecksum(replyWithCode, 0);
    QTest::newRow("raw, reply with a code") << true << wrapIpv4(replyWithCode, lo);
    Bytes udpQuoted = icmpError(3, 3, kOurId, 5, lo);
    udpQuoted[8 + 9] = 17;
    fixIcmpChecksum(udpQuoted, 0);
    QTest::newRow("raw, error quoting a UDP packet") << true << wrapIpv4(udpQuoted, lo);
    Bytes replyQuoted = icmpError(3, 1, kOurId, 5, lo);
    replyQuoted[8 + 20] = 0;
    fixIcmpChecksum(replyQuoted, 0);
    QTest::newRow("raw, error quoting a reply") << true << wrapIpv4(replyQuoted, lo);
    QTest::newRow("datagram, echo request") << false << request(kOurId, 5);
    QTest::newRow("datagram, redirect") << false << redirect;
}

void TestIcmpPacket::notOurs() {
    QFETCH(bool, raw);
    QFETCH(Bytes, bytes);
    QCOMPARE(decode(raw, bytes, addr("127.0.0.1")).kind, Kind::Ignore);
}

void TestIcmpPacket::malformedRaw_data() {
    QTest::addColumn<Bytes>("bytes");
    const Bytes good = wrapIpv4(reply(kOurId, 9), addr("127.0.0.1"));
    QVERIFY(decode(true, good).kind == Kind::EchoReply);
    auto changed = [&](size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    QTest::newRow("empty") << Bytes{};
    QTest::newRow("shorter than an IPv4 header") << Bytes(good.begin(), good.begin() + 19);
    QTest::newRow("IPv6 version") << changed(0, 0x65);
    QTest::newRow("header length below 20") << changed(0, 0x44);
    Bytes headerOnly(good.begin(), good.begin() + 20);
    headerOnly[0] = 0x46;
    QTest::newRow("header length past the buffer") << headerOnly;
    QTest::newRow("total length past the buffer") << changed(3, std::uint8_t(good.size() + 1));
    QTest::newRow("total length inside the header") << changed(3, 12);
    QTest::newRow("ICMP part shorter than a header") << changed(3, 20 + 7);
    QTest::newRow("not ICMP") << changed(9, 6);
    QTest::newRow("a later fragment") << changed(7, 0x10);
    QTest::newRow("more fragments follow") << changed(6, 0x20);
    QTest::newRow("bad ICMP checksum") << changed(20 + 2, std::uint8_t(good[22] ^ 0x01));
    Bytes shortQuote = icmpError(3, 1, kOurId, 9, addr("10.0.0.1"));
    shortQuote.resize(8 + 20 + 7);
    fixIcmpChecksum(shortQuote, 0);
    QTest::newRow("error quoting too little") << wrapIpv4(shortQuote, addr("127.0.0.1"));
    Bytes badQuotedLength = icmpError(3, 1, kOurId, 9, addr("10.0.0.1"));
    badQuotedLength[8] = 0x4f;
    fixIcmpChecksum(badQuotedLength, 0);
    QTest::newRow("error quoting a header longer than itself")
        << wrapIpv4(badQuotedLength, addr("127.0.0.1"));
}

void TestIcmpPacket::malformedRaw() {
    QFETCH(Bytes, bytes);
    QCOMPARE(decode(true, bytes).kind, Kind::Ignore);
}

void TestIcmpPacket::everyTruncationIsSafe_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("shortestAccepted");
    const std::uint32_t lo = addr("127.0.0.1");
    const Bytes rawReply = wrapIpv4(reply(kOurId, 1), lo);
    const Bytes rawError = wrapIpv4(icmpError(3, 1, kOurId, 1, lo), lo);
    // The IPv4 total length covers the whole packet, so any cut is refused.
    QTest::newRow("raw reply") << true << rawReply << int(rawReply.size());
    QTest::newRow("raw error") << true << rawError << int(rawError.size());
    // A datagram reply needs only its header, an error its header and the quote.
    QTest::newRow("datagram reply") << false << reply(kOurId, 1) << 8;
    QTest::newRow("datagram error") << false << icmpError(3, 1, kOurId, 1, lo) << 8 + 20 + 8;
}

void TestIcmpPacket::everyTruncationIsSafe() {
    QFETCH(bool, raw);
    QFETCH(Bytes, bytes);
    QFETCH(int, shortestAccepted);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const Kind kind = decode(raw, Bytes(bytes.begin(), bytes.begin() + n), 1).kind;
        QVERIFY2((kind != Kind::Ignore) == (int(n) >= shortestAccepted),
                 qPrintable(QStringLiteral("cut at %1").arg(n)));
    }
}

void TestIcmpPacket::sequenceOfRequest() {
    const Bytes r = request(0x0102, 0xbeef);
    QCOMPARE(IcmpPacket::sequenceOfRequest(r.data(), 8).value_or(0), std::uint16_t(0xbeef));
    QVERIFY(!IcmpPacket::sequenceOfRequest(r.data(), 7));
    const Bytes notRequest = reply(0x0102, 0xbeef);
    QVERIFY(!IcmpPacket::sequenceOfRequest(notRequest.data(), notRequest.size()));
    QVERIFY(!IcmpPacket::sequenceOfRequest(nullptr, 0));
}

QTEST_APPLESS_MAIN(TestIcmpPacket)
#include "tst_icmppacket.moc"
