#include "core/quality/HostQuality.h"

#include <QDateTime>
#include <QStringList>
#include <QTest>

namespace {

// The first probe's time: on the hour, so that a sequence can cross hours where it means to.
const qint64 kStart = QDateTime(QDate(2026, 12, 20), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
constexpr qint64 kStepMs = 30'000; // a pass each 30 s

QualitySettings settingsOf(SlowMode mode, int slowMs, int slowPings, int lossPct, int lossWindow) {
    QualitySettings s;
    s.slowMode = mode;
    s.slowMs = slowMs;
    s.slowPings = slowPings;
    s.lossPct = lossPct;
    s.lossWindow = lossWindow;
    return s;
}

QString describe(int index, const QualityChange& c) {
    QString text =
        QString::number(index) + (c.isSlow() ? QStringLiteral(":slow") : QStringLiteral(":lossy"));
    switch (c.end) {
    case QualityChange::End::None:
        return text + u'+';
    case QualityChange::End::Recovered:
        return text + u'-';
    case QualityChange::End::Down:
        return text + QStringLiteral("-down");
    case QualityChange::End::Restarted:
        return text + QStringLiteral("-restart");
    }
    return text;
}

// Feeds a probe sequence, one token a probe 30 s apart: a round trip in ms ("150", "0.5"), "x" a
// lost probe, "D" a failure while the host is down, "R" a reset instead of a probe, "@Nm" N
// minutes more before the next probe; "TOKEN*N" repeats a token. Gives the changes as
// "index:slow+", "index:lossy-down", ... (index: the token's place among the probes and resets).
struct Feed {
    HostQuality quality;
    QList<QualityChange> changes;
    QStringList described;
    QList<qint64> times; // of each probe or reset

    void run(const QString& sequence, const QualitySettings& settings) {
        qint64 at = kStart;
        for (const QString& item : sequence.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(u'*');
            const int repeat = parts.size() > 1 ? parts[1].toInt() : 1;
            const QString& token = parts[0];
            if (token.startsWith(u'@')) {
                at += token.mid(1).chopped(1).toLongLong() * 60'000;
                continue;
            }
            for (int r = 0; r < repeat; ++r) {
                QualityChanges made;
                if (token == u"R") {
                    made = quality.reset(at, settings);
                } else {
                    const bool down = token == u"D";
                    const ProbeResult result =
                        token == u"x" || down
                            ? ProbeResult::failed(IpStatus::RequestTimedOut)
                            : ProbeResult::answeredUs(qRound(token.toDouble() * 1000));
                    made = quality.add(result, at, down, settings);
                }
                for (const QualityChange& c : made) {
                    changes.append(c);
                    described.append(describe(int(times.size()), c));
                }
                times.append(at);
                at += kStepMs;
            }
        }
    }
};

} // namespace

class TestHostQuality : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
    void slowChangesTellWhatAMessageNeeds();
    void lossyChangesTellWhatAMessageNeeds();
    void usualValueCoversTheLastHourOrTwo();
};

void TestHostQuality::sequences_data() {
    QTest::addColumn<QualitySettings>("settings");
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("changes");
    const auto fixed = [](int slowMs, int pings) {
        return settingsOf(SlowMode::Fixed, slowMs, pings, 0, 20);
    };
    const auto dynamic = [](int slowMs, int pings) {
        return settingsOf(SlowMode::Dynamic, slowMs, pings, 0, 20);
    };
    const auto loss = [](int pct, int window) {
        return settingsOf(SlowMode::Off, 100, 5, pct, window);
    };

    // Slow, fixed limit.
    QTest::newRow("fixed: a run of SlowPings above the limit")
        << fixed(100, 3) << "50 150 150 150 50 150 150"
        << "3:slow+";
    QTest::newRow("fixed: an answer under the limit restarts the run")
        << fixed(100, 3) << "150 150 50 150 150 150"
        << "5:slow+";
    QTest::newRow("fixed: at the limit is not above it")
        << fixed(100, 2) << "100 100 100 100.001 100.001"
        << "4:slow+";
    QTest::newRow("fixed: SlowPings 1 begins and ends at once") << fixed(100, 1) << "150 50 150"
                                                                << "0:slow+ 1:slow- 2:slow+";
    // Hysteresis both ways: SlowPings good answers in a row end it, a slow one restarts that.
    QTest::newRow("slow ends after SlowPings good answers")
        << fixed(100, 2) << "150 150 50 150 50 50"
        << "1:slow+ 5:slow-";
    QTest::newRow("a lost probe neither counts nor breaks a run")
        << fixed(100, 3) << "150 x 150 x 150 50 x 50 x 50"
        << "4:slow+ 9:slow-";
    QTest::newRow("a host that goes down while slow") << fixed(100, 2) << "150 150 D D 50 150 150"
                                                      << "1:slow+ 2:slow-down 6:slow+";
    QTest::newRow("going down breaks a run toward slow") << fixed(100, 3) << "150 150 D 150 150 150"
                                                         << "5:slow+";
    QTest::newRow("SlowMode off") << settingsOf(SlowMode::Off, 100, 1, 0, 20) << "150 150 150"
                                  << "";

    // Slow, dynamic limit: the usual value (the least round trip) plus SlowMs.
    QTest::newRow("dynamic: above usual plus SlowMs") << dynamic(50, 2) << "40 42 95 95 80 85"
                                                      << "3:slow+ 5:slow-";
    QTest::newRow("dynamic: at usual plus SlowMs is not above it") << dynamic(50, 2) << "40 90 90"
                                                                   << "";
    QTest::newRow("dynamic: nothing is slow before a first answer") << dynamic(50, 2) << "x 190 190"
                                                                    << "";
    QTest::newRow("fixed: the same answers are slow") << fixed(100, 2) << "x 190 190"
                                                      << "2:slow+";
    QTest::newRow("dynamic: the usual value forgets the hour before last")
        << dynamic(50, 2) << "10 70 70 @60m 70 70 @60m 70 70"
        << "2:slow+ 6:slow-";

    // Lossy: over a full window, ending below half the limit.
    QTest::newRow("lossy once the window is full") << loss(30, 10) << "x x x 1*7"
                                                   << "9:lossy+";
    QTest::newRow("loss just under the limit") << loss(30, 10) << "x x 1*8 x 1*5"
                                               << "";
    QTest::newRow("lossy ends below half the limit") << loss(30, 10) << "x x x 1*7 1 1"
                                                     << "9:lossy+ 11:lossy-";
    QTest::newRow("lossy stays between half and the whole limit")
        << loss(30, 10) << "x 1 1 x 1 1 x 1 1 1 x 1 1 1 x 1 1 1 x 1 1 1"
        << "9:lossy+";
    QTest::newRow("a host that goes down while lossy, and its window after")
        << loss(30, 10) << "x x x 1*7 D D 1 x x x 1*5 1"
        << "9:lossy+ 10:lossy-down 21:lossy+";
    QTest::newRow("a window of 64 probes") << loss(20, 64) << "x*13 1*50 1"
                                           << "63:lossy+";
    QTest::newRow("a window of 64 probes, one loss short") << loss(20, 64) << "x*12 1*52"
                                                           << "";
    QTest::newRow("LossPct 0 is off") << loss(0, 10) << "x*10"
                                      << "";
    QTest::newRow("LossPct 100: every probe of the window lost")
        << loss(100, 4) << "1 x x x x 1 1 1"
        << "4:lossy+ 7:lossy-";

    // A reset restarts the count: both states end, the window empties, the run starts anew.
    QTest::newRow("reset at a reload")
        << settingsOf(SlowMode::Fixed, 100, 2, 50, 4) << "150 150 x x R 150 x 150 x x"
        << "1:slow+ 3:lossy+ 4:slow-restart 4:lossy-restart 7:slow+ 8:lossy+";
    QTest::newRow("a reset with nothing in force tells nothing") << fixed(100, 2) << "150 R 150 150"
                                                                 << "3:slow+";
}

void TestHostQuality::sequences() {
    QFETCH(QualitySettings, settings);
    QFETCH(QString, sequence);
    QFETCH(QString, changes);
    Feed feed;
    feed.run(sequence, settings);
    QCOMPARE(feed.described.join(u' '), changes);
    // The state follows its changes.
    bool slow = false, lossy = false;
    for (const QualityChange& c : feed.changes)
        (c.isSlow() ? slow : lossy) = c.began();
    QCOMPARE(feed.quality.slow(), slow);
    QCOMPARE(feed.quality.lossy(), lossy);
}

// Since when, the value that made the change, the usual value, the worst while it lasted, the
// limit and the length: "router is slow: 180 ms for 3 probes (usually 40 ms)" and "back to 50 ms
// after 2 min 30 s".
void TestHostQuality::slowChangesTellWhatAMessageNeeds() {
    Feed feed;
    feed.run("40 150 180 160 50 170 50 50 50", settingsOf(SlowMode::Fixed, 100, 3, 0, 20));
    QCOMPARE(feed.described.join(u' '), QStringLiteral("3:slow+ 8:slow-"));
    const QualityChange began = feed.changes[0];
    QCOMPARE(began.sinceMs, feed.times[1]);
    QCOMPARE(began.atMs, feed.times[3]);
    QCOMPARE(began.value, 160'000);
    QCOMPARE(began.usualUs, 40'000);
    QCOMPARE(began.worst, 180'000);
    QCOMPARE(began.limit, 100'000);
    QCOMPARE(began.probes, 3);
    const QualityChange ended = feed.changes[1];
    QCOMPARE(ended.sinceMs, feed.times[1]);
    QCOMPARE(ended.value, 50'000);
    QCOMPARE(ended.worst, 180'000);
    QCOMPARE(ended.durationMs(), 7 * kStepMs);
    QCOMPARE(ended.usualUs, 40'000);

    // While slow, the state says the same; the worst grows with a later slow answer.
    Feed during;
    during.run("40 150 180 160 190", settingsOf(SlowMode::Fixed, 100, 3, 0, 20));
    QVERIFY(during.quality.slow());
    QCOMPARE(during.quality.slowSinceMs(), during.times[1]);
    QCOMPARE(during.quality.slowWorstUs(), 190'000);
    QCOMPARE(during.quality.limitUs(settingsOf(SlowMode::Dynamic, 30, 3, 0, 20)), 70'000);
    QCOMPARE(during.quality.limitUs(settingsOf(SlowMode::Off, 30, 3, 0, 20)), -1);
    QCOMPARE(HostQuality().limitUs(settingsOf(SlowMode::Dynamic, 30, 3, 0, 20)), -1);
}

void TestHostQuality::lossyChangesTellWhatAMessageNeeds() {
    Feed feed;
    const QualitySettings settings = settingsOf(SlowMode::Off, 100, 5, 50, 4);
    feed.run("x 1 x 1 x x 1 1 1 1", settings);
    QCOMPARE(feed.described.join(u' '), QStringLiteral("3:lossy+ 9:lossy-"));
    const QualityChange began = feed.changes[0];
    QCOMPARE(began.sinceMs, feed.times[3]);
    QCOMPARE(began.value, 50);
    QCOMPARE(began.limit, 50);
    QCOMPARE(began.worst, 50);
    QCOMPARE(began.probes, 4);
    const QualityChange ended = feed.changes[1];
    QCOMPARE(ended.value, 0);
    QCOMPARE(ended.worst, 75);
    QCOMPARE(ended.durationMs(), 6 * kStepMs);

    Feed during;
    during.run("x 1 x 1 x x", settings);
    QCOMPARE(during.quality.lossPct(4), 75);
    QCOMPARE(during.quality.lossyWorstPct(), 75);
    QCOMPARE(during.quality.lossySinceMs(), during.times[3]);
    // Fewer probes than the window: the loss over those there are.
    QCOMPARE(during.quality.lossPct(20), 66);
    QCOMPARE(HostQuality().lossPct(20), 0);
}

void TestHostQuality::usualValueCoversTheLastHourOrTwo() {
    const QualitySettings settings = settingsOf(SlowMode::Dynamic, 50, 2, 0, 20);
    Feed feed;
    feed.run("30 20 @50m 25", settings); // 09:00, 09:00:30, 09:51
    QCOMPARE(feed.quality.usualUs(), 20'000);
    feed.run("40", settings); // the same hours again: the minimum stays
    QCOMPARE(feed.quality.usualUs(), 20'000);

    Feed later;
    later.run("20 @61m 40", settings); // 10:01: the hour before still counts
    QCOMPARE(later.quality.usualUs(), 20'000);
    Feed muchLater;
    muchLater.run("20 @121m 40", settings); // 11:01: 09:xx is over
    QCOMPARE(muchLater.quality.usualUs(), 40'000);
    // A reset keeps it; lost probes do not touch it.
    muchLater.quality.reset(kStart, settings);
    QCOMPARE(muchLater.quality.usualUs(), 40'000);
    QCOMPARE(HostQuality().usualUs(), -1);
}

QTEST_APPLESS_MAIN(TestHostQuality)
#include "tst_hostquality.moc"
