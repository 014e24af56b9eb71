#pragma once

#include "platform/ProbeResult.h"

#include <QList>
#include <QString>

// The ICMP echo service. An address is the IPv4 address as a 32-bit value whose lowest byte is
// the first number of the dotted text (o1 + o2*2^8 + o3*2^16 + o4*2^24).
//
// echoBatchUs sends one request to every address at once and gives one result per address, in
// input order: an answer with its round-trip time in microseconds, or a failure with its IP status
// (RequestTimedOut when no answer came within timeoutMs of that request's own sending).
class EchoService {
public:
    virtual ~EchoService() = default;
    virtual QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) = 0;
    // Empty while requests can be sent; otherwise a text for the user saying why none can be
    // sent and how to fix it.
    virtual QString unavailableReason() const = 0;
};
