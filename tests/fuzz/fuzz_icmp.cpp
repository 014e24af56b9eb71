// Received ICMP datagrams in every form: whole IPv4 packets from a raw socket, ICMP messages from a
// datagram ping socket, and ICMPv6 messages from either kind of ICMPv6 socket.
#include "platform/IcmpPacket.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint16_t identifier = uint16_t(data[0] << 8 | data[1]);
    // An exact-size copy, so reading one byte too far is caught.
    const std::vector<uint8_t> packet(data + 2, data + size);
    IcmpPacket::decodeRaw(packet.data(), packet.size(), identifier);
    IcmpPacket::decodeRaw(packet.data(), packet.size(), identifier, 64);
    IcmpPacket::decodeDatagram(packet.data(), packet.size(), 0x0100007fu);
    IcmpPacket::sequenceOfRequest(packet.data(), packet.size());
    Ipv6Address source;
    source.bytes[15] = 1;
    IcmpPacket::decodeRaw6(packet.data(), packet.size(), source, identifier);
    IcmpPacket::decodeRaw6(packet.data(), packet.size(), source, identifier, 64);
    IcmpPacket::decodeDatagram6(packet.data(), packet.size(), source);
    IcmpPacket::sequenceOfRequest6(packet.data(), packet.size());
    if (packet.size() >= 2) {
        IcmpPacket::statusForError(packet[0], packet[1]);
        IcmpPacket::statusForError6(packet[0], packet[1]);
    }
    return 0;
}
