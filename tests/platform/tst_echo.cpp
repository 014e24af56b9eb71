// The echo engine against the kernel, inside a private network namespace (tests/netns-run): every
// packet goes to 127.0.0.0/8, and the namespace's sysctls, lo and nftables are changed freely.

#include "core/pass/Probe.h"
#include "platform/IcmpPacket.h"
#include "platform/LinuxIcmpEcho.h"
#include "support/Netns.h"
#include "support/ProbeNotation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
// The kernel headers come after the C library's so that its definitions win.
#include <linux/icmp.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <vector>

using Kind = LinuxIcmpEcho::SocketKind;
Q_DECLARE_METATYPE(LinuxIcmpEcho::SocketKind)

namespace {

const char* const kEchoIgnoreAll = "/proc/sys/net/ipv4/icmp_echo_ignore_all";
const char* const kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";
constexpr qint32 kNetUnreachable = -11002;
constexpr qint32 kHostUnreachable = -11003;
constexpr qint32 kTimedOut = -11010;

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

// The far end of the engine's requests, played by the test while the namespace itself answers
// no echo: a raw socket of its own sees every echo request that goes out on lo, and another one
// sends echo replies forged as the hosts asked would send them.
class FakeHosts {
public:
    struct Request {
        quint16 identifier;
        quint16 sequence;
        quint32 to;
        friend bool operator<(const Request& a, const Request& b) {
            return std::tie(a.identifier, a.sequence, a.to) <
                   std::tie(b.identifier, b.sequence, b.to);
        }
    };

    FakeHosts() {
        m_see = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_send = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        const int bytes = 256 << 20;
        setsockopt(m_see, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        icmp_filter onlyRequests{~(1u << ICMP_ECHO)};
        setsockopt(m_see, SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests);
    }
    ~FakeHosts() {
        if (m_see >= 0) ::close(m_see);
        if (m_send >= 0) ::close(m_send);
    }
    bool ok() const { return m_see >= 0 && m_send >= 0; }

    // The next count requests that go out, waiting for them up to waitMs.
    std::vector<Request> requests(std::size_t count, int waitMs) {
        std::vector<Request> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        quint8 buffer[2048];
        while (seen.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{m_see, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count()) + 1) <= 0) break;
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
        std::size_t done = 0;
        while (done < requests.size()) {
            const int n = sendmmsg(m_send, messages.data() + done,
                                   unsigned(std::min<std::size_t>(64, requests.size() - done)), 0);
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

private:
    int m_see = -1;
    int m_send = -1;
};

} // namespace

class TestEcho : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void localHostAnswers_data() { addKinds(); }
    void localHostAnswers();
    void roundTripInMicroseconds_data() { addKinds(); }
    void roundTripInMicroseconds();
    void silentHostTimesOut_data() { addKinds(); }
    void silentHostTimesOut();
    void noRouteIsNetUnreachable_data() { addKinds(); }
    void noRouteIsNetUnreachable();
    void broadcastIsBadDestination_data() { addKinds(); }
    void broadcastIsBadDestination();
    void rejectedRequestsInInputOrder_data();
    void rejectedRequestsInInputOrder();
    void manyHostsAllAnswer_data();
    void manyHostsAllAnswer();
    void eachReplyAnswersItsOwnRequest_data();
    void eachReplyAnswersItsOwnRequest();
    void noSocketThenRecovers();
    void unconvertibleTextsSendNothing();

private:
    static void addKinds();
    static QString restoreNamespace();
};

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

void TestEcho::localHostAnswers() {
    QFETCH(Kind, kind);
    LinuxIcmpEcho echo(kind);
    QVERIFY(echo.socketKindName().isEmpty());
    const QList<qint32> r = batchMs(echo, addrs({"127.0.0.1"}), 200);
    QCOMPARE(echo.socketKindName(), kindName(kind));
    QVERIFY(echo.unavailableReason().isEmpty());
    QCOMPARE(r.size(), 1);
    QVERIFY2(r[0] >= 0 && r[0] < 200, qPrintable(QString::number(r[0])));
}

void TestEcho::roundTripInMicroseconds() {
    QFETCH(Kind, kind);
    LinuxIcmpEcho echo(kind);
    QList<qint32> all;
    for (int batch = 0; batch < 5; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        const QList<qint32> r = notationUs(
            echo.echoBatchUs(addrs({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}), 200));
        const auto callUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        QCOMPARE(r.size(), 4);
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

void TestEcho::silentHostTimesOut() {
    QFETCH(Kind, kind);
    QVERIFY(writeProc(kEchoIgnoreAll, "1"));
    LinuxIcmpEcho echo(kind);
    QElapsedTimer timer;
    timer.start();
    // A raw socket sees its own requests to 127.0.0.1 loop back: none may pass for a reply.
    const QList<qint32> r = batchMs(echo, addrs({"127.0.0.1", "127.0.0.1", "127.0.0.3"}), 200);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(r, (QList<qint32>{kTimedOut, kTimedOut, kTimedOut}));
    QVERIFY2(elapsed >= 150 && elapsed < 2000, qPrintable(QString::number(elapsed)));
}

void TestEcho::noRouteIsNetUnreachable() {
    QFETCH(Kind, kind);
    QString error = run(QStringLiteral("ip"), {"link", "set", "lo", "down"});
    // Recent kernels keep the local routes of a loopback that is down and drop the packets
    // silently; without them the send meets no route, as on older kernels.
    if (error.isEmpty())
        error = run(QStringLiteral("ip"), {"route", "flush", "table", "local", "dev", "lo"});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    LinuxIcmpEcho echo(kind);
    QCOMPARE(batchMs(echo, addrs({"127.0.0.1", "127.0.0.2"}), 200),
             (QList<qint32>{kNetUnreachable, kNetUnreachable}));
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
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("status");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        const QString reject = QStringLiteral("reject with icmp type ");
        QTest::newRow(k + ", host-unreachable")
            << kind << "input" << reject + "host-unreachable" << kHostUnreachable;
        QTest::newRow(k + ", net-unreachable")
            << kind << "input" << reject + "net-unreachable" << kNetUnreachable;
        QTest::newRow(k + ", port-unreachable")
            << kind << "input" << reject + "port-unreachable" << -11005;
        QTest::newRow(k + ", admin-prohibited")
            << kind << "input" << reject + "admin-prohibited" << kHostUnreachable;
        // A local firewall on the way out: the send is refused, the rule's ICMP error answers.
        QTest::newRow(k + ", rejected on the way out")
            << kind << "output" << reject + "host-unreachable" << kHostUnreachable;
        QTest::newRow(k + ", dropped on the way out") << kind << "output"
                                                      << "drop" << kTimedOut;
    }
}

void TestEcho::rejectedRequestsInInputOrder() {
    QFETCH(Kind, kind);
    QFETCH(QString, hook);
    QFETCH(QString, verdict);
    QFETCH(int, status);
    if (!haveNft()) QSKIP("nft is not installed");
    const QByteArray rules =
        "table ip korvane_test {\n"
        "  counter requests {}\n"
        "  chain filter {\n"
        "    type filter hook " +
        hook.toLatin1() +
        " priority 0;\n"
        "    ip daddr 127.0.0.9 icmp type echo-request counter name requests " +
        verdict.toLatin1() + "\n  }\n}\n";
    const QString error = run(QStringLiteral("nft"), {"-f", "-"}, rules);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    LinuxIcmpEcho echo(kind);
    const QList<quint32> to = addrs({"127.0.0.1", "127.0.0.9", "127.0.0.2", "127.0.0.9",
                                     "127.0.0.1", "127.0.0.3", "127.0.0.9"});
    const QList<qint32> r = batchMs(echo, to, 200);
    QCOMPARE(r.size(), to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        const bool rejected = to[i] == addr("127.0.0.9");
        const QString what = QStringLiteral("input %1 gave %2").arg(i).arg(r[i]);
        if (rejected)
            QVERIFY2(r[i] == status, qPrintable(what));
        else
            QVERIFY2(r[i] >= 0, qPrintable(what));
    }
    // One request for each of the three probes of 127.0.0.9, no more.
    QProcess list;
    list.start(QStringLiteral("nft"), {"list", "counter", "ip", "korvane_test", "requests"});
    QVERIFY(list.waitForFinished());
    QVERIFY2(list.readAllStandardOutput().contains("packets 3 "), "not one request per probe");
}

void TestEcho::manyHostsAllAnswer_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("count");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        QTest::newRow(k + ", 2000") << kind << 2000;
        // More requests than there are sequence numbers.
        QTest::newRow(k + ", 70000") << kind << 70000;
    }
}

void TestEcho::manyHostsAllAnswer() {
    QFETCH(Kind, kind);
    QFETCH(int, count);
    // Every fourth request goes to 127.0.0.1, the others to distinct loopback addresses.
    QList<quint32> to;
    for (int i = 1; i <= count; ++i)
        to << (i % 4 == 0 ? addr("127.0.0.1") : 127u | (quint32(i) << 8));
    LinuxIcmpEcho echo(kind);
    // Twice on one engine: the sequence numbers go on from the first batch.
    for (int pass = 1; pass <= 2; ++pass) {
        const QList<qint32> r = batchMs(echo, to, 1000);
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
    QTest::addColumn<int>("hosts");
    QTest::addColumn<int>("requests");
    for (Kind kind : {Kind::DatagramOnly, Kind::RawOnly}) {
        const QByteArray k = kindName(kind).toLatin1();
        QTest::newRow(k + ", the same address many times") << kind << 3 << 600;
        QTest::newRow(k + ", more requests than one sequence space") << kind << 7 << 40000;
    }
}

// Two batches to the same few hosts, which answer nothing themselves. The first times out; while
// the second waits, the first one's replies come late, and replies to a part of the second's
// requests come in time, some twice. Only these may count, each for one request, and only after
// every request of the batch is out.
void TestEcho::eachReplyAnswersItsOwnRequest() {
    QFETCH(Kind, kind);
    QFETCH(int, hosts);
    QFETCH(int, requests);
    QVERIFY(writeProc(kEchoIgnoreAll, "1"));
    FakeHosts far;
    QVERIFY2(far.ok(), "no raw socket for the test's own use");
    QList<quint32> to;
    for (int i = 0; i < requests; ++i)
        to << (127u | quint32(i % hosts + 10) << 24);
    LinuxIcmpEcho echo(kind);

    auto first = std::async(std::launch::async, [&] { return batchMs(echo, to, 200); });
    const std::vector<FakeHosts::Request> late = far.requests(std::size_t(requests), 10000);
    QCOMPARE(first.get(), QList<qint32>(requests, kTimedOut));
    QCOMPARE(late.size(), std::size_t(requests));

    auto second = std::async(std::launch::async, [&] { return batchMs(echo, to, 2500); });
    const std::vector<FakeHosts::Request> sent = far.requests(std::size_t(requests), 10000);
    // Every third request of the batch gets its reply, every 30th twice, and between them come
    // the late replies to every other request of the batch before.
    std::vector<FakeHosts::Request> replies;
    std::map<quint32, int> answeredPerHost;
    std::set<FakeHosts::Request> distinct;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i % 3 == 0) {
            replies.push_back(sent[i]);
            if (i % 30 == 0) replies.push_back(sent[i]);
            if (distinct.insert(sent[i]).second) ++answeredPerHost[sent[i].to];
        }
        if (i % 2 == 0 && i < late.size()) replies.push_back(late[i]);
    }
    QElapsedTimer t;
    t.start();
    const std::size_t forged = far.answer(replies);
    qDebug() << "forged in" << t.elapsed();
    const QList<qint32> r = second.get();
    QCOMPARE(sent.size(), std::size_t(requests));
    QVERIFY2(distinct.size() == sent.size() / 3 + (sent.size() % 3 != 0),
             "two requests of a batch went out with the same identifier and sequence");
    QCOMPARE(forged, replies.size());
    QCOMPARE(r.size(), to.size());
    std::map<quint32, int> got;
    for (qsizetype i = 0; i < r.size(); ++i) {
        if (r[i] >= 0)
            ++got[to[i]];
        else if (r[i] != kTimedOut)
            QFAIL(qPrintable(QStringLiteral("input %1 gave %2").arg(i).arg(r[i])));
    }
    QCOMPARE(got, answeredPerHost);
}

void TestEcho::noSocketThenRecovers() {
    // No group may open ping sockets; a raw socket is not allowed to this engine.
    QVERIFY(writeProc(kPingGroupRange, "1 0"));
    LinuxIcmpEcho echo(Kind::DatagramOnly);
    QCOMPARE(batchMs(echo, addrs({"127.0.0.1", "127.0.0.2"}), 200),
             (QList<qint32>{-11050, -11050}));
    const QString reason = echo.unavailableReason();
    QVERIFY2(reason.contains(QLatin1String("net.ipv4.ping_group_range=\"0 2147483647\"")) &&
                 reason.contains(QLatin1String("/etc/sysctl.d/60-korvane.conf")) &&
                 reason.contains(QLatin1String("setcap cap_net_raw+ep")),
             qPrintable(reason));
    QVERIFY(echo.socketKindName().isEmpty());

    QVERIFY(writeProc(kPingGroupRange, "0 2147483647"));
    const QList<qint32> r = batchMs(echo, addrs({"127.0.0.1"}), 200);
    QVERIFY2(r[0] >= 0, qPrintable(QString::number(r[0])));
    QVERIFY(echo.unavailableReason().isEmpty());
    QCOMPARE(echo.socketKindName(), QStringLiteral("datagram"));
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
