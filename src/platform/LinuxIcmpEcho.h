#pragma once

#include "EchoService.h"

#include <QString>
#include <cstdint>

// The echo engine of this system: one ICMP socket for the whole program, opened at the first
// batch. An unprivileged datagram ping socket is tried first (allowed when the user's group is in
// net.ipv4.ping_group_range), then a raw socket (root or CAP_NET_RAW).
class LinuxIcmpEcho final : public EchoService {
public:
    enum class SocketKind { Automatic, DatagramOnly, RawOnly };

    explicit LinuxIcmpEcho(SocketKind kind = SocketKind::Automatic);
    ~LinuxIcmpEcho() override;
    LinuxIcmpEcho(const LinuxIcmpEcho&) = delete;
    LinuxIcmpEcho& operator=(const LinuxIcmpEcho&) = delete;

    QList<qint32> echoBatch(const QList<quint32>& addresses, int timeoutMs) override;
    QString unavailableReason() const override;

    // Which socket is open: "datagram", "raw", or empty before the first batch or when none
    // could be opened.
    QString socketKindName() const;

private:
    bool ensureSocket();
    // Sends and settles up to half the sequence space of requests at once.
    void runRound(const quint32* addresses, qint32* results, qsizetype count, int timeoutMs);

    SocketKind m_kind;
    int m_fd = -1;
    bool m_raw = false;
    quint16 m_identifier = 0;
    quint16 m_nextSequence = 0;
    QString m_unavailable;
};
