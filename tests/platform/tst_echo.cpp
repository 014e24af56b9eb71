// The echo engine against the kernel, inside a private network namespace (tests/netns-run): every
// packet stays in it, and the namespace's sysctls, links and nftables are changed freely.
//
// Each test starts from this layout of the namespace:
// - lo: 127.0.0.0/8 and ::1 answer, and so does every address of fd00:26::/64, routed to lo as
//   local (as 127.0.0.0/8 is);
// - d0, a dummy link (an ifb one where the kernel has no dummy driver: it drops whatever it is
//   sent alike) holding fd00:24::1/64 and fe80::24/64, which answer; every other address of
//   fd00:24::/64 lies on d0 with nobody there, and is silent.

#include "core/pass/Probe.h"
#include "platform/IcmpPacket.h"
#include "platform/IpAddress.h"
#include "platform/LinuxIcmpEcho.h"
#include "support/Netns.h"
#include "support/ProbeNotation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
// The kernel headers come after the C library's so that its definitions win.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

using Kind = LinuxIcmpEcho::SocketKind;
Q_DECLARE_METATYPE(LinuxIcmpEcho::SocketKind)

namespace {

const char* const kEchoIgnoreAll = "/proc/sys/net/ipv4/icmp_echo_ignore_all";
const char* const kEchoIgnoreAll6 = "/proc/sys/net/ipv6/icmp/echo_ignore_all";
const char* const kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";
constexpr qint32 kNetUnreachable = -11002;
constexpr qint32 kHostUnreachable = -11003;
constexpr qint32 kProhibited = -11004;
constexpr qint32 kPortUnreachable = -11005;
constexpr qint32 kTimedOut = -11010;
constexpr qint32 kGeneralFailure = -11050;
// In a table of expected results: any answer.
constexpr qint32 kAnswers = 1 << 30;

// True only inside a namespace made by netns-run that holds nothing but lo.
bool insidePrivateNamespace() {
    return qgetenv("KORVANE_NETNS") == "1" && OnlyLoopbackInNamespace();
}

bool writeProc(const char* path, const QByteArray& value) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::WriteOnly) && f.write(value + '\n') == value.size() + 1 && f.flush();
}

// Empty on success, else what went wrong.
QString run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return program + QStringLiteral(": cannot start");
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + u' ' + args.join(u' ') + QStringLiteral(": ") +
               QString::fromLocal8Bit(p.readAllStandardError());
    return {};
}

bool haveNft() {
    return !QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty();
}

// False on a system whose kernel has no IPv6.
bool haveIpv6() {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno != EAFNOSUPPORT;
    ::close(fd);
    return true;
}

bool isV6(const QString& text) {
    return text.contains(u':');
}

bool anyV6(const QStringList& texts) {
    return std::any_of(texts.begin(), texts.end(), isV6);
}

// A batch to address texts of either family, results in input order: IPv4 alone through
// echoBatchUs, anything with IPv6 through echoMixedBatchUs. Empty when the engine gave a list of
// the wrong size.
QList<ProbeResult> probe(EchoService& echo, const QStringList& texts, int timeoutMs) {
    QList<quint32> v4;
    QList<Ipv6Address> v6;
    for (const QString& t : texts) {
        if (isV6(t))
            v6 << *parseIpv6Literal(t);
        else
            v4 << *ipToAddress(t);
    }
    const EchoResults r = v6.isEmpty() ? EchoResults{echo.echoBatchUs(v4, timeoutMs), {}}
                                       : echo.echoMixedBatchUs(v4, v6, timeoutMs);
    if (r.v4.size() != v4.size() || r.v6.size() != v6.size()) return {};
    QList<ProbeResult> out;
    qsizetype next4 = 0;
    qsizetype next6 = 0;
    for (const QString& t : texts)
        out << (isV6(t) ? r.v6[next6++] : r.v4[next4++]);
    return out;
}

QList<qint32> probeMs(EchoService& echo, const QStringList& texts, int timeoutMs) {
    return notationMs(probe(echo, texts, timeoutMs));
}

// Whether result r (in the notation) is what a table expects: kAnswers for any answer.
bool isExpected(qint32 r, qint32 expected) {
    return expected == kAnswers ? r >= 0 : r == expected;
}

// Which socket the engine opened for the family of text.
QString openedKind(const LinuxIcmpEcho& echo, const QString& text) {
    return isV6(text) ? echo.ipv6SocketKindName() : echo.socketKindName();
}

// Makes socket(AF_INET6, ...) fail with EAFNOSUPPORT on the calling thread and the threads it
// starts from now on, as on a system whose kernel has no IPv6; false where that cannot be done.
bool withoutIpv6OnThisThread() {
#if defined(__x86_64__)
    constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // Both are little-endian: the low half of the first argument comes first.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
    };
    sock_fprog program{sizeof code / sizeof code[0], code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

quint32 addr(const char* text) {
    return *ipToAddress(QString::fromLatin1(text));
}

QList<quint32> addrs(std::initializer_list<const char*> texts) {
    QList<quint32> list;
    for (const char* t : texts)
        list << addr(t);
    return list;
}

// A batch's results in the tests' notation: whole ms, or minus the status.
QList<qint32> batchMs(EchoService& echo, const QList<quint32>& to, int timeoutMs) {
    return notationMs(echo.echoBatchUs(to, timeoutMs));
}

QString kindName(Kind kind) {
    return kind == Kind::RawOnly ? QStringLiteral("raw") : QStringLiteral("datagram");
}

// Records what reaches the engine.
class RecordingEcho final : public EchoService {
public:
    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) override {
        batches << addresses;
        return real.echoBatchUs(addresses, timeoutMs);
    }
    QString unavailableReason() const override { return real.unavailableReason(); }

    LinuxIcmpEcho real{Kind::RawOnly};
    QList<QList<quint32>> batches;
};

// What both fake far ends below share: a raw socket that sees the requests and one that sends the
// replies.
class FarEnd {
public:
    FarEnd(int see, int send) : m_see(see), m_send(send) {
        const int bytes = 256 << 20;
        setsockopt(m_see, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
    ~FarEnd() {
        if (m_see >= 0) ::close(m_see);
        if (m_send >= 0) ::close(m_send);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;
    bool ok() const { return m_see >= 0 && m_send >= 0; }

protected:
    using Clock = std::chrono::steady_clock;
    // Waits until a request can be read, up to end; false when none came.
    bool nextBefore(Clock::time_point end) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{m_see, POLLIN, 0};
        return left.count() > 0 && poll(&p, 1, int(left.count()) + 1) > 0;
    }
    // Sends the messages, waiting for buffer space as need be; gives how many went out.
    std::size_t sendAll(std::vector<mmsghdr>& messages) const {
        std::size_t done = 0;
        while (done < messages.size()) {
            const int n = sendmmsg(m_send, messages.data() + done,
                                   unsigned(std::min<std::size_t>(64, messages.size() - done)), 0);
            if (n > 0) {
                done += std::size_t(n);
            } else if (errno == ENOBUFS || errno == EAGAIN) {
                usleep(100);
            } else {
                break;
            }
        }
        return done;
    }

    int m_see;
    int m_send;
};

// The far end of the engine's requests, played by the test while the namespace itself answers
// no echo: a raw socket of its own sees every echo request that goes out on lo, and another one
// sends echo replies forged as the hosts asked would send them.
class FakeHosts : public FarEnd {
public:
    struct Request {
        quint16 identifier;
        quint16 sequence;
        quint32 to;
        QString host() const { return IpAddress::fromV4(to).text(); }
        friend bool operator<(const Request& a, const Request& b) {
            return std::tie(a.identifier, a.sequence, a.to) <
                   std::tie(b.identifier, b.sequence, b.to);
        }
    };

    FakeHosts()
        : FarEnd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP),
                 socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {
        icmp_filter onlyRequests{~(1u << ICMP_ECHO)};
        setsockopt(m_see, SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
    }

    // The next count requests that go out, waiting for them up to waitMs.
    std::vector<Request> requests(std::size_t count, int waitMs) {
        std::vector<Request> seen;
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        quint8 buffer[2048];
        while (seen.size() < count && nextBefore(end)) {
            const ssize_t n = recv(m_see, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 28) continue;
            const std::size_t ihl = std::size_t(buffer[0] & 0x0f) * 4;
            const quint8* icmp = buffer + ihl;
            if (std::size_t(n) < ihl + 8 || icmp[0] != ICMP_ECHO) continue;
            seen.push_back({quint16(icmp[4] << 8 | icmp[5]), quint16(icmp[6] << 8 | icmp[7]),
                            IcmpPacket::addressFromBytes(buffer + 16)});
        }
        return seen;
    }

    // The echo replies of the requests' hosts, to 127.0.0.1 where the requests came from, in
    // this order; gives how many went out.
    std::size_t answer(const std::vector<Request>& requests) {
        constexpr std::size_t kPacket = 20 + IcmpPacket::kRequestSize;
        std::vector<quint8> packets(requests.size() * kPacket);
        std::vector<iovec> iov(requests.size());
        std::vector<mmsghdr> messages(requests.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        IcmpPacket::addressToBytes(addr("127.0.0.1"), reinterpret_cast<quint8*>(&to.sin_addr));
        for (std::size_t i = 0; i < requests.size(); ++i) {
            quint8* p = packets.data() + i * kPacket;
            const quint8 ip[] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 1};
            std::copy(std::begin(ip), std::end(ip), p);
            IcmpPacket::addressToBytes(requests[i].to, p + 12);
            IcmpPacket::addressToBytes(addr("127.0.0.1"), p + 16);
            IcmpPacket::Request icmp =
                IcmpPacket::buildEchoRequest(requests[i].identifier, requests[i].sequence);
            icmp[0] = IcmpPacket::kTypeEchoReply;
            icmp[2] = icmp[3] = 0;
            const quint16 sum = IcmpPacket::checksum(icmp.data(), icmp.size());
            icmp[2] = quint8(sum >> 8);
            icmp[3] = quint8(sum);
            std::copy(icmp.begin(), icmp.end(), p + 20);
            iov[i] = {p, kPacket};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        return sendAll(messages);
    }
};

// The same for ICMPv6: the hosts are addresses of fd00:26::/64, which lo takes as local but no
// interface holds, so the replies go out with the host's address as their source (a socket that
// may send from an address not its system's own) to wherever the request came from. The kernel
// computes every ICMPv6 checksum.
class FakeHosts6 : public FarEnd {
public:
    struct Request {
        quint16 identifier;
        quint16 sequence;
        Ipv6Address to;
        Ipv6Address from;
        QString host() const { return IpAddress::fromV6(to).text(); }
        friend bool operator<(const Request& a, const Request& b) {
            return std::tie(a.identifier, a.sequence, a.to.bytes) <
                   std::tie(b.identifier, b.sequence, b.to.bytes);
        }
    };

    FakeHosts6()
        : FarEnd(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6),
                 socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)) {
        icmp6_filter onlyRequests{};
        ICMP6_FILTER_SETBLOCKALL(&onlyRequests);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &onlyRequests);
        setsockopt(m_see, IPPROTO_ICMPV6, ICMP6_FILTER, &onlyRequests, sizeof onlyRequests);
        const int on = 1;
        setsockopt(m_see, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        icmp6_filter nothing{};
        ICMP6_FILTER_SETBLOCKALL(&nothing);
        setsockopt(m_send, IPPROTO_ICMPV6, ICMP6_FILTER, &nothing, sizeof nothing);
        if (setsockopt(m_send, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0) {
            ::close(m_send);
            m_send = -1;
        }
    }
    // The next count requests that go out, waiting for them up to waitMs.
    std::vector<Request> requests(std::size_t count, int waitMs) {
        std::vector<Request> seen;
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        quint8 buffer[2048];
        while (seen.size() < count && nextBefore(end)) {
            sockaddr_in6 from{};
            alignas(cmsghdr) char control[256];
            iovec iov{buffer, sizeof buffer};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_see, &msg, MSG_DONTWAIT);
            if (n < 8 || buffer[0] != ICMP6_ECHO_REQUEST) continue;
            Request r{
                quint16(buffer[4] << 8 | buffer[5]), quint16(buffer[6] << 8 | buffer[7]), {}, {}};
            std::memcpy(r.from.bytes.data(), from.sin6_addr.s6_addr, 16);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    std::memcpy(r.to.bytes.data(), info.ipi6_addr.s6_addr, 16);
                }
            }
            seen.push_back(r);
        }
        return seen;
    }

    // The echo replies of the requests' hosts, in this order; gives how many went out.
    std::size_t answer(const std::vector<Request>& requests) {
        constexpr std::size_t kControl = CMSG_SPACE(sizeof(in6_pktinfo));
        struct Message {
            IcmpPacket::Request icmp;
            sockaddr_in6 to;
            iovec iov;
            alignas(cmsghdr) char control[kControl];
        };
        std::vector<Message> m(requests.size());
        std::vector<mmsghdr> messages(requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            m[i].icmp = IcmpPacket::buildEchoRequest6(requests[i].identifier, requests[i].sequence);
            m[i].icmp[0] = IcmpPacket::kType6EchoReply;
            m[i].to = sockaddr_in6{};
            m[i].to.sin6_family = AF_INET6;
            std::memcpy(m[i].to.sin6_addr.s6_addr, requests[i].from.bytes.data(), 16);
            m[i].iov = {m[i].icmp.data(), m[i].icmp.size()};
            messages[i] = {};
            msghdr& h = messages[i].msg_hdr;
            h.msg_name = &m[i].to;
            h.msg_namelen = sizeof m[i].to;
            h.msg_iov = &m[i].iov;
            h.msg_iovlen = 1;
            h.msg_control = m[i].control;
            h.msg_controllen = kControl;
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = IPPROTO_IPV6;
            c->cmsg_type = IPV6_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            in6_pktinfo source{};
            std::memcpy(source.ipi6_addr.s6_addr, requests[i].to.bytes.data(), 16);
            std::memcpy(CMSG_DATA(c), &source, sizeof source);
        }
        return sendAll(messages);
    }
};

} // namespace

class TestEcho : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void localHostAnswers_data();
    void localHostAnswers();
    void roundTripInMicroseconds_data();
    void roundTripInMicroseconds();
    void silentHostTimesOut_data();
    void silentHostTimesOut();
    void noRouteIsNetUnreachable_data();
    void noRouteIsNetUnreachable();
    void broadcastIsBadDestination_data() { addKinds(); }
    void broadcastIsBadDestination();
    void rejectedRequestsInInputOrder_data();
    void rejectedRequestsInInputOrder();
    void mixedBatchInInputOrder_data() { addKinds(); }
    void mixedBatchInInputOrder();
    void bothFamiliesInFlightTogether_data() { addKinds(); }
    void bothFamiliesInFlightTogether();
    void manyHostsAllAnswer_data();
    void manyHostsAllAnswer();
    void eachReplyAnswersItsOwnRequest_data();
    void eachReplyAnswersItsOwnRequest();
    void noSocketThenRecovers_data();
    void noSocketThenRecovers();
    void noIpv6LeavesIpv4Alone_data() { addKinds(); }
    void noIpv6LeavesIpv4Alone();
    void unconvertibleTextsSendNothing();

private:
    static void addKinds();
    static QString restoreNamespace();
    template <class Far>
    static void checkEachReplyAnswersItsOwnRequest(Kind kind, const QStringList& to);
};

// Skips a row that needs IPv6 on a system without it.
#define SKIP_WITHOUT_IPV6(texts)                                                                   \
    do {                                                                                           \
        if (anyV6(texts) && !haveIpv6()) QSKIP("this system has no IPv6");                         \
    } while (false)

void TestEcho::addKinds() {
    QTest::addColumn<Kind>("kind");
    QTest::newRow("datagram") << Kind::DatagramOnly;
    QTest::newRow("raw") << Kind::RawOnly;
}

QString TestEcho::restoreNamespace() {
    if (!writeProc(kEchoIgnoreAll, "0") || !writeProc(kPingGroupRange, "0 2147483647"))
        return QStringLiteral("cannot write the namespace's sysctls");
    QString error = run(QStringLiteral("ip"), {"link", "set", "lo", "up"});
    if (error.isEmpty() && haveNft()) error = run(QStringLiteral("nft"), {"flush", "ruleset"});
    if (!error.isEmpty() || !haveIpv6()) return error;
    if (!writeProc(kEchoIgnoreAll6, "0")) return QStringLiteral("cannot write the IPv6 sysctls");
    // d0 afresh, whatever a test made of it.
    run(QStringLiteral("ip"), {"link", "del", "d0"});
    if (!run(QStringLiteral("ip"), {"link", "add", "d0", "type", "dummy"}).isEmpty())
        error = run(QStringLiteral("ip"), {"link", "add", "d0", "type", "ifb"});
    const QStringList steps[] = {
        {"-6", "addr", "add", "fd00:24::1/64", "dev", "d0", "nodad"},
        {"-6", "addr", "add", "fe80::24/64", "dev", "d0", "nodad"},
        {"link", "set", "d0", "up"},
        {"-6", "route", "replace", "local", "fd00:26::/64", "dev", "lo"},
    };
    for (const QStringList& step : steps)
        if (error.isEmpty()) error = run(QStringLiteral("ip"), step);
    return error;
}

void TestEcho::initTestCase() {
    if (!insidePrivateNamespace())
        QSKIP("needs a private network namespace holding only lo (run it through tests/netns-run)");
}

void TestEcho::init() {
    const QString error = restoreNamespace();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestEcho::cleanup() {
    restoreNamespace();
}

void TestEcho::localHostAnswers_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("host");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        QTest::newRow(k + ", IPv4") << kind << "127.0.0.1";
        QTest::newRow(k + ", IPv6 loopback") << kind << "::1";
        QTest::newRow(k + ", IPv6 on another link") << kind << "fd00:24::1";
        // Reached only through the interface of its scope.
        QTest::newRow(k + ", IPv6 link-local") << kind << "fe80::24%d0";
    }
}

void TestEcho::localHostAnswers() {
    QFETCH(Kind, kind);
    QFETCH(QString, host);
    SKIP_WITHOUT_IPV6(QStringList{host});
    LinuxIcmpEcho echo(kind);
    QVERIFY(openedKind(echo, host).isEmpty());
    const QList<qint32> r = probeMs(echo, {host}, 200);
    QCOMPARE(openedKind(echo, host), kindName(kind));
    QVERIFY(echo.unavailableReason().isEmpty());
    QCOMPARE(r.size(), 1);
    QVERIFY2(r[0] >= 0 && r[0] < 200, qPrintable(QString::number(r[0])));
}

void TestEcho::roundTripInMicroseconds_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("hosts");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        QTest::newRow(k + ", IPv4")
            << kind << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        QTest::newRow(k + ", IPv6")
            << kind << QStringList{"::1", "fd00:26::2", "fd00:24::1", "fd00:26::4"};
    }
}

void TestEcho::roundTripInMicroseconds() {
    QFETCH(Kind, kind);
    QFETCH(QStringList, hosts);
    SKIP_WITHOUT_IPV6(hosts);
    LinuxIcmpEcho echo(kind);
    QList<qint32> all;
    for (int batch = 0; batch < 5; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        const QList<qint32> r = notationUs(probe(echo, hosts, 200));
        const auto callUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        QCOMPARE(r.size(), hosts.size());
        // A round trip lies within the call that measured it.
        for (qint32 us : r)
            QVERIFY2(us >= 0 && us <= callUs,
                     qPrintable(QStringLiteral("%1 us in a call of %2 us").arg(us).arg(callUs)));
        all << r;
    }
    // Whole milliseconds would all be multiples of 1000 (a loopback reply takes well under one).
    QStringList shown;
    for (qint32 us : all)
        shown << QString::number(us);
    QVERIFY2(std::any_of(all.begin(), all.end(), [](qint32 us) { return us % 1000 != 0; }),
             qPrintable(shown.join(u' ')));
}

void TestEcho::silentHostTimesOut_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("hosts");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        // A raw socket sees its own requests to the local host loop back: none may pass for a
        // reply.
        QTest::newRow(k + ", IPv4") << kind << QStringList{"127.0.0.1", "127.0.0.1", "127.0.0.3"};
        QTest::newRow(k + ", IPv6") << kind << QStringList{"::1", "::1", "fd00:26::3"};
        QTest::newRow(k + ", IPv6, nobody on the link")
            << kind << QStringList{"fd00:24::2", "fd00:24::3"};
    }
}

void TestEcho::silentHostTimesOut() {
    QFETCH(Kind, kind);
    QFETCH(QStringList, hosts);
    SKIP_WITHOUT_IPV6(hosts);
    QVERIFY(writeProc(kEchoIgnoreAll, "1"));
    if (haveIpv6()) QVERIFY(writeProc(kEchoIgnoreAll6, "1"));
    LinuxIcmpEcho echo(kind);
    QElapsedTimer timer;
    timer.start();
    const QList<qint32> r = probeMs(echo, hosts, 200);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(r, QList<qint32>(hosts.size(), kTimedOut));
    QVERIFY2(elapsed >= 150 && elapsed < 2000, qPrintable(QString::number(elapsed)));
}

void TestEcho::noRouteIsNetUnreachable_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("hosts");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        QTest::newRow(k + ", IPv4") << kind << QStringList{"127.0.0.1", "127.0.0.2"};
        // The namespace has no route but to its own links.
        QTest::newRow(k + ", IPv6") << kind << QStringList{"2001:db8::1", "fd00:99::2"};
    }
}

void TestEcho::noRouteIsNetUnreachable() {
    QFETCH(Kind, kind);
    QFETCH(QStringList, hosts);
    SKIP_WITHOUT_IPV6(hosts);
    if (!anyV6(hosts)) {
        QString error = run(QStringLiteral("ip"), {"link", "set", "lo", "down"});
        // Recent kernels keep the local routes of a loopback that is down and drop the packets
        // silently; without them the send meets no route, as on older kernels.
        if (error.isEmpty())
            error = run(QStringLiteral("ip"), {"route", "flush", "table", "local", "dev", "lo"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    LinuxIcmpEcho echo(kind);
    QCOMPARE(probeMs(echo, hosts, 200), QList<qint32>(hosts.size(), kNetUnreachable));
}

void TestEcho::broadcastIsBadDestination() {
    QFETCH(Kind, kind);
    // lo's broadcast address: the kernel refuses the send (EACCES, no SO_BROADCAST); the hosts
    // around it in the batch are probed as ever.
    LinuxIcmpEcho echo(kind);
    const QList<qint32> r =
        batchMs(echo, addrs({"127.0.0.1", "127.255.255.255", "127.0.0.1"}), 200);
    QCOMPARE(r.size(), 3);
    QCOMPARE(r[1], -11018);
    QVERIFY2(r[0] >= 0 && r[2] >= 0, qPrintable(QStringLiteral("%1 %2").arg(r[0]).arg(r[2])));
    QVERIFY(echo.unavailableReason().isEmpty());
}

void TestEcho::rejectedRequestsInInputOrder_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("v6");
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("status");
    struct Case {
        const char* name;
        bool v6;
        const char* hook;
        const char* verdict;
        int status;
    };
    const Case cases[] = {
        {"host-unreachable", false, "input", "reject with icmp type host-unreachable",
         kHostUnreachable},
        {"net-unreachable", false, "input", "reject with icmp type net-unreachable",
         kNetUnreachable},
        {"port-unreachable", false, "input", "reject with icmp type port-unreachable",
         kPortUnreachable},
        {"admin-prohibited", false, "input", "reject with icmp type admin-prohibited",
         kHostUnreachable},
        // A local firewall on the way out: the send is refused, the rule's ICMP error answers.
        {"rejected on the way out", false, "output", "reject with icmp type host-unreachable",
         kHostUnreachable},
        {"dropped on the way out", false, "output", "drop", kTimedOut},
        {"dropped on the way in", false, "input", "drop", kTimedOut},
        {"IPv6 no-route", true, "input", "reject with icmpv6 type no-route", kNetUnreachable},
        {"IPv6 admin-prohibited", true, "input", "reject with icmpv6 type admin-prohibited",
         kProhibited},
        {"IPv6 addr-unreachable", true, "input", "reject with icmpv6 type addr-unreachable",
         kHostUnreachable},
        {"IPv6 port-unreachable", true, "input", "reject with icmpv6 type port-unreachable",
         kPortUnreachable},
        {"IPv6 policy-fail", true, "input", "reject with icmpv6 type policy-fail", kProhibited},
        {"IPv6 reject-route", true, "input", "reject with icmpv6 type reject-route", kProhibited},
        {"IPv6 rejected on the way out", true, "output", "reject with icmpv6 type addr-unreachable",
         kHostUnreachable},
        {"IPv6 dropped on the way out", true, "output", "drop", kTimedOut},
        {"IPv6 dropped on the way in", true, "input", "drop", kTimedOut},
    };
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        for (const Case& c : cases)
            QTest::addRow("%s, %s", qPrintable(kindName(kind)), c.name)
                << kind << c.v6 << QString::fromLatin1(c.hook) << QString::fromLatin1(c.verdict)
                << c.status;
    }
}

void TestEcho::rejectedRequestsInInputOrder() {
    QFETCH(Kind, kind);
    QFETCH(bool, v6);
    QFETCH(QString, hook);
    QFETCH(QString, verdict);
    QFETCH(int, status);
    if (!haveNft()) QSKIP("nft is not installed");
    if (v6 && !haveIpv6()) QSKIP("this system has no IPv6");
    const QString refused = v6 ? QStringLiteral("fd00:26::9") : QStringLiteral("127.0.0.9");
    const QByteArray family = v6 ? "ip6" : "ip";
    const QByteArray match = v6 ? "ip6 daddr fd00:26::9 icmpv6 type echo-request"
                                : "ip daddr 127.0.0.9 icmp type echo-request";
    const QByteArray rules = "table " + family +
                             " korvane_test {\n"
                             "  counter requests {}\n"
                             "  chain filter {\n"
                             "    type filter hook " +
                             hook.toLatin1() + " priority 0;\n    " + match +
                             " counter name requests " + verdict.toLatin1() + "\n  }\n}\n";
    const QString error = run(QStringLiteral("nft"), {"-f", "-"}, rules);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    LinuxIcmpEcho echo(kind);
    const QStringList to =
        v6 ? QStringList{"::1", refused, "fd00:26::2", refused, "::1", "fd00:26::3", refused}
           : QStringList{"127.0.0.1", refused,     "127.0.0.2", refused,
                         "127.0.0.1", "127.0.0.3", refused};
    const QList<qint32> r = probeMs(echo, to, 200);
    QCOMPARE(r.size(), to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        const QString what = QStringLiteral("input %1 gave %2").arg(i).arg(r[i]);
        QVERIFY2(isExpected(r[i], to[i] == refused ? status : kAnswers), qPrintable(what));
    }
    // One request for each of the three probes of the refused address, no more.
    QProcess list;
    list.start(QStringLiteral("nft"),
               {"list", "counter", QString::fromLatin1(family), "korvane_test", "requests"});
    QVERIFY(list.waitForFinished());
    QVERIFY2(list.readAllStandardOutput().contains("packets 3 "), "not one request per probe");
}

// One batch over both families, each host of it with its own fate: answering, refused with an
// error, silent or without a route.
void TestEcho::mixedBatchInInputOrder() {
    QFETCH(Kind, kind);
    if (!haveNft()) QSKIP("nft is not installed");
    if (!haveIpv6()) QSKIP("this system has no IPv6");
    const QByteArray rules =
        "table inet korvane_test {\n"
        "  chain filter {\n"
        "    type filter hook input priority 0;\n"
        "    ip daddr 127.0.0.9 icmp type echo-request reject with icmp type host-unreachable\n"
        "    ip6 daddr fd00:26::9 icmpv6 type echo-request reject with icmpv6 type "
        "admin-prohibited\n"
        "  }\n}\n";
    const QString error = run(QStringLiteral("nft"), {"-f", "-"}, rules);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const std::pair<const char*, qint32> cases[] = {
        {"127.0.0.1", kAnswers},
        {"fd00:26::9", kProhibited},
        {"::1", kAnswers},
        {"127.0.0.9", kHostUnreachable},
        {"fd00:24::2", kTimedOut},
        {"2001:db8::1", kNetUnreachable},
        {"127.0.0.2", kAnswers},
        {"fd00:26::5", kAnswers},
        {"127.0.0.9", kHostUnreachable},
        {"fe80::24%d0", kAnswers},
        {"fd00:26::9", kProhibited},
        {"127.0.0.3", kAnswers},
    };
    QStringList to;
    for (const auto& c : cases)
        to << QString::fromLatin1(c.first);
    LinuxIcmpEcho echo(kind);
    const QList<qint32> r = probeMs(echo, to, 200);
    QCOMPARE(r.size(), to.size());
    for (qsizetype i = 0; i < to.size(); ++i)
        QVERIFY2(isExpected(r[i], cases[i].second),
                 qPrintable(QStringLiteral("%1 gave %2").arg(to[i]).arg(r[i])));
    QCOMPARE(echo.socketKindName(), kindName(kind));
    QCOMPARE(echo.ipv6SocketKindName(), kindName(kind));
}

// The far end sees an IPv4 and an IPv6 request of one batch before either could have timed out,
// and answers both: had one family waited for the other, its request would have come too late.
void TestEcho::bothFamiliesInFlightTogether() {
    QFETCH(Kind, kind);
    if (!haveIpv6()) QSKIP("this system has no IPv6");
    QVERIFY(writeProc(kEchoIgnoreAll, "1"));
    QVERIFY(writeProc(kEchoIgnoreAll6, "1"));
    FakeHosts far4;
    FakeHosts6 far6;
    QVERIFY2(far4.ok() && far6.ok(), "no raw sockets for the test's own use");
    LinuxIcmpEcho echo(kind);
    const int timeoutMs = 6000;
    auto batch = std::async(std::launch::async, [&] {
        return probeMs(echo, {"127.0.0.10", "fd00:26::a"}, timeoutMs);
    });
    const std::vector<FakeHosts::Request> seen4 = far4.requests(1, timeoutMs - 1000);
    const std::vector<FakeHosts6::Request> seen6 = far6.requests(1, timeoutMs - 1000);
    far4.answer(seen4);
    far6.answer(seen6);
    const QList<qint32> r = batch.get();
    QCOMPARE(seen4.size(), std::size_t(1));
    QCOMPARE(seen6.size(), std::size_t(1));
    QCOMPARE(r.size(), 2);
    QVERIFY2(r[0] >= 0 && r[1] >= 0, qPrintable(QStringLiteral("%1 %2").arg(r[0]).arg(r[1])));
}

void TestEcho::manyHostsAllAnswer_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("count");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        QTest::newRow(k + ", 2000") << kind << "IPv4" << 2000;
        // More requests than there are sequence numbers.
        QTest::newRow(k + ", 70000") << kind << "IPv4" << 70000;
        QTest::newRow(k + ", IPv6, 2000") << kind << "IPv6" << 2000;
        QTest::newRow(k + ", IPv6, 70000") << kind << "IPv6" << 70000;
        QTest::newRow(k + ", both families, 2000") << kind << "both" << 2000;
    }
}

void TestEcho::manyHostsAllAnswer() {
    QFETCH(Kind, kind);
    QFETCH(QString, family);
    QFETCH(int, count);
    if (family != QLatin1String("IPv4") && !haveIpv6()) QSKIP("this system has no IPv6");
    // Every fourth request goes to the local host, the others to distinct loopback addresses; of
    // IPv6 ones, 250 at most (the kernel keeps a neighbour entry for each IPv6 destination on lo,
    // and the system's table has room for only so many).
    QStringList to;
    for (int i = 1; i <= count; ++i) {
        const bool v6 =
            family == QLatin1String("IPv6") || (family == QLatin1String("both") && i % 2);
        if (v6)
            to << (i % 4 == 0 ? QStringLiteral("::1")
                              : QStringLiteral("fd00:26::1:%1").arg(i % 250, 0, 16));
        else
            to << (i % 4 == 0 ? QStringLiteral("127.0.0.1")
                              : IpAddress::fromV4(127u | (quint32(i) << 8)).text());
    }
    LinuxIcmpEcho echo(kind);
    // Twice on one engine: the sequence numbers go on from the first batch.
    for (int pass = 1; pass <= 2; ++pass) {
        const QList<qint32> r = probeMs(echo, to, 1000);
        QCOMPARE(r.size(), to.size());
        for (qsizetype i = 0; i < r.size(); ++i) {
            if (r[i] < 0)
                QFAIL(qPrintable(
                    QStringLiteral("pass %1: input %2 gave %3").arg(pass).arg(i).arg(r[i])));
        }
    }
}

void TestEcho::eachReplyAnswersItsOwnRequest_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("v6");
    QTest::addColumn<int>("hosts");
    QTest::addColumn<int>("requests");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        for (bool v6 : {false, true}) {
            const QByteArray f = v6 ? ", IPv6" : "";
            QTest::newRow(k + f + ", the same address many times") << kind << v6 << 3 << 600;
            QTest::newRow(k + f + ", more requests than one sequence space")
                << kind << v6 << 7 << 40000;
        }
    }
}

// Two batches to the same few hosts, which answer nothing themselves. The first times out; while
// the second waits, the first one's replies come late, and replies to a part of the second's
// requests come in time, some twice. Only these may count, each for one request, and only after
// every request of the batch is out.
void TestEcho::eachReplyAnswersItsOwnRequest() {
    QFETCH(Kind, kind);
    QFETCH(bool, v6);
    QFETCH(int, hosts);
    QFETCH(int, requests);
    if (v6 && !haveIpv6()) QSKIP("this system has no IPv6");
    QVERIFY(writeProc(v6 ? kEchoIgnoreAll6 : kEchoIgnoreAll, "1"));
    QStringList to;
    for (int i = 0; i < requests; ++i)
        to << (v6 ? QStringLiteral("fd00:26::%1").arg(i % hosts + 10, 0, 16)
                  : QStringLiteral("127.0.0.%1").arg(i % hosts + 10));
    if (v6)
        checkEachReplyAnswersItsOwnRequest<FakeHosts6>(kind, to);
    else
        checkEachReplyAnswersItsOwnRequest<FakeHosts>(kind, to);
}

template <class Far>
void TestEcho::checkEachReplyAnswersItsOwnRequest(Kind kind, const QStringList& to) {
    const auto requests = std::size_t(to.size());
    Far far;
    QVERIFY2(far.ok(), "no raw socket for the test's own use");
    LinuxIcmpEcho echo(kind);

    auto first = std::async(std::launch::async, [&] { return probeMs(echo, to, 200); });
    const std::vector<typename Far::Request> late = far.requests(requests, 10000);
    QCOMPARE(first.get(), QList<qint32>(to.size(), kTimedOut));
    QCOMPARE(late.size(), requests);

    auto second = std::async(std::launch::async, [&] { return probeMs(echo, to, 2500); });
    const std::vector<typename Far::Request> sent = far.requests(requests, 10000);
    // Every third request of the batch gets its reply, every 30th twice, and between them come
    // the late replies to every other request of the batch before.
    std::vector<typename Far::Request> replies;
    std::map<QString, int> answeredPerHost;
    std::set<typename Far::Request> distinct;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i % 3 == 0) {
            replies.push_back(sent[i]);
            if (i % 30 == 0) replies.push_back(sent[i]);
            if (distinct.insert(sent[i]).second) ++answeredPerHost[sent[i].host()];
        }
        if (i % 2 == 0 && i < late.size()) replies.push_back(late[i]);
    }
    const std::size_t forged = far.answer(replies);
    const QList<qint32> r = second.get();
    QCOMPARE(sent.size(), requests);
    QVERIFY2(distinct.size() == sent.size() / 3 + (sent.size() % 3 != 0),
             "two requests of a batch went out with the same identifier and sequence");
    QCOMPARE(forged, replies.size());
    QCOMPARE(r.size(), to.size());
    std::map<QString, int> got;
    for (qsizetype i = 0; i < r.size(); ++i) {
        if (r[i] >= 0)
            ++got[to[i]];
        else if (r[i] != kTimedOut)
            QFAIL(qPrintable(QStringLiteral("input %1 gave %2").arg(i).arg(r[i])));
    }
    QCOMPARE(got, answeredPerHost);
}

void TestEcho::noSocketThenRecovers_data() {
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("IPv4") << QStringList{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("IPv6") << QStringList{"::1", "fd00:26::2"};
}

void TestEcho::noSocketThenRecovers() {
    QFETCH(QStringList, hosts);
    SKIP_WITHOUT_IPV6(hosts);
    // No group may open ping sockets; a raw socket is not allowed to this engine.
    QVERIFY(writeProc(kPingGroupRange, "1 0"));
    LinuxIcmpEcho echo(Kind::DatagramOnly);
    QCOMPARE(probeMs(echo, hosts, 200), QList<qint32>(hosts.size(), kGeneralFailure));
    const QString reason = echo.unavailableReason();
    QVERIFY2(reason.contains(QLatin1String("net.ipv4.ping_group_range=\"0 2147483647\"")) &&
                 reason.contains(QLatin1String("/etc/sysctl.d/60-korvane.conf")) &&
                 reason.contains(QLatin1String("setcap cap_net_raw+ep")),
             qPrintable(reason));
    QVERIFY(openedKind(echo, hosts[0]).isEmpty());

    QVERIFY(writeProc(kPingGroupRange, "0 2147483647"));
    const QList<qint32> r = probeMs(echo, hosts, 200);
    QVERIFY2(r.size() == hosts.size() && r[0] >= 0 && r[1] >= 0,
             qPrintable(QStringLiteral("%1 %2").arg(r.value(0)).arg(r.value(1))));
    QVERIFY(echo.unavailableReason().isEmpty());
    QCOMPARE(openedKind(echo, hosts[0]), QStringLiteral("datagram"));
}

// A kernel without IPv6 refuses every ICMPv6 socket: the IPv6 requests fail without a word to the
// user (there is nothing to allow), the IPv4 ones are sent as ever.
void TestEcho::noIpv6LeavesIpv4Alone() {
    QFETCH(Kind, kind);
    struct Outcome {
        bool filtered = false;
        EchoResults results;
        QString reason;
        QString kind4;
        QString kind6;
    };
    // The filter holds for that thread alone (and the engine's threads it starts).
    auto outcome =
        std::async(std::launch::async, [kind] {
            Outcome o;
            o.filtered = withoutIpv6OnThisThread();
            if (!o.filtered) return o;
            LinuxIcmpEcho echo(kind);
            QList<Ipv6Address> v6;
            for (const char* text : {"::1", "fd00:26::2", "fe80::24%d0"}) {
                if (const std::optional<Ipv6Address> a =
                        parseIpv6Literal(QString::fromLatin1(text)))
                    v6 << *a;
            }
            o.results = echo.echoMixedBatchUs(addrs({"127.0.0.1", "127.0.0.2"}), v6, 200);
            o.reason = echo.unavailableReason();
            o.kind4 = echo.socketKindName();
            o.kind6 = echo.ipv6SocketKindName();
            return o;
        }).get();
    if (!outcome.filtered) QSKIP("no system call filter on this system");
    const QList<qint32> r4 = notationMs(outcome.results.v4);
    QVERIFY2(r4.size() == 2 && r4[0] >= 0 && r4[1] >= 0,
             qPrintable(QStringLiteral("%1 %2").arg(r4.value(0)).arg(r4.value(1))));
    QCOMPARE(notationMs(outcome.results.v6), QList<qint32>(3, kNetUnreachable));
    QVERIFY2(outcome.reason.isEmpty(), qPrintable(outcome.reason));
    QCOMPARE(outcome.kind4, kindName(kind));
    QVERIFY(outcome.kind6.isEmpty());
}

void TestEcho::unconvertibleTextsSendNothing() {
    RecordingEcho echo;
    QCOMPARE(notationMs(pingHost(echo, QStringLiteral("myhost"))), -11018);
    QCOMPARE(notationMs(pingHost(echo, QStringLiteral("10.0.0"))), -11018);
    QVERIFY(echo.batches.isEmpty());
    QVERIFY(echo.real.socketKindName().isEmpty());

    const QList<qint32> r =
        notationMs(pingHosts(echo, {"127.0.0.1", "myhost", "10.0.0", "127.0.0.2"}));
    QCOMPARE(echo.batches, (QList<QList<quint32>>{addrs({"127.0.0.1", "127.0.0.2"})}));
    QCOMPARE(r.size(), 4);
    QVERIFY(r[0] >= 0 && r[3] >= 0);
    QCOMPARE(r[1], -11018);
    QCOMPARE(r[2], -11018);
}

QTEST_GUILESS_MAIN(TestEcho)
#include "tst_echo.moc"
