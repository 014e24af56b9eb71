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

// What tells the families' messages apart: their echo types, their error types, and the IP header
// an error quotes.
struct Icmp4 {
    using Address = std::uint32_t;
    static constexpr std::uint8_t kReply = kTypeEchoReply;
    static constexpr std::uint8_t kRequest = kTypeEchoRequest;
    static bool isError(std::uint8_t type) {
        return type == kTypeDestUnreachable || type == kTypeSourceQuench ||
               type == kTypeTimeExceeded || type == kTypeParameterProblem;
    }
    static std::size_t quotedHeaderLength(const std::uint8_t* quoted, std::size_t length) {
        return ipv4HeaderLength(quoted, length);
    }
    static Address destinationOf(const std::uint8_t* quoted) {
        return addressFromBytes(quoted + 16);
    }
};

struct Icmp6 {
    using Address = Ipv6Address;
    static constexpr std::uint8_t kReply = kType6EchoReply;
    static constexpr std::uint8_t kRequest = kType6EchoRequest;
    static constexpr std::size_t kIpv6Header = 40;
    static constexpr std::uint8_t kNextHeaderIcmp6 = 58;
    static bool isError(std::uint8_t type) {
        return type == kType6DestUnreachable || type == kType6PacketTooBig ||
               type == kType6TimeExceeded || type == kType6ParameterProblem;
    }
    // Our requests carry no extension headers: the ICMPv6 header follows the IPv6 one.
    static std::size_t quotedHeaderLength(const std::uint8_t* quoted, std::size_t length) {
        if (length < kIpv6Header || (quoted[0] >> 4) != 6 || quoted[6] != kNextHeaderIcmp6)
            return 0;
        return kIpv6Header;
    }
    static Address destinationOf(const std::uint8_t* quoted) {
        Address a;
        std::memcpy(a.bytes.data(), quoted + 24, a.bytes.size());
        return a;
    }
};

// ICMP message (header first) from source; anything without one of our identifiers is ignored.
template <class Family>
BasicDecoded<typename Family::Address> decodeIcmp(const std::uint8_t* icmp, std::size_t length,
                                                  const typename Family::Address& source,
                                                  Identifiers ours) {
    BasicDecoded<typename Family::Address> d;
    if (length < kHeaderSize) return d;
    const std::uint8_t type = icmp[0];
    const std::uint8_t code = icmp[1];
    if (type == Family::kReply) {
        if (code != 0) return d;
        const std::uint16_t id = readBe16(icmp + 4);
        if (!ours.accept(id)) return d;
        d.kind = DecodedKind::EchoReply;
        d.identifier = id;
        d.sequence = readBe16(icmp + 6);
        d.address = source;
        return d;
    }
    // Echo requests (our own, looped back) and every type that is neither reply nor error.
    if (!Family::isError(type)) return d;
    // The error quotes the IP header of our request and at least the first 8 bytes of its ICMP
    // part.
    const std::uint8_t* quoted = icmp + kHeaderSize;
    const std::size_t quotedLength = length - kHeaderSize;
    const std::size_t headerLength = Family::quotedHeaderLength(quoted, quotedLength);
    if (headerLength == 0 || quotedLength - headerLength < kHeaderSize) return d;
    const std::uint8_t* request = quoted + headerLength;
    if (request[0] != Family::kRequest || request[1] != 0) return d;
    const std::uint16_t id = readBe16(request + 4);
    if (!ours.accept(id)) return d;
    d.kind = DecodedKind::Error;
    d.identifier = id;
    d.sequence = readBe16(request + 6);
    d.address = Family::destinationOf(quoted);
    d.type = type;
    d.code = code;
    return d;
}

// An echo request of either family with a checksum of 0.
Request echoRequest(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence) {
    Request r{};
    r[0] = type;
    r[1] = 0;
    writeBe16(r.data() + 4, identifier);
    writeBe16(r.data() + 6, sequence);
    std::memcpy(r.data() + kHeaderSize, kData, kDataSize);
    return r;
}

std::optional<std::uint16_t> sequenceOf(std::uint8_t requestType, const std::uint8_t* data,
                                        std::size_t length) {
    if (data == nullptr || length < kHeaderSize || data[0] != requestType || data[1] != 0)
        return std::nullopt;
    return readBe16(data + 6);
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
    Request r = echoRequest(kTypeEchoRequest, identifier, sequence);
    writeBe16(r.data() + 2, checksum(r.data(), r.size()));
    return r;
}

Request buildEchoRequest6(std::uint16_t identifier, std::uint16_t sequence) {
    return echoRequest(kType6EchoRequest, identifier, sequence);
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
    return decodeIcmp<Icmp4>(icmp, icmpLength, addressFromBytes(data + 12),
                             {firstIdentifier, identifierCount});
}

Decoded decodeDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t source) {
    if (data == nullptr) return {};
    return decodeIcmp<Icmp4>(data, length, source, {});
}

std::optional<std::uint16_t> sequenceOfRequest(const std::uint8_t* data, std::size_t length) {
    return sequenceOf(kTypeEchoRequest, data, length);
}

Decoded6 decodeRaw6(const std::uint8_t* data, std::size_t length, const Ipv6Address& source,
                    std::uint16_t firstIdentifier, std::size_t identifierCount) {
    if (data == nullptr || identifierCount == 0) return {};
    return decodeIcmp<Icmp6>(data, length, source, {firstIdentifier, identifierCount});
}

Decoded6 decodeDatagram6(const std::uint8_t* data, std::size_t length, const Ipv6Address& source) {
    if (data == nullptr) return {};
    return decodeIcmp<Icmp6>(data, length, source, {});
}

std::optional<std::uint16_t> sequenceOfRequest6(const std::uint8_t* data, std::size_t length) {
    return sequenceOf(kType6EchoRequest, data, length);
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

IpStatus statusForError6(std::uint8_t type, std::uint8_t code) {
    switch (type) {
    case kType6DestUnreachable:
        switch (code) {
        case 0: // no route to destination
            return IpStatus::DestNetUnreachable;
        case 1: // communication administratively prohibited
        case 5: // source address failed ingress or egress policy
        case 6: // reject route to destination
            return IpStatus::DestProtUnreachable;
        case 4:
            return IpStatus::DestPortUnreachable;
        // Beyond the scope of the source address, address unreachable, an error in the source
        // routing header, and codes not assigned yet.
        default:
            return IpStatus::DestHostUnreachable;
        }
    case kType6PacketTooBig:
        return IpStatus::PacketTooBig;
    case kType6TimeExceeded:
        if (code == 0) return IpStatus::TtlExpiredTransit; // hop limit exceeded in transit
        if (code == 1) return IpStatus::TtlExpiredReassem; // reassembly time exceeded
        return IpStatus::GeneralFailure;
    case kType6ParameterProblem:
        return IpStatus::ParamProblem;
    default:
        return IpStatus::GeneralFailure;
    }
}

} // namespace IcmpPacket
