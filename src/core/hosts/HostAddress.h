#pragma once

#include "platform/IpAddress.h"

#include <QString>

// What the address field of a host asks the pass to probe.
//
// A field that reads as a dotted IPv4 text under the rules of ipToAddress is that IPv4 address,
// as it always was (parts taken modulo 256). Otherwise an IPv6 literal ("2001:db8::1",
// "fe80::1%eth0", "[::1]") is probed over ICMPv6, and a host name ("router.lan") is looked up.
// A name may carry a family of its own in front, as ping takes it: "-4 router.lan" or
// "-6 router.lan" (one blank or more after the flag); without one, the AddressFamily setting
// holds. Anything else is a bad destination.
struct HostTarget {
    enum class Kind : quint8 { Bad, Ipv4, Ipv6, Name };
    Kind kind = Kind::Bad;
    // Name: the family its field asks for (Any: the setting's).
    AddressFamily family = AddressFamily::Any;
    // Ipv4 and Ipv6: the address.
    IpAddress address;
    // Name: the name to look up, without the family flag and a trailing dot.
    QString name;
    friend bool operator==(const HostTarget&, const HostTarget&) = default;
};

HostTarget parseHostTarget(const QString& field);

// Whether text is a host name that can be looked up: labels of letters, digits, '-' and '_'
// separated by dots, none empty (a trailing dot aside), none longer than 63 characters or
// starting or ending with '-', at most 253 characters, and a last label that is not all digits.
bool isHostName(QStringView text);

// The host a program that connects to it (ssh) is given: the name or the address as written,
// without a family flag or the brackets around an IPv6 literal.
QString connectTarget(const QString& field);
