#include "LinuxIcmpEcho.h"

#include "IcmpPacket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
// The kernel headers come after the C library's so that its definitions win.
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr qint32 kNetUnreachable = 11002;
constexpr qint32 kHostUnreachable = 11003;
constexpr qint32 kNoResources = 11006;
constexpr qint32 kPacketTooBig = 11009;
constexpr qint32 kTimedOut = 11010;
constexpr qint32 kGeneralFailure = 11050;

// At most half the sequence space per round, so a round never reuses the sequences of the round
// before it and a late reply from that round cannot be taken for one of this round.
constexpr qsizetype kRoundSize = 32768;
// Sends between two non-blocking reads, so replies never pile up in the receive buffer.
constexpr int kSendsBetweenDrains = 32;
// A loopback reply costs about 1 KiB of buffer space in the kernel's accounting.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// Tries of a send that fails with an error other than lack of space.
constexpr int kSendTriesOnError = 3;
// How long to wait for send space before trying a refused send again.
constexpr auto kSendRetryWait = std::chrono::milliseconds(2);

qint32 statusForErrno(int error) {
    switch (error) {
    case ENETUNREACH:
        return kNetUnreachable;
    case EHOSTUNREACH:
        return kHostUnreachable;
    case EMSGSIZE:
        return kPacketTooBig;
    case ENOBUFS:
    case EAGAIN:
        return kNoResources;
    default:
        return kGeneralFailure;
    }
}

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

enum class State : quint8 { Unsent, Open, Done };

// One round of requests in flight: request k carries sequence firstSequence + k (16-bit).
struct Round {
    const quint32* addresses = nullptr;
    qint32* results = nullptr;
    qsizetype count = 0;
    quint16 firstSequence = 0;
    std::vector<SteadyClock::time_point> sent;
    std::vector<SteadyClock::time_point> deadline;
    std::vector<State> state;
    qsizetype open = 0;
    qsizetype firstOpen = 0;

    qsizetype find(quint16 sequence, quint32 address) const {
        const qsizetype k = quint16(sequence - firstSequence);
        if (k >= count || state[size_t(k)] != State::Open || addresses[k] != address) return -1;
        return k;
    }

    void settle(qsizetype k, qint32 result) {
        results[k] = result;
        state[size_t(k)] = State::Done;
        --open;
    }

    void answer(quint16 sequence, quint32 address, SteadyClock::time_point now) {
        const qsizetype k = find(sequence, address);
        if (k < 0) return;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - sent[size_t(k)]).count();
        settle(k, qint32(std::clamp<long long>(ms, 0, INT32_MAX)));
    }

    void fail(quint16 sequence, quint32 address, qint32 status) {
        const qsizetype k = find(sequence, address);
        if (k >= 0) settle(k, -status);
    }

    // Times out every open request whose deadline has passed. Deadlines grow with k, as requests
    // are first tried in order.
    void expire(SteadyClock::time_point now, qsizetype sentSoFar) {
        while (firstOpen < sentSoFar) {
            const size_t k = size_t(firstOpen);
            if (state[k] == State::Open) {
                if (deadline[k] > now) return;
                settle(firstOpen, -kTimedOut);
            }
            ++firstOpen;
        }
    }
};

class Socket {
public:
    Socket(int fd, bool raw, quint16 identifier) : m_fd(fd), m_raw(raw), m_identifier(identifier) {}

    // Reads everything waiting without blocking; round may be null to throw it away.
    void drain(Round* round) {
        int errors = 0;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(m_fd, m_buffer, sizeof m_buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                // A pending socket error (reported once); its details are in the error queue.
                if (++errors > 8) break;
                continue;
            }
            if (round == nullptr) continue;
            const auto now = SteadyClock::now();
            const IcmpPacket::Decoded d =
                m_raw ? IcmpPacket::decodeRaw(m_buffer, size_t(n), m_identifier)
                      : IcmpPacket::decodeDatagram(
                            m_buffer, size_t(n),
                            IcmpPacket::addressFromBytes(
                                reinterpret_cast<const quint8*>(&from.sin_addr.s_addr)));
            if (d.kind == IcmpPacket::Decoded::Kind::EchoReply)
                round->answer(d.sequence, d.address, now);
            else if (d.kind == IcmpPacket::Decoded::Kind::Error)
                round->fail(d.sequence, d.address, IcmpPacket::statusForError(d.type, d.code));
        }
        // A raw socket gets ICMP errors as ordinary packets; a datagram socket queues them.
        if (!m_raw) drainErrorQueue(round);
    }

private:
    void drainErrorQueue(Round* round) {
        for (;;) {
            sockaddr_in destination{};
            alignas(cmsghdr) char control[512];
            iovec iov{m_buffer, sizeof m_buffer};
            msghdr msg{};
            msg.msg_name = &destination;
            msg.msg_namelen = sizeof destination;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (round == nullptr) continue;
            bool found = false;
            sock_extended_err ee{};
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR &&
                    c->cmsg_len >= CMSG_LEN(sizeof ee)) {
                    std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
                    found = true;
                }
            }
            // The payload is the header of our own request; a local error may carry none, but
            // then sendto has already reported it.
            const auto sequence = IcmpPacket::sequenceOfRequest(m_buffer, size_t(n));
            if (!found || !sequence) continue;
            qint32 status = kGeneralFailure;
            if (ee.ee_origin == SO_EE_ORIGIN_ICMP)
                status = IcmpPacket::statusForError(ee.ee_type, ee.ee_code);
            else if (ee.ee_origin == SO_EE_ORIGIN_LOCAL)
                status = statusForErrno(int(ee.ee_errno));
            // msg_name is the destination of the request the error is about.
            round->fail(*sequence,
                        IcmpPacket::addressFromBytes(
                            reinterpret_cast<const quint8*>(&destination.sin_addr.s_addr)),
                        status);
        }
    }

    int m_fd;
    bool m_raw;
    quint16 m_identifier;
    quint8 m_buffer[4096];
};

} // namespace

LinuxIcmpEcho::LinuxIcmpEcho(SocketKind kind) : m_kind(kind) {
    std::random_device random;
    m_identifier = quint16(random());
    m_nextSequence = quint16(random());
}

LinuxIcmpEcho::~LinuxIcmpEcho() {
    if (m_fd >= 0) ::close(m_fd);
}

QString LinuxIcmpEcho::unavailableReason() const {
    return m_unavailable;
}

QString LinuxIcmpEcho::socketKindName() const {
    if (m_fd < 0) return {};
    return m_raw ? QStringLiteral("raw") : QStringLiteral("datagram");
}

bool LinuxIcmpEcho::ensureSocket() {
    if (m_fd >= 0) return true;
    QStringList failures;
    if (m_kind != SocketKind::RawOnly) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd >= 0)
            m_raw = false;
        else
            failures << QStringLiteral("ping socket: %1").arg(errnoText(errno));
    }
    if (m_fd < 0 && m_kind != SocketKind::DatagramOnly) {
        m_fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd >= 0)
            m_raw = true;
        else
            failures << QStringLiteral("raw socket: %1").arg(errnoText(errno));
    }
    if (m_fd < 0) {
        m_unavailable =
            QStringLiteral(
                "No ICMP socket could be opened (%1), so no host can be pinged.\n"
                "To fix this, do one of the following:\n"
                "- allow your group to use ping sockets:\n"
                "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
                "  (to keep it after a restart, put the line\n"
                "    net.ipv4.ping_group_range = 0 2147483647\n"
                "  into a file in /etc/sysctl.d/, such as /etc/sysctl.d/60-korvane.conf), or\n"
                "- give the program the right to open raw sockets:\n"
                "    sudo setcap cap_net_raw+ep \"%2\"")
                .arg(failures.join(QStringLiteral("; ")), programPath());
        return false;
    }
    m_unavailable.clear();
    raiseBuffer(m_fd, SO_RCVBUFFORCE, SO_RCVBUF, kReceiveBufferBytes);
    raiseBuffer(m_fd, SO_SNDBUFFORCE, SO_SNDBUF, kSendBufferBytes);
    if (m_raw) {
        // Let the kernel drop what can never concern us, above all our own looped-back
        // requests; the decoder checks again.
        icmp_filter filter{};
        filter.data =
            ~((1u << IcmpPacket::kTypeEchoReply) | (1u << IcmpPacket::kTypeDestUnreachable) |
              (1u << IcmpPacket::kTypeSourceQuench) | (1u << IcmpPacket::kTypeTimeExceeded) |
              (1u << IcmpPacket::kTypeParameterProblem));
        setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        const int on = 1;
        setsockopt(m_fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    }
    return true;
}

QList<qint32> LinuxIcmpEcho::echoBatch(const QList<quint32>& addresses, int timeoutMs) {
    QList<qint32> results(addresses.size(), -kGeneralFailure);
    if (addresses.isEmpty() || !ensureSocket()) return results;
    timeoutMs = std::max(timeoutMs, 0);
    for (qsizetype start = 0; start < addresses.size(); start += kRoundSize) {
        const qsizetype count = std::min(kRoundSize, addresses.size() - start);
        runRound(addresses.constData() + start, results.data() + start, count, timeoutMs);
    }
    return results;
}

void LinuxIcmpEcho::runRound(const quint32* addresses, qint32* results, qsizetype count,
                             int timeoutMs) {
    Socket socket(m_fd, m_raw, m_identifier);
    socket.drain(nullptr);

    Round round;
    round.addresses = addresses;
    round.results = results;
    round.count = count;
    round.firstSequence = m_nextSequence;
    round.sent.resize(size_t(count));
    round.deadline.resize(size_t(count));
    round.state.assign(size_t(count), State::Unsent);
    m_nextSequence = quint16(m_nextSequence + count);
    const auto timeout = std::chrono::milliseconds(timeoutMs);
    // Waiting for send space is bounded for the whole round, not per request: with a queue that
    // stays full, the requests left unsent fail at once instead of one time-out after another.
    const auto sendPhaseEnd = SteadyClock::now() + timeout;

    for (qsizetype k = 0; k < count; ++k) {
        const IcmpPacket::Request packet =
            IcmpPacket::buildEchoRequest(m_identifier, quint16(round.firstSequence + k));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        IcmpPacket::addressToBytes(addresses[k], reinterpret_cast<quint8*>(&to.sin_addr.s_addr));

        const auto firstTry = SteadyClock::now();
        round.deadline[size_t(k)] = firstTry + timeout;
        round.state[size_t(k)] = State::Open;
        ++round.open;
        int failedTries = 0;
        for (;;) {
            const auto now = SteadyClock::now();
            round.sent[size_t(k)] = now;
            if (sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) >= 0)
                break;
            const int error = errno;
            if (error == EINTR) continue;
            // A local firewall refused the request: it stays open, so an ICMP error that the
            // firewall sends back settles it; otherwise it times out like a dropped request.
            if (error == EPERM) break;
            if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) {
                // On a datagram socket a send first reports, and clears, the socket error left
                // by an ICMP error for an earlier request (sending nothing); an error of this
                // request comes back again. A raw socket has no such pending error.
                if (!m_raw && ++failedTries < kSendTriesOnError) continue;
                round.settle(k, -statusForErrno(error));
                break;
            }
            // No send space: make room by reading, wait a little, and try until the deadline.
            socket.drain(&round);
            const auto left =
                std::min(round.deadline[size_t(k)], sendPhaseEnd) - SteadyClock::now();
            if (left <= SteadyClock::duration::zero()) {
                round.settle(k, -kNoResources);
                break;
            }
            waitFor(m_fd, POLLOUT, std::min<SteadyClock::duration>(left, kSendRetryWait));
        }
        if ((k + 1) % kSendsBetweenDrains == 0) {
            socket.drain(&round);
            round.expire(SteadyClock::now(), k + 1);
        }
    }

    while (round.open > 0) {
        socket.drain(&round);
        const auto now = SteadyClock::now();
        round.expire(now, count);
        if (round.open == 0) break;
        waitFor(m_fd, POLLIN, round.deadline[size_t(round.firstOpen)] - now);
    }
}
