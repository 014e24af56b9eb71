#pragma once

#include "platform/IpAddress.h"
#include "platform/IpStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// Byte-level ICMP and ICMPv6 echo packets: building our requests and reading what comes back. Pure
// code with no system dependency; every decoder accepts any bytes of any length.
//
// IPv4 addresses follow the program's convention: o1 + o2*2^8 + o3*2^16 + o4*2^24 for o1.o2.o3.o4.
// Both families' echo messages share one layout: type, code, checksum, identifier, sequence, data.
namespace IcmpPacket {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kDataSize = 64;
inline constexpr std::size_t kRequestSize = kHeaderSize + kDataSize;

inline constexpr std::uint8_t kTypeEchoReply = 0;
inline constexpr std::uint8_t kTypeDestUnreachable = 3;
inline constexpr std::uint8_t kTypeSourceQuench = 4;
inline constexpr std::uint8_t kTypeEchoRequest = 8;
inline constexpr std::uint8_t kTypeTimeExceeded = 11;
inline constexpr std::uint8_t kTypeParameterProblem = 12;

// ICMPv6 (RFC 4443): errors have types below 128.
inline constexpr std::uint8_t kType6DestUnreachable = 1;
inline constexpr std::uint8_t kType6PacketTooBig = 2;
inline constexpr std::uint8_t kType6TimeExceeded = 3;
inline constexpr std::uint8_t kType6ParameterProblem = 4;
inline constexpr std::uint8_t kType6EchoRequest = 128;
inline constexpr std::uint8_t kType6EchoReply = 129;

// The data every request carries.
inline constexpr char kData[] = "abcdefghijklmnopqrstuvwxyzabcdefabcdefghijklmnopqrstuvwxyzabcdef";
static_assert(sizeof(kData) - 1 == kDataSize);

using Request = std::array<std::uint8_t, kRequestSize>;

// The Internet checksum (ones' complement of the ones' complement sum of 16-bit words) read as a
// big-endian number: its high byte goes first on the wire. 0 over a block with a valid checksum.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length);

// An echo request (type 8, code 0) with the checksum filled in.
Request buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence);
// An ICMPv6 echo request (type 128, code 0) with the same data and a checksum of 0: the ICMPv6
// checksum covers the IPv6 addresses, so the kernel computes it on ping and raw sockets alike.
Request buildEchoRequest6(std::uint16_t identifier, std::uint16_t sequence);

std::uint32_t addressFromBytes(const std::uint8_t* fourBytes);
void addressToBytes(std::uint32_t address, std::uint8_t* fourBytes);

enum class DecodedKind { Ignore, EchoReply, Error };

template <class Address> struct BasicDecoded {
    using Kind = DecodedKind;
    Kind kind = Kind::Ignore;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // EchoReply: the sender of the reply. Error: the destination of the request it quotes (an
    // IPv6 one without a scope: a quoted header carries none).
    Address address{};
    // Error only: the ICMP type and code of the error.
    std::uint8_t type = 0;
    std::uint8_t code = 0;
};
using Decoded = BasicDecoded<std::uint32_t>;
using Decoded6 = BasicDecoded<Ipv6Address>;

// A whole IPv4 packet as a raw ICMP socket delivers it. Our identifiers are the identifierCount
// ones from firstIdentifier on (wrapping past 0xffff); anything that does not carry one of them is
// ignored, and so are echo requests (ours loop back on the local host).
Decoded decodeRaw(const std::uint8_t* data, std::size_t length, std::uint16_t firstIdentifier,
                  std::size_t identifierCount = 1);

// ICMP header and data as a datagram ping socket delivers them, with the sender from recvfrom.
// The kernel owns the identifier of such a socket, so it is reported but not checked.
Decoded decodeDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t source);

// The sequence of one of our echo requests (the payload the kernel hands back with a queued
// error on a datagram socket); nullopt when the bytes are not an echo request header.
std::optional<std::uint16_t> sequenceOfRequest(const std::uint8_t* data, std::size_t length);

// The IP status for an ICMP error type and code.
IpStatus statusForError(std::uint8_t type, std::uint8_t code);

// An ICMPv6 message (header first) as a raw ICMPv6 socket delivers it, with the sender from
// recvfrom: the kernel strips the IPv6 header and has checked the checksum already. Our
// identifiers are the identifierCount ones from firstIdentifier on (wrapping past 0xffff);
// anything that does not carry one of them is ignored, and so are echo requests.
Decoded6 decodeRaw6(const std::uint8_t* data, std::size_t length, const Ipv6Address& source,
                    std::uint16_t firstIdentifier, std::size_t identifierCount = 1);

// An ICMPv6 message as a datagram ping socket delivers it; the identifier is the kernel's, so it
// is reported but not checked.
Decoded6 decodeDatagram6(const std::uint8_t* data, std::size_t length, const Ipv6Address& source);

// The sequence of one of our ICMPv6 echo requests (the payload of a queued error on a datagram
// socket); nullopt when the bytes are not an ICMPv6 echo request header.
std::optional<std::uint16_t> sequenceOfRequest6(const std::uint8_t* data, std::size_t length);

// The IP status for an ICMPv6 error type and code, in the terms of the same status table:
// destination unreachable by its reason (no route: the network; administratively prohibited,
// the source address failing a policy, a reject route: "prohibited", which the table gives the
// code of ICMP's protocol unreachable; beyond the source's scope, address unreachable and codes
// not assigned yet: the host; port unreachable: the port), packet too big, time exceeded (hop
// limit in transit, reassembly), parameter problem.
IpStatus statusForError6(std::uint8_t type, std::uint8_t code);

} // namespace IcmpPacket
