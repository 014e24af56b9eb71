#pragma once

#include "platform/IpAddress.h"
#include "platform/ProbeResult.h"

#include <QList>
#include <QString>

// The results of a batch over both families: one per address of each list, in input order.
struct EchoResults {
    QList<ProbeResult> v4;
    QList<ProbeResult> v6;
};

// The ICMP echo service. An IPv4 address is the 32-bit value whose lowest byte is the first
// number of the dotted text (o1 + o2*2^8 + o3*2^16 + o4*2^24).
//
// echoBatchUs sends one request to every address at once and gives one result per address, in
// input order: an answer with its round-trip time in microseconds, or a failure with its IP status
// (RequestTimedOut when no answer came within timeoutMs of that request's own sending).
class EchoService {
public:
    virtual ~EchoService() = default;
    virtual QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) = 0;
    // echoMixedBatchUs: one batch to IPv4 and IPv6 addresses (ICMPv6 echo), every request of both
    // lists in flight together, each with its own time-out as above. A service without IPv6 gives
    // each IPv6 address DestNetUnreachable.
    virtual EchoResults echoMixedBatchUs(const QList<quint32>& v4, const QList<Ipv6Address>& v6,
                                         int timeoutMs);
    // Empty while requests can be sent; otherwise a text for the user saying why none can be
    // sent and how to fix it.
    virtual QString unavailableReason() const = 0;
};
