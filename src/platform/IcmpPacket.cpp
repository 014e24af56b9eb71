#include "platform/IcmpPacket.h"

#include <cstring>

namespace IcmpPacket {

namespace {

constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::uint8_t kProtocolIcmp = 1;

std::uint16_t readBe16(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}

void writeBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v & 0xff);
}

// The header length of an IPv4 header at data, or 0 when the bytes are not one that fits.
std::size_t ipv4HeaderLength(const std::uint8_t* data, std::size_t length) {
    if (length < kIpv4MinHeader || (data[0] >> 4) != 4) return 0;
    const std::size_t ihl = std::size_t(data[0] & 0x0f) * 4;
    if (ihl < kIpv4MinHeader || ihl > length || data[9] != kProtocolIcmp) return 0;
    return ihl;
}

// Which identifiers are ours: count of them from first on. A count of 0 takes any (on a datagram
// socket the identifier is the kernel's).
struct Identifiers {
    std::uint16_t first = 0;
    std::size_t count = 0;
    bool accept(std::uint16_t id) const {
        return count == 0 || std::size_t(std::uint16_t(id - first)) < count;
    }
};

// ICMP message (header first) from source; anything without one of our identifiers is ignored.
Decoded decodeIcmp(const std::uint8_t* icmp, std::size_t length, std::uint32_t source,
                   Identifiers ours) {
    Decoded d;
    if (length < kHeaderSize) return d;
    const std::uint8_t type = icmp[0];
    const std::uint8_t code = icmp[1];
    switch (type) {
    case kTypeEchoReply: {
        if (code != 0) return d;
        const std::uint16_t id = readBe16(icmp + 4);
        if (!ours.accept(id)) return d;
        d.kind = Decoded::Kind::EchoReply;
        d.identifier = id;
        d.sequence = readBe16(icmp + 6);
        d.address = source;
        return d;
    }
    case kTypeDestUnreachable:
    case kTypeSourceQuench:
    case kTypeTimeExceeded:
    case kTypeParameterProblem: {
        // The error quotes the IPv4 header of our request and the first 8 bytes of its ICMP part.
        const std::uint8_t* quoted = icmp + kHeaderSize;
        const std::size_t quotedLength = length - kHeaderSize;
        const std::size_t ihl = ipv4HeaderLength(quoted, quotedLength);
        if (ihl == 0 || quotedLength - ihl < kHeaderSize) return d;
        const std::uint8_t* request = quoted + ihl;
        if (request[0] != kTypeEchoRequest || request[1] != 0) return d;
        const std::uint16_t id = readBe16(request + 4);
        if (!ours.accept(id)) return d;
        d.kind = Decoded::Kind::Error;
        d.identifier = id;
        d.sequence = readBe16(request + 6);
        d.address = addressFromBytes(quoted + 16);
        d.type = type;
        d.code = code;
        return d;
    }
    default:
        // Echo requests (our own, looped back) and every other type.
        return d;
    }
}

} // namespace

std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += readBe16(data + i);
    if (i < length) sum += std::uint32_t(data[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum & 0xffff);
}

Request buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence) {
    Request r{};
    r[0] = kTypeEchoRequest;
    r[1] = 0;
    writeBe16(r.data() + 4, identifier);
    writeBe16(r.data() + 6, sequence);
    std::memcpy(r.data() + kHeaderSize, kData, kDataSize);
    writeBe16(r.data() + 2, checksum(r.data(), r.size()));
    return r;
}

std::uint32_t addressFromBytes(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

void addressToBytes(std::uint32_t address, std::uint8_t* b) {
    b[0] = std::uint8_t(address & 0xff);
    b[1] = std::uint8_t((address >> 8) & 0xff);
    b[2] = std::uint8_t((address >> 16) & 0xff);
    b[3] = std::uint8_t((address >> 24) & 0xff);
}

Decoded decodeRaw(const std::uint8_t* data, std::size_t length, std::uint16_t firstIdentifier,
                  std::size_t identifierCount) {
    if (data == nullptr || identifierCount == 0) return {};
    const std::size_t ihl = ipv4HeaderLength(data, length);
    if (ihl == 0) return {};
    const std::size_t total = readBe16(data + 2);
    if (total < ihl || total > length) return {};
    // A fragment does not hold a whole message (the kernel hands over reassembled packets).
    if ((readBe16(data + 6) & 0x3fff) != 0) return {};
    const std::uint8_t* icmp = data + ihl;
    const std::size_t icmpLength = total - ihl;
    // A raw socket gets packets before the ICMP layer has checked them.
    if (icmpLength < kHeaderSize || checksum(icmp, icmpLength) != 0) return {};
    return decodeIcmp(icmp, icmpLength, addressFromBytes(data + 12),
                      {firstIdentifier, identifierCount});
}

Decoded decodeDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t source) {
    if (data == nullptr) return {};
    return decodeIcmp(data, length, source, {});
}

std::optional<std::uint16_t> sequenceOfRequest(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < kHeaderSize || data[0] != kTypeEchoRequest || data[1] != 0)
        return std::nullopt;
    return readBe16(data + 6);
}

IpStatus statusForError(std::uint8_t type, std::uint8_t code) {
    switch (type) {
    case kTypeDestUnreachable:
        switch (code) {
        case 0:
            return IpStatus::DestNetUnreachable;
        case 1:
            return IpStatus::DestHostUnreachable;
        case 2:
            return IpStatus::DestProtUnreachable;
        case 3:
            return IpStatus::DestPortUnreachable;
        case 4: // fragmentation needed
            return IpStatus::PacketTooBig;
        // Codes about the network: net unknown, net administratively prohibited, net unreachable
        // for the type of service.
        case 6:
        case 9:
        case 11:
            return IpStatus::DestNetUnreachable;
        // Everything else says the host cannot be reached: source route failed, host unknown,
        // source isolated, host prohibited, host unreachable for TOS, communication prohibited,
        // precedence violation or cutoff, and codes not assigned yet.
        default:
            return IpStatus::DestHostUnreachable;
        }
    case kTypeTimeExceeded:
        if (code == 0) return IpStatus::TtlExpiredTransit;
        if (code == 1) return IpStatus::TtlExpiredReassem; // reassembly time exceeded
        return IpStatus::GeneralFailure;
    case kTypeParameterProblem:
        return IpStatus::ParamProblem;
    case kTypeSourceQuench:
        return IpStatus::SourceQuench;
    default:
        return IpStatus::GeneralFailure;
    }
}

} // namespace IcmpPacket
