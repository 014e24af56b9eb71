/*
 * Base fallback for mixed batches: IPv4 goes through echoBatchUs, IPv6 fails unsent.
 */
#include "platform/EchoService.h"

EchoResults EchoService::echoMixedBatchUs(const QList<quint32>& v4, const QList<Ipv6Address>& v6,
                                          int timeoutMs) {
    // With no IPv4 addresses, echoBatchUs is not called.
    EchoResults out;
    if (!v4.isEmpty()) out.v4 = echoBatchUs(v4, timeoutMs);
    out.v6 = QList<ProbeResult>(v6.size(), ProbeResult::failed(IpStatus::DestNetUnreachable));
    return out;
}
