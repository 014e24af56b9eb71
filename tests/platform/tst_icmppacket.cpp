/*
 * Qt Test cases for the ICMP and ICMPv6 echo codec and for matching answers to the requests of a
 * round. Small builders make request, reply and error packets byte by byte; decode wrappers send
 * them through the raw or datagram decoder, and table-driven tests compare kind, identifier,
 * sequence, address and status. The round tests go through RawRound, which holds the arrays an
 * EchoRound works on, makes the packets that would answer it and feeds them back in. The
 * next-sequence vector outlives single rounds and moves on as each is constructed, so the order of
 * construction decides which sequences a round uses. Times, senders and packets all come from the
 * tests.
 */
#include "core/pass/Probe.h"
#include "platform/EchoRound.h"
#include "platform/IcmpPacket.h"
#include "platform/LinuxIcmpEcho.h"
#include "support/ProbeNotation.h"

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <set>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using Kind = IcmpPacket::Decoded::Kind;
using Sizes = std::vector<std::size_t>;

// QTest keeps column values by their meta type, so a type used with addColumn and QFETCH has to be
// declared here first.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Sizes)

namespace {
// Results in the tests' notation: an answer's microseconds, or minus the status.
std::vector<std::int32_t> usNotation(const std::vector<ProbeResult>& results) {
    std::vector<std::int32_t> out;
    out.reserve(results.size());
    for (const ProbeResult& r : results)
        out.push_back(notationUs(r));
    return out;
}

// First identifier of the range the tests own; lane n of a RawRound uses kOurId + n. Its two bytes
// differ, so an identifier read in the wrong byte order would not match.
constexpr std::uint16_t kOurId = 0x4b56;

// Writes v in network byte order: 0x4b56 is stored as 0x4b, then 0x56. The caller must make sure
// that at + 1 lies inside b.
void put16(Bytes& b, size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

// Call this after the last change to the ICMP part. The sum runs from icmpAt to the end of b, so
// nothing may follow the ICMP message in the buffer.
void fixIcmpChecksum(Bytes& b, size_t icmpAt) {
    // The checksum field is part of the summed bytes and has to be zero while the sum is taken, or
    // the old value would leak into the new one.
    put16(b, icmpAt + 2, 0);
    put16(b, icmpAt + 2, IcmpPacket::checksum(b.data() + icmpAt, b.size() - icmpAt));
}

// The text must be a valid IPv4 literal, since the result is dereferenced without a check.
std::uint32_t addr(const char* text) {
    return *ipToAddress(QString::fromLatin1(text));
}

// Builds a header without options. Its own checksum field stays zero, so tests may change single
// header bytes without redoing it, and the raw decoder has to accept packets like that.
Bytes ipv4Header(std::uint32_t source, std::uint32_t destination, size_t payload,
                 std::uint8_t protocol = 1) {
    Bytes h(20, 0);
    // Version 4 in the high half, header length in 32-bit words in the low half: 5 * 4 = 20 bytes.
    h[0] = 0x45;
    // The total length counts the header too: a 72-byte echo message gives 92.
    put16(h, 2, std::uint16_t(20 + payload));
    h[8] = 64;
    h[9] = protocol;
    IcmpPacket::addressToBytes(source, h.data() + 12);
    IcmpPacket::addressToBytes(destination, h.data() + 16);
    return h;
}

// Copies the built request into a vector, so that tests can cut it, patch it or wrap it in a
// header.
Bytes bytesOf(const IcmpPacket::Request& r) {
    return Bytes(r.begin(), r.end());
}

Bytes request(std::uint16_t id, std::uint16_t seq) {
    return bytesOf(IcmpPacket::buildEchoRequest(id, seq));
}

// An echo reply returns the request's identifier, sequence and data, so only the type changes. The
// type byte is covered by the checksum, which is therefore redone.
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
    // The error's own header is 8 bytes: type, code, checksum and four bytes left at zero.
    Bytes b{type, code, 0, 0, 0, 0, 0, 0};
    // The quoted header still states the full length of the request, 20 + 72 = 92, although only 8
    // bytes of its payload follow.
    const Bytes quotedIp = ipv4Header(addr("127.0.0.1"), destination, quotedIcmp.size());
    b.insert(b.end(), quotedIp.begin(), quotedIp.end());
    // Eight bytes are just enough to tell whose request it was: type, code and checksum, then the
    // identifier at 4 and the sequence at 6. The whole error is 8 + 20 + 8 = 36 bytes long.
    b.insert(b.end(), quotedIcmp.begin(), quotedIcmp.begin() + 8);
    fixIcmpChecksum(b, 0);
    return b;
}

// Gives the form in which a raw IPv4 socket delivers a message, with the IP header in front. The
// decoder then takes the sender from that header instead of from an argument.
Bytes wrapIpv4(const Bytes& icmp, std::uint32_t source) {
    Bytes b = ipv4Header(source, addr("127.0.0.1"), icmp.size());
    b.insert(b.end(), icmp.begin(), icmp.end());
    return b;
}

// The text must parse as an IPv6 literal, as the result is dereferenced unchecked. It may carry a
// scope, as in fe80::1%2.
Ipv6Address addr6(const QString& text) {
    return *parseIpv6Literal(text);
}

Ipv6Address addr6(const char* text) {
    return addr6(QString::fromLatin1(text));
}

Bytes request6(std::uint16_t id, std::uint16_t seq) {
    return bytesOf(IcmpPacket::buildEchoRequest6(id, seq));
}

// The kernel checks and strips ICMPv6 checksums, so these carry none.
Bytes reply6(std::uint16_t id, std::uint16_t seq) {
    Bytes b = request6(id, seq);
    b[0] = IcmpPacket::kType6EchoReply;
    return b;
}

// An ICMPv6 error message quoting the IPv6 header of our request to destination and as much of
// the request as fits (all of it, from a router of this size).
Bytes icmp6Error(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                 const Ipv6Address& destination) {
    const Bytes quotedIcmp = request6(id, seq);
    Bytes b{type, code, 0, 0, 0, 0, 0, 0};
    Bytes ip(40, 0);
    // Version 6 in the high half of the first byte.
    ip[0] = 0x60;
    // Unlike IPv4's total length, this field leaves out the 40-byte header, so it holds 72 for a
    // whole request.
    put16(ip, 4, std::uint16_t(quotedIcmp.size()));
    // Next header 58 means that ICMPv6 follows directly, with no extension header in between.
    ip[6] = 58;
    ip[7] = 64;
    ip[8 + 15] = 1; // from ::1
    // The source takes bytes 8 to 23 and the destination 24 to 39. Only the 16 address bytes fit
    // here; a scope has no place in the header.
    std::copy(destination.bytes.begin(), destination.bytes.end(), ip.begin() + 24);
    b.insert(b.end(), ip.begin(), ip.end());
    b.insert(b.end(), quotedIcmp.begin(), quotedIcmp.end());
    return b;
}

// A heap block of exactly the bytes' size, so the sanitizer sees any over-read (nullptr for none).
struct ExactCopy {
    // Owns its copy, so data() may be used only while the object lives. An empty input still gets
    // a one-byte block, which data() never hands out.
    explicit ExactCopy(const Bytes& bytes)
        : block(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]), size(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), block.get());
    }
    const std::uint8_t* data() const { return size == 0 ? nullptr : block.get(); }
    std::unique_ptr<std::uint8_t[]> block;
    std::size_t size;
};

// The source argument matters only for datagrams, because a raw packet brings its sender in the IP
// header. The identifier range matters only for raw packets, because decodeDatagram takes none.
IcmpPacket::Decoded decode(bool raw, const Bytes& bytes, std::uint32_t source = 0,
                           std::size_t identifierCount = 1) {
    // A named local keeps the block alive until the decoder has returned.
    const ExactCopy exact(bytes);
    return raw ? IcmpPacket::decodeRaw(exact.data(), exact.size, kOurId, identifierCount)
               : IcmpPacket::decodeDatagram(exact.data(), exact.size, source);
}

// Here the raw decoder needs the source argument as well, because an ICMPv6 raw socket delivers no
// IP header to read it from.
IcmpPacket::Decoded6 decode6(bool raw, const Bytes& bytes, const Ipv6Address& source = {},
                             std::size_t identifierCount = 1) {
    const ExactCopy exact(bytes);
    return raw ? IcmpPacket::decodeRaw6(exact.data(), exact.size, source, kOurId, identifierCount)
               : IcmpPacket::decodeDatagram6(exact.data(), exact.size, source);
}

// Whether the bytes decode as anything but Ignore, in either family.
bool accepted(bool v6, bool raw, const Bytes& bytes) {
    // The sender passed in is arbitrary: these checks look at the kind alone. Both families use
    // the same Kind values, so one comparison serves for either.
    return (v6 ? decode6(raw, bytes, addr6("::1")).kind : decode(raw, bytes, 1).kind) !=
           Kind::Ignore;
}

// The requests of one round on a raw socket whose lanes carry the identifiers kOurId + lane.
struct RawRound {
    // The round works on the storage of to and results through bare pointers, so neither vector
    // may be resized after construction. The order of the members counts too: results takes its
    // size from to, and round is destroyed before both.
    std::vector<std::uint32_t> to;
    std::vector<ProbeResult> results;
    std::unique_ptr<EchoRound> round;
    Bytes replyBytes;
    Bytes errorBytes;

    // nextSequence belongs to the caller, who passes the same vector to successive rounds so that
    // their sequences go on from each other. Each result starts as the placeholder 1, which shows
    // up if nothing ever settles that request.
    RawRound(std::vector<std::uint32_t> addresses, std::vector<std::uint16_t>& nextSequence)
        : to(std::move(addresses)), results(to.size(), resultUs(1)) {
        const std::size_t lanes = EchoRound::lanesFor(to.size());
        // The vector only grows, so a lane that a smaller round leaves unused keeps its place for
        // a later one. New lanes start at 0xfff0, which makes the sequence wrap to 0 after 16
        // requests.
        if (nextSequence.size() < lanes) nextSequence.resize(lanes, 0xfff0);
        round = std::make_unique<EchoRound>(to.data(), results.data(), to.size(),
                                            nextSequence.data(), lanes);
        // Each request is open from the start with the same deadline, 200 ms after the clock's
        // origin.
        for (std::size_t k = 0; k < to.size(); ++k)
            round->open(k, at(200));
    }

    // Turns milliseconds into a fixed point counted from the clock's origin, so no test reads a
    // real clock. RawRound reports no send times, and the expected round trips are therefore the
    // arrival times themselves: an answer at 12 ms gives 12000 microseconds.
    static EchoRound::TimePoint at(int ms) {
        return EchoRound::TimePoint{} + std::chrono::milliseconds(ms);
    }
    // The cast lets the identifier wrap at 16 bits; deliver undoes it with the matching
    // subtraction.
    std::uint16_t identifierOf(std::size_t k) const {
        return std::uint16_t(kOurId + round->laneOf(k));
    }
    // The reply the host of request k sends back, as the raw socket receives it (made anew in
    // one buffer each time: the rounds are large).
    const Bytes& replyTo(std::size_t k) {
        // The template is built once and later calls only patch the fields that differ. The
        // returned reference is to this one buffer, so the next replyTo call on the same round
        // overwrites the packet.
        if (replyBytes.empty()) replyBytes = wrapIpv4(reply(0, 0), 0);
        // Byte 12 of the IP header is the source: the reply comes from the host that request k
        // went to.
        IcmpPacket::addressToBytes(to[k], replyBytes.data() + 12);
        put16(replyBytes, 20 + 4, identifierOf(k));
        put16(replyBytes, 20 + 6, round->sequenceOf(k));
        // This comes last because the identifier and the sequence are under the ICMP checksum; the
        // raw decoder drops a packet whose sum is wrong.
        fixIcmpChecksum(replyBytes, 20);
        return replyBytes;
    }
    // A router's error about request k.
    const Bytes& errorAbout(std::size_t k) {
        if (errorBytes.empty()) errorBytes = wrapIpv4(icmpError(3, 1, 0, 0, 0), addr("192.0.2.1"));
        // Outer IP header 20, ICMP error header 8, then 16 into the quoted IP header: byte 44 is
        // the start of the quoted destination.
        IcmpPacket::addressToBytes(to[k], errorBytes.data() + 20 + 8 + 16);
        // The quoted request starts at byte 48, which puts its identifier at 52 and its sequence
        // at 54. Its own checksum is not redone; eight quoted bytes are too few to check it
        // against anyway.
        put16(errorBytes, 20 + 8 + 20 + 4, identifierOf(k));
        put16(errorBytes, 20 + 8 + 20 + 6, round->sequenceOf(k));
        // The outer ICMP checksum covers the quote as well, so it has to follow the patches above.
        fixIcmpChecksum(errorBytes, 20);
        return errorBytes;
    }
    // Decodes a received packet as the engine does and hands it to the round: true when it
    // settled a request.
    bool deliver(const Bytes& packet, int atMs = 5) {
        const IcmpPacket::Decoded d =
            IcmpPacket::decodeRaw(packet.data(), packet.size(), kOurId, round->lanes());
        // Taken modulo 0x10000, so the lane comes out right even where the identifiers wrap:
        // kOurId + 2 gives lane 2. For an ignored packet the value means nothing, and neither
        // branch below uses it.
        const std::size_t lane = std::uint16_t(d.identifier - kOurId);
        // Only a reply has use for the arrival time; an error settles the request with a status
        // instead of a round trip.
        if (d.kind == Kind::EchoReply) return round->answer(lane, d.sequence, d.address, at(atMs));
        if (d.kind == Kind::Error)
            return round->fail(lane, d.sequence, d.address,
                               IcmpPacket::statusForError(d.type, d.code));
        return false;
    }
};

} // namespace

// QTest pairs a slot with the slot of the same name plus _data by name alone: the latter fills the
// table and the test then runs once per row. Renaming one of a pair without the other parts the
// test from its rows.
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
    void sendErrorStatus_data();
    void sendErrorStatus();
    void errorQuotingOurRequest_data();
    void errorQuotingOurRequest();
    void notOurs_data();
    void notOurs();
    void malformedRaw_data();
    void malformedRaw();
    void everyTruncationIsSafe_data();
    void everyTruncationIsSafe();
    void sequenceOfRequest();
    void identifierRange_data();
    void identifierRange();

    // Matching replies to the requests of rounds over several lanes.
    void lanesForARound_data();
    void lanesForARound();
    void everyRequestItsOwnLaneAndSequence_data();
    void everyRequestItsOwnLaneAndSequence();
    void lateRepliesOfEarlierRoundsIgnored_data();
    void lateRepliesOfEarlierRoundsIgnored();
    void sameAddressManyTimes();
    void ipv6SourceInFull_data();
    void ipv6SourceInFull();
    void errorsSettleTheirOwnRequest();
    void expiryInDeadlineOrder();
    void roundTripFromReceiveStamp_data();
    void roundTripFromReceiveStamp();
};

// In the RFC's example the 16-bit words add up to 0x2ddf0; folding the carry gives 0xddf0 + 2 =
// 0xddf2, and its complement is 0x220d.
void TestIcmpPacket::checksum_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("expected");
    // The worked example of RFC 1071.
    QTest::newRow("rfc1071") << Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7} << 0x220d;
    // The lone byte becomes the high half of a word, 0x0100, whose complement is 0xfeff.
    QTest::newRow("odd length pads a zero") << Bytes{0x01} << 0xfeff;
    // 0xffff + 0xffff = 0x1fffe, and folding gives 0xfffe + 1 = 0xffff, whose complement is 0.
    QTest::newRow("carry folds back") << Bytes{0xff, 0xff, 0xff, 0xff} << 0x0000;
    // Nothing summed leaves 0, so the complement is 0xffff. An empty vector's data() may be null,
    // so the function must not read through the pointer when the length is 0.
    QTest::newRow("empty") << Bytes{} << 0xffff;
}

void TestIcmpPacket::checksum() {
    QFETCH(Bytes, bytes);
    QFETCH(int, expected);
    QCOMPARE(int(IcmpPacket::checksum(bytes.data(), bytes.size())), expected);
}

void TestIcmpPacket::echoRequestBytes() {
    const Bytes r = request(0x1234, 0x0001);
    // 8 bytes of header and 64 of data.
    QCOMPARE(r.size(), size_t(72));
    // Bytes 2 and 3 are the checksum: the words of this message add up to 0xd8bb9, which folds to
    // 0x8bc6, and its complement is 0x7439.
    const Bytes header{8, 0, 0x74, 0x39, 0x12, 0x34, 0x00, 0x01};
    QCOMPARE(Bytes(r.begin(), r.begin() + 8), header);
    // The length is given explicitly because the data is not zero-terminated.
    const QByteArray data(reinterpret_cast<const char*>(r.data()) + 8, 64);
    QCOMPARE(data, QByteArray("abcdefghijklmnopqrstuvwxyzabcdefabcdefghijklmnopqrstuvwxyzabcdef"));
    // Summing a message together with its own correct checksum gives 0, which is how a receiver
    // verifies it. The sequences take the smallest and largest values and one with the top bit
    // set.
    for (std::uint16_t seq : {std::uint16_t(0), std::uint16_t(0xffff), std::uint16_t(0x8001)}) {
        const Bytes other = request(0xfffe, seq);
        QCOMPARE(IcmpPacket::checksum(other.data(), other.size()), std::uint16_t(0));
    }
    // ICMPv6: the same data, type 128, and the checksum left to the kernel.
    const Bytes r6 = request6(0x1234, 0x0001);
    QCOMPARE(r6.size(), size_t(72));
    QCOMPARE(Bytes(r6.begin(), r6.begin() + 8), (Bytes{128, 0, 0, 0, 0x12, 0x34, 0x00, 0x01}));
    QCOMPARE(Bytes(r6.begin() + 8, r6.end()), Bytes(r.begin() + 8, r.end()));
}

// Each direction is compared with addresses parsed from text, not with the other direction, so two
// conversions sharing one byte-order mistake would still be caught.
void TestIcmpPacket::addressBytes() {
    const std::uint8_t bytes[4] = {10, 1, 2, 254};
    QCOMPARE(IcmpPacket::addressFromBytes(bytes), addr("10.1.2.254"));
    std::uint8_t out[4] = {};
    IcmpPacket::addressToBytes(addr("192.168.7.3"), out);
    QCOMPARE(Bytes(out, out + 4), (Bytes{192, 168, 7, 3}));
}

// The source goes into the IP header for raw IPv4 and is passed beside the packet in the other
// cases. Sequences 0 and 0xffff check both ends of the range.
void TestIcmpPacket::replyRoundTrip_data() {
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QString>("source");
    QTest::newRow("raw") << true << 7 << "127.0.0.9";
    QTest::newRow("raw, top sequence") << true << 0xffff << "10.200.3.4";
    QTest::newRow("datagram") << false << 0 << "127.1.2.3";
    QTest::newRow("datagram, top sequence") << false << 0xffff << "192.0.2.77";
    QTest::newRow("raw, IPv6") << true << 7 << "fd00:24::9";
    QTest::newRow("raw, IPv6, top sequence") << true << 0xffff << "2001:db8:ffff::1";
    QTest::newRow("datagram, IPv6") << false << 0 << "::1";
    // The kernel tells the interface of a link-local sender.
    QTest::newRow("datagram, IPv6 link-local") << false << 0x8000 << "fe80::24%3";
}

void TestIcmpPacket::replyRoundTrip() {
    QFETCH(bool, raw);
    QFETCH(int, sequence);
    QFETCH(QString, source);
    // A datagram socket's identifier belongs to the kernel and need not be ours.
    const std::uint16_t id = raw ? kOurId : 0x0101;
    // Only an IPv6 literal contains a colon, so the source text also selects the family.
    if (source.contains(u':')) {
        const Ipv6Address from = addr6(source);
        const IcmpPacket::Decoded6 d = decode6(raw, reply6(id, std::uint16_t(sequence)), from);
        QCOMPARE(d.kind, Kind::EchoReply);
        QCOMPARE(int(d.sequence), sequence);
        QCOMPARE(int(d.identifier), int(id));
        QVERIFY(d.address == from);
        return;
    }
    const std::uint32_t from = *ipToAddress(source);
    const Bytes icmp = reply(id, std::uint16_t(sequence));
    // The raw branch has to find the sender inside the packet; the datagram branch can only return
    // the one it was given.
    const IcmpPacket::Decoded d =
        raw ? decode(true, wrapIpv4(icmp, from)) : decode(false, icmp, from);
    QCOMPARE(d.kind, Kind::EchoReply);
    QCOMPARE(int(d.sequence), sequence);
    QCOMPARE(int(d.identifier), int(id));
    QCOMPARE(d.address, from);
}

void TestIcmpPacket::errorStatus_data() {
    QTest::addColumn<bool>("v6");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    // The two helpers fix the family column, so each row below reads as name, type, code and
    // expected status.
    auto v4 = [](const char* name, int type, int code, int status) {
        QTest::newRow(name) << false << type << code << status;
    };
    // The prefix keeps row names apart, since both families have rows such as "port unreachable"
    // and "parameter problem".
    auto v6 = [](const char* name, int type, int code, int status) {
        QTest::addRow("ICMPv6, %s", name) << true << type << code << status;
    };
    v4("net unreachable", 3, 0, 11002);
    v4("host unreachable", 3, 1, 11003);
    v4("protocol unreachable", 3, 2, 11004);
    v4("port unreachable", 3, 3, 11005);
    v4("fragmentation needed", 3, 4, 11009);
    v4("source route failed", 3, 5, 11003);
    v4("net unknown", 3, 6, 11002);
    v4("host unknown", 3, 7, 11003);
    v4("net prohibited", 3, 9, 11002);
    v4("host prohibited", 3, 10, 11003);
    v4("net unreachable for TOS", 3, 11, 11002);
    v4("communication prohibited", 3, 13, 11003);
    // An unreachable code without a status of its own falls back to the one for an unreachable
    // host, 11003.
    v4("unassigned unreachable code", 3, 200, 11003);
    v4("TTL expired in transit", 11, 0, 11013);
    v4("reassembly time exceeded", 11, 1, 11014);
    // Time exceeded has no such fallback: a code other than 0 or 1 ends in 11050, the same status
    // as a type that is no error at all.
    v4("unknown time exceeded code", 11, 2, 11050);
    v4("parameter problem", 12, 0, 11015);
    v4("parameter problem, missing option", 12, 1, 11015);
    v4("source quench", 4, 0, 11016);
    v4("redirect", 5, 0, 11050);
    v4("echo reply is no error", 0, 0, 11050);
    v6("no route", 1, 0, 11002);
    v6("administratively prohibited", 1, 1, 11004);
    v6("beyond the scope of the source", 1, 2, 11003);
    v6("address unreachable", 1, 3, 11003);
    v6("port unreachable", 1, 4, 11005);
    v6("source address failed policy", 1, 5, 11004);
    v6("reject route", 1, 6, 11004);
    v6("error in the source routing header", 1, 7, 11003);
    v6("unassigned unreachable code", 1, 99, 11003);
    v6("packet too big", 2, 0, 11009);
    v6("hop limit exceeded in transit", 3, 0, 11013);
    v6("reassembly time exceeded", 3, 1, 11014);
    v6("unknown time exceeded code", 3, 2, 11050);
    v6("parameter problem", 4, 0, 11015);
    v6("unrecognised next header", 4, 1, 11015);
    // ICMPv4's numbers mean something else here.
    v6("type 3, ICMPv4's destination unreachable", 3, 0, 11013);
    v6("ICMPv4's time exceeded", 11, 0, 11050);
    v6("echo reply is no error", 129, 0, 11050);
    v6("redirect", 137, 0, 11050);
}

void TestIcmpPacket::errorStatus() {
    QFETCH(bool, v6);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, status);
    // Both functions need the same signature for this choice to compile; a parameter added to one
    // has to be added to the other.
    const auto statusFor = v6 ? IcmpPacket::statusForError6 : IcmpPacket::statusForError;
    QCOMPARE(qint32(statusFor(std::uint8_t(type), std::uint8_t(code))), status);
}

// A send that fails: the request never left, so the status names why.
void TestIcmpPacket::sendErrorStatus_data() {
    // The inputs are errno values as a failed send leaves them, and the expected values are status
    // names rather than numbers.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("status");
    QTest::newRow("no route to the network") << ENETUNREACH << "DEST_NET_UNREACHABLE";
    QTest::newRow("no route to the host") << EHOSTUNREACH << "DEST_HOST_UNREACHABLE";
    QTest::newRow("too big") << EMSGSIZE << "PACKET_TOO_BIG";
    QTest::newRow("no buffer space") << ENOBUFS << "NO_RESOURCES";
    // A send that would block counts as a lack of resources, just like ENOBUFS.
    QTest::newRow("would block") << EAGAIN << "NO_RESOURCES";
    // Linux gives EACCES when a socket without SO_BROADCAST sends to a broadcast address.
    QTest::newRow("broadcast address") << EACCES << "BAD_DESTINATION";
    QTest::newRow("anything else") << EINVAL << "GENERAL_FAILURE";
}

void TestIcmpPacket::sendErrorStatus() {
    QFETCH(int, error);
    QFETCH(QString, status);
    QCOMPARE(ipStatusName(statusForSendError(error)), status);
}

// The rows cross both families with both socket kinds, because each pair has its own decoder.
void TestIcmpPacket::errorQuotingOurRequest_data() {
    QTest::addColumn<bool>("v6");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::newRow("raw, host unreachable") << false << true << 3 << 1 << 11003;
    QTest::newRow("raw, TTL expired") << false << true << 11 << 0 << 11013;
    QTest::newRow("raw, parameter problem") << false << true << 12 << 0 << 11015;
    QTest::newRow("raw, source quench") << false << true << 4 << 0 << 11016;
    QTest::newRow("datagram, net unreachable") << false << false << 3 << 0 << 11002;
    QTest::newRow("datagram, port unreachable") << false << false << 3 << 3 << 11005;
    QTest::newRow("raw, ICMPv6 address unreachable") << true << true << 1 << 3 << 11003;
    QTest::newRow("raw, ICMPv6 packet too big") << true << true << 2 << 0 << 11009;
    QTest::newRow("raw, ICMPv6 hop limit exceeded") << true << true << 3 << 0 << 11013;
    QTest::newRow("raw, ICMPv6 parameter problem") << true << true << 4 << 0 << 11015;
    QTest::newRow("datagram, ICMPv6 administratively prohibited")
        << true << false << 1 << 1 << 11004;
    QTest::newRow("datagram, ICMPv6 port unreachable") << true << false << 1 << 4 << 11005;
}

void TestIcmpPacket::errorQuotingOurRequest() {
    QFETCH(bool, v6);
    QFETCH(bool, raw);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, status);
    // The key is the destination of our request, not the sender of the error.
    if (v6) {
        // The error comes from 2001:db8::1, a different address, so a decoder that returned the
        // sender instead of the quoted destination would fail here.
        const Ipv6Address destination = addr6("2001:db8:9:8::7");
        const IcmpPacket::Decoded6 d = decode6(
            raw, icmp6Error(std::uint8_t(type), std::uint8_t(code), kOurId, 0x0203, destination),
            addr6("2001:db8::1"));
        QCOMPARE(d.kind, Kind::Error);
        // The two bytes of 0x0203 differ, so a swapped read would show up as 0x0302.
        QCOMPARE(int(d.sequence), 0x0203);
        QVERIFY(d.address == destination);
        // The decoder has to pass type and code through unchanged, since the status is worked out
        // from them only afterwards.
        QCOMPARE(qint32(IcmpPacket::statusForError6(d.type, d.code)), status);
        return;
    }
    const std::uint32_t destination = addr("10.9.8.7");
    const std::uint32_t router = addr("192.0.2.1");
    const Bytes icmp =
        icmpError(std::uint8_t(type), std::uint8_t(code), kOurId, 0x0203, destination);
    const IcmpPacket::Decoded d =
        raw ? decode(true, wrapIpv4(icmp, router)) : decode(false, icmp, router);
    QCOMPARE(d.kind, Kind::Error);
    QCOMPARE(int(d.sequence), 0x0203);
    QCOMPARE(d.address, destination);
    QCOMPARE(qint32(IcmpPacket::statusForError(d.type, d.code)), status);
}

// Each row is meant to be well formed and refused only for what it is. That is why the checksum is
// redone after each change to an ICMPv4 packet: a wrong sum would get it ignored for another
// reason and the row would prove nothing.
void TestIcmpPacket::notOurs_data() {
    QTest::addColumn<bool>("v6");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<Bytes>("bytes");
    const std::uint32_t lo = addr("127.0.0.1");
    QTest::newRow("raw, our own looped-back request")
        << false << true << wrapIpv4(request(kOurId, 5), lo);
    QTest::newRow("raw, reply to another program")
        << false << true << wrapIpv4(reply(kOurId + 1, 5), lo);
    // Flipping every bit of kOurId gives 0xb4a9, far outside a range of one identifier.
    QTest::newRow("raw, error about another program's request")
        << false << true << wrapIpv4(icmpError(3, 1, kOurId ^ 0xffff, 5, lo), lo);
    // A redirect quotes our request just as an error does, but the router has still forwarded the
    // packet, so it must not settle the request.
    Bytes redirect = icmpError(5, 1, kOurId, 5, lo);
    QTest::newRow("raw, redirect") << false << true << wrapIpv4(redirect, lo);
    Bytes timestamp = reply(kOurId, 5);
    timestamp[0] = 14;
    fixIcmpChecksum(timestamp, 0);
    QTest::newRow("raw, timestamp reply") << false << true << wrapIpv4(timestamp, lo);
    Bytes replyWithCode = reply(kOurId, 5);
    replyWithCode[1] = 1;
    fixIcmpChecksum(replyWithCode, 0);
    QTest::newRow("raw, reply with a code") << false << true << wrapIpv4(replyWithCode, lo);
    Bytes udpQuoted = icmpError(3, 3, kOurId, 5, lo);
    // Byte 9 of the quoted IP header is the protocol, and 17 is UDP. The bytes after it would
    // still look like our request, so the decoder has to check this field first.
    udpQuoted[8 + 9] = 17;
    fixIcmpChecksum(udpQuoted, 0);
    QTest::newRow("raw, error quoting a UDP packet") << false << true << wrapIpv4(udpQuoted, lo);
    Bytes replyQuoted = icmpError(3, 1, kOurId, 5, lo);
    // The first byte after the quoted IP header is the ICMP type. Type 0 is an echo reply, so the
    // error is about something a host answered, not about something we asked.
    replyQuoted[8 + 20] = 0;
    fixIcmpChecksum(replyQuoted, 0);
    QTest::newRow("raw, error quoting a reply") << false << true << wrapIpv4(replyQuoted, lo);
    QTest::newRow("datagram, echo request") << false << false << request(kOurId, 5);
    QTest::newRow("datagram, redirect") << false << false << redirect;

    const Ipv6Address lo6 = addr6("::1");
    QTest::newRow("raw, our own looped-back ICMPv6 request") << true << true << request6(kOurId, 5);
    QTest::newRow("raw, ICMPv6 reply to another program") << true << true << reply6(kOurId + 1, 5);
    QTest::newRow("raw, ICMPv6 error about another program's request")
        << true << true << icmp6Error(1, 3, kOurId ^ 0xffff, 5, lo6);
    QTest::newRow("raw, ICMPv6 redirect") << true << true << icmp6Error(137, 0, kOurId, 5, lo6);
    Bytes replyWithCode6 = reply6(kOurId, 5);
    replyWithCode6[1] = 1;
    QTest::newRow("raw, ICMPv6 reply with a code") << true << true << replyWithCode6;
    // Type 0 is an echo reply only in ICMPv4; in ICMPv6 that is type 129.
    QTest::newRow("raw, an ICMPv4 reply") << true << true << reply(kOurId, 5);
    // The index counts from the start of the quoted packet: 0 to 39 is the IPv6 header, 40 the
    // request's type and 41 its code. No checksum needs redoing, as ICMPv6 messages carry none in
    // these tests.
    auto quoting = [&](std::size_t at, std::uint8_t value) {
        Bytes b = icmp6Error(1, 3, kOurId, 5, lo6);
        b[8 + at] = value;
        return b;
    };
    QTest::newRow("raw, ICMPv6 error quoting a UDP packet") << true << true << quoting(6, 17);
    // Next header 0 announces hop-by-hop options. The decoder is expected to refuse such a quote,
    // not to walk past the options.
    QTest::newRow("raw, ICMPv6 error quoting an extension header") << true << true << quoting(6, 0);
    QTest::newRow("raw, ICMPv6 error quoting an IPv4 header") << true << true << quoting(0, 0x45);
    QTest::newRow("raw, ICMPv6 error quoting a reply")
        << true << true << quoting(40, IcmpPacket::kType6EchoReply);
    QTest::newRow("raw, ICMPv6 error quoting a request with a code")
        << true << true << quoting(41, 1);
    QTest::newRow("datagram, ICMPv6 echo request") << true << false << request6(kOurId, 5);
    // Type 3 is an error in ICMPv6 too, but this quote starts with an IPv4 header, and its 36
    // bytes fall short of the 56 that an ICMPv6 error needs.
    QTest::newRow("datagram, an ICMPv4 error") << true << false << icmpError(3, 1, kOurId, 5, 1);
}

void TestIcmpPacket::notOurs() {
    QFETCH(bool, v6);
    QFETCH(bool, raw);
    QFETCH(Bytes, bytes);
    QVERIFY(!accepted(v6, raw, bytes));
}

void TestIcmpPacket::malformedRaw_data() {
    QTest::addColumn<Bytes>("bytes");
    const Bytes good = wrapIpv4(reply(kOurId, 9), addr("127.0.0.1"));
    // Shows that the base packet is accepted, so a row below is refused because of its own change
    // and nothing else.
    QVERIFY(decode(true, good).kind == Kind::EchoReply);
    // One byte is enough for the length rows: the packet is 92 bytes long, so the high byte of the
    // total length is 0.
    auto changed = [&](size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    QTest::newRow("empty") << Bytes{};
    QTest::newRow("shorter than an IPv4 header") << Bytes(good.begin(), good.begin() + 19);
    QTest::newRow("IPv6 version") << changed(0, 0x65);
    // Four words make 16 bytes, less than the smallest IPv4 header.
    QTest::newRow("header length below 20") << changed(0, 0x44);
    Bytes headerOnly(good.begin(), good.begin() + 20);
    // Six words claim a 24-byte header where the buffer holds 20.
    headerOnly[0] = 0x46;
    QTest::newRow("header length past the buffer") << headerOnly;
    // Claims 93 bytes where 92 arrived.
    QTest::newRow("total length past the buffer") << changed(3, std::uint8_t(good.size() + 1));
    QTest::newRow("total length inside the header") << changed(3, 12);
    // 27 in total leaves 7 bytes after the IP header, one less than an ICMP header takes.
    QTest::newRow("ICMP part shorter than a header") << changed(3, 20 + 7);
    QTest::newRow("not ICMP") << changed(9, 6);
    // The low bits of bytes 6 and 7 give the fragment offset in units of 8 bytes, so this packet
    // claims to start at byte 128 of the original.
    QTest::newRow("a later fragment") << changed(7, 0x10);
    // Bit 0x20 of byte 6 is the more-fragments flag; the offset itself stays 0.
    QTest::newRow("more fragments follow") << changed(6, 0x20);
    // Flips a single bit in the high byte of the checksum and leaves all the rest valid.
    QTest::newRow("bad ICMP checksum") << changed(20 + 2, std::uint8_t(good[22] ^ 0x01));
    Bytes shortQuote = icmpError(3, 1, kOurId, 9, addr("10.0.0.1"));
    // Cuts the quote to 7 bytes of the request, which loses the low byte of the sequence.
    shortQuote.resize(8 + 20 + 7);
    fixIcmpChecksum(shortQuote, 0);
    QTest::newRow("error quoting too little") << wrapIpv4(shortQuote, addr("127.0.0.1"));
    Bytes badQuotedLength = icmpError(3, 1, kOurId, 9, addr("10.0.0.1"));
    // 15 words claim a 60-byte quoted header, while only 28 bytes are quoted.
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
    QTest::addColumn<bool>("v6");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<Bytes>("bytes");
    // The fewest leading bytes that must still be accepted; shorter cuts must be ignored. A
    // datagram reply cut to 8 bytes has to pass although its checksum no longer fits the data, so
    // the datagram decoder must not refuse it on that ground.
    QTest::addColumn<int>("shortestAccepted");
    const std::uint32_t lo = addr("127.0.0.1");
    const Bytes rawReply = wrapIpv4(reply(kOurId, 1), lo);
    const Bytes rawError = wrapIpv4(icmpError(3, 1, kOurId, 1, lo), lo);
    // The IPv4 total length covers the whole packet, so any cut is refused.
    QTest::newRow("raw reply") << false << true << rawReply << int(rawReply.size());
    QTest::newRow("raw error") << false << true << rawError << int(rawError.size());
    // A datagram reply needs only its header, an error its header and the quote.
    QTest::newRow("datagram reply") << false << false << reply(kOurId, 1) << 8;
    QTest::newRow("datagram error")
        << false << false << icmpError(3, 1, kOurId, 1, lo) << 8 + 20 + 8;
    // ICMPv6 comes without its IP header on either socket: the header, or the header and the
    // quoted IPv6 header and the start of the request.
    const Bytes error6 = icmp6Error(1, 3, kOurId, 1, addr6("::1"));
    QTest::newRow("ICMPv6 raw reply") << true << true << reply6(kOurId, 1) << 8;
    QTest::newRow("ICMPv6 raw error") << true << true << error6 << 8 + 40 + 8;
    QTest::newRow("ICMPv6 datagram reply") << true << false << reply6(kOurId, 1) << 8;
    QTest::newRow("ICMPv6 datagram error") << true << false << error6 << 8 + 40 + 8;
}

void TestIcmpPacket::everyTruncationIsSafe() {
    QFETCH(bool, v6);
    QFETCH(bool, raw);
    QFETCH(Bytes, bytes);
    QFETCH(int, shortestAccepted);
    // Runs from the empty input up to and including the whole packet, so the uncut form is checked
    // as well.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const bool ok = accepted(v6, raw, Bytes(bytes.begin(), bytes.begin() + n));
        // Compares both ways: a cut that is too short must be refused, and one that is long enough
        // must not be. The message names the length, since one row covers many cuts.
        QVERIFY2(ok == (int(n) >= shortestAccepted),
                 qPrintable(QStringLiteral("cut at %1").arg(n)));
    }
}

void TestIcmpPacket::sequenceOfRequest() {
    const Bytes r = request(0x0102, 0xbeef);
    // Eight bytes, the header alone, are enough. The fallback 0 differs from 0xbeef, so a missing
    // value cannot pass.
    QCOMPARE(IcmpPacket::sequenceOfRequest(r.data(), 8).value_or(0), std::uint16_t(0xbeef));
    // With 7 bytes the low byte of the sequence is missing, so there is no value at all instead of
    // a partial one.
    QVERIFY(!IcmpPacket::sequenceOfRequest(r.data(), 7));
    const Bytes notRequest = reply(0x0102, 0xbeef);
    QVERIFY(!IcmpPacket::sequenceOfRequest(notRequest.data(), notRequest.size()));
    QVERIFY(!IcmpPacket::sequenceOfRequest(nullptr, 0));
    // Each family's request type only.
    QVERIFY(!IcmpPacket::sequenceOfRequest6(r.data(), r.size()));
    const Bytes r6 = request6(0x0102, 0xbeef);
    QVERIFY(!IcmpPacket::sequenceOfRequest(r6.data(), r6.size()));
    QCOMPARE(IcmpPacket::sequenceOfRequest6(r6.data(), 8).value_or(0), std::uint16_t(0xbeef));
    QVERIFY(!IcmpPacket::sequenceOfRequest6(r6.data(), 7));
    QVERIFY(!IcmpPacket::sequenceOfRequest6(nullptr, 0));
}

void TestIcmpPacket::identifierRange_data() {
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ours");
    QTest::newRow("the first") << 100 << 100 << 3 << true;
    QTest::newRow("the last") << 102 << 100 << 3 << true;
    QTest::newRow("one past the last") << 103 << 100 << 3 << false;
    QTest::newRow("one below the first") << 99 << 100 << 3 << false;
    // Four identifiers from 0xfffe are 0xfffe, 0xffff, 0 and 1, so 1 is the last one inside and 2
    // the first one outside.
    QTest::newRow("past 0xffff, wrapped") << 1 << 0xfffe << 4 << true;
    QTest::newRow("past the wrapped range") << 2 << 0xfffe << 4 << false;
    // An empty range owns nothing, not even its first identifier.
    QTest::newRow("no identifiers") << 100 << 100 << 0 << false;
}

void TestIcmpPacket::identifierRange() {
    QFETCH(int, identifier);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(bool, ours);
    const std::uint32_t lo = addr("127.0.0.1");
    // A reply has the identifier in its own header, an error in the quoted request; both places
    // must follow the same range rule.
    const Bytes packets[] = {wrapIpv4(reply(std::uint16_t(identifier), 7), lo),
                             wrapIpv4(icmpError(3, 1, std::uint16_t(identifier), 7, lo), lo)};
    for (const Bytes& b : packets) {
        const IcmpPacket::Decoded d =
            IcmpPacket::decodeRaw(b.data(), b.size(), std::uint16_t(first), std::size_t(count));
        QCOMPARE(d.kind != Kind::Ignore, ours);
        // The decoder returns the identifier as it was sent, not its offset in the range; turning
        // it into a lane is left to the caller.
        if (ours) QCOMPARE(int(d.identifier), identifier);
    }
    const Ipv6Address lo6 = addr6("::1");
    const Bytes packets6[] = {reply6(std::uint16_t(identifier), 7),
                              icmp6Error(1, 3, std::uint16_t(identifier), 7, lo6)};
    for (const Bytes& b : packets6) {
        const IcmpPacket::Decoded6 d = IcmpPacket::decodeRaw6(
            b.data(), b.size(), lo6, std::uint16_t(first), std::size_t(count));
        QCOMPARE(d.kind != Kind::Ignore, ours);
        if (ours) QCOMPARE(int(d.identifier), identifier);
    }
}

void TestIcmpPacket::lanesForARound_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("lanes");
    // An empty round still gets one lane, so the count is never 0.
    QTest::newRow("none") << 0 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("half the sequence space") << 32768 << 1;
    // One lane takes at most 32768 requests, so a single one beyond that needs a second lane. In
    // the same way 100000 requests need four, as three hold only 98304.
    QTest::newRow("one more") << 32769 << 2;
    QTest::newRow("100,000") << 100000 << 4;
}

void TestIcmpPacket::lanesForARound() {
    QFETCH(int, count);
    QFETCH(int, lanes);
    QCOMPARE(EchoRound::lanesFor(std::size_t(count)), std::size_t(lanes));
}

void TestIcmpPacket::everyRequestItsOwnLaneAndSequence_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("3") << 3;
    QTest::newRow("32,768") << 32768;
    QTest::newRow("32,769") << 32769;
    QTest::newRow("100,000") << 100000;
}

void TestIcmpPacket::everyRequestItsOwnLaneAndSequence() {
    QFETCH(int, count);
    std::vector<std::uint16_t> next;
    // All requests go to one address and the sequence vector starts empty, so nothing but lane and
    // sequence can tell the requests apart.
    RawRound r(std::vector<std::uint32_t>(std::size_t(count), addr("127.0.0.1")), next);
    std::set<std::pair<std::size_t, std::uint16_t>> keys;
    std::vector<std::size_t> perLane(r.round->lanes());
    for (std::size_t k = 0; k < r.to.size(); ++k) {
        keys.insert({r.round->laneOf(k), r.round->sequenceOf(k)});
        ++perLane[r.round->laneOf(k)];
    }
    // The set drops duplicates, so it has as many entries as there are requests only if no pair of
    // lane and sequence occurs twice.
    QCOMPARE(keys.size(), std::size_t(count));
    for (std::size_t n : perLane)
        QVERIFY(n <= EchoRound::kLaneShare);
}

void TestIcmpPacket::lateRepliesOfEarlierRoundsIgnored_data() {
    QTest::addColumn<Sizes>("rounds");
    QTest::newRow("small rounds") << Sizes{1000, 1000};
    // Two rounds of this size use up one lane's sequences exactly: the first takes 0xfff0 to
    // 0x7fef across the wrap, the second 0x7ff0 to 0xffef. One more request per lane would bring
    // repeats.
    QTest::newRow("half the sequence space each") << Sizes{32768, 32768};
    // 70000 requests spread over three lanes, which keeps each lane within half of the sequence
    // space.
    QTest::newRow("more than the sequence space each") << Sizes{70000, 70000};
    QTest::newRow("many lanes, then one") << Sizes{70000, 1000};
    QTest::newRow("one lane, then many") << Sizes{1000, 70000};
    // The third round's lanes 1 and 2 go on from the first round: the second did not use them.
    QTest::newRow("many, one, many") << Sizes{70000, 1000, 70000};
}

void TestIcmpPacket::lateRepliesOfEarlierRoundsIgnored() {
    QFETCH(Sizes, rounds);
    // Every request to the same host: only lane and sequence tell them apart.
    const std::uint32_t host = addr("10.1.2.3");
    std::vector<std::uint16_t> next;
    std::unique_ptr<RawRound> before;
    for (std::size_t size : rounds) {
        // Built from the same vector as the round before, so its sequences start where each lane
        // stopped.
        auto now = std::make_unique<RawRound>(std::vector<std::uint32_t>(size, host), next);
        if (before) {
            // The previous round timed out; its replies come while this round waits.
            for (std::size_t k = 0; k < before->to.size(); ++k) {
                // Both calls are expected to return false, so the or does not skip the second one
                // and each old request is tried with a reply and with an error.
                if (now->deliver(before->replyTo(k)) || now->deliver(before->errorAbout(k)))
                    QFAIL(qPrintable(QStringLiteral("request %1 of the round before settled "
                                                    "one of this round")
                                         .arg(k)));
            }
        }
        // No old packet may have closed anything, so the whole round is still waiting.
        QCOMPARE(now->round->openCount(), size);
        // After the stray packets each true reply must still find its request.
        for (std::size_t k = 0; k < size; ++k)
            QVERIFY(now->deliver(now->replyTo(k)));
        QCOMPARE(now->round->openCount(), std::size_t(0));
        // Keeps the finished round for the next pass, where replyTo still asks it for the lane and
        // sequence of requests that are already settled.
        before = std::move(now);
    }
}

void TestIcmpPacket::sameAddressManyTimes() {
    const std::uint32_t host = addr("127.0.0.7");
    std::vector<std::uint16_t> next;
    RawRound r(std::vector<std::uint32_t>(5, host), next);
    QVERIFY(r.deliver(r.replyTo(3), 12));
    // The same reply again, or one from another host with request 3's sequence, settles nothing.
    QVERIFY(!r.deliver(r.replyTo(3), 14));
    // Request 1 is still open and the packet carries its identifier and sequence, so only the
    // sender's address can be the reason to refuse it.
    QVERIFY(
        !r.deliver(wrapIpv4(reply(r.identifierOf(1), r.round->sequenceOf(1)), addr("127.0.0.8"))));
    QCOMPARE(r.round->openCount(), std::size_t(4));
    // The time equals the deadline exactly, and that already counts as expired.
    r.round->expire(RawRound::at(200));
    // 11010 is the status of a request that timed out; request 3 keeps its 12 ms, as expiry
    // touches open requests only.
    QCOMPARE(usNotation(r.results),
             (std::vector<std::int32_t>{-11010, -11010, -11010, 12000, -11010}));
}

void TestIcmpPacket::ipv6SourceInFull_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("settles");
    auto row = [](const char* name, const char* to, const char* from, bool settles) {
        QTest::newRow(name) << QString::fromLatin1(to) << QString::fromLatin1(from) << settles;
    };
    row("the same address", "2001:db8::1:7", "2001:db8::1:7", true);
    row("the last byte differs", "2001:db8::1:7", "2001:db8::1:6", false);
    row("the first byte differs", "2001:db8::1:7", "3001:db8::1:7", false);
    // The low 32 bits, c000:0207, are those of 192.0.2.7. This row and the next catch a comparison
    // that shortens an IPv6 address to an IPv4-sized key.
    row("the same low 32 bits", "2001:db8::c000:207", "::c000:207", false);
    row("the IPv4-mapped form", "::ffff:192.0.2.7", "::c000:207", false);
    row("link-local, the same interface", "fe80::1%2", "fe80::1%2", true);
    // Scopes are compared only when both sides have one: %2 against %3 fails, while the rows below
    // with one side unscoped match.
    row("link-local, another interface", "fe80::1%2", "fe80::1%3", false);
    // The kernel gives no scope to a global source, nor does a quoted header carry one.
    row("a global address asked with a scope", "2001:db8::1%2", "2001:db8::1", true);
    row("link-local, no scope given back", "fe80::1%2", "fe80::1", true);
}

void TestIcmpPacket::ipv6SourceInFull() {
    QFETCH(QString, to);
    QFETCH(QString, from);
    QFETCH(bool, settles);
    // Request 0 goes to another host and has to stay open whatever arrives for request 1.
    const std::vector<Ipv6Address> requests{addr6("2001:db8::99"), addr6(to)};
    // A reply, or an error about the request, with request 1's lane and sequence.
    for (bool error : {false, true}) {
        // Results, sequences and round are made anew for each pass, so the error pass does not see
        // what the reply pass settled.
        std::vector<ProbeResult> results(2, resultUs(1));
        std::vector<std::uint16_t> next{0x7ffe};
        EchoRound6 round(requests.data(), results.data(), 2, next.data(), 1);
        round.open(0, RawRound::at(200));
        round.open(1, RawRound::at(200));
        const bool settled =
            error ? round.fail(0, round.sequenceOf(1), addr6(from), IpStatus::DestHostUnreachable)
                  : round.answer(0, round.sequenceOf(1), addr6(from), RawRound::at(4));
        QCOMPARE(settled, settles);
        QCOMPARE(round.openCount(), std::size_t(settles ? 1 : 2));
        // The placeholder 1 must survive a refused packet; otherwise the error gives minus its
        // status and the reply at 4 ms gives 4000.
        QCOMPARE(notationUs(results[1]), !settles ? 1 : error ? -11003 : 4000);
        QVERIFY(round.isOpen(0));
    }
}

void TestIcmpPacket::errorsSettleTheirOwnRequest() {
    std::vector<std::uint16_t> next;
    // Three lanes, each request to one of two hosts.
    std::vector<std::uint32_t> to(70000);
    for (std::size_t k = 0; k < to.size(); ++k)
        to[k] = k % 2 ? addr("10.0.0.1") : addr("10.0.0.2");
    RawRound r(to, next);
    QCOMPARE(r.round->lanes(), std::size_t(3));
    std::vector<std::size_t> order(to.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // The fixed seed repeats the same order on each run, so a failure can be reproduced.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // In any order, every third an error, the others replies: each settles its own request.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t k = order[i];
        // Each packet must settle a request at once. The arrival time, 0 to 6 ms depending on k,
        // marks the result so that the loop below can spot one stored under the wrong request.
        QVERIFY(r.deliver(k % 3 == 0 ? r.errorAbout(k) : r.replyTo(k), int(k % 7)));
    }
    for (std::size_t k = 0; k < to.size(); ++k) {
        // For example, request 9 got an error and gives -11003, while request 8 was answered at 8
        // % 7 = 1 ms and gives 1000.
        const std::int32_t expected = k % 3 == 0 ? -11003 : std::int32_t(k % 7) * 1000;
        // Compared by hand so that the failure can name the request and what it got.
        if (notationUs(r.results[k]) != expected)
            QFAIL(qPrintable(
                QStringLiteral("request %1 gave %2").arg(k).arg(notationUs(r.results[k]))));
    }
}

void TestIcmpPacket::expiryInDeadlineOrder() {
    std::vector<std::uint32_t> to(4, addr("127.0.0.1"));
    std::vector<ProbeResult> results(4, resultUs(1));
    std::vector<std::uint16_t> next{0xfffe};
    EchoRound round(to.data(), results.data(), to.size(), next.data(), 1);
    // The lane's sequences wrap past 0xffff; the next round goes on after them.
    QCOMPARE(round.sequenceOf(0), std::uint16_t(0xfffe));
    QCOMPARE(round.sequenceOf(3), std::uint16_t(1));
    QCOMPARE(next[0], std::uint16_t(2));
    // With nothing open there is no deadline, shown as the largest time point, so a caller can
    // take a minimum without a special case.
    QCOMPARE(round.nextDeadline(), EchoRound::TimePoint::max());
    // Request 3 is left unopened on purpose; the checks at the end rely on it.
    round.open(0, RawRound::at(200));
    round.open(1, RawRound::at(210));
    round.open(2, RawRound::at(210));
    QCOMPARE(round.nextDeadline(), RawRound::at(200));
    // Settling the request with the earliest deadline must move the next deadline on to that of
    // the requests still open.
    QVERIFY(round.answer(0, round.sequenceOf(0), to[0], RawRound::at(3)));
    QCOMPARE(round.nextDeadline(), RawRound::at(210));
    // One millisecond early nothing may expire; at 210 ms both remaining requests go together.
    round.expire(RawRound::at(209));
    QCOMPARE(round.openCount(), std::size_t(2));
    round.expire(RawRound::at(210));
    QCOMPARE(round.openCount(), std::size_t(0));
    // A request never sent neither times out nor takes a reply.
    QVERIFY(!round.answer(0, round.sequenceOf(3), to[3], RawRound::at(211)));
    // 3000 is the answer at 3 ms, the two timeouts follow, and request 3 still holds its
    // placeholder.
    QCOMPARE(usNotation(results), (std::vector<std::int32_t>{3000, -11010, -11010, 1}));
}

void TestIcmpPacket::roundTripFromReceiveStamp_data() {
    // Times in nanoseconds after the send, on the steady clock (read) and on the wall clock of
    // the kernel's stamp (stamp; 0: the reply carries none).
    QTest::addColumn<qint64>("readNs");
    QTest::addColumn<qint64>("stampNs");
    QTest::addColumn<qint32>("resultUs");
    // The kernel took the reply in after 1.5 ms but it was read only after 9 ms; the stamp wins,
    // so the reader's delay does not count.
    QTest::newRow("stamp, reader late") << 9'000'000LL << 1'500'000LL << 1500;
    // Whole microseconds are cut, not rounded: 1999.999 gives 1999.
    QTest::newRow("microseconds cut down") << 2'000'000LL << 1'999'999LL << 1999;
    QTest::newRow("under a microsecond") << 50'000LL << 900LL << 0;
    QTest::newRow("no stamp") << 7'250'400LL << 0LL << 7250;
    // The wall clock was set while the request was out: the stamp cannot be trusted.
    QTest::newRow("clock set back") << 3'000'000LL << -1'000'000'000LL << 3000;
    // The stamp lies about 1000 seconds after the send, far past the moment of reading, so the 3
    // ms of the steady clock are used instead.
    QTest::newRow("clock set forward") << 3'000'000LL << 1'000'003'000'000LL << 3000;
}

void TestIcmpPacket::roundTripFromReceiveStamp() {
    QFETCH(qint64, readNs);
    QFETCH(qint64, stampNs);
    QFETCH(qint32, resultUs);
    std::vector<std::uint32_t> to{addr("127.0.0.1")};
    // QFETCH has declared a local named resultUs, which hides the helper function of that name, so
    // the placeholder is made through ProbeResult directly.
    std::vector<ProbeResult> results(1, ProbeResult::answeredUs(1));
    std::vector<std::uint16_t> next{7};
    EchoRound round(to.data(), results.data(), 1, next.data(), 1);
    const EchoRound::TimePoint sent = RawRound::at(1000);
    // Any wall time far from the epoch; a stamp of 0 stands for none.
    const EchoRound::WallTime sentWall = EchoRound::WallTime(std::chrono::hours(500'000));
    round.open(0, sent + std::chrono::milliseconds(200));
    // The send is noted on both clocks: the steady one for the time of reading, the wall clock for
    // the kernel's stamp. Each difference is taken within one clock.
    round.sentAt(0, sent, sentWall);
    // A default WallTime stands for a reply without a stamp. The cast is needed because the wall
    // clock's tick may be coarser than a nanosecond.
    const EchoRound::WallTime stamp =
        stampNs == 0 ? EchoRound::WallTime{}
                     : sentWall + std::chrono::duration_cast<EchoRound::WallClock::duration>(
                                      std::chrono::nanoseconds(stampNs));
    // The lane is 0 and the sequence 7, the value that next started with.
    QVERIFY(round.answer(0, 7, to[0], sent + std::chrono::nanoseconds(readNs), stamp));
    QCOMPARE(results[0], ProbeResult::answeredUs(resultUs));
}

// Runs the tests without creating an application object. The moc include below is needed because
// the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_APPLESS_MAIN(TestIcmpPacket)
#include "tst_icmppacket.moc"
