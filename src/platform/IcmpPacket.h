#pragma once

#include "platform/IpStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// Byte-level ICMP echo packets: building our requests and reading what comes back. Pure code with
// no system dependency; every decoder accepts any bytes of any length.
//
// Addresses follow the program's convention: o1 + o2*2^8 + o3*2^16 + o4*2^24 for o1.o2.o3.o4.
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

// The data every request carries.
inline constexpr char kData[] = "abcdefghijklmnopqrstuvwxyzabcdefabcdefghijklmnopqrstuvwxyzabcdef";
static_assert(sizeof(kData) - 1 == kDataSize);

using Request = std::array<std::uint8_t, kRequestSize>;

// The Internet checksum (ones' complement of the ones' complement sum of 16-bit words) read as a
// big-endian number: its high byte goes first on the wire. 0 over a block with a valid checksum.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length);

// An echo request (type 8, code 0) with the checksum filled in.
Request buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence);

std::uint32_t addressFromBytes(const std::uint8_t* fourBytes);
void addressToBytes(std::uint32_t address, std::uint8_t* fourBytes);

struct Decoded {
    enum class Kind { Ignore, EchoReply, Error };
    Kind kind = Kind::Ignore;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // EchoReply: the sender of the reply. Error: the destination of the request it quotes.
    std::uint32_t address = 0;
    // Error only: the ICMP type and code of the error.
    std::uint8_t type = 0;
    std::uint8_t code = 0;
};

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

} // namespace IcmpPacket
