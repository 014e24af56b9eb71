/*
 * Converts addresses between binary form, socket addresses and text, leaving the number formats to
 * inet_ntop and inet_pton. Those calls know only the 16 bytes of an IPv6 address, so the scope is
 * appended after formatting and split off before parsing. In both directions the system's
 * interface list links a scope's name with its index.
 */
#include "platform/IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

QString IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (!isV6) {
        in_addr a{};
        a.s_addr = v4; // the lowest byte, the first in memory, is the first number
        inet_ntop(AF_INET, &a, buffer, sizeof buffer);
        return QString::fromLatin1(buffer);
    }
    in6_addr a{};
    std::memcpy(a.s6_addr, v6.bytes.data(), 16);
    inet_ntop(AF_INET6, &a, buffer, sizeof buffer);
    QString out = QString::fromLatin1(buffer);
    if (v6.scopeId != 0) {
        char name[IF_NAMESIZE] = {};
        out += u'%';
        out += if_indextoname(v6.scopeId, name) ? QString::fromLocal8Bit(name)
                                                : QString::number(v6.scopeId);
    }
    return out;
}

Ipv6Address ipv6FromSocketAddress(const sockaddr_in6& address) {
    Ipv6Address a;
    std::memcpy(a.bytes.data(), address.sin6_addr.s6_addr, a.bytes.size());
    a.scopeId = address.sin6_scope_id;
    return a;
}

std::optional<Ipv6Address> parseIpv6Literal(QStringView text) {
    if (text.size() >= 2 && text.front() == u'[' && text.back() == u']')
        text = text.mid(1, text.size() - 2);
    if (!text.contains(u':')) return std::nullopt;
    QStringView scope;
    if (const qsizetype percent = text.indexOf(u'%'); percent >= 0) {
        scope = text.mid(percent + 1);
        text = text.left(percent);
        if (scope.isEmpty()) return std::nullopt;
    }
    const QByteArray literal = text.toLatin1();
    // Latin-1 cannot hold every character, so the round trip must give the same text back before
    // inet_pton sees it.
    if (literal.size() > INET6_ADDRSTRLEN || text.toString() != QString::fromLatin1(literal))
        return std::nullopt;
    in6_addr a{};
    if (inet_pton(AF_INET6, literal.constData(), &a) != 1) return std::nullopt;
    Ipv6Address out;
    std::memcpy(out.bytes.data(), a.s6_addr, 16);
    if (!scope.isEmpty()) {
        bool numeric = false;
        const uint index = scope.toUInt(&numeric);
        if (numeric) {
            out.scopeId = index;
        } else {
            const QByteArray name = scope.toLocal8Bit();
            out.scopeId = if_nametoindex(name.constData());
        }
        // if_nametoindex gives 0 for an unknown name; a written 0, as in "fe80::1%0", is refused
        // as well.
        if (out.scopeId == 0) return std::nullopt;
    }
    return out;
}
