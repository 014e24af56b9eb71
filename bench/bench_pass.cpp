// A full ping pass over many rows: its own cost per row (grid updates, logs, error list) on a
// scripted echo, and its wall time on the real engine beside the engine alone. Each figure is
// the median of three passes after a first one that is not counted.
//
//   bench_pass fake ROWS...   scripted echo: all answering, then all failing with Pings 1 (every
//                             failure reported), then also logged to each host's own file
//   bench_pass real ROWS...   the real engine, Pings 1; run it where the addresses are silent
//   bench_pass engine ROWS PASSES
//                             the engine alone, a pass and then a second's pause as the monitor's
//                             cycle at Delay 1: the median wall time and CPU time (every thread
//                             of the process) of a pass, after a first one that is not counted
#include "BenchSupport.h"
#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "core/settings/Settings.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/LinuxIcmpEcho.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kPasses = 3;

void writeHostList(Platform& platform, int rows, bool logged) {
    QFile f(platform.programFolder + "/machines.dat");
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(BenchHostList(rows, logged));
    f.close();
}

// The median wall time of a pass, in ms.
double timePass(Platform& platform, int rows, bool logged) {
    writeHostList(platform, rows, logged);
    Settings settings;
    settings.pings = 1;
    settings.beep = true;
    Monitor monitor(platform, settings);
    monitor.load();
    monitor.reloadHostList();
    monitor.runPass(); // warm-up: first files, first sockets
    std::vector<double> ms;
    for (int i = 0; i < kPasses; ++i) {
        QElapsedTimer t;
        t.start();
        monitor.runPass();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

QList<QString> benchAddresses(int rows) {
    QList<QString> texts;
    for (const QByteArray& line : BenchHostList(rows, false).split('\n'))
        if (!line.isEmpty()) texts.append(QString::fromLatin1(line.split(',')[1]));
    return texts;
}

// The median wall time of the engine alone on the same addresses, in ms.
double timeEngine(EchoService& echo, int rows) {
    const QList<QString> texts = benchAddresses(rows);
    pingHosts(echo, texts);
    std::vector<double> ms;
    for (int i = 0; i < kPasses; ++i) {
        QElapsedTimer t;
        t.start();
        pingHosts(echo, texts);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
}
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The engine's passes as the monitor's cycle at Delay 1 makes them: median wall and CPU ms.
void timeEngineCycle(EchoService& echo, int rows, int passes) {
    const QList<QString> texts = benchAddresses(rows);
    pingHosts(echo, texts);
    std::vector<double> wall, cpu;
    for (int i = 0; i < passes; ++i) {
        QThread::msleep(1000);
        const double cpu0 = processCpuMs();
        QElapsedTimer t;
        t.start();
        pingHosts(echo, texts);
        wall.push_back(t.nsecsElapsed() / 1e6);
        cpu.push_back(processCpuMs() - cpu0);
    }
    std::printf("engine rows=%d passes=%d pass_ms=%.1f cpu_ms=%.1f worst_pass_ms=%.1f\n", rows,
                passes, median(wall), median(cpu), *std::max_element(wall.begin(), wall.end()));
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "engine" && args[1].toInt() > 0 && args[2].toInt() > 0) {
        LinuxIcmpEcho echo;
        timeEngineCycle(echo, args[1].toInt(), args[2].toInt());
        return 0;
    }
    if (args.size() < 2 || (args[0] != "fake" && args[0] != "real")) {
        std::fprintf(stderr, "usage: bench_pass fake|real ROWS...\n"
                             "       bench_pass engine ROWS PASSES\n");
        return 2;
    }
    const bool real = args[0] == "real";
    for (const QString& a : args.mid(1)) {
        const int rows = a.toInt();
        QTemporaryDir folder;
        Platform platform;
        benchPlatform(platform, folder.path());
        if (real) {
            platform.echo = std::make_unique<LinuxIcmpEcho>();
            const double engine = timeEngine(*platform.echo, rows);
            const double pass = timePass(platform, rows, false);
            std::printf("real engine, all silent   rows=%6d  engine_ms=%8.1f  pass_wall_ms=%8.1f  "
                        "pass/engine=%5.2f  (every failure reported, none logged)\n",
                        rows, engine, pass, pass / engine);
        } else {
            auto echo = std::make_unique<FixedEcho>();
            FixedEcho* e = echo.get();
            platform.echo = std::move(echo);
            const double ok = timePass(platform, rows, false);
            e->result = ProbeResult::failed(IpStatus::RequestTimedOut);
            const double reported = timePass(platform, rows, false);
            const double logged = timePass(platform, rows, true);
            std::printf("scripted                  rows=%6d  us_per_row: answering=%6.2f  "
                        "reported=%6.2f  reported_and_logged=%6.2f\n",
                        rows, ok * 1000 / rows, reported * 1000 / rows, logged * 1000 / rows);
        }
        std::fflush(stdout);
    }
    return 0;
}
