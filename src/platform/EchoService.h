#pragma once

#include <QList>
#include <QString>

// The ICMP echo service. An address is the IPv4 address as a 32-bit value whose lowest byte is
// the first number of the dotted text (o1 + o2*2^8 + o3*2^16 + o4*2^24).
//
// echoBatch sends one request to every address at once and gives one result per address, in
// input order: the round-trip time in whole milliseconds (0 or more), or minus an IP status code
// (-11010 when no answer came within timeoutMs of that request's own sending). A failure never
// gives 0 or more.
class EchoService {
public:
    virtual ~EchoService() = default;
    virtual QList<qint32> echoBatch(const QList<quint32>& addresses, int timeoutMs) = 0;
    // Empty while requests can be sent; otherwise a text for the user saying why none can be
    // sent and how to fix it.
    virtual QString unavailableReason() const = 0;
};
