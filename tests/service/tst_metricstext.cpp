// The /metrics text from host states, read back by a strict reader of the exposition format.
#include "Exposition.h"
#include "core/Monitor.h"
#include "service/HostMetrics.h"
#include "service/MetricsText.h"
#include "settings/Settings.h"
#include "support/Fakes.h"

#include <QTest>

namespace {
constexpr qint32 kTimedOut = -11010;
constexpr qint32 kUnreachable = -11003;
constexpr qint32 kGeneral = -11050;
const QDateTime kStart = QDateTime(QDate(2026, 12, 20), QTime(9, 30, 15), Qt::UTC);

using Labels = QMap<QString, QString>;

Labels host(const QString& name, const QString& address) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("address"), address}};
}

Labels with(Labels labels, const QString& key, const QString& value) {
    labels.insert(key, value);
    return labels;
}

HostSample sample(const QString& name, const QString& address, qint32 result, bool reported = false,
                  int occurrence = 0) {
    HostSample s;
    s.name = name;
    s.address = address;
    s.occurrence = occurrence;
    s.result = result;
    s.reported = reported;
    return s;
}

// Reads the text and checks it against the format; the test fails at the first fault.
Exposition readBack(const MetricsSnapshot& snapshot) {
    const QByteArray text = MetricsText(snapshot);
    Exposition e = ParseExposition(text);
    if (e.error.isEmpty()) e.error = CheckHistograms(e);
    return e;
}

// The value of one sample; NaN when it is missing.
double value(const Exposition& e, const QByteArray& name, const Labels& labels) {
    const ExpoSample* s = e.find(name, labels);
    return s ? s->value : NAN;
}
} // namespace

class TestMetricsText : public QObject {
    Q_OBJECT
private slots:
    void parserRefusesFaults_data();
    void parserRefusesFaults();
    void labelEscaping_data();
    void labelEscaping();
    void hostStates_data();
    void hostStates();
    void rowsWithTheSamePairAreApart();
    void hostsThatLeaveTakeTheirSeries();
    void passAndSettings();
    void beforeTheFirstPass();
    void streakOutlastsTheMonitorsReports();
    void lastReloads_data();
    void lastReloads();
    void continuedStreaksBeforeTheFirstPass();
};

// The reader is what the other cases rest on: it must see the faults it is there for.
void TestMetricsText::parserRefusesFaults_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray head = "# TYPE m gauge\n";
    QTest::newRow("raw quote") << head + "m{a=\"x\"y\"} 1\n";
    QTest::newRow("unknown escape") << head + "m{a=\"x\\t\"} 1\n";
    QTest::newRow("no TYPE") << QByteArray("m 1\n");
    QTest::newRow("series twice") << head + "m{a=\"1\"} 1\nm{a=\"1\"} 2\n";
    QTest::newRow("family split") << head + "m 1\n# TYPE n gauge\nn 1\n# TYPE m gauge\n";
    QTest::newRow("bad value") << head + "m one\n";
    QTest::newRow("no last line feed") << head + "m 1";
    const QByteArray h = "# TYPE h histogram\n";
    QTest::newRow("not cumulative") << h + "h_bucket{le=\"1\"} 3\nh_bucket{le=\"2\"} 2\n"
                                           "h_bucket{le=\"+Inf\"} 3\nh_sum 1\nh_count 3\n";
    QTest::newRow("+Inf not count") << h + "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\n"
                                           "h_sum 1\nh_count 3\n";
    QTest::newRow("no +Inf") << h + "h_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n";
}

void TestMetricsText::parserRefusesFaults() {
    QFETCH(QByteArray, text);
    Exposition e = ParseExposition(text);
    if (e.error.isEmpty()) e.error = CheckHistograms(e);
    QVERIFY2(!e.error.isEmpty(), text.constData());
}

void TestMetricsText::labelEscaping_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QStringLiteral("router-1") << QByteArray("router-1");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QByteArray(R"(say \"hi\")");
    QTest::newRow("backslash") << QStringLiteral("C:\\hosts\\") << QByteArray(R"(C:\\hosts\\)");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QByteArray(R"(a\nb)");
    QTest::newRow("escape-like text") << QStringLiteral("\\n\"") << QByteArray(R"(\\n\")");
    QTest::newRow("carriage return stays") << QStringLiteral("a\rb") << QByteArray("a\rb");
    QTest::newRow("utf-8") << QStringLiteral("Zürich Ω") << QByteArray("Z\xc3\xbcrich \xce\xa9");
}

void TestMetricsText::labelEscaping() {
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    QCOMPARE(EscapeLabelValue(name), written);
    // The whole text stays readable and gives the name back.
    HostMetricsTable table;
    table.applyPass(kStart, 5, {sample(name, QStringLiteral("10.0.0.1"), 3)});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, "korvane_host_up", host(name, QStringLiteral("10.0.0.1"))), 1.0);
    QVERIFY(MetricsText(table.snapshot()).contains("name=\"" + written + "\""));
}

void TestMetricsText::hostStates_data() {
    QTest::addColumn<QList<qint32>>("results"); // one a pass
    QTest::addColumn<QList<bool>>("reported");  // as the monitor told it, one a pass
    QTest::addColumn<double>("up");
    QTest::addColumn<double>("failures");
    QTest::addColumn<double>("inRow");
    QTest::addColumn<double>("reports");
    QTest::addColumn<double>("lastRoundTrip");  // NaN: no sample
    QTest::addColumn<QList<double>>("buckets"); // cumulative, for 0.001 ... 1.000 and +Inf
    QTest::addColumn<double>("sum");
    QTest::addColumn<QStringList>("byStatus"); // STATUS=count

    QTest::newRow("answering") << QList<qint32>{0, 1, 3, 250, 1500} << QList<bool>(5, false) << 1.0
                               << 0.0 << 0.0 << 0.0 << 1.5
                               << QList<double>{2, 2, 3, 3, 3, 3, 3, 3, 5} << 1.754
                               << QStringList{};
    QTest::newRow("silent through two reports")
        << QList<qint32>(5, kTimedOut) << QList<bool>{false, true, false, true, false} << 0.0 << 5.0
        << 5.0 << 2.0 << double(NAN) << QList<double>(9, 0) << 0.0
        << QStringList{"REQUEST_TIMED_OUT=5"};
    QTest::newRow("back after an outage")
        << QList<qint32>{4, kTimedOut, kUnreachable, 7} << QList<bool>(4, false) << 1.0 << 2.0
        << 0.0 << 0.0 << 0.007 << QList<double>{0, 0, 1, 2, 2, 2, 2, 2, 2} << 0.011
        << QStringList{"REQUEST_TIMED_OUT=1", "DEST_HOST_UNREACHABLE=1"};
    QTest::newRow("down after answers")
        << QList<qint32>{10, 20, kGeneral} << QList<bool>(3, false) << 0.0 << 1.0 << 1.0 << 0.0
        << 0.020 << QList<double>{0, 0, 0, 1, 2, 2, 2, 2, 2} << 0.030
        << QStringList{"GENERAL_FAILURE=1"};
}

void TestMetricsText::hostStates() {
    QFETCH(QList<qint32>, results);
    QFETCH(QList<bool>, reported);
    QFETCH(double, up);
    QFETCH(double, failures);
    QFETCH(double, inRow);
    QFETCH(double, reports);
    QFETCH(double, lastRoundTrip);
    QFETCH(QList<double>, buckets);
    QFETCH(double, sum);
    QFETCH(QStringList, byStatus);

    // A neighbour on each side that always answers: the host's series stay its own.
    const QString a = QStringLiteral("10.1.2.3");
    HostMetricsTable table;
    for (qsizetype i = 0; i < results.size(); ++i)
        table.applyPass(kStart.addSecs(30 * i), 3,
                        {sample("before", "10.0.0.1", 2),
                         sample("host", a, results[i], reported[i]),
                         sample("after", "10.0.0.2", 2)});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels l = host("host", a);
    QCOMPARE(value(e, "korvane_host_up", l), up);
    QCOMPARE(value(e, "korvane_host_probes_total", l), double(results.size()));
    QCOMPARE(value(e, "korvane_host_failures_total", l), failures);
    QCOMPARE(value(e, "korvane_host_failures_in_row", l), inRow);
    QCOMPARE(value(e, "korvane_host_reports_total", l), reports);
    if (std::isnan(lastRoundTrip))
        QVERIFY(!e.find("korvane_host_last_round_trip_seconds", l));
    else
        QCOMPARE(value(e, "korvane_host_last_round_trip_seconds", l), lastRoundTrip);
    const QStringList bounds = {"0.001", "0.002", "0.005", "0.010", "0.020",
                                "0.050", "0.100", "0.200", "+Inf"};
    QList<double> got;
    for (const QString& le : bounds)
        got.append(value(e, "korvane_host_round_trip_seconds_bucket", with(l, "le", le)));
    QCOMPARE(got, buckets);
    QCOMPARE(value(e, "korvane_host_round_trip_seconds_count", l), buckets.back());
    QCOMPARE(value(e, "korvane_host_round_trip_seconds_sum", l), sum);
    QStringList statuses;
    for (const ExpoSample& s : e.families["korvane_host_status_failures_total"].samples)
        if (s.labels.value("name") == "host")
            statuses.append(s.labels.value("status") + "=" + QString::number(s.value));
    QCOMPARE(statuses, byStatus);
    // The neighbours were not touched.
    QCOMPARE(value(e, "korvane_host_failures_total", host("before", "10.0.0.1")), 0.0);
    QCOMPARE(value(e, "korvane_host_probes_total", host("after", "10.0.0.2")),
             double(results.size()));
}

void TestMetricsText::rowsWithTheSamePairAreApart() {
    HostMetricsTable table;
    for (int pass = 0; pass < 3; ++pass)
        table.applyPass(kStart, 1,
                        {sample("twin", "10.0.0.9", kTimedOut, false, 0),
                         sample("twin", "10.0.0.9", pass == 2 ? kTimedOut : 6, false, 1)});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels first = host("twin", "10.0.0.9");
    const Labels second = with(first, "occurrence", "1");
    QCOMPARE(value(e, "korvane_host_failures_in_row", first), 3.0);
    QCOMPARE(value(e, "korvane_host_failures_in_row", second), 1.0);
    QCOMPARE(value(e, "korvane_host_round_trip_seconds_count", second), 2.0);
    QCOMPARE(e.families["korvane_host_up"].samples.size(), 2);
}

void TestMetricsText::hostsThatLeaveTakeTheirSeries() {
    HostMetricsTable table;
    table.applyPass(kStart, 1, {sample("a", "10.0.0.1", kTimedOut), sample("b", "10.0.0.2", 1)});
    table.applyPass(kStart, 1, {sample("b", "10.0.0.2", 1)});
    Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QVERIFY(!e.find("korvane_host_up", host("a", "10.0.0.1")));
    QCOMPARE(value(e, "korvane_host_probes_total", host("b", "10.0.0.2")), 2.0);
    // Back in the list, it starts again from nothing.
    table.applyPass(kStart, 1, {sample("a", "10.0.0.1", 2), sample("b", "10.0.0.2", 1)});
    e = readBack(table.snapshot());
    QCOMPARE(value(e, "korvane_host_probes_total", host("a", "10.0.0.1")), 1.0);
    QCOMPARE(value(e, "korvane_host_failures_total", host("a", "10.0.0.1")), 0.0);
    // The same name at another address is another host.
    table.applyPass(kStart, 1, {sample("a", "10.0.0.3", 2), sample("b", "10.0.0.2", 1)});
    e = readBack(table.snapshot());
    QCOMPARE(value(e, "korvane_host_probes_total", host("a", "10.0.0.3")), 1.0);
    QVERIFY(!e.find("korvane_host_up", host("a", "10.0.0.1")));
}

void TestMetricsText::passAndSettings() {
    HostMetricsTable table;
    table.setSettings(4, 15);
    table.applyPass(kStart, 40, {sample("a", "10.0.0.1", 1), sample("b", "10.0.0.2", kTimedOut)});
    table.applyPass(kStart.addSecs(15), 1234,
                    {sample("a", "10.0.0.1", kTimedOut), sample("b", "10.0.0.2", kTimedOut),
                     sample("c", "10.0.0.3", 9)});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, "korvane_pings_threshold", {}), 4.0);
    QCOMPARE(value(e, "korvane_delay_seconds", {}), 15.0);
    QCOMPARE(value(e, "korvane_passes_total", {}), 2.0);
    QCOMPARE(value(e, "korvane_pass_duration_seconds", {}), 1.234);
    QCOMPARE(value(e, "korvane_last_pass_timestamp_seconds", {}),
             double(kStart.addSecs(15).toSecsSinceEpoch()));
    QCOMPARE(value(e, "korvane_pass_hosts_answered", {}), 1.0);
    QCOMPARE(value(e, "korvane_pass_hosts_failing", {}), 2.0);
    QCOMPARE(e.families["korvane_passes_total"].type, QByteArray("counter"));
    QCOMPARE(e.families["korvane_host_round_trip_seconds"].type, QByteArray("histogram"));
    for (const ExpoFamily& f : e.families)
        QVERIFY(!f.help.isEmpty());
}

void TestMetricsText::beforeTheFirstPass() {
    HostMetricsTable table;
    table.setSettings(10, 30);
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, "korvane_passes_total", {}), 0.0);
    QCOMPARE(value(e, "korvane_pings_threshold", {}), 10.0);
    QVERIFY(!e.families.contains("korvane_pass_duration_seconds"));
    QVERIFY(e.families["korvane_host_up"].samples.isEmpty());
}

// The monitor starts its count again at each report; the metric keeps the whole run of failures,
// so an alert on failures in a row >= Pings holds for the whole outage.
void TestMetricsText::streakOutlastsTheMonitorsReports() {
    FakePlatform fake;
    Settings settings;
    settings.Pings = 2;
    settings.Beep = "0";
    Monitor monitor(fake.platform, settings);
    HostMetricsTable table;
    QList<int> monitorCounts;
    connect(&monitor, &Monitor::passApplied, &monitor,
            [&](const QDateTime& started, qint64 ms, const QList<HostSample>& samples) {
                table.applyPass(started, ms, samples);
                monitorCounts.append(samples[0].failuresInRow);
            });
    fake.echo->script("127.0.0.2", kTimedOut);
    fake.write("machines.dat", "down,127.0.0.2,0\r\nup,127.0.0.3,0\r\n");
    monitor.load();
    monitor.ReloadAndPing();
    for (int i = 0; i < 4; ++i)
        monitor.do_ping();
    QCOMPARE(monitorCounts, (QList<int>{1, 0, 1, 0, 1}));
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels down = host("down", "127.0.0.2");
    QCOMPARE(value(e, "korvane_host_failures_in_row", down), 5.0);
    QCOMPARE(value(e, "korvane_host_reports_total", down), 2.0);
    QCOMPARE(value(e, "korvane_host_failures_in_row", host("up", "127.0.0.3")), 0.0);
    QCOMPARE(double(monitor.errors().count()), 2.0);
}

void TestMetricsText::lastReloads_data() {
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("machines.dat") << QByteArray("korvane_hosts_file");
    QTest::newRow("settings") << QByteArray("korvane_config");
}

// A failed reload shows 0 and keeps the time of the last good read; a good one shows 1 and its own
// time. A program that never tells (the desktop program) shows neither family.
void TestMetricsText::lastReloads() {
    QFETCH(QByteArray, prefix);
    const QByteArray ok = prefix + "_last_reload_successful";
    const QByteArray at = prefix + "_last_reload_success_timestamp_seconds";
    HostMetricsTable table;
    const auto reloaded = [&](bool successful, const QDateTime& when) {
        if (prefix == "korvane_config")
            table.setSettingsReload(successful, when);
        else
            table.setHostFileReload(successful, when);
    };
    table.setSettings(10, 30);
    Exposition e = readBack(table.snapshot());
    QVERIFY(!e.families.contains(ok) && !e.families.contains(at));

    // A file that could not be read at the start: no good read yet.
    reloaded(false, kStart);
    e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, ok, {}), 0.0);
    QVERIFY(e.families.contains(at));
    QVERIFY(!e.find(at, {}));

    const QDateTime good = kStart.addMSecs(1500);
    reloaded(true, good);
    table.applyPass(kStart, 1, {sample("a", "10.0.0.1", 1)});
    e = readBack(table.snapshot());
    QCOMPARE(value(e, ok, {}), 1.0);
    QCOMPARE(value(e, at, {}), double(good.toMSecsSinceEpoch()) / 1000);

    reloaded(false, kStart.addSecs(60));
    table.applyPass(kStart.addSecs(61), 1, {sample("a", "10.0.0.1", 1)});
    e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, ok, {}), 0.0);
    QCOMPARE(value(e, at, {}), double(good.toMSecsSinceEpoch()) / 1000);
    QCOMPARE(e.families[ok].type, QByteArray("gauge"));
    QCOMPARE(e.families[at].type, QByteArray("gauge"));
    QVERIFY(!e.families[ok].help.isEmpty() && !e.families[at].help.isEmpty());
}

// A restarted monitor shows the outages that go on before its first pass (a scrape then must not
// find the hosts gone); that pass counts on from them and drops the hosts no longer listed.
void TestMetricsText::continuedStreaksBeforeTheFirstPass() {
    HostMetricsTable table;
    table.setSettings(3, 1);
    table.continueStreaks({{{"a", "10.0.0.1", 0}, {1, 7, kStart, true}},
                           {{"a", "10.0.0.1", 1}, {2, 2, kStart, false}},
                           {{"gone", "10.0.0.9", 0}, {0, 3, kStart, true}}});
    Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels second = with(host("a", "10.0.0.1"), "occurrence", "1");
    QCOMPARE(value(e, "korvane_host_failures_in_row", host("a", "10.0.0.1")), 7.0);
    QCOMPARE(value(e, "korvane_host_failures_in_row", second), 2.0);
    QCOMPARE(value(e, "korvane_host_up", host("gone", "10.0.0.9")), 0.0);
    QCOMPARE(value(e, "korvane_host_probes_total", host("a", "10.0.0.1")), 0.0);
    // A start that watches no host (its list cannot be read) shows none.
    table.continueStreaks({});
    QVERIFY(readBack(table.snapshot()).families["korvane_host_up"].samples.isEmpty());
    table.continueStreaks({{{"a", "10.0.0.1", 0}, {1, 7, kStart, true}},
                           {{"a", "10.0.0.1", 1}, {2, 2, kStart, false}},
                           {{"gone", "10.0.0.9", 0}, {0, 3, kStart, true}}});

    table.applyPass(kStart, 1,
                    {sample("a", "10.0.0.1", kTimedOut), sample("a", "10.0.0.1", 1, false, 1),
                     sample("new", "10.0.0.2", kTimedOut)});
    // Once hosts are shown, streaks are not set again.
    table.continueStreaks({{{"new", "10.0.0.2", 0}, {0, 50, kStart, true}}});
    e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, "korvane_host_failures_in_row", host("a", "10.0.0.1")), 8.0);
    QCOMPARE(value(e, "korvane_host_failures_in_row", second), 0.0);
    QCOMPARE(value(e, "korvane_host_failures_in_row", host("new", "10.0.0.2")), 1.0);
    QVERIFY(!e.find("korvane_host_up", host("gone", "10.0.0.9")));
}

QTEST_GUILESS_MAIN(TestMetricsText)
#include "tst_metricstext.moc"
