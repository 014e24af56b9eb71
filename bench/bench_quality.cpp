// The slow and lossy tracker's cost: 10,000 hosts (or HOSTS) fed a realistic mix of probes, pass
// after pass, with a fixed and with a dynamic limit: ns per probe and the bytes of a host's state.
// Then a whole pass of the monitor on a scripted echo with the tracker on and switched off (the
// former pass), per row, the median of nine passes each, taken in turn after one not counted.
//
//   bench_quality [HOSTS]
//
// The mix, per host: 80 % steady (1 to 60 ms, +-10 %, 0.5 % lost), 8 % with slow spells (three
// times their round trip for 10 to 40 passes), 7 % lossy (30 % lost), 5 % with outages (20
// failures in a row, down from the 10th, every 100 passes or so).
#include "BenchSupport.h"
#include "core/pass/Monitor.h"
#include "core/quality/HostQuality.h"
#include "core/settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kPasses = 200;
constexpr int kPings = 10;

struct Probe {
    ProbeResult result;
    bool down = false;
};

// kPasses passes of probes for each host, pass-major (as the monitor feeds them).
std::vector<Probe> makeMix(int hosts) {
    std::mt19937 random(25);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Probe> probes(size_t(hosts) * kPasses);
    for (int h = 0; h < hosts; ++h) {
        const double kind = unit(random);
        const double base = 1000 + unit(random) * 59'000; // us
        int slowLeft = 0;
        int failures = 0;
        for (int p = 0; p < kPasses; ++p) {
            double rtt = base * (0.9 + 0.2 * unit(random));
            bool lost = unit(random) < 0.005;
            if (kind >= 0.80 && kind < 0.88) {
                if (slowLeft == 0 && unit(random) < 0.02) slowLeft = 10 + int(unit(random) * 30);
                if (slowLeft > 0) {
                    --slowLeft;
                    rtt *= 3;
                }
            } else if (kind >= 0.88 && kind < 0.95) {
                lost = unit(random) < 0.3;
            } else if (kind >= 0.95) {
                if (failures == 0 && unit(random) < 0.01) failures = 20;
                if (failures > 0) {
                    --failures;
                    lost = true;
                }
            }
            Probe& probe = probes[size_t(p) * hosts + h];
            probe.result = lost ? ProbeResult::failed(IpStatus::RequestTimedOut)
                                : ProbeResult::answeredUs(qint32(std::min(rtt, 199'000.0)));
            // Down from the kPings-th failure in a row of an outage.
            probe.down = lost && kind >= 0.95 && failures < 20 - kPings + 1;
        }
    }
    return probes;
}

// ns per probe of the tracker over the mix, with the changes and states it came to.
void timeTracker(const std::vector<Probe>& probes, int hosts, const QualitySettings& settings,
                 const char* name) {
    std::vector<HostQuality> states(static_cast<size_t>(hosts));
    const qint64 start = 1'800'000'000'000;
    qint64 changes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < kPasses; ++p) {
        const qint64 at = start + qint64(p) * 30'000;
        const Probe* row = probes.data() + size_t(p) * hosts;
        for (int h = 0; h < hosts; ++h)
            changes += states[size_t(h)].add(row[h].result, at, row[h].down, settings).count;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    const auto slow =
        std::count_if(states.begin(), states.end(), [](const HostQuality& q) { return q.slow(); });
    const auto lossy =
        std::count_if(states.begin(), states.end(), [](const HostQuality& q) { return q.lossy(); });
    std::printf("tracker %-8s hosts=%d passes=%d ns_per_probe=%6.1f changes=%lld slow_at_end=%ld "
                "lossy_at_end=%ld\n",
                name, hosts, kPasses, ns / (double(hosts) * kPasses), changes, long(slow),
                long(lossy));
}

// A monitor's pass over `hosts` rows on a scripted echo (every host answers in 1 ms), with the
// tracker on and with it switched off, their passes taken in turn: the median us per row of each.
struct PassCost {
    double on = 0;
    double off = 0;
};
PassCost passUsPerRow(int hosts, const QualitySettings& on, const QualitySettings& off) {
    struct Run {
        QTemporaryDir folder;
        Platform platform;
        Settings settings;
        std::unique_ptr<Monitor> monitor;
        std::vector<double> us;
    };
    Run runs[2];
    for (int i = 0; i < 2; ++i) {
        Run& r = runs[i];
        benchPlatform(r.platform, r.folder.path());
        r.platform.echo = std::make_unique<FixedEcho>();
        QFile f(r.folder.path() + "/machines.dat");
        f.open(QIODevice::WriteOnly);
        f.write(BenchHostList(hosts));
        f.close();
        r.settings.quality = i == 0 ? on : off;
        r.monitor = std::make_unique<Monitor>(r.platform, r.settings);
        r.monitor->load();
        r.monitor->reloadHostList();
        r.monitor->runPass();
    }
    for (int pass = 0; pass < 9; ++pass)
        for (Run& r : runs) {
            QElapsedTimer t;
            t.start();
            r.monitor->runPass();
            r.us.push_back(double(t.nsecsElapsed()) / 1e3 / hosts);
        }
    return {median(runs[0].us), median(runs[1].us)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::max(1, atoi(argv[1])) : 10'000;
    std::printf("sizeof(HostQuality)=%zu bytes a host\n", sizeof(HostQuality));
    const std::vector<Probe> probes = makeMix(hosts);
    QualitySettings fixed; // the defaults: fixed 100 ms for 5 probes, 20 % of 20 probes
    QualitySettings dynamic = fixed;
    dynamic.slowMode = SlowMode::Dynamic;
    dynamic.slowMs = 50;
    timeTracker(probes, hosts, fixed, "fixed");
    timeTracker(probes, hosts, dynamic, "dynamic");

    QualitySettings off;
    off.slowMode = SlowMode::Off;
    off.lossPct = 0;
    const PassCost pass = passUsPerRow(hosts, fixed, off);
    std::printf("pass     hosts=%d us_per_row: quality_on=%.3f quality_off=%.3f on/off=%.3f "
                "(scripted echo, all answering)\n",
                hosts, pass.on, pass.off, pass.on / pass.off);
    return 0;
}
