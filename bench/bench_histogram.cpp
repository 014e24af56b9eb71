// How well the round-trip histogram files answers of a known delay: the monitor's passes on the
// real echo engine against a responder that answers each echo request a set time after the
// kernel took it in (the namespace's own echo replies are off). For each host it prints where
// every probe fell, how many fell in the bucket that holds the true delay, and where the same
// answers would fall cut to whole ms into the former 1 to 200 ms buckets.
//
// With "burst", the kernel answering: one batch to COUNT loopback hosts, whose replies come in
// while the engine is still sending and wait for it to read them. Their round trips are counted
// to the kernel's receive stamp, so the first request of each burst of 64 sends (whose reply
// waits longest) shows the same round trip as the last.
//
//   bench_histogram [PASSES]        (default 31)
//   bench_histogram burst [COUNT]   (default 20000)
// Run them through bench/histogram-accuracy, which makes the private network namespace they
// need.

#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "platform/Clock.h"
#include "platform/IcmpPacket.h"
#include "platform/LinuxIcmpEcho.h"
#include "platform/Platform.h"
#include "platform/SilentBeeper.h"
#include "platform/UserMessages.h"
#include "service/HostMetrics.h"
#include "service/MetricsText.h"
#include "support/DelayResponder.h"
#include "support/Netns.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
// The kernel headers come after the C library's so that its definitions win.
#include <ctime>
#include <linux/icmp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class NoMessages final : public UserMessages {
public:
    void message(const QString&, const QString&) override {}
};

quint32 addr(const char* text) {
    quint32 a = 0;
    inet_pton(AF_INET, text, &a);
    // inet_pton gives network order, which is the program's convention already.
    return a;
}

struct Target {
    const char* name;
    const char* address;
    qint32 delayUs;
};

constexpr Target kTargets[] = {{"lan", "127.0.0.2", 1500}, {"wan", "127.0.0.3", 25000}};
// The histogram before round trips were kept in microseconds: whole ms, these bounds.
constexpr qint32 kFormerBoundsMs[] = {1, 2, 5, 10, 20, 50, 100, 200};

QByteArray leOf(const QList<double>& bounds, qsizetype b) {
    return b < bounds.size() ? prometheusFloat(bounds[b]) : QByteArrayLiteral("+Inf");
}

} // namespace

// The engine's round trips of one batch to count loopback hosts the kernel answers.
int burst(int count) {
    LinuxIcmpEcho echo;
    QList<quint32> to;
    for (int i = 0; i < count; ++i)
        to.append(addr(qPrintable(QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1))));
    echo.echoBatchUs(to, 200); // sockets, buffers and routes made
    const QList<ProbeResult> results = echo.echoBatchUs(to, 200);
    std::vector<qint32> sorted;
    for (const ProbeResult& r : results) {
        if (!r.answered()) {
            sorted.clear();
            break;
        }
        sorted.push_back(r.roundTripUs());
    }
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        std::printf("burst: not every host answered\n");
        return 1;
    }
    // The engine reads its sockets after every 64 requests it sends.
    double first = 0, last = 0;
    int bursts = 0;
    for (qsizetype k = 0; k + 63 < results.size(); k += 64, ++bursts) {
        first += results[k].roundTripUs();
        last += results[k + 63].roundTripUs();
    }
    std::printf("burst: %d loopback hosts in one batch (%s socket): round trip median %d us, "
                "90th percentile %d us, highest %d us; mean of the first of each 64 sends %.1f "
                "us, of the last %.1f us\n",
                count, qPrintable(echo.socketKindName()), sorted[sorted.size() / 2],
                sorted[sorted.size() * 9 / 10], sorted.back(), first / bursts, last / bursts);
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!OnlyLoopbackInNamespace()) {
        std::fprintf(stderr, "bench_histogram: run it in a private network namespace "
                             "(bench/histogram-accuracy)\n");
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "burst") == 0)
        return burst(argc > 2 ? std::max(64, std::atoi(argv[2])) : 20000);
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::map<quint32, qint64> delays;
    for (const Target& t : kTargets)
        delays[addr(t.address)] = qint64(t.delayUs) * 1000;
    DelayResponder responder(delays);
    if (!responder.ok()) {
        std::fprintf(stderr, "bench_histogram: the responder needs raw sockets (root in the "
                             "namespace)\n");
        return 1;
    }

    QTemporaryDir folder;
    {
        QFile list(folder.filePath(QStringLiteral("machines.dat")));
        list.open(QIODevice::WriteOnly);
        for (const Target& t : kTargets)
            list.write(QByteArray(t.name) + ',' + t.address + ",0\r\n");
    }
    Platform platform;
    platform.programFolder = folder.path();
    platform.beeper = std::make_unique<SilentBeeper>();
    platform.clock = std::make_unique<SystemClock>();
    platform.messages = std::make_unique<NoMessages>();
    auto echo = std::make_unique<LinuxIcmpEcho>();
    LinuxIcmpEcho* engine = echo.get();
    platform.echo = std::move(echo);
    Settings settings;
    Monitor monitor(platform, settings);
    HostMetricsTable table;
    std::map<QString, QList<ProbeResult>> roundTrips; // per host, one a pass
    QObject::connect(&monitor, &Monitor::passApplied, &monitor,
                     [&](const QDateTime& started, qint64 ms, const QList<HostSample>& samples) {
                         table.applyPass(started, ms, samples);
                         for (const HostSample& s : samples)
                             roundTrips[s.name].append(s.result);
                     });
    monitor.load();
    monitor.reloadHostList();
    for (int i = 0; i < passes; ++i)
        monitor.runPass();

    const QList<double>& bounds = table.snapshot().roundTripBuckets;
    const auto bucketOf = [&](double seconds) {
        return qsizetype(std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin());
    };
    const auto formerBucket = [](qint32 ms) {
        for (qint32 b : kFormerBoundsMs)
            if (ms <= b) return b;
        return 0; // +Inf
    };
    const std::map<quint32, std::vector<qint64>> sentAfter = responder.delays();
    std::printf("histogram accuracy: %d passes on the real engine (%s socket), default buckets; "
                "responder %s\n",
                passes, qPrintable(engine->socketKindName()),
                responder.realTime() ? "real-time (SCHED_FIFO)" : "at normal priority");
    for (const Target& t : kTargets) {
        const QList<ProbeResult> results = roundTrips[QString::fromLatin1(t.name)];
        const std::vector<qint64> replied = sentAfter.count(addr(t.address))
                                                ? sentAfter.at(addr(t.address))
                                                : std::vector<qint64>{};
        const qsizetype right = bucketOf(t.delayUs / 1e6);
        const qint32 formerRightBound = formerBucket((t.delayUs + 999) / 1000);
        std::map<qsizetype, int> filed;
        std::map<qint32, int> formerFiled;
        int answered = 0, inRight = 0, formerRight = 0, asReplied = 0;
        // Round trip less the responder's own time from request to reply: the loopback's two
        // ways and the measuring.
        std::vector<qint64> overheadUs;
        QStringList wrong;
        for (qsizetype i = 0; i < results.size(); ++i) {
            if (!results[i].answered()) continue;
            const qint32 us = results[i].roundTripUs();
            ++answered;
            const qsizetype b = bucketOf(us / 1e6);
            ++filed[b];
            inRight += b == right;
            const qint32 former = formerBucket(us / 1000);
            ++formerFiled[former];
            formerRight += former == formerRightBound;
            const bool matched = replied.size() == std::size_t(results.size());
            if (matched) {
                overheadUs.push_back(us - replied[size_t(i)] / 1000);
                asReplied += b == bucketOf(replied[size_t(i)] / 1e9);
            }
            if (b != right)
                wrong << QStringLiteral("%1 ms%2")
                             .arg(us / 1000.0, 0, 'f', 3)
                             .arg(matched ? QStringLiteral(" (the responder replied after %1 ms)")
                                                .arg(replied[size_t(i)] / 1e6, 0, 'f', 3)
                                          : QString());
        }
        std::sort(overheadUs.begin(), overheadUs.end());
        std::printf("\nhost %s (%s), answered %.1f ms after each request came in: %d of %lld "
                    "answered\n",
                    t.name, t.address, t.delayUs / 1000.0, answered,
                    static_cast<long long>(results.size()));
        if (!overheadUs.empty())
            std::printf("  round trip less the responder's time: lowest %lld us, median %lld us, "
                        "highest %lld us\n",
                        static_cast<long long>(overheadUs.front()),
                        static_cast<long long>(overheadUs[overheadUs.size() / 2]),
                        static_cast<long long>(overheadUs.back()));
        for (const auto& [b, count] : filed)
            std::printf("  le=\"%s\" (above %s): %d%s\n", leOf(bounds, b).constData(),
                        b == 0 ? "0" : leOf(bounds, b - 1).constData(), count,
                        b == right ? "   <- the bucket of the delay" : "");
        std::printf("  in the bucket of the delay: %d of %d; in the bucket of the responder's own "
                    "time to reply: %d of %d\n",
                    inRight, answered, asReplied, answered);
        if (!wrong.isEmpty()) std::printf("  elsewhere: %s\n", qPrintable(wrong.join(", ")));
        std::printf("  the same answers cut to whole ms into the former 1 to 200 ms buckets:");
        for (const auto& [b, count] : formerFiled)
            std::printf(" le=\"%s\": %d", b == 0 ? "+Inf" : prometheusFloat(b / 1000.0).constData(),
                        count);
        std::printf("; right: %d of %d\n", formerRight, answered);
    }
    std::printf("\n/metrics:\n");
    for (const QByteArray& line : metricsText(table.snapshot()).split('\n'))
        if (line.startsWith("korvane_host_round_trip_seconds") ||
            line.startsWith("korvane_host_last_round_trip_seconds{"))
            std::printf("%s\n", line.constData());
    return 0;
}
