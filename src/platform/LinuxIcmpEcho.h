#pragma once

#include "platform/EchoService.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// The IP status of a failed send of an echo request, by its errno: no route (DestNetUnreachable,
// DestHostUnreachable), too big (PacketTooBig), no buffer space (NoResources), a broadcast
// address (BadDestination); any other error is GeneralFailure.
IpStatus statusForSendError(int error);

// The echo engine of this system. Its ICMP sockets are opened at the first batch and kept: an
// unprivileged datagram ping socket is tried first (allowed when the user's group is in
// net.ipv4.ping_group_range), then a raw socket (root or CAP_NET_RAW).
//
// Every request of a batch is in flight at once. One 16-bit sequence space (a lane, see
// EchoRound) carries half its size per batch; a larger batch takes more lanes: more identifiers
// on a raw socket, or more ping sockets (the kernel gives each one identifier), opened as batches
// need them. Only when no further ping socket can be opened do the requests beyond what the open
// lanes carry wait for a round of their own.
//
// Sending costs the kernel a few microseconds per request, so a large batch is shared out among
// up to four senders, each on a thread of its own with its own sockets and lanes, that send
// their shares side by side; the call returns when every sender is done.
class LinuxIcmpEcho final : public EchoService {
public:
    enum class SocketKind { Automatic, DatagramOnly, RawOnly };

    explicit LinuxIcmpEcho(SocketKind kind = SocketKind::Automatic);
    ~LinuxIcmpEcho() override;
    LinuxIcmpEcho(const LinuxIcmpEcho&) = delete;
    LinuxIcmpEcho& operator=(const LinuxIcmpEcho&) = delete;

    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) override;
    QString unavailableReason() const override;

    // Which socket is open: "datagram", "raw", or empty before the first batch or when none
    // could be opened.
    QString socketKindName() const;

private:
    struct Sender;
    bool ensureSocket();
    // Makes up to senders senders ready; gives how many are.
    std::size_t ensureSenders(std::size_t senders);

    SocketKind m_kind;
    bool m_raw = false;
    // The raw sockets' identifiers start here: sender s, lane l carries m_identifier + 64 s + l.
    quint16 m_identifier = 0;
    std::vector<std::unique_ptr<Sender>> m_senders;
    QString m_unavailable;
};
