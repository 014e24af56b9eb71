// The probe history's figures (printed, none asserted):
//
//   bench_history pass [HOSTS]          a pass's cost with and without the store listening, and
//                                       the writer thread's own time per pass and per row
//   bench_history writer [HOSTS...]    the writer thread's CPU per pass (its own clock, read from
//                                       /proc) at one pass a second, as % of a core; 10,000 and
//                                       100,000 hosts unless given
//   bench_history size HOSTS HOURS      history.db after HOURS of passes of HOSTS hosts at Delay 1
//                                       (synthetic passes on a fake clock), and its bound
//   bench_history window [PNG_PREFIX]   the history window opening on 86,400 raw samples and on
//                                       30 days of roll-ups (and its pictures); a live update
#include "BenchSupport.h"
#include "core/history/HistoryStore.h"
#include "core/settings/Settings.h"
#include "gui/App.h"
#include "gui/history/HistoryGraph.h"
#include "gui/history/HistoryWindow.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <unistd.h>

namespace {
constexpr qint64 kS = 1000;

// The CPU time of the calling thread so far.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QList<HostSample> syntheticPass(int hosts, int n) {
    QList<HostSample> pass;
    pass.reserve(hosts);
    for (int i = 0; i < hosts; ++i) {
        // Mostly answers of a few ms, a host in ten failing now and then.
        const ProbeResult result = (i % 10 == 0 && n % 7 == 0)
                                       ? ProbeResult::failed(IpStatus::RequestTimedOut)
                                       : ProbeResult::answeredUs((1 + (i + n) % 40) * 1000);
        pass.append(
            {QStringLiteral("host%1").arg(i), QStringLiteral("127.0.0.1"), 0, result, 0, false, {}});
    }
    return pass;
}

qint64 fileSize(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + "-wal").size();
}

int benchPass(int hosts) {
    FakePlatform fake;
    auto echo = std::make_unique<FixedEcho>();
    echo->result = ProbeResult::answeredUs(3000);
    fake.platform.echo = std::move(echo);
    fake.write("machines.dat", BenchHostList(hosts));
    Settings settings;
    settings.pings = 1;
    settings.beep = false;
    Monitor monitor(fake.platform, settings);
    monitor.load();
    monitor.reloadHostList();
    monitor.runPass();
    const int passes = 200;
    auto timePasses = [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < passes; ++i) {
            fake.clock->when = fake.clock->when.addSecs(1);
            monitor.runPass();
        }
        return t.nsecsElapsed() / 1e6 / passes;
    };
    const double without = timePasses();
    HistoryStore store(fake.path("history.db"), fake.messages);
    store.follow(monitor);
    // The pass's own cost with the store listening: the samples handed over and the store's
    // queueing; the writer runs beside it. Passes come faster than the writer here, so the store
    // waits between rounds to drop none.
    double with = 0;
    const int rounds = 10;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < passes / rounds; ++i) {
            fake.clock->when = fake.clock->when.addSecs(1);
            monitor.runPass();
        }
        with += t.nsecsElapsed() / 1e6;
        store.flush();
    }
    with /= passes;
    // The store's own part of the pass: handing a pass of samples to the writer.
    qint64 recordNs = 0;
    const QList<HostSample> samples = syntheticPass(hosts, 3);
    for (int i = 0; i < 100; ++i) {
        fake.clock->when = fake.clock->when.addSecs(1);
        QElapsedTimer r;
        r.start();
        store.record(fake.clock->when, 0, samples);
        recordNs += r.nsecsElapsed();
        store.flush();
    }
    std::printf("hosts=%d  record_call_us=%.1f\n", hosts, recordNs / 1e3 / 100);
    // The writer alone, one pass at a time.
    const int alone = 50;
    QElapsedTimer w;
    w.start();
    for (int i = 0; i < alone; ++i) {
        fake.clock->when = fake.clock->when.addSecs(1);
        store.record(fake.clock->when, 0, syntheticPass(hosts, i));
        store.flush();
    }
    const double writerMs = w.nsecsElapsed() / 1e6 / alone;
    std::printf("hosts=%d  pass_ms_without_store=%.3f  pass_ms_with_store=%.3f  "
                "store_cost_on_pass_ms=%.3f (%.3f us/row)\n",
                hosts, without, with, with - without, (with - without) * 1000 / hosts);
    std::printf("hosts=%d  writer_thread_ms_per_pass=%.2f (%.2f us/row)  dropped=%d\n", hosts,
                writerMs, writerMs * 1000 / hosts, store.droppedPasses());
    return 0;
}

// The thread of this process named `name` (the store's writer is "history"), 0 if none.
QString threadDir(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tasks.filePath(tid);
    }
    return {};
}

// A thread's CPU time in ns: the scheduler's own count (schedstat), else user and system time
// in clock ticks (stat).
qint64 threadCpuNs(const QString& dir) {
    QFile schedstat(dir + "/schedstat");
    if (schedstat.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
        if (ok) return ns;
    }
    QFile stat(dir + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // The fields after the name in parentheses: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1'000'000'000 / sysconf(_SC_CLK_TCK);
}

// The writer's own CPU per pass: passes of HOSTS hosts a second apart on the clock, handed over
// one at a time. The first minute fills the file; the next three (each with its minute's end)
// are counted, as % of a core at a pass a second.
int benchWriter(const QList<int>& counts) {
    for (int hosts : counts) {
        QTemporaryDir tmp(QDir::tempPath() + "/bench_history-XXXXXX");
        RecordingMessages messages;
        HistoryStore store(tmp.filePath("history.db"), &messages);
        QDateTime when(QDate(2026, 12, 1), QTime(0, 0));
        QList<QList<HostSample>> cycle;
        for (int n = 0; n < 7; ++n)
            cycle << syntheticPass(hosts, n);
        store.record(when, 0, cycle[0]);
        store.flush();
        const QString writer = threadDir("history");
        if (writer.isEmpty()) {
            std::fprintf(stderr, "no thread named history\n");
            return 1;
        }
        double worstMs = 0; // of a pass (the first of a minute moves the minute before)
        auto passes = [&](int count) {
            for (int n = 0; n < count; ++n) {
                when = when.addSecs(1);
                const qint64 before = threadCpuNs(writer);
                store.record(when, 0, cycle[n % 7]);
                store.flush();
                worstMs = std::max(worstMs, (threadCpuNs(writer) - before) / 1e6);
            }
        };
        passes(59);
        worstMs = 0;
        const int counted = 180;
        QList<double> perMinute;
        const qint64 cpu0 = threadCpuNs(writer);
        QElapsedTimer wall;
        wall.start();
        for (int m = 0; m < counted / 60; ++m) {
            const qint64 before = threadCpuNs(writer);
            passes(60);
            perMinute << (threadCpuNs(writer) - before) / 1e6 / 60;
        }
        const double cpuMs = (threadCpuNs(writer) - cpu0) / 1e6 / counted;
        std::printf("hosts=%d  writer_cpu_ms_per_pass=%.1f (%.2f us/row)  at a pass a second: "
                    "%.1f %% of a core  (minutes: %.1f %.1f %.1f ms)  worst_pass_ms=%.1f  "
                    "wall_ms_per_pass=%.1f  dropped=%d\n",
                    hosts, cpuMs, cpuMs * 1000 / hosts, cpuMs / 10, perMinute.value(0),
                    perMinute.value(1), perMinute.value(2), worstMs,
                    wall.nsecsElapsed() / 1e6 / counted, store.droppedPasses());
        std::fflush(stdout);
    }
    return 0;
}

int benchSize(int hosts, double hours, const QString& dir) {
    QTemporaryDir tmp(dir.isEmpty() ? QDir::tempPath() + "/bench_history-XXXXXX"
                                    : dir + "/bench_history-XXXXXX");
    const QString path = tmp.filePath("history.db");
    RecordingMessages messages;
    const qint64 passes = qint64(hours * 3600);
    QElapsedTimer t;
    t.start();
    {
        HistoryStore store(path, &messages);
        QDateTime when(QDate(2026, 12, 1), QTime(0, 0));
        QList<QList<HostSample>> cycle;
        for (int n = 0; n < 7; ++n)
            cycle << syntheticPass(hosts, n);
        for (qint64 n = 0; n < passes; ++n) {
            store.record(when, 0, cycle[n % 7]);
            when = when.addMSecs(kS);
            if (n % 20 == 19) store.flush();
            if (n % 3600 == 3599) {
                std::printf("  %5.1f h: %8.1f MB, %.0f s\n", (n + 1) / 3600.0, fileSize(path) / 1e6,
                            t.elapsed() / 1000.0);
                std::fflush(stdout);
            }
        }
        store.flush();
        if (store.droppedPasses()) std::printf("dropped passes: %d\n", store.droppedPasses());
    }
    const qint64 size = fileSize(path);
    const double perRow = double(size) / (double(hosts) * passes);
    std::printf("hosts=%d  delay=1s  hours=%.2f  history.db=%.1f MB  (%.1f bytes per sample)\n",
                hosts, hours, size / 1e6, perRow);
    std::printf("  raw kept for %.1f h at this host count; roll-ups for %lld days\n",
                HistoryStore::rawKeepMs(hosts) / 3.6e6,
                HistoryStore::minuteKeepMinutes(hosts) / 1440);
    std::printf("  bound: raw %lld rows + roll-ups %lld rows\n", HistoryStore::kRawRowsCap,
                HistoryStore::kMinuteRowsCap);
    return 0;
}

int benchWindow(const QString& shots) {
    FakePlatform fake;
    fake.platform.registry = std::make_unique<FileRegistryStore>(fake.path("registry.reg"));
    fake.platform.historyFile = fake.path("history.db");
    fake.write("machines.dat", "host0,127.0.0.1,0\r\n");
    const QDateTime end(QDate(2026, 12, 20), QTime(9, 0));
    QElapsedTimer t;
    t.start();
    {
        // 30 days of a pass a minute, then 24 hours of a pass a second.
        HistoryStore store(fake.platform.historyFile, fake.messages);
        QDateTime when = end.addDays(-30);
        qint64 n = 0;
        const ProbeResult timedOut = ProbeResult::failed(IpStatus::RequestTimedOut);
        const auto answer = [](qint64 ms) { return ProbeResult::answeredUs(qint32(ms * 1000)); };
        auto pass = [&](ProbeResult result) {
            store.record(when, 0, {{"host0", "127.0.0.1", 0, result, 0, false, {}}});
            if (++n % 20 == 0) store.flush();
        };
        for (; when < end.addDays(-1); when = when.addSecs(60))
            pass(n % 50 == 0 ? timedOut : answer(2 + n % 30));
        for (; when < end; when = when.addSecs(1))
            pass(n % 97 == 0 ? timedOut : answer(2 + n % 30));
        store.flush();
    }
    std::printf("history of one host made in %.1f s\n", t.elapsed() / 1000.0);
    fake.clock->when = end;
    fake.echo->defaultResult = 4;
    App app(fake.platform);
    loadSettingsAtStart(app.settings(), *fake.platform.registry, *fake.messages);
    MainWindow* main = app.showMain();
    main->monitor().pause();
    app.history()->flush();

    // The window opened: what the window's thread is held up for (the reads run on the store's
    // reader thread), the time until the history is shown, and beside it the same reads on the
    // window's thread, as the window made them before.
    const HistoryHost host0{"host0", "127.0.0.1", 0};
    for (int span : {int(HistoryWindow::Span24Hours), int(HistoryWindow::Span30Days)}) {
        QList<double> blocked, applied, shown, drawn, former;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer open;
            open.start();
            app.showHistory(0);
            HistoryWindow* w = app.historyWindow();
            w->setSpan(span);
            blocked << open.nsecsElapsed() / 1e6;
            // The window's thread waits here for the read, then takes what was read: its CPU
            // time in the wait is that part.
            const double cpuBefore = threadCpuMs();
            app.history()->flushReads();
            applied << threadCpuMs() - cpuBefore;
            shown << open.nsecsElapsed() / 1e6;
            w->graph()->grab(); // the graph drawn
            drawn << open.nsecsElapsed() / 1e6;
            if (!shots.isEmpty() && run == 0)
                w->grab().save(shots + QStringLiteral("-%1.png").arg(span));
            w->close();
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            const qint64 now = fake.clock->when.toMSecsSinceEpoch();
            const qint64 kept = 24 * 3600 * kS + 24 * 3600 * kS / 600; // the window's raw span
            QElapsedTimer reads;
            reads.start();
            const QList<HistorySample> raw = app.history()->samples(host0, now - kept, now + kept);
            RunningHostStats stats; // the window counted them on its thread too
            stats.reset(raw, app.history()->stateBefore(host0, now - kept));
            if (!HistoryWindow::spanIsRaw(span))
                app.history()->rollups(host0, (now - HistoryWindow::spanMs(span)) / 60000 - 1,
                                       now / 60000 + 1);
            former << reads.nsecsElapsed() / 1e6;
        }
        const auto median = [](QList<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double now = median(blocked) + median(applied);
        const double before = median(former) + median(applied);
        std::printf("window on %-8s  raw_samples_read=%d  shown_ms=%.1f  shown_and_drawn_ms=%.1f  "
                    "(medians of 5)\n",
                    span == HistoryWindow::Span24Hours ? "24 h raw" : "30 days", int(86401),
                    median(shown), median(drawn));
        std::printf(
            "  window's thread held up: asking %.2f ms + taking the result %.1f ms = "
            "%.1f ms; with the reads and the count on it (as before, %.1f ms) %.1f ms: %.1fx\n",
            median(blocked), median(applied), now, median(former), before, before / now);
    }

    // The grid's tooltip: a host's statistics read from the store, on the window's thread as
    // before, and asked of the reader thread as now (the time the window's thread spends on the
    // request, and until the text is there).
    {
        QList<double> ms, asked, told;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer tip;
            tip.start();
            app.history()->statistics(host0, fake.clock->when.toMSecsSinceEpoch());
            ms << tip.nsecsElapsed() / 1e6;
            bool shown = false;
            tip.restart();
            app.requestHostToolTip(0, main, [&](const QString&) { shown = true; });
            asked << tip.nsecsElapsed() / 1e6;
            app.history()->flushReads();
            told << tip.nsecsElapsed() / 1e6;
            if (!shown) std::printf("tooltip not told\n");
        }
        std::sort(ms.begin(), ms.end());
        std::sort(asked.begin(), asked.end());
        std::sort(told.begin(), told.end());
        std::printf("grid tooltip on 24 h of 1-second samples: read on the window's thread "
                    "median_ms=%.1f  worst_ms=%.1f\n",
                    ms[ms.size() / 2], ms.back());
        std::printf("  asked of the reader thread: window_thread_blocked median_ms=%.3f  "
                    "worst_ms=%.3f  (%.0fx less)  told after median_ms=%.1f\n",
                    asked[asked.size() / 2], asked.back(),
                    ms[ms.size() / 2] / std::max(asked[asked.size() / 2], 1e-3),
                    told[told.size() / 2]);
    }

    // Live updates of an open window on its 24 hours: a pass of 10,000 hosts, ours the last,
    // a second apart for half an hour (buckets begin every 144 s; the span moves each pass).
    app.showHistory(0);
    HistoryWindow* w = app.historyWindow();
    w->setSpan(HistoryWindow::Span24Hours);
    app.history()->flushReads();
    QApplication::processEvents();
    QList<HostSample> pass = syntheticPass(9999, 1);
    pass.append({"host0", "127.0.0.1", 0, ProbeResult::answeredUs(5000), 0, false, {}});
    const int updates = 1800;
    QList<double> update, events, drawn;
    for (int i = 0; i < updates; ++i) {
        fake.clock->when = fake.clock->when.addSecs(1);
        pass.last().result = i % 50 == 0 ? ProbeResult::failed(IpStatus::RequestTimedOut)
                                         : ProbeResult::answeredUs((2 + i % 30) * 1000);
        QElapsedTimer u;
        u.start();
        w->passApplied(fake.clock->when, 0, pass);
        update << u.nsecsElapsed() / 1e6;
        // What the event loop does for it before the next pass, drawing aside: the statistics'
        // layout and the like.
        u.restart();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        events << update.back() + u.nsecsElapsed() / 1e6;
        u.restart();
        w->graph()->repaint();
        drawn << u.nsecsElapsed() / 1e6;
    }
    auto report = [&](const char* what, QList<double> ms) {
        std::sort(ms.begin(), ms.end());
        const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
        const auto over = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 2; });
        std::printf("  %-34s mean_ms=%.3f  p99_ms=%.3f  worst_ms=%.3f  over_2ms=%lld of %lld\n",
                    what, mean, ms[ms.size() * 99 / 100], ms.back(), qint64(over),
                    qint64(ms.size()));
    };
    std::printf("live update (24 h shown, 10,000-host pass, %d passes):\n", updates);
    report("update (passApplied)", update);
    report("update and its layout", events);
    report("graph redrawn (not part of update)", drawn);
    // The yardstick: the statistics computed over the whole day of samples, as a pass would
    // without the running figures.
    app.history()->flush();
    const qint64 now = fake.clock->when.toMSecsSinceEpoch();
    const QList<HistorySample> day =
        app.history()->samples({"host0", "127.0.0.1", 0}, now - 24 * 3600 * kS, now + 1);
    QElapsedTimer whole;
    whole.start();
    volatile int sink = 0;
    for (int i = 0; i < 100; ++i)
        sink = sink + computeHostStats(day, {}, now).answers;
    const double wholeMs = whole.nsecsElapsed() / 1e6 / 100;
    const double meanUpdate = std::accumulate(update.begin(), update.end(), 0.0) / updates;
    std::printf("  statistics over the whole day (%lld samples) mean_ms=%.3f  (update is %.1fx "
                "cheaper)\n",
                qint64(day.size()), wholeMs, wholeMs / meanUpdate);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == "pass") return benchPass(args.value(1, "10000").toInt());
    if (mode == "size")
        return benchSize(args.value(1, "1000").toInt(), args.value(2, "24").toDouble(),
                         args.value(3));
    if (mode == "window") return benchWindow(args.value(1));
    if (mode == "writer") {
        QList<int> counts;
        for (const QString& a : args.mid(1))
            counts << a.toInt();
        return benchWriter(counts.isEmpty() ? QList<int>{10000, 100000} : counts);
    }
    std::fprintf(stderr,
                 "usage: bench_history pass [HOSTS] | writer [HOSTS...] | size HOSTS HOURS [DIR] | "
                 "window [PNG_PREFIX]\n");
    return 2;
}
