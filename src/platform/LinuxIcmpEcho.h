#pragma once

#include "platform/EchoService.h"

#include <QString>
#include <memory>

// The IP status of a failed send of an echo request, by its errno: no route (DestNetUnreachable,
// DestHostUnreachable), too big (PacketTooBig), no buffer space (NoResources), a broadcast
// address (BadDestination); any other error is GeneralFailure.
IpStatus statusForSendError(int error);

// The echo engine of this system, for IPv4 (ICMP) and IPv6 (ICMPv6 echo). Its sockets are opened
// at the first batch that needs them and kept; for each family an unprivileged datagram ping
// socket is tried first (allowed when the user's group is in net.ipv4.ping_group_range, which
// rules both families), then a raw socket (root or CAP_NET_RAW).
//
// Every request of a batch is in flight at once. One 16-bit sequence space (a lane, see
// EchoRound) carries half its size per batch; a larger batch takes more lanes: more identifiers
// on a raw socket, or more ping sockets (the kernel gives each one identifier), opened as batches
// need them. Only when no further ping socket can be opened do the requests beyond what the open
// lanes carry wait for a round of their own.
//
// Sending costs the kernel a few microseconds per request, so each family's share of a large
// batch is shared out among up to four senders, each on a thread of its own with its own sockets
// and lanes, that send their shares side by side; the IPv4 and the IPv6 requests of a batch go
// out on senders of their own at the same time. The call returns when every sender is done.
//
// On a system without IPv6 (no ICMPv6 socket: the kernel has no such address family) every IPv6
// request fails with DestNetUnreachable, as no route leads to any IPv6 network, and the IPv4 ones
// go out as ever. When no socket of a family can be opened for want of the right to, its
// requests fail with GeneralFailure and unavailableReason says how to allow it.
class LinuxIcmpEcho final : public EchoService {
public:
    enum class SocketKind { Automatic, DatagramOnly, RawOnly };

    explicit LinuxIcmpEcho(SocketKind kind = SocketKind::Automatic);
    ~LinuxIcmpEcho() override;
    LinuxIcmpEcho(const LinuxIcmpEcho&) = delete;
    LinuxIcmpEcho& operator=(const LinuxIcmpEcho&) = delete;

    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) override;
    EchoResults echoMixedBatchUs(const QList<quint32>& v4, const QList<Ipv6Address>& v6,
                                 int timeoutMs) override;
    QString unavailableReason() const override;

    // Which IPv4 socket is open: "datagram", "raw", or empty before the first batch to an IPv4
    // address or when none could be opened.
    QString socketKindName() const;
    // The same for the IPv6 sockets.
    QString ipv6SocketKindName() const;

private:
    struct Ipv4Echo;
    struct Ipv6Echo;

    SocketKind m_kind;
    std::unique_ptr<Ipv4Echo> m_v4;
    std::unique_ptr<Ipv6Echo> m_v6;
};
