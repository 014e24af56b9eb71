// A host's outages, uptime and the span's figures from tables of samples and roll-ups.
#include "core/history/HostSpans.h"
#include "core/logs/LogText.h"
#include "support/ProbeNotation.h"

#include <QTest>
#include <limits>

namespace {
// Feeds small hand-made tables of probe results and per-minute roll-ups to the span and uptime
// functions and compares what comes back with spans worked out by hand. The helpers below turn
// seconds or minutes after a common start into absolute times, so each row reads as a short
// timeline. Functions ending in _data fill a table, and Qt Test then runs the function of the same
// name once for each row. The other tests build their input in place, and no test leaves anything
// behind for the next.
constexpr qint64 kS = 1000;
constexpr qint64 kMin = 60 * kS;
// Dividing and multiplying back drops any part of a minute. The roll-ups are numbered by whole
// minutes, so minute n of a table starts at exactly n * 60 s in the samples' time.
constexpr qint64 kT0 = 1'800'000'000'000 / kMin * kMin; // a whole minute, ms since the epoch

// Samples as (seconds after kT0, result in whole ms or minus a status) pairs.
std::deque<HistorySample> seq(std::initializer_list<std::pair<qint64, qint32>> pairs) {
    std::deque<HistorySample> out;
    for (auto [atS, result] : pairs)
        out.push_back({kT0 + atS * kS, resultMs(result)});
    return out;
}

// Roll-ups as (minutes after kT0, probes, answers); the answers' round trip is 10 ms.
QList<MinuteRollup> minutes(std::initializer_list<std::array<int, 3>> rows) {
    // A roll-up carries a minute number, not milliseconds, hence kT0 / kMin. A minute without an
    // answer has -1 for its round trips, which keeps it apart from a real 0 ms.
    QList<MinuteRollup> out;
    for (const auto& [at, probes, answers] : rows)
        out.append({kT0 / kMin + at, probes, answers, answers ? 10 : -1, answers ? 10 : -1,
                    answers ? 10.0 : -1});
    return out;
}

// Marks an outage without an end. Ordinary negative offsets are taken, as rows use them for times
// before kT0, so the lowest value of the type stands in.
constexpr qint64 kOngoing = std::numeric_limits<qint64>::min();

// An outage from and to seconds after kT0 (or kOngoing), its lost probes and status.
HostSpan outage(qint64 fromS, qint64 toS, int probes, IpStatus status, bool coarse = false) {
    HostSpan s;
    s.from = kT0 + fromS * kS;
    // Decided before the end is computed: multiplying kOngoing by kS would overflow. An ongoing
    // span gets 0 as its end.
    s.ongoing = toS == kOngoing;
    s.to = s.ongoing ? 0 : kT0 + toS * kS;
    s.probes = probes;
    s.status = status;
    s.coarse = coarse;
    return s;
}

// The same codes appear negated in the sample tables, so {10, -11010} is a probe at 10 s that ends
// with kTimedOut.
constexpr auto kTimedOut = IpStatus(11010);
constexpr auto kUnreachable = IpStatus(11003);
} // namespace

// Qt Test keeps the cells of a table as meta-type values, so a type used in addColumn and QFETCH
// has to be known to the meta-type system.
Q_DECLARE_METATYPE(std::deque<HistorySample>)
Q_DECLARE_METATYPE(HostState)
Q_DECLARE_METATYPE(HostSpan)

class TestHostSpans : public QObject {
    Q_OBJECT
private slots:
    void outagesFromSamplesAndMinutes_data();
    void outagesFromSamplesAndMinutes();
    void spansWithinAreNewestFirst();
    void uptimeCountsTheTimeWatched_data();
    void uptimeCountsTheTimeWatched();
    void rollupsJoinTheRawFigures();
    void texts_data();
    void texts();
    void slowAndLossyPeriods();
};

void TestHostSpans::outagesFromSamplesAndMinutes_data() {
    QTest::addColumn<QList<MinuteRollup>>("rollups");
    QTest::addColumn<std::deque<HistorySample>>("samples");
    QTest::addColumn<HostState>("before");
    QTest::addColumn<qint64>("rawFromS"); // seconds after kT0
    QTest::addColumn<QList<HostSpan>>("want");
    // About eleven and a half days before kT0, earlier than any sample or state here, so the raw
    // samples cover the whole time.
    const qint64 all = -1'000'000;
    QTest::newRow("always answering") << QList<MinuteRollup>() << seq({{0, 5}, {10, 6}, {20, 7}})
                                      << HostState{} << all << QList<HostSpan>{};
    // An outage runs from its first lost probe to the next answer: 10 s to 30 s with two lost. The
    // second has no answer after it and stays open. Its status 11003 is the first, the last and
    // the most frequent of its three failures.
    QTest::newRow("a flapping host: two outages, the last ongoing")
        << QList<MinuteRollup>()
        << seq({{0, 5},
                {10, -11010},
                {20, -11010},
                {30, 6},
                {40, -11003},
                {50, -11010},
                {60, -11003}})
        << HostState{} << all
        << QList<HostSpan>{outage(10, 30, 2, kTimedOut), outage(40, kOngoing, 3, kUnreachable)};
    QTest::newRow("a single lost probe is an outage")
        << QList<MinuteRollup>() << seq({{0, 5}, {10, -11010}, {20, 5}}) << HostState{} << all
        << QList<HostSpan>{outage(10, 20, 1, kTimedOut)};
    // The start comes from the state before, 300 s before kT0, but the count of lost probes covers
    // the samples alone, here one.
    QTest::newRow("down before the first sample: it began then")
        << QList<MinuteRollup>() << seq({{0, -11010}, {10, 4}})
        << HostState{HostState::Kind::Down, kT0 - 300 * kS} << all
        << QList<HostSpan>{outage(-300, 10, 1, kTimedOut)};
    // A host that was up lends nothing to the outage: it starts at the failed sample, not at the
    // time in the state before.
    QTest::newRow("up before: the first failure starts it")
        << QList<MinuteRollup>() << seq({{0, -11010}, {10, 4}})
        << HostState{HostState::Kind::Up, kT0 - 300 * kS} << all
        << QList<HostSpan>{outage(0, 10, 1, kTimedOut)};
    // Minutes 1 and 2 have no answers, so the outage runs from 60 s to the start of minute 3 at
    // 180 s, with 6 + 6 probes lost. Roll-ups hold no status code, so the status stays Success and
    // coarse is set.
    QTest::newRow("minutes without an answer, then one with some")
        << minutes({{0, 6, 6}, {1, 6, 0}, {2, 6, 0}, {3, 6, 2}, {4, 6, 3}}) << seq({})
        << HostState{} << 3600LL << QList<HostSpan>{outage(60, 180, 12, IpStatus::Success, true)};
    // One answer among six probes is enough to keep a minute from counting as down.
    QTest::newRow("minutes with some answers tell no outage")
        << minutes({{0, 6, 1}, {1, 6, 5}, {2, 6, 1}}) << seq({}) << HostState{} << 3600LL
        << QList<HostSpan>{};
    // Minute 1 gives 6 lost probes and the samples 2 more, making one outage of 8 that ends at the
    // answer at 140 s. Minute 2 starts at 120 s, where the raw samples take over, so its answers
    // must not end the outage. The status comes from the samples, while coarse stays set from the
    // roll-ups.
    QTest::newRow("an outage of the roll-ups goes on in the samples")
        << minutes({{0, 6, 6}, {1, 6, 0}, {2, 6, 6}})
        << seq({{120, -11010}, {130, -11010}, {140, 3}}) << HostState{} << 120LL
        << QList<HostSpan>{[] {
               HostSpan s = outage(60, 140, 8, kTimedOut, true);
               return s;
           }()};
    // Minute 1 starts at 60 s, the first raw second, and is passed over: the first outage has 6
    // lost probes, not 12. The later one comes from samples alone and is not coarse.
    QTest::newRow("the roll-ups stop where the samples start")
        << minutes({{0, 6, 0}, {1, 6, 0}}) << seq({{60, 5}, {70, -11010}}) << HostState{} << 60LL
        << QList<HostSpan>{outage(0, 60, 6, IpStatus::Success, true),
                           outage(70, kOngoing, 1, kTimedOut)};
}

void TestHostSpans::outagesFromSamplesAndMinutes() {
    QFETCH(QList<MinuteRollup>, rollups);
    QFETCH(std::deque<HistorySample>, samples);
    QFETCH(HostState, before);
    QFETCH(qint64, rawFromS);
    QFETCH(QList<HostSpan>, want);
    const QList<HostSpan> got = outagesOf(rollups, samples, before, kT0 + rawFromS * kS);
    // QCOMPARE leaves the function when it fails, so the loop below can't read past the end of
    // want.
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].from, want[i].from);
        QCOMPARE(got[i].ongoing, want[i].ongoing);
        // The end of an ongoing span carries no meaning, so it is compared just for ended ones.
        if (!want[i].ongoing) QCOMPARE(got[i].to, want[i].to);
        QCOMPARE(got[i].probes, want[i].probes);
        QCOMPARE(got[i].status, want[i].status);
        QCOMPARE(got[i].coarse, want[i].coarse);
        QCOMPARE(got[i].kind, HostSpan::Kind::Outage);
    }
}

// The spans that touch the range, newest first; those wholly before or after it are left out.
void TestHostSpans::spansWithinAreNewestFirst() {
    const QList<HostSpan> all{outage(0, 10, 1, kTimedOut), outage(100, 200, 5, kTimedOut),
                              outage(300, 310, 1, kTimedOut), outage(400, kOngoing, 2, kTimedOut)};
    // The second outage started before the range but reaches into it, and the ongoing one has no
    // end, so both belong. The first was over at 10 s.
    const QList<HostSpan> got = spansWithin(all, kT0 + 150 * kS, kT0 + 500 * kS);
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0], all[3]);
    QCOMPARE(got[1], all[2]);
    QCOMPARE(got[2], all[1]);
    QVERIFY(spansWithin(all, kT0 + 10 * kS, kT0 + 50 * kS).isEmpty()); // one ended at its start
}

void TestHostSpans::uptimeCountsTheTimeWatched_data() {
    QTest::addColumn<QList<HostSpan>>("outages");
    QTest::addColumn<qint64>("watchedFromS");
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("downS");
    // The span: [0, 1000] s after kT0.
    QTest::newRow("none") << QList<HostSpan>{} << qint64(-5000) << 100.0 << 0 << qint64(0);
    // 100 s down out of 1000 s watched leaves 90 %.
    QTest::newRow("one, wholly inside") << QList<HostSpan>{outage(100, 200, 10, kTimedOut)}
                                        << qint64(-5000) << 90.0 << 1 << qint64(100);
    // Just the parts inside the span count: 50 s of the first and, as the second is still going
    // on, 100 s up to the span's end. That is 150 s, or 85 %, and both outages are counted.
    QTest::newRow("begun before the span: its part in it")
        << QList<HostSpan>{outage(-500, 50, 10, kTimedOut), outage(900, kOngoing, 3, kTimedOut)}
        << qint64(-5000) << 85.0 << 2 << qint64(150);
    // The percentage is taken over the time watched, not the whole span: 100 s down in the 500 s
    // from 500 to 1000 gives 80 %, where the full span would give 90 %.
    QTest::newRow("watched only for the last half")
        << QList<HostSpan>{outage(600, 700, 10, kTimedOut)} << qint64(500) << 80.0 << 1
        << qint64(100);
    QTest::newRow("ended before the span") << QList<HostSpan>{outage(-500, -100, 4, kTimedOut)}
                                           << qint64(-5000) << 100.0 << 0 << qint64(0);
}

void TestHostSpans::uptimeCountsTheTimeWatched() {
    QFETCH(QList<HostSpan>, outages);
    QFETCH(qint64, watchedFromS);
    QFETCH(double, percent);
    QFETCH(int, count);
    QFETCH(qint64, downS);
    const Uptime up = uptimeOf(outages, kT0, kT0 + 1000 * kS, kT0 + watchedFromS * kS);
    QCOMPARE(up.percent, percent);
    QCOMPARE(up.outages, count);
    QCOMPARE(up.downMs, downS * kS);
    // Nothing watched: not known.
    QCOMPARE(uptimeOf(outages, kT0, kT0, kT0).percent, -1.0);
}

// The roll-ups' probes, answers and round trips join those of the raw samples.
void TestHostSpans::rollupsJoinTheRawFigures() {
    HostStatistics raw;
    raw.probes = 4;
    raw.answers = 2;
    raw.rttMin = 3;
    raw.rttMax = 5;
    raw.rttAvg = 4;
    raw.loss5m = 50;
    QList<MinuteRollup> older = minutes({{0, 6, 6}, {1, 6, 0}});
    // Only the extremes change; the average of this minute stays at the 10 ms that minutes() gave
    // it.
    older[0].rttMin = 1;
    older[0].rttMax = 20;
    const HostStatistics st = withRollups(raw, older);
    QCOMPARE(st.probes, 16);
    QCOMPARE(st.answers, 8);
    QCOMPARE(st.rttMin, 1);
    QCOMPARE(st.rttMax, 20);
    // Averages are weighted by answers, not by probes or by source: 2 answers at 4 ms and 6 at 10
    // ms give 8.5 ms, where a plain mean of the two would be 7.
    QCOMPARE(st.rttAvg, (2 * 4.0 + 6 * 10.0) / 8);
    // The five-minute loss is taken over from the raw figures as it was, although the roll-ups add
    // six lost probes.
    QCOMPARE(st.loss5m, 50.0);
    // Roll-ups alone.
    const HostStatistics only = withRollups({}, minutes({{0, 6, 3}}));
    QCOMPARE(only.rttMin, 10);
    QCOMPARE(only.rttAvg, 10.0);
}

void TestHostSpans::texts_data() {
    QTest::addColumn<HostSpan>("span");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("worst");
    QTest::newRow("ended outage") << outage(0, 125, 12, kTimedOut) << "Down"
                                  << formatDateTime(QDateTime::fromMSecsSinceEpoch(kT0 + 125 * kS))
                                  << "2 min 05 s"
                                  << "REQUEST_TIMED_OUT, 12 probes lost";
    // Measured up to the time the test passes as now, 600 s after kT0, hence ten minutes. A single
    // lost probe takes the singular.
    QTest::newRow("ongoing, one probe") << outage(0, kOngoing, 1, kUnreachable) << "Down"
                                        << "ongoing"
                                        << "10 min 00 s"
                                        << "DEST_HOST_UNREACHABLE, 1 probe lost";
    // Roll-ups give no status code, so the text says "no answer" instead of naming Success.
    QTest::newRow("from roll-ups")
        << outage(0, 60, 6, IpStatus::Success, true) << "Down"
        << formatDateTime(QDateTime::fromMSecsSinceEpoch(kT0 + kMin)) << "1 min 00 s"
        << "no answer, 6 probes lost";
    HostSpan slow = outage(0, 30, 5, IpStatus::Success);
    slow.kind = HostSpan::Kind::Slow;
    slow.worstUs = 180'400;
    QTest::newRow("slow") << slow << "Slow"
                          << formatDateTime(QDateTime::fromMSecsSinceEpoch(kT0 + 30 * kS)) << "30 s"
                          << "180 ms";
    // The copy keeps worstUs from the slow span. The expected text shows the kind decides which
    // figure is told: the loss here, not the round trip.
    HostSpan lossy = slow;
    lossy.kind = HostSpan::Kind::Lossy;
    lossy.worstLossPct = 35;
    QTest::newRow("lossy") << lossy << "Lossy"
                           << formatDateTime(QDateTime::fromMSecsSinceEpoch(kT0 + 30 * kS))
                           << "30 s"
                           << "35 % lost";
}

void TestHostSpans::texts() {
    QFETCH(HostSpan, span);
    QFETCH(QString, kind);
    QFETCH(QString, end);
    QFETCH(QString, length);
    QFETCH(QString, worst);
    const QStringList texts = hostSpanTexts(span, kT0 + 600 * kS);
    // The order is kind, start, end, length, worst. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    QCOMPARE(texts, (QStringList{kind, formatDateTime(QDateTime::fromMSecsSinceEpoch(kT0)), end,
                                 length, worst}));
    // Round trips for reading, to the microsecond under 10 ms.
    QCOMPARE(roundTripText(350), QStringLiteral("0.35 ms"));
    QCOMPARE(roundTripText(4126), QStringLiteral("4.13 ms"));
    QCOMPARE(roundTripText(42'480), QStringLiteral("42.5 ms"));
    // Larger values get fewer decimals: two for 4.13 ms, one for 42.5 ms. This one is cut to whole
    // milliseconds, not rounded to 181.
    QCOMPARE(roundTripText(180'900), QStringLiteral("180 ms"));
}

// The slow and lossy periods of the samples, as the monitor decides them, and their time.
void TestHostSpans::slowAndLossyPeriods() {
    QualitySettings q;
    q.slowMode = SlowMode::Fixed;
    q.slowMs = 50;
    // Used both ways: two slow answers in a row begin a slow period and two good ones end it.
    q.slowPings = 2;
    q.lossPct = 50;
    // With a limit of 50 %, two losses among the last four probes are enough.
    q.lossWindow = 4;
    // Slow from its first slow answer (1 s) to its second good one (5 s), worst 90 ms; then
    // lossy once the window of four holds two losses (9 s), still at the end.
    const QList<HostSpan> spans = qualitySpansOf(seq({{0, 10},
                                                      {1, 80},
                                                      {2, 90},
                                                      {3, 80},
                                                      {4, 10},
                                                      {5, 10},
                                                      {6, 10},
                                                      {7, -11010},
                                                      {8, 10},
                                                      {9, -11010}}),
                                                 q, 10);
    QCOMPARE(spans.size(), 2);
    QCOMPARE(spans[0].kind, HostSpan::Kind::Slow);
    // The period is dated back to the first slow answer, though it takes the second, at 2 s, to
    // decide it.
    QCOMPARE(spans[0].from, kT0 + 1 * kS);
    QCOMPARE(spans[0].to, kT0 + 5 * kS);
    QVERIFY(!spans[0].ongoing);
    QCOMPARE(spans[0].worstUs, 90000);
    QCOMPARE(spans[1].kind, HostSpan::Kind::Lossy);
    QVERIFY(spans[1].ongoing);
    // The window then holds the probes at 6, 7, 8 and 9 s, two of them lost, which is exactly the
    // limit of 50 %. The loss at 7 s alone made 25 %.
    QCOMPARE(spans[1].from, kT0 + 9 * kS);
    QCOMPARE(spans[1].worstLossPct, 50.0);
    // The range cuts off the first second of the period: 2 s to 5 s remain.
    QCOMPARE(timeWithin(spans, HostSpan::Kind::Slow, kT0 + 2 * kS, kT0 + 20 * kS), 3 * kS);
    // An ongoing period counts up to the end of the range, so 9 s to 20 s gives 11 s.
    QCOMPARE(timeWithin(spans, HostSpan::Kind::Lossy, kT0, kT0 + 20 * kS), 11 * kS);
    // A host down at Pings 2 is neither: the failures in a row make it down.
    QVERIFY(qualitySpansOf(seq({{0, 10}, {1, -11010}, {2, -11010}, {3, -11010}, {4, -11010}}), q, 2)
                .isEmpty());
}

// These tests need no windows, so the main function sets up a core application without a GUI.
QTEST_GUILESS_MAIN(TestHostSpans)
#include "tst_hostspans.moc"
