#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

struct sockaddr_in6;

// Which address family a host is probed over: Any takes the system's order (RFC 6724, as
// getaddrinfo sorts), V4 and V6 only that family.
enum class AddressFamily : quint8 { Any, V4, V6 };

// An IPv6 destination: its 16 bytes in network order and its scope (the index of the interface
// a link-local address is reached on; 0 for none).
struct Ipv6Address {
    std::array<quint8, 16> bytes{};
    quint32 scopeId = 0;
    friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// An IPv4 or an IPv6 address. An IPv4 address is the 32-bit value whose lowest byte is the first
// number of the dotted text, as the echo service takes it.
struct IpAddress {
    bool isV6 = false;
    quint32 v4 = 0;
    Ipv6Address v6;

    static IpAddress fromV4(quint32 value) { return {false, value, {}}; }
    static IpAddress fromV6(const Ipv6Address& a) { return {true, 0, a}; }
    // The address's usual text: "10.0.0.1", "2001:db8::1", "fe80::1%eth0" (the scope by its
    // interface's name, or its number when no interface has it).
    QString text() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The destination a socket address names, its scope included.
Ipv6Address ipv6FromSocketAddress(const sockaddr_in6& address);

// The IPv6 address of a literal text ("2001:db8::1", "fe80::1%eth0", "fe80::1%2", "[::1]");
// nullopt for any other text, and for a scope that names no interface of this system.
std::optional<Ipv6Address> parseIpv6Literal(QStringView text);
