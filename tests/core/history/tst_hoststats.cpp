// The statistics of a host from tables of result sequences.
#include "core/history/HostStats.h"
#include "support/ProbeNotation.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
constexpr qint64 kNow = 1'800'000'000'000; // ms since the epoch
constexpr qint64 kS = 1000;
constexpr qint64 kH = 3600 * kS;

// Samples as (seconds before now, result in whole ms or minus a status) pairs, oldest first.
QList<HistorySample> seq(std::initializer_list<std::pair<qint64, qint32>> pairs) {
    QList<HistorySample> out;
    for (auto [agoS, result] : pairs)
        out.append({kNow - agoS * kS, resultMs(result)});
    return out;
}

void compareStats(const HostStatistics& got, const HostStatistics& want) {
    QCOMPARE(got.probes, want.probes);
    QCOMPARE(got.answers, want.answers);
    QCOMPARE(got.loss5m, want.loss5m);
    QCOMPARE(got.loss1h, want.loss1h);
    QCOMPARE(got.loss24h, want.loss24h);
    QCOMPARE(got.rttMin, want.rttMin);
    QCOMPARE(got.rttMax, want.rttMax);
    QCOMPARE(got.rttAvg, want.rttAvg);
    QCOMPARE(got.jitter, want.jitter);
    QCOMPARE(got.state, want.state);
    QCOMPARE(got.lastResult, want.lastResult);
    QCOMPARE(got.outageMs, want.outageMs);
}
} // namespace

Q_DECLARE_METATYPE(HostState)

class TestHostStats : public QObject {
    Q_OBJECT
private slots:
    void lossWindows_data();
    void lossWindows();
    void roundTripAndJitter_data();
    void roundTripAndJitter();
    void stateAndDownSince_data();
    void stateAndDownSince();
    void texts();
    void runningStatsMatchTheWholeComputation_data();
    void runningStatsMatchTheWholeComputation();
};

void TestHostStats::lossWindows_data() {
    QTest::addColumn<QList<HistorySample>>("samples");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("answers");
    QTest::addColumn<double>("loss5m");
    QTest::addColumn<double>("loss1h");
    QTest::addColumn<double>("loss24h");
    QTest::newRow("none") << QList<HistorySample>() << 0 << 0 << -1.0 << -1.0 << -1.0;
    QTest::newRow("each window its own")
        << seq({{23 * 3600, -11010}, {2 * 3600, 10}, {1800, -11010}, {120, 20}, {60, -11003}}) << 5
        << 2 << 50.0 << 200.0 / 3 << 60.0;
    // A probe exactly 5 minutes, an hour or 24 hours old has left that window.
    QTest::newRow("window edges") << seq({{24 * 3600, -11010}, {3600, -11010}, {300, -11010}}) << 2
                                  << 0 << -1.0 << 100.0 << 100.0;
    QTest::newRow("older than a day")
        << seq({{25 * 3600, -11010}, {30, 5}}) << 1 << 1 << 0.0 << 0.0 << 0.0;
    QTest::newRow("probe after now left out")
        << QList<HistorySample>{{kNow - 10 * kS, resultMs(4)}, {kNow + 5 * kS, resultMs(-11010)}}
        << 1 << 1 << 0.0 << 0.0 << 0.0;
}

void TestHostStats::lossWindows() {
    QFETCH(QList<HistorySample>, samples);
    const HostStatistics st = computeHostStats(samples, {}, kNow);
    QTEST(st.probes, "probes");
    QTEST(st.answers, "answers");
    QFETCH(double, loss5m);
    QFETCH(double, loss1h);
    QFETCH(double, loss24h);
    QVERIFY2(qAbs(st.loss5m - loss5m) < 1e-9, qPrintable(QString::number(st.loss5m)));
    QVERIFY2(qAbs(st.loss1h - loss1h) < 1e-9, qPrintable(QString::number(st.loss1h)));
    QVERIFY2(qAbs(st.loss24h - loss24h) < 1e-9, qPrintable(QString::number(st.loss24h)));
}

void TestHostStats::roundTripAndJitter_data() {
    QTest::addColumn<QList<HistorySample>>("samples");
    QTest::addColumn<int>("rttMin");
    QTest::addColumn<double>("rttAvg");
    QTest::addColumn<int>("rttMax");
    QTest::addColumn<double>("jitter");
    QTest::newRow("no answer") << seq({{10, -11010}}) << -1 << -1.0 << -1 << -1.0;
    QTest::newRow("one answer") << seq({{10, 7}}) << 7 << 7.0 << 7 << -1.0;
    // Jitter compares consecutive answers; a failure between two answers does not break them.
    QTest::newRow("failure between answers")
        << seq({{40, 10}, {30, -11010}, {20, 30}, {10, 20}}) << 10 << 20.0 << 30 << 15.0;
    QTest::newRow("zero round trips count") << seq({{20, 0}, {10, 0}}) << 0 << 0.0 << 0 << 0.0;
    QTest::newRow("answers older than a day left out")
        << seq({{90000, 500}, {20, 4}, {10, 8}}) << 4 << 6.0 << 8 << 4.0;
}

void TestHostStats::roundTripAndJitter() {
    QFETCH(QList<HistorySample>, samples);
    const HostStatistics st = computeHostStats(samples, {}, kNow);
    QTEST(st.rttMin, "rttMin");
    QTEST(st.rttMax, "rttMax");
    QFETCH(double, rttAvg);
    QFETCH(double, jitter);
    QCOMPARE(st.rttAvg, rttAvg);
    QCOMPARE(st.jitter, jitter);
}

void TestHostStats::stateAndDownSince_data() {
    QTest::addColumn<HostState>("before");
    QTest::addColumn<QList<HistorySample>>("samples");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("since");
    QTest::addColumn<qint64>("outageMs");
    using K = HostState::Kind;
    QTest::newRow("never probed") << HostState() << QList<HistorySample>() << int(K::Unknown)
                                  << qint64(0) << qint64(0);
    QTest::newRow("first probe fails") << HostState() << seq({{90, -11010}, {30, -11010}})
                                       << int(K::Down) << kNow - 90 * kS << 90 * kS;
    // The outage began before the samples at hand (before a restart, say): it still counts
    // from its beginning.
    QTest::newRow("down across a restart")
        << HostState{K::Down, kNow - 3 * kH} << seq({{3000, -11010}, {10, -11010}}) << int(K::Down)
        << kNow - 3 * kH << 3 * kH;
    QTest::newRow("up across a restart") << HostState{K::Up, kNow - 30 * kH} << seq({{10, 3}})
                                         << int(K::Up) << kNow - 30 * kH << qint64(0);
    QTest::newRow("recovers") << HostState{K::Down, kNow - 3 * kH}
                              << seq({{30, -11010}, {20, -11003}, {10, 4}}) << int(K::Up)
                              << kNow - 10 * kS << qint64(0);
    QTest::newRow("goes down") << HostState{K::Up, kNow - 5 * kH}
                               << seq({{180, 3}, {120, -11010}, {60, -11003}}) << int(K::Down)
                               << kNow - 120 * kS << 120 * kS;
    QTest::newRow("flaps") << HostState() << seq({{50, 1}, {40, -11010}, {30, 2}, {20, -11010}})
                           << int(K::Down) << kNow - 20 * kS << 20 * kS;
}

void TestHostStats::stateAndDownSince() {
    QFETCH(HostState, before);
    QFETCH(QList<HistorySample>, samples);
    const HostStatistics st = computeHostStats(samples, before, kNow);
    QTEST(int(st.state.kind), "kind");
    QTEST(st.outageMs, "outageMs");
    if (st.state.kind != HostState::Kind::Unknown) QTEST(st.state.since, "since");
    QCOMPARE(stateAfter(before, samples), st.state);
}

void TestHostStats::texts() {
    QCOMPARE(formatDuration(45 * kS), QStringLiteral("45 s"));
    QCOMPARE(formatDuration(125 * kS), QStringLiteral("2 min 05 s"));
    QCOMPARE(formatDuration(2 * kH + 5 * 60 * kS), QStringLiteral("2 h 05 min"));
    QCOMPARE(formatDuration(76 * kH), QStringLiteral("3 d 4 h"));

    const HostStatistics down =
        computeHostStats(seq({{60, 5}, {30, -11010}, {10, -11010}}), {}, kNow);
    const QString text = hostStatsText(down);
    QVERIFY2(text.contains(QStringLiteral("66.7 % (5 min)")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Down since ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(30 s)\nLast failure: REQUEST_TIMED_OUT")),
             qPrintable(text));
    QVERIFY2(hostStatsText(computeHostStats(seq({{10, 5}}), {}, kNow)).contains("Answering since"),
             "an answering host says since when");
}

void TestHostStats::runningStatsMatchTheWholeComputation_data() {
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("maxStepS"); // between probes: 1 to this many seconds
    QTest::addColumn<int>("lossPercent");
    QTest::addColumn<int>("outageEvery"); // a run of failures every n probes (0: none)
    QTest::addColumn<HostState>("before");
    QTest::newRow("a second apart, all answered") << 1 << 1 << 0 << 0 << HostState{};
    QTest::newRow("some lost, down before")
        << 2 << 3 << 20 << 0 << HostState{HostState::Kind::Down, kNow - 90 * kH};
    QTest::newRow("outages, up before")
        << 3 << 10 << 5 << 700 << HostState{HostState::Kind::Up, kNow - 50 * kH};
    QTest::newRow("never answers") << 4 << 20 << 100 << 0 << HostState{};
    // Hours between probes: windows with nothing in them.
    QTest::newRow("sparse") << 5 << 4 * 3600 << 30 << 0 << HostState{};
}

// The window's statistics kept up to date pass by pass give exactly what a computation over all
// the samples gives, at now, a little later and a little earlier than the last probe, also once
// the old samples are let go.
void TestHostStats::runningStatsMatchTheWholeComputation() {
    QFETCH(int, seed);
    QFETCH(int, maxStepS);
    QFETCH(int, lossPercent);
    QFETCH(int, outageEvery);
    QFETCH(HostState, before);
    QRandomGenerator random{quint32(seed)};
    QList<HistorySample> all;
    // Fifty hours of probes: more than half of them leave the 24 hours on the way.
    qint64 t = kNow - 50 * kH;
    for (int i = 0; t < kNow; ++i) {
        t += random.bounded(1, maxStepS + 1) * kS + random.bounded(1000);
        const bool outage = outageEvery && i % outageEvery < 40;
        const bool lost = outage || int(random.bounded(100)) < lossPercent;
        // Round trips in microseconds: both cut them down to whole ms alike.
        all.append({t, lost ? resultMs(-11010 - qint32(random.bounded(3)))
                            : ProbeResult::answeredUs(qint32(random.bounded(400'000)))});
    }
    RunningHostStats running;
    const qsizetype loaded = all.size() / 4;
    running.reset(std::span(all.constData(), size_t(loaded)), before);
    auto check = [&](qsizetype known, qint64 now) {
        const std::span<const HistorySample> seen(all.constData(), size_t(known));
        compareStats(running.at(now), computeHostStats(seen, before, now));
        // Over a shorter window: the figures of its samples alone.
        const qint64 window = 90 * 60 * kS;
        const auto first =
            std::upper_bound(seen.begin(), seen.end(), now - window,
                             [](qint64 at, const HistorySample& s) { return at < s.t; });
        const HostStatistics got = running.at(now, window);
        const HostStatistics want = computeHostStats(std::span(first, seen.end()), before, now);
        QCOMPARE(got.windowName, QStringLiteral("90 min"));
        QCOMPARE(got.probes, want.probes);
        QCOMPARE(got.answers, want.answers);
        QCOMPARE(got.rttMin, want.rttMin);
        QCOMPARE(got.rttMax, want.rttMax);
        QCOMPARE(got.rttAvg, want.rttAvg);
        QCOMPARE(got.jitter, want.jitter);
        // The state before the samples kept is the state after those let go.
        const qsizetype gone = known - qsizetype(running.samples().size());
        QCOMPARE(running.stateBefore(),
                 stateAfter(before, std::span(all.constData(), size_t(gone))));
    };
    check(loaded, all[loaded - 1].t);
    for (qsizetype i = loaded; i < all.size(); ++i) {
        QVERIFY(running.append(all[i]));
        const qint64 now = all[i].t;
        if (i % (all.size() / 80 + 1) == 0 || i + 1 == all.size()) {
            check(i + 1, now);
            check(i + 1, now + 10 * 60 * kS);
            check(i + 1, now - 30 * kS);
            // A probe exactly on the edge of a window.
            check(i + 1, all[i - 1].t + 5 * 60 * kS);
            check(i + 1, all[i - 1].t + kH);
            check(i + 1, running.samples().front().t + 24 * kH);
        }
        // The window lets go of what is more than a day old (a minute to spare).
        if (i % (all.size() / 1000 + 1) == 0) running.dropBefore(now - 24 * kH - 60 * kS);
        if (QTest::currentTestFailed()) return;
    }
    QVERIFY(qsizetype(running.samples().size()) < all.size());
    QVERIFY(running.samples().back() == all.back());
    // A sample no later than the last is passed over.
    QVERIFY(!running.append({all.back().t, resultMs(5)}));
    check(all.size(), all.back().t);
}

QTEST_GUILESS_MAIN(TestHostStats)
#include "tst_hoststats.moc"
