#include "platform/LinuxIcmpEcho.h"

#include "platform/EchoRound.h"
#include "platform/IcmpPacket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
// The kernel headers come after the C library's so that its definitions win.
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using WallClock = EchoRound::WallClock;

// Lanes of one sender's round, at most (64 * 32,768 requests at once).
constexpr std::size_t kMaxLanes = 64;
// Senders of one batch, at most, and the requests that make another sender worth its thread.
constexpr std::size_t kMaxSenders = 4;
constexpr std::size_t kRequestsPerSender = 16384;
// Messages per recvmmsg call, and requests per socket between two reads of the sockets, so
// replies never pile up in the receive buffer.
constexpr unsigned kBurst = 64;
// Room for one received datagram: a reply to our request takes 92 bytes, an ICMP error from this
// system at most 576 (an ICMPv6 error at most 1,240 without its IPv6 header).
constexpr std::size_t kSlotBytes = 2048;
// Room for the receive time-stamp of one datagram.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(timespec));
// A loopback reply costs about 1 KiB of buffer space in the kernel's accounting.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// Tries of a send that fails with an error other than lack of space.
constexpr int kSendTriesOnError = 3;
// How long to wait for send space before trying a refused send again.
constexpr auto kSendRetryWait = std::chrono::milliseconds(2);

} // namespace

IpStatus statusForSendError(int error) {
    switch (error) {
    case ENETUNREACH:
        return IpStatus::DestNetUnreachable;
    case EHOSTUNREACH:
        return IpStatus::DestHostUnreachable;
    case EMSGSIZE:
        return IpStatus::PacketTooBig;
    case ENOBUFS:
    case EAGAIN:
        return IpStatus::NoResources;
    // A broadcast address without SO_BROADCAST: the request is never sent.
    case EACCES:
        return IpStatus::BadDestination;
    default:
        return IpStatus::GeneralFailure;
    }
}

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

void raiseBuffer(int fd, int forcedOption, int option, int bytes) {
    // The forced option passes the system limit but needs CAP_NET_ADMIN.
    if (setsockopt(fd, SOL_SOCKET, forcedOption, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
}

QString programPath() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationFilePath();
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return target.isEmpty() ? QStringLiteral("<program file>") : target;
}

// Waits until events come on fd or wait, rounded up to whole milliseconds, has passed.
int waitFor(int fd, short events, SteadyClock::duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    pollfd p{fd, events, 0};
    return poll(&p, 1, int(std::clamp<long long>(ms, 0, INT32_MAX)));
}

// The text for the user when no socket of a family could be opened, with failures saying why.
QString unavailableText(const char* sockets, const char* hosts, const QStringList& failures) {
    return QStringLiteral(
               "No %1 could be opened (%2), so no %3 can be pinged.\n"
               "To fix this, do one of the following:\n"
               "- allow your group to use ping sockets:\n"
               "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
               "  (to keep it after a restart, put the line\n"
               "    net.ipv4.ping_group_range = 0 2147483647\n"
               "  into a file in /etc/sysctl.d/, such as /etc/sysctl.d/60-korvane.conf), or\n"
               "- give the program the right to open raw sockets:\n"
               "    sudo setcap cap_net_raw+ep \"%4\"")
        .arg(QLatin1String(sockets), failures.join(QStringLiteral("; ")), QLatin1String(hosts),
             programPath());
}

// What the two families' sockets, addresses and messages differ in.
struct Ipv4 {
    using Address = std::uint32_t;
    using SocketAddress = sockaddr_in;
    using Round = EchoRound;
    using Decoded = IcmpPacket::Decoded;
    static constexpr int kDomain = AF_INET;
    static constexpr int kProtocol = IPPROTO_ICMP;
    // A raw socket's packets begin with the IPv4 header.
    static constexpr bool kRawHasIpHeader = true;
    static constexpr std::uint8_t kReplyType = IcmpPacket::kTypeEchoReply;
    // The control message of a queued error, and the origin of one that an ICMP error caused.
    static constexpr int kErrorLevel = SOL_IP;
    static constexpr int kErrorType = IP_RECVERR;
    static constexpr std::uint8_t kErrorOrigin = SO_EE_ORIGIN_ICMP;
    static constexpr const char* kSockets = "ICMP socket";
    static constexpr const char* kHosts = "host";

    static void setOptions(int fd, bool raw) {
        // Don't fragment, which a 92-byte request never needs: the kernel then leaves the IP
        // identification 0 instead of drawing it for every request, a tenth of the cost of a
        // send.
        const int dontFragment = IP_PMTUDISC_DO;
        setsockopt(fd, SOL_IP, IP_MTU_DISCOVER, &dontFragment, sizeof dontFragment);
        if (raw) {
            // Let the kernel drop what can never concern us, above all our own looped-back
            // requests; the decoder checks again.
            icmp_filter filter{};
            filter.data =
                ~((1u << IcmpPacket::kTypeEchoReply) | (1u << IcmpPacket::kTypeDestUnreachable) |
                  (1u << IcmpPacket::kTypeSourceQuench) | (1u << IcmpPacket::kTypeTimeExceeded) |
                  (1u << IcmpPacket::kTypeParameterProblem));
            setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        } else {
            const int on = 1;
            setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
        }
    }
    static IcmpPacket::Request request(quint16 identifier, quint16 sequence) {
        return IcmpPacket::buildEchoRequest(identifier, sequence);
    }
    static void toSocketAddress(Address address, SocketAddress& to) {
        to = sockaddr_in{};
        to.sin_family = AF_INET;
        IcmpPacket::addressToBytes(address, reinterpret_cast<quint8*>(&to.sin_addr.s_addr));
    }
    static Address fromSocketAddress(const SocketAddress& from) {
        return IcmpPacket::addressFromBytes(reinterpret_cast<const quint8*>(&from.sin_addr.s_addr));
    }
    static Decoded decode(bool raw, const quint8* data, std::size_t length,
                          const SocketAddress& from, quint16 firstIdentifier, std::size_t lanes) {
        return raw ? IcmpPacket::decodeRaw(data, length, firstIdentifier, lanes)
                   : IcmpPacket::decodeDatagram(data, length, fromSocketAddress(from));
    }
    static IpStatus statusForError(quint8 type, quint8 code) {
        return IcmpPacket::statusForError(type, code);
    }
    static std::optional<quint16> sequenceOfRequest(const quint8* data, std::size_t length) {
        return IcmpPacket::sequenceOfRequest(data, length);
    }
};

struct Ipv6 {
    using Address = Ipv6Address;
    using SocketAddress = sockaddr_in6;
    using Round = EchoRound6;
    using Decoded = IcmpPacket::Decoded6;
    static constexpr int kDomain = AF_INET6;
    static constexpr int kProtocol = IPPROTO_ICMPV6;
    // A raw ICMPv6 socket gets the ICMPv6 message alone.
    static constexpr bool kRawHasIpHeader = false;
    static constexpr std::uint8_t kReplyType = IcmpPacket::kType6EchoReply;
    static constexpr int kErrorLevel = SOL_IPV6;
    static constexpr int kErrorType = IPV6_RECVERR;
    static constexpr std::uint8_t kErrorOrigin = SO_EE_ORIGIN_ICMP6;
    static constexpr const char* kSockets = "ICMPv6 socket";
    static constexpr const char* kHosts = "IPv6 host";

    static void setOptions(int fd, bool raw) {
        if (raw) {
            // Echo replies and the errors only: not our own looped-back requests, nor neighbour
            // discovery and the rest of ICMPv6.
            icmp6_filter filter{};
            ICMP6_FILTER_SETBLOCKALL(&filter);
            for (quint8 type : {IcmpPacket::kType6EchoReply, IcmpPacket::kType6DestUnreachable,
                                IcmpPacket::kType6PacketTooBig, IcmpPacket::kType6TimeExceeded,
                                IcmpPacket::kType6ParameterProblem})
                ICMP6_FILTER_SETPASS(type, &filter);
            setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        } else {
            const int on = 1;
            setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
        }
    }
    static IcmpPacket::Request request(quint16 identifier, quint16 sequence) {
        return IcmpPacket::buildEchoRequest6(identifier, sequence);
    }
    // A link-local address goes out on the interface of its scope.
    static void toSocketAddress(const Address& address, SocketAddress& to) {
        to = sockaddr_in6{};
        to.sin6_family = AF_INET6;
        std::memcpy(to.sin6_addr.s6_addr, address.bytes.data(), address.bytes.size());
        to.sin6_scope_id = address.scopeId;
    }
    static Address fromSocketAddress(const SocketAddress& from) {
        return ipv6FromSocketAddress(from);
    }
    static Decoded decode(bool raw, const quint8* data, std::size_t length,
                          const SocketAddress& from, quint16 firstIdentifier, std::size_t lanes) {
        return raw ? IcmpPacket::decodeRaw6(data, length, fromSocketAddress(from), firstIdentifier,
                                            lanes)
                   : IcmpPacket::decodeDatagram6(data, length, fromSocketAddress(from));
    }
    static IpStatus statusForError(quint8 type, quint8 code) {
        return IcmpPacket::statusForError6(type, code);
    }
    static std::optional<quint16> sequenceOfRequest(const quint8* data, std::size_t length) {
        return IcmpPacket::sequenceOfRequest6(data, length);
    }
};

// Keeps the echo replies whose identifier lies in first to first + count - 1 (no wrap past
// 0xffff) and every other packet the ICMP filter lets through: each sender's raw socket gets the
// replies to its own requests only, not a copy of every reply. The decoder checks again.
template <class Family> void keepIdentifiers(int fd, quint16 first, std::size_t count) {
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                          // x = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                           // a = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Family::kReplyType, 0, 3),   // not a reply: keep
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                           // a = identifier
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first, 0, 2),                // below first: drop
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __u32(first + count), 1, 0), // past the last: drop
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    if (!Family::kRawHasIpHeader) code[0] = BPF_STMT(BPF_LDX | BPF_W | BPF_IMM, 0); // x = 0
    sock_fprog program{sizeof code / sizeof code[0], code};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

template <class Family> int openIcmpSocket(bool raw) {
    const int fd =
        socket(Family::kDomain, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
               Family::kProtocol);
    if (fd < 0) return -1;
    raiseBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, kReceiveBufferBytes);
    raiseBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF, kSendBufferBytes);
    Family::setOptions(fd, raw);
    // The kernel stamps each reply as it comes in, so a round trip does not count the time the
    // reader takes to wake up (many thousand replies wait for one read in a large pass).
    const int stamp = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp);
    return fd;
}

// The sends and reads of one round on the engine's sockets of one family. A raw socket carries
// every lane, each lane with its own identifier; a datagram socket carries one lane, its own.
template <class Family> class RoundIo {
public:
    using Round = typename Family::Round;
    using SocketAddress = typename Family::SocketAddress;

    RoundIo(const std::vector<int>& fds, bool raw, quint16 identifier, Round* round)
        : m_fds(fds.data()), m_sockets(raw ? 1 : round->lanes()), m_raw(raw),
          m_identifier(identifier), m_round(round), m_in(kBurst * kSlotBytes) {
        for (unsigned i = 0; i < kBurst; ++i) {
            m_inIov[i] = {m_in.data() + i * kSlotBytes, kSlotBytes};
            m_inMsgs[i].msg_hdr.msg_iov = &m_inIov[i];
            m_inMsgs[i].msg_hdr.msg_iovlen = 1;
            m_inMsgs[i].msg_hdr.msg_control = m_control[i];
        }
    }

    // Requests that go out together: each socket gets at most one burst of them.
    std::size_t chunkSize() const { return kBurst * m_sockets; }

    // Throws away whatever waits on the sockets, replies to earlier rounds above all.
    void discardWaiting() {
        for (std::size_t s = 0; s < m_sockets; ++s)
            drain(s, false);
    }

    // Reads everything waiting without blocking and settles what it answers.
    void drainAll() {
        for (std::size_t s = 0; s < m_sockets; ++s)
            drain(s, true);
    }

    // Opens requests begin to end with the deadline timeout from now and sends them.
    // Waiting for send space stops at sendPhaseEnd.
    void send(std::size_t begin, std::size_t end, std::chrono::milliseconds timeout,
              SteadyClock::time_point sendPhaseEnd) {
        const auto deadline = SteadyClock::now() + timeout;
        for (std::size_t k = begin; k < end; ++k)
            m_round->open(k, deadline);
        const std::size_t stride = m_sockets;
        for (std::size_t s = 0; s < m_sockets; ++s) {
            // On a datagram socket, the requests k of its lane: k % lanes == s.
            const std::size_t first = begin + (s + stride - begin % stride) % stride;
            if (first < end)
                sendOn(s, first, stride, (end - first + stride - 1) / stride, sendPhaseEnd);
        }
    }

    // Waits until a socket has something to read or wait has passed.
    void wait(SteadyClock::duration wait) {
        pollfd p[kMaxLanes];
        for (std::size_t s = 0; s < m_sockets; ++s)
            p[s] = {m_fds[s], POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        poll(p, nfds_t(m_sockets), int(std::clamp<long long>(ms, 0, INT32_MAX)));
    }

private:
    // Sends the n requests first, first + stride, ... on socket s.
    void sendOn(std::size_t s, std::size_t first, std::size_t stride, std::size_t n,
                SteadyClock::time_point sendPhaseEnd) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = first + i * stride;
            // A datagram socket's identifier is the kernel's, whatever the request carries.
            const quint16 identifier = quint16(m_identifier + (m_raw ? m_round->laneOf(k) : 0));
            m_packets[i] = Family::request(identifier, m_round->sequenceOf(k));
            Family::toSocketAddress(m_round->addressOf(k), m_to[i]);
        }
        const int fd = m_fds[s];
        // One request per call: sendmmsg would save a little, but a message that fails after the
        // first of a call has its error lost, and finding it means trying that request again (a
        // firewall that refuses it would count, and answer, two tries).
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = first + i * stride;
            int failedTries = 0;
            for (;;) {
                // Taken before the call: on loopback the reply is in, and stamped, before it
                // returns.
                m_round->sentAt(k, SteadyClock::now(), WallClock::now());
                if (sendto(fd, m_packets[i].data(), m_packets[i].size(), 0,
                           reinterpret_cast<const sockaddr*>(&m_to[i]), sizeof m_to[i]) >= 0)
                    break;
                const int error = errno;
                if (error == EINTR) continue;
                // A local firewall refused the request: it stays open, so an ICMP error that the
                // firewall sends back settles it; otherwise it times out like a dropped request.
                if (error == EPERM) break;
                if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) {
                    // On a datagram socket a send first reports, and clears, the socket error
                    // left by an ICMP error for an earlier request (sending nothing); an error of
                    // this request comes back again. A raw socket has no such pending error.
                    if (!m_raw && ++failedTries < kSendTriesOnError) continue;
                    m_round->settle(k, ProbeResult::failed(statusForSendError(error)));
                    break;
                }
                // No send space: make room by reading, wait a little, and try until the
                // deadline.
                drainAll();
                const auto left =
                    std::min(m_round->deadlineOf(k), sendPhaseEnd) - SteadyClock::now();
                if (left <= SteadyClock::duration::zero()) {
                    m_round->settle(k, ProbeResult::failed(IpStatus::NoResources));
                    break;
                }
                waitFor(fd, POLLOUT, std::min<SteadyClock::duration>(left, kSendRetryWait));
            }
        }
    }

    // Reads everything waiting on socket s without blocking; keep false throws it away.
    void drain(std::size_t s, bool keep) {
        const int fd = m_fds[s];
        int errors = 0;
        for (;;) {
            for (unsigned i = 0; i < kBurst; ++i) {
                m_inMsgs[i].msg_hdr.msg_name = &m_from[i];
                m_inMsgs[i].msg_hdr.msg_namelen = sizeof m_from[i];
                m_inMsgs[i].msg_hdr.msg_flags = 0;
                m_inMsgs[i].msg_hdr.msg_controllen = kControlBytes;
            }
            const int n = recvmmsg(fd, m_inMsgs, kBurst, MSG_DONTWAIT, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                // A pending socket error (reported once); its details are in the error queue.
                if (++errors > 8) break;
                continue;
            }
            if (keep) {
                const auto now = SteadyClock::now();
                for (int i = 0; i < n; ++i)
                    take(s, m_in.data() + std::size_t(i) * kSlotBytes, m_inMsgs[i].msg_len,
                         m_from[i], now, receivedAt(m_inMsgs[i].msg_hdr));
            }
            if (unsigned(n) < kBurst) break;
        }
        // A raw socket gets ICMP errors as ordinary packets; a datagram socket queues them.
        if (!m_raw) drainErrorQueue(s, keep);
    }

    // The kernel's receive time-stamp of a message; none when it carries no stamp.
    static EchoRound::WallTime receivedAt(msghdr& msg) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
                c->cmsg_len < CMSG_LEN(sizeof(timespec)))
                continue;
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            return EchoRound::WallTime(std::chrono::duration_cast<WallClock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
        }
        return {};
    }

    void take(std::size_t s, const quint8* data, std::size_t length, const SocketAddress& from,
              SteadyClock::time_point now, EchoRound::WallTime received) {
        const typename Family::Decoded d =
            Family::decode(m_raw, data, length, from, m_identifier, m_round->lanes());
        // On the raw socket the identifier tells the lane, on a datagram socket the socket.
        const std::size_t lane = m_raw ? std::size_t(quint16(d.identifier - m_identifier)) : s;
        if (d.kind == IcmpPacket::Decoded::Kind::EchoReply)
            m_round->answer(lane, d.sequence, d.address, now, received);
        else if (d.kind == IcmpPacket::Decoded::Kind::Error)
            m_round->fail(lane, d.sequence, d.address, Family::statusForError(d.type, d.code));
    }

    void drainErrorQueue(std::size_t s, bool keep) {
        for (;;) {
            SocketAddress destination{};
            alignas(cmsghdr) char control[512];
            iovec iov{m_in.data(), kSlotBytes};
            msghdr msg{};
            msg.msg_name = &destination;
            msg.msg_namelen = sizeof destination;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_fds[s], &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (!keep) continue;
            bool found = false;
            sock_extended_err ee{};
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == Family::kErrorLevel && c->cmsg_type == Family::kErrorType &&
                    c->cmsg_len >= CMSG_LEN(sizeof ee)) {
                    std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
                    found = true;
                }
            }
            // The payload is the header of our own request; a local error may carry none, but
            // then the send has already reported it.
            const auto sequence = Family::sequenceOfRequest(m_in.data(), size_t(n));
            if (!found || !sequence) continue;
            IpStatus status = IpStatus::GeneralFailure;
            if (ee.ee_origin == Family::kErrorOrigin)
                status = Family::statusForError(ee.ee_type, ee.ee_code);
            else if (ee.ee_origin == SO_EE_ORIGIN_LOCAL)
                status = statusForSendError(int(ee.ee_errno));
            // msg_name is the destination of the request the error is about.
            m_round->fail(s, *sequence, Family::fromSocketAddress(destination), status);
        }
    }

    const int* m_fds;
    std::size_t m_sockets;
    bool m_raw;
    quint16 m_identifier;
    Round* m_round;
    std::vector<quint8> m_in;
    iovec m_inIov[kBurst];
    SocketAddress m_from[kBurst];
    mmsghdr m_inMsgs[kBurst]{};
    alignas(cmsghdr) char m_control[kBurst][kControlBytes];
    IcmpPacket::Request m_packets[kBurst];
    SocketAddress m_to[kBurst];
};

// One sender of a family: its own sockets and lanes, and a share of each batch.
template <class Family> struct Sender {
    using Address = typename Family::Address;

    // Raw: one socket for every lane. Datagram: one socket per lane.
    std::vector<int> fds;
    bool raw = false;
    // The raw socket's lane l carries the identifier identifier + l.
    quint16 identifier = 0;
    // Per lane, the sequence its next request carries.
    std::vector<quint16> nextSequence;

    Sender(int fd, bool isRaw, quint16 firstIdentifier)
        : fds{fd}, raw(isRaw),
          identifier(firstIdentifier), nextSequence{quint16(std::random_device()())} {}
    ~Sender() {
        for (int fd : fds)
            ::close(fd);
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Makes up to lanes lanes ready; gives how many are.
    std::size_t ensureLanes(std::size_t lanes) {
        lanes = std::min(lanes, kMaxLanes);
        std::random_device random;
        while (nextSequence.size() < lanes) {
            if (!raw) {
                // No further ping socket (a limit on open files): the lanes there are must do.
                const int fd = openIcmpSocket<Family>(false);
                if (fd < 0) break;
                fds.push_back(fd);
            }
            nextSequence.push_back(quint16(random()));
        }
        return std::min(lanes, nextSequence.size());
    }

    void run(const Address* addresses, ProbeResult* results, std::size_t count, int timeoutMs) {
        const std::size_t lanes = ensureLanes(EchoRound::lanesFor(count));
        const std::size_t perRound = lanes * EchoRound::kLaneShare;
        for (std::size_t start = 0; start < count; start += perRound) {
            const std::size_t n = std::min(perRound, count - start);
            runRound(addresses + start, results + start, n, EchoRound::lanesFor(n), timeoutMs);
        }
    }

    // Sends and settles count requests over lanes lanes at once.
    void runRound(const Address* addresses, ProbeResult* results, std::size_t count,
                  std::size_t lanes, int timeoutMs) {
        typename Family::Round round(addresses, results, count, nextSequence.data(), lanes);
        RoundIo<Family> io(fds, raw, identifier, &round);
        io.discardWaiting();

        const auto timeout = std::chrono::milliseconds(timeoutMs);
        // Waiting for send space is bounded for the whole round, not per request: with a queue
        // that stays full, the requests left unsent fail at once instead of one time-out after
        // another.
        const auto sendPhaseEnd = SteadyClock::now() + timeout;
        const std::size_t chunk = io.chunkSize();
        for (std::size_t begin = 0; begin < count; begin += chunk) {
            io.send(begin, std::min(count, begin + chunk), timeout, sendPhaseEnd);
            io.drainAll();
            round.expire(SteadyClock::now());
        }

        while (round.openCount() > 0) {
            io.drainAll();
            const auto now = SteadyClock::now();
            round.expire(now);
            if (round.openCount() == 0) break;
            io.wait(round.nextDeadline() - now);
        }
    }
};

// A share of a batch: one sender's part of one family's requests.
using Share = std::function<void()>;

// Runs every share at once, each on a thread of its own but the first, which runs on this one;
// returns when all are done.
void runShares(const std::vector<Share>& shares) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> notStarted;
    for (std::size_t s = 1; s < shares.size(); ++s) {
        try {
            threads.emplace_back(shares[s]);
        } catch (const std::system_error&) {
            notStarted.push_back(s);
        }
    }
    if (!shares.empty()) shares[0]();
    for (std::thread& t : threads)
        t.join();
    // Without a thread of its own (the system has none to give), a share goes after the others.
    for (std::size_t s : notStarted)
        shares[s]();
}

// The sockets and senders of one family, opened as batches need them.
template <class Family> class FamilyEcho {
public:
    using Address = typename Family::Address;

    explicit FamilyEcho(quint16 identifier) : m_identifier(identifier) {}

    bool raw() const { return m_raw; }
    bool isOpen() const { return !m_senders.empty(); }
    // Why no socket could be opened at the last try, for the user; empty once one is open, and
    // when the system lacks the family altogether.
    const QString& unavailable() const { return m_unavailable; }
    // The last try failed because the system has no such family (no IPv6 in its kernel).
    bool familyMissing() const { return m_familyMissing; }

    // Opens the first socket, of the kind allowed, unless one is open: false when none could be.
    bool ensureSocket(LinuxIcmpEcho::SocketKind kind) {
        if (!m_senders.empty()) return true;
        using Kind = LinuxIcmpEcho::SocketKind;
        QStringList failures;
        m_familyMissing = false;
        auto note = [&](const char* what) {
            m_familyMissing = m_familyMissing || errno == EAFNOSUPPORT;
            failures << QStringLiteral("%1: %2").arg(QLatin1String(what), errnoText(errno));
        };
        int fd = -1;
        if (kind != Kind::RawOnly) {
            fd = openIcmpSocket<Family>(false);
            if (fd >= 0)
                m_raw = false;
            else
                note("ping socket");
        }
        if (fd < 0 && kind != Kind::DatagramOnly) {
            fd = openIcmpSocket<Family>(true);
            if (fd >= 0)
                m_raw = true;
            else
                note("raw socket");
        }
        if (fd < 0) {
            m_unavailable = m_familyMissing
                                ? QString()
                                : unavailableText(Family::kSockets, Family::kHosts, failures);
            return false;
        }
        m_unavailable.clear();
        if (m_raw) keepIdentifiers<Family>(fd, m_identifier, kMaxLanes);
        m_senders.push_back(std::make_unique<Sender<Family>>(fd, m_raw, m_identifier));
        return true;
    }

    // Shares count requests (at addresses, results at results) out among up to kMaxSenders
    // senders, one per kRequestsPerSender requests begun, and adds their shares to shares.
    // Sender s takes the requests from count * s / senders on; each touches only its own part.
    void addShares(const Address* addresses, ProbeResult* results, std::size_t count, int timeoutMs,
                   std::vector<Share>& shares) {
        const std::size_t senders =
            ensureSenders((count + kRequestsPerSender - 1) / kRequestsPerSender);
        for (std::size_t s = 0; s < senders; ++s) {
            const std::size_t begin = count * s / senders;
            const std::size_t n = count * (s + 1) / senders - begin;
            Sender<Family>* sender = m_senders[s].get();
            shares.emplace_back([sender, addresses, results, begin, n, timeoutMs] {
                sender->run(addresses + begin, results + begin, n, timeoutMs);
            });
        }
    }

private:
    // Makes up to senders senders ready; gives how many are.
    std::size_t ensureSenders(std::size_t senders) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        senders = std::min({senders, kMaxSenders, cores});
        while (m_senders.size() < senders) {
            const int fd = openIcmpSocket<Family>(m_raw);
            if (fd < 0) break;
            const quint16 first = quint16(m_identifier + m_senders.size() * kMaxLanes);
            if (m_raw) keepIdentifiers<Family>(fd, first, kMaxLanes);
            m_senders.push_back(std::make_unique<Sender<Family>>(fd, m_raw, first));
        }
        return std::min(senders, m_senders.size());
    }

    bool m_raw = false;
    // The raw sockets' identifiers start here: sender s, lane l carries m_identifier + 64 s + l.
    quint16 m_identifier;
    std::vector<std::unique_ptr<Sender<Family>>> m_senders;
    QString m_unavailable;
    bool m_familyMissing = false;
};

} // namespace

struct LinuxIcmpEcho::Ipv4Echo : FamilyEcho<Ipv4> {
    using FamilyEcho::FamilyEcho;
};

struct LinuxIcmpEcho::Ipv6Echo : FamilyEcho<Ipv6> {
    using FamilyEcho::FamilyEcho;
};

LinuxIcmpEcho::LinuxIcmpEcho(SocketKind kind) : m_kind(kind) {
    std::random_device random;
    // Room above for every sender's lanes, so the raw sockets' identifiers never wrap. The two
    // families' identifiers are apart anyway: ICMP and ICMPv6 reach different sockets.
    const auto identifier = quint16(random() % (65536 - kMaxSenders * kMaxLanes));
    m_v4 = std::make_unique<Ipv4Echo>(identifier);
    m_v6 = std::make_unique<Ipv6Echo>(identifier);
}

LinuxIcmpEcho::~LinuxIcmpEcho() = default;

QString LinuxIcmpEcho::unavailableReason() const {
    return m_v4->unavailable().isEmpty() ? m_v6->unavailable() : m_v4->unavailable();
}

namespace {

template <class Family> QString kindName(const FamilyEcho<Family>& echo) {
    if (!echo.isOpen()) return {};
    return echo.raw() ? QStringLiteral("raw") : QStringLiteral("datagram");
}

} // namespace

QString LinuxIcmpEcho::socketKindName() const {
    return kindName(*m_v4);
}

QString LinuxIcmpEcho::ipv6SocketKindName() const {
    return kindName(*m_v6);
}

QList<ProbeResult> LinuxIcmpEcho::echoBatchUs(const QList<quint32>& addresses, int timeoutMs) {
    return echoMixedBatchUs(addresses, {}, timeoutMs).v4;
}

EchoResults LinuxIcmpEcho::echoMixedBatchUs(const QList<quint32>& v4, const QList<Ipv6Address>& v6,
                                            int timeoutMs) {
    EchoResults results;
    results.v4 = QList<ProbeResult>(v4.size(), ProbeResult::failed(IpStatus::GeneralFailure));
    results.v6 = QList<ProbeResult>(v6.size(), ProbeResult::failed(IpStatus::GeneralFailure));
    timeoutMs = std::max(timeoutMs, 0);
    // The shares of both families go out side by side; the lists stay as they are until all
    // shares are done.
    std::vector<Share> shares;
    if (!v4.isEmpty() && m_v4->ensureSocket(m_kind))
        m_v4->addShares(v4.constData(), results.v4.data(), std::size_t(v4.size()), timeoutMs,
                        shares);
    if (!v6.isEmpty()) {
        if (m_v6->ensureSocket(m_kind))
            m_v6->addShares(v6.constData(), results.v6.data(), std::size_t(v6.size()), timeoutMs,
                            shares);
        else if (m_v6->familyMissing())
            results.v6.fill(ProbeResult::failed(IpStatus::DestNetUnreachable));
    }
    runShares(shares);
    return results;
}
