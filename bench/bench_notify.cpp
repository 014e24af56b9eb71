// The notifications' share of a pass at 10,000 and 100,000 silent hosts (Pings 10, so a tenth of
// them is reported again in each pass): the cost of one pass's samples to HostNotifications, which
// hears of the host list at its reads and tells the decider only the hosts whose state changed,
// beside the former way measured in the same run (each host's key made and told to the decider in
// every pass, and the set of every host that took part filled anew). The samples are those of the
// monitor's own passes on a scripted echo, replayed to each in turn; each figure is the median of
// the passes after the first ones, in which every host starts failing and goes down.
//
//   bench_notify [HOSTS...]   (10000 100000 without any)
#include "BenchSupport.h"
#include "core/notify/HostNotifications.h"
#include "core/notify/NotifyDecider.h"
#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "core/settings/Settings.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
class CountingNotifier : public Notifier {
public:
    int shown = 0;
    bool isAvailable() override { return true; }
    void show(const Notification&) override { ++shown; }
};

// The former way: every sample's key made and told to the decider, in every pass.
class FormerNotifications : public QObject {
public:
    FormerNotifications(Monitor& monitor, const Clock& clock, Notifier& notifier) {
        connect(&monitor, &Monitor::probing, this,
                [this, &clock] { m_decider.beginPass(clock.now()); });
        connect(&monitor, &Monitor::passApplied, this,
                [this, &notifier](const QDateTime&, qint64, const QList<HostSample>& samples) {
                    for (const HostSample& s : samples) {
                        const NotifyDecider::Host host{
                            HostId{s.name, s.address, s.occurrence}.text(), s.name, s.address};
                        if (s.reported) m_decider.reported(host, resultStatusName(s.result));
                        if (s.result.answered())
                            m_decider.answered(host);
                        else
                            m_decider.failed(host);
                    }
                    for (const Notification& n : m_decider.endPass())
                        notifier.show(n);
                });
    }

private:
    NotifyDecider m_decider;
};

constexpr int kWarmUp = 12; // passes until every host is down and reported again
constexpr int kMeasured = 9;

struct Figures {
    double firstMs = 0;  // the first pass: every host starts failing
    double steadyMs = 0; // median of the measured passes
    int shown = 0;
};

// Replays the passes to what listens to the monitor now.
Figures replay(Monitor& monitor, const std::vector<QList<HostSample>>& passes,
               const CountingNotifier& notifier) {
    std::vector<double> ms;
    Figures f;
    for (size_t i = 0; i < passes.size(); ++i) {
        emit monitor.probing();
        QElapsedTimer t;
        t.start();
        emit monitor.passApplied(QDateTime::currentDateTime(), 0, passes[i]);
        const double took = t.nsecsElapsed() / 1e6;
        if (i == 0) f.firstMs = took;
        if (i >= size_t(kWarmUp)) ms.push_back(took);
    }
    f.steadyMs = median(ms);
    f.shown = notifier.shown;
    return f;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (const QString& a : app.arguments().mid(1))
        sizes.append(a.toInt());
    if (sizes.isEmpty()) sizes = {10000, 100000};
    std::printf("notifications per pass, all hosts silent, Pings 10: ms of the window thread\n");
    for (int hosts : sizes) {
        QTemporaryDir folder;
        Platform platform;
        benchPlatform(platform, folder.path());
        auto echo = std::make_unique<FixedEcho>();
        echo->result = ProbeResult::failed(IpStatus::RequestTimedOut);
        platform.echo = std::move(echo);
        {
            QFile f(platform.programFolder + "/machines.dat");
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(BenchHostList(hosts));
        }
        Settings settings;
        settings.pings = 10;
        settings.beep = false;
        Monitor monitor(platform, settings);
        monitor.load();
        monitor.reloadHostList();
        // The monitor's own passes, with their cost beside them.
        std::vector<QList<HostSample>> passes;
        std::vector<double> passMs;
        {
            QObject capture;
            QObject::connect(&monitor, &Monitor::passApplied, &capture,
                             [&](const QDateTime&, qint64, const QList<HostSample>& samples) {
                                 passes.push_back(samples);
                             });
            for (int i = 0; i < kWarmUp + kMeasured; ++i) {
                QElapsedTimer t;
                t.start();
                monitor.runPass();
                if (i >= kWarmUp) passMs.push_back(t.nsecsElapsed() / 1e6);
            }
        }
        Figures former, incremental;
        {
            CountingNotifier notifier;
            FormerNotifications listener(monitor, *platform.clock, notifier);
            former = replay(monitor, passes, notifier);
        }
        {
            CountingNotifier notifier;
            HostNotifications listener(monitor, *platform.clock, [] { return true; }, {&notifier});
            incremental = replay(monitor, passes, notifier);
        }
        std::printf("  hosts=%6d  pass_ms=%7.1f  former: first_ms=%7.1f steady_ms=%7.2f  "
                    "incremental: first_ms=%7.1f steady_ms=%7.3f  steady former/incremental=%6.1f"
                    "  notifications=%d/%d\n",
                    hosts, median(passMs), former.firstMs, former.steadyMs, incremental.firstMs,
                    incremental.steadyMs, former.steadyMs / incremental.steadyMs, former.shown,
                    incremental.shown);
        std::fflush(stdout);
    }
    return 0;
}
