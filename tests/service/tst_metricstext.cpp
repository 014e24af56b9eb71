// The /metrics text from host states, read back by a strict reader of the exposition format.
#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "service/Exposition.h"
#include "service/HostMetrics.h"
#include "service/MetricsEndpoint.h"
#include "service/MetricsText.h"
#include "support/Fakes.h"

#include <QDir>
#include <QTest>

// Feeds made-up probe results through the metrics code and checks the text that comes out. Most
// cases build HostSample values, hand them to a HostMetricsTable pass by pass, and send its
// snapshot through readBack(), which writes the text and parses it again; value() then looks up
// single samples by name and labels. Two cases run a real Monitor on a fake platform, one feeding
// the table from its signal and one through MetricsService. Small table-driven cases cover the
// number format, label escaping, the bucket list and the parser itself. The helpers report faults
// in Exposition::error instead of failing, so a case has to check that field before it trusts a
// looked-up value.
Q_DECLARE_METATYPE(SelfMetrics)

namespace {
// A result below zero is a status with its sign turned. hostStates_data() shows the label each of
// these three must get in the metrics: REQUEST_TIMED_OUT, DEST_HOST_UNREACHABLE and
// GENERAL_FAILURE.
constexpr qint32 kTimedOut = -11010;
constexpr qint32 kUnreachable = -11003;
constexpr qint32 kGeneral = -11050;
// Given in UTC, so the timestamps derived from it do not depend on the time zone of the machine
// that runs the tests.
const QDateTime kStart = QDateTime(QDate(2026, 12, 20), QTime(9, 30, 15), Qt::UTC);

using Labels = QMap<QString, QString>;

// These two labels identify the first row of a name and address pair. A further row with the same
// pair also carries an occurrence label, which the cases add through with().
Labels host(const QString& name, const QString& address) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("address"), address}};
}

// Takes the map by value, so the caller's labels stay as they were and can serve as the base for
// several lookups. A key that is already there gets the new value.
Labels with(Labels labels, const QString& key, const QString& value) {
    labels.insert(key, value);
    return labels;
}

// A sample as the monitor makes it from a result in microseconds (or minus a status).
HostSample sampleUs(const QString& name, const QString& address, qint32 us, bool reported = false,
                    int occurrence = 0) {
    // Fields not set below keep the defaults of HostSample. Cases about names or quality set the
    // resolution, slow, lossy or limit fields on the returned sample themselves.
    HostSample s;
    s.name = name;
    s.address = address;
    s.occurrence = occurrence;
    s.result = resultUs(us);
    s.reported = reported;
    return s;
}

// The same from whole ms.
HostSample sample(const QString& name, const QString& address, qint32 result, bool reported = false,
                  int occurrence = 0) {
    // Only real times are scaled: 6 becomes 6000 us, while -11010 must pass through unchanged,
    // since multiplying it would turn it into a different status.
    return sampleUs(name, address, result < 0 ? result : result * 1000, reported, occurrence);
}

// Reads the text and checks it against the format; the test fails at the first fault.
Exposition readBack(const MetricsSnapshot& snapshot) {
    const QByteArray text = metricsText(snapshot);
    Exposition e = ParseExposition(text);
    // The histogram check runs only on text that parsed, so an earlier parse error is kept and not
    // replaced by a follow-on one. Nothing fails here; the caller has to look at e.error.
    if (e.error.isEmpty()) e.error = CheckHistograms(e);
    return e;
}

// The value of one sample; NaN when it is missing.
double value(const Exposition& e, const QByteArray& name, const Labels& labels) {
    const ExpoSample* s = e.find(name, labels);
    // NaN never equals an expected number, so a missing sample cannot pass for a 0. Where a sample
    // has to be absent, the cases ask find() or families.contains() instead.
    return s ? s->value : NAN;
}

// The le values of the default buckets, as queries name them.
const QStringList kDefaultLe = {"0.0001", "0.0002", "0.0004", "0.0008", "0.0016",
                                "0.0032", "0.0064", "0.0128", "0.0256", "0.0512",
                                "0.1024", "0.2",    "+Inf"};

// The cumulative bucket counts of a host, one per le.
QList<double> bucketValues(const Exposition& e, const Labels& l, const QStringList& le) {
    // The list has one entry for each bound asked for, in the same order. A missing bucket leaves
    // NaN in its place instead of moving the later ones up, so a comparison fails at the right
    // position.
    QList<double> got;
    for (const QString& bound : le)
        got.append(value(e, "korvane_host_round_trip_seconds_bucket", with(l, "le", bound)));
    return got;
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the rows for the slot without that ending, which then runs once for each row. The class
// has no fields, so one case cannot leave state behind for the next.
class TestMetricsText : public QObject {
    Q_OBJECT
private slots:
    void parserRefusesFaults_data();
    void parserRefusesFaults();
    void labelEscaping_data();
    void labelEscaping();
    void hostStates_data();
    void hostStates();
    void prometheusFloat_data();
    void prometheusFloat();
    void bucketList_data();
    void bucketList();
    void operatorBucketsFileEachAnswer();
    void rowsWithTheSamePairAreApart();
    void hostsThatLeaveTakeTheirSeries();
    void passAndSettings();
    void namesAndTheirLookups();
    void slowAndLossy();
    void beforeTheFirstPass();
    void streakOutlastsTheMonitorsReports();
    void selfMetrics_data();
    void selfMetrics();
    void serviceFollowsTheMonitor();
    void lastReloads_data();
    void lastReloads();
    void continuedStreaksBeforeTheFirstPass();
};

// The reader is what the other cases rest on: it must see the faults it is there for.
void TestMetricsText::parserRefusesFaults_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray head = "# TYPE m gauge\n";
    QTest::newRow("raw quote") << head + "m{a=\"x\"y\"} 1\n";
    // The text holds a backslash followed by t. The format knows three escapes in a label value:
    // backslash, double quote and line feed.
    QTest::newRow("unknown escape") << head + "m{a=\"x\\t\"} 1\n";
    QTest::newRow("no TYPE") << QByteArray("m 1\n");
    // The two values differ, but the name and labels are the same, so it is one series given
    // twice.
    QTest::newRow("series twice") << head + "m{a=\"1\"} 1\nm{a=\"1\"} 2\n";
    // The lines of a family have to stand together. Here m is opened again after n has begun.
    QTest::newRow("family split") << head + "m 1\n# TYPE n gauge\nn 1\n# TYPE m gauge\n";
    QTest::newRow("bad value") << head + "m one\n";
    QTest::newRow("no last line feed") << head + "m 1";
    const QByteArray h = "# TYPE h histogram\n";
    // The bucket for 2 holds fewer answers than the one for 1, although it includes them. +Inf and
    // the count agree at 3, so the falling count is the only fault in this text.
    QTest::newRow("not cumulative") << h + "h_bucket{le=\"1\"} 3\nh_bucket{le=\"2\"} 2\n"
                                           "h_bucket{le=\"+Inf\"} 3\nh_sum 1\nh_count 3\n";
    // The buckets rise as they should, 1 and then 2, but +Inf has to equal h_count, which is 3.
    QTest::newRow("+Inf not count") << h + "h_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 2\n"
                                           "h_sum 1\nh_count 3\n";
    // The one bucket already equals the count, so nothing but the missing +Inf bucket can make the
    // reader refuse this.
    QTest::newRow("no +Inf") << h + "h_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n";
}

void TestMetricsText::parserRefusesFaults() {
    QFETCH(QByteArray, text);
    Exposition e = ParseExposition(text);
    if (e.error.isEmpty()) e.error = CheckHistograms(e);
    // When this fails, the reader found no fault and has no message to show, so the accepted text
    // itself is printed.
    QVERIFY2(!e.error.isEmpty(), text.constData());
}

void TestMetricsText::labelEscaping_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << QStringLiteral("router-1") << QByteArray("router-1");
    // The expected bytes are a raw string, so each backslash in it is a real byte of the output.
    // The C++ escapes in the name on the left are gone before the test runs.
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QByteArray(R"(say \"hi\")");
    QTest::newRow("backslash") << QStringLiteral("C:\\hosts\\") << QByteArray(R"(C:\\hosts\\)");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QByteArray(R"(a\nb)");
    // The name is a backslash, an n and a quote. The backslash has to be doubled, or a reader
    // would take the first two characters for a line feed. Escaping in several sweeps would need
    // backslashes done first, because a later sweep would double the ones added for the quote.
    QTest::newRow("escape-like text") << QStringLiteral("\\n\"") << QByteArray(R"(\\n\")");
    QTest::newRow("carriage return stays") << QStringLiteral("a\rb") << QByteArray("a\rb");
    // Text outside ASCII is written as its UTF-8 bytes with no escape. The hex escape \xbc ends
    // before the r only because r is no hex digit; a letter from a to f there would be read as
    // part of it.
    QTest::newRow("utf-8") << QStringLiteral("Zürich Ω") << QByteArray("Z\xc3\xbcrich \xce\xa9");
}

void TestMetricsText::labelEscaping() {
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    QCOMPARE(escapeLabelValue(name), written);
    // The whole text stays readable and gives the name back.
    HostMetricsTable table;
    table.applyPass(kStart, 5, {sample(name, QStringLiteral("10.0.0.1"), 3)});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, "korvane_host_up", host(name, QStringLiteral("10.0.0.1"))), 1.0);
    // The lookup above sees the name after the reader has undone the escapes. This one checks the
    // bytes as they stand in the text, which is what other scrapers get.
    QVERIFY(metricsText(table.snapshot()).contains("name=\"" + written + "\""));
}

void TestMetricsText::hostStates_data() {
    QTest::addColumn<QList<qint32>>("results"); // one a pass: microseconds, or minus a status
    QTest::addColumn<QList<bool>>("reported");  // as the monitor told it, one a pass
    QTest::addColumn<double>("up");
    QTest::addColumn<double>("failures");
    QTest::addColumn<double>("inRow");
    QTest::addColumn<double>("reports");
    QTest::addColumn<double>("lastRoundTrip");  // NaN: no sample
    QTest::addColumn<QList<double>>("buckets"); // cumulative, for kDefaultLe
    QTest::addColumn<double>("sum");
    QTest::addColumn<QStringList>("byStatus"); // STATUS=count

    // A bound holds the answers up to and with it: 1.5 ms and 1.6 ms go into le="0.0016", none
    // a bucket low; 250 ms (later than any bound) only into +Inf.
    QTest::newRow("answering") << QList<qint32>{40, 1500, 1600, 3000, 250000, 100}
                               << QList<bool>(6, false) << 1.0 << 0.0 << 0.0 << 0.0 << 0.0001
                               << QList<double>{2, 2, 2, 2, 4, 5, 5, 5, 5, 5, 5, 5, 6} << 0.25624
                               << QStringList{};
    // The reports in passes 2 and 4 leave the run of failures alone, so it reads 5 and not 1. With
    // no answer at all there is no last round trip, yet the 13 buckets (12 bounds and +Inf) are
    // still written, all 0.
    QTest::newRow("silent through two reports")
        << QList<qint32>(5, kTimedOut) << QList<bool>{false, true, false, true, false} << 0.0 << 5.0
        << 5.0 << 2.0 << double(NAN) << QList<double>(13, 0) << 0.0
        << QStringList{"REQUEST_TIMED_OUT=5"};
    // 4000 us falls into le="0.0064" and 7123 us into le="0.0128", so the cumulative counts go 0,
    // 1, 2; the sum is 11123 us. The last answer ends the run of failures but leaves the total at
    // 2, split over two statuses in the order they are written.
    QTest::newRow("back after an outage")
        << QList<qint32>{4000, kTimedOut, kUnreachable, 7123} << QList<bool>(4, false) << 1.0 << 2.0
        << 0.0 << 0.0 << 0.007123 << QList<double>{0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2}
        << 0.011123 << QStringList{"REQUEST_TIMED_OUT=1", "DEST_HOST_UNREACHABLE=1"};
    // The last round trip stays at the 20 ms of pass 2 although the host is down now. It tells the
    // last answer, not the last probe, so it has to be read together with korvane_host_up.
    QTest::newRow("down after answers")
        << QList<qint32>{10000, 20000, kGeneral} << QList<bool>(3, false) << 0.0 << 1.0 << 1.0
        << 0.0 << 0.020 << QList<double>{0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2} << 0.030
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
                         sampleUs("host", a, results[i], reported[i]),
                         sample("after", "10.0.0.2", 2)});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels l = host("host", a);
    QCOMPARE(value(e, "korvane_host_up", l), up);
    QCOMPARE(value(e, "korvane_host_probes_total", l), double(results.size()));
    QCOMPARE(value(e, "korvane_host_failures_total", l), failures);
    QCOMPARE(value(e, "korvane_host_failures_in_row", l), inRow);
    QCOMPARE(value(e, "korvane_host_reports_total", l), reports);
    // An expected NaN stands for no sample. Asking find() tells a sample that is left out from one
    // written with the value NaN, which value() cannot do.
    if (std::isnan(lastRoundTrip))
        QVERIFY(!e.find("korvane_host_last_round_trip_seconds", l));
    else
        QCOMPARE(value(e, "korvane_host_last_round_trip_seconds", l), lastRoundTrip);
    QCOMPARE(bucketValues(e, l, kDefaultLe), buckets);
    // The last expected bucket is +Inf, which holds all answers, so it also gives the expected
    // count. Failed probes are in neither.
    QCOMPARE(value(e, "korvane_host_round_trip_seconds_count", l), buckets.back());
    QCOMPARE(value(e, "korvane_host_round_trip_seconds_sum", l), sum);
    // Gathers the statuses that have a sample for this host. One that never occurred must have
    // none, which is why the expected list is empty for the host that always answers. The
    // comparison also fixes the order of the samples.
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

void TestMetricsText::prometheusFloat_data() {
    // What Go's strconv.FormatFloat(f, 'g', -1, 64) gives, as Prometheus' client writes le.
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0.0001") << 0.0001 << QByteArray("0.0001");
    // The exponent form starts where the decimal exponent is below -4: 0.0001 is 1e-4 and stays
    // plain, 0.00005 is 5e-5 and does not. The exponent has at least two digits. A different
    // spelling of le would be a different series to a query.
    QTest::newRow("below 1e-4 as an exponent") << 0.00005 << QByteArray("5e-05");
    QTest::newRow("0.01, no trailing zero") << 0.010 << QByteArray("0.01");
    QTest::newRow("0.1024") << 0.1024 << QByteArray("0.1024");
    QTest::newRow("0.2") << 0.2 << QByteArray("0.2");
    QTest::newRow("one") << 1.0 << QByteArray("1");
    QTest::newRow("2.5") << 2.5 << QByteArray("2.5");
    QTest::newRow("200000") << 200000.0 << QByteArray("200000");
    // The upper limit is a decimal exponent of 6: 200000 has exponent 5 and stays plain, 1e6 and
    // 1234567 have exponent 6. The plus sign is part of the form.
    QTest::newRow("1e6 as an exponent") << 1e6 << QByteArray("1e+06");
    QTest::newRow("1234567") << 1234567.0 << QByteArray("1.234567e+06");
    QTest::newRow("three digits of exponent") << 1e100 << QByteArray("1e+100");
    // 0.1 + 0.2 is not the same double as 0.3. Rounding to fewer digits would give a text that
    // reads back as another number.
    QTest::newRow("shortest that reads back") << 0.1 + 0.2 << QByteArray("0.30000000000000004");
    QTest::newRow("negative") << -0.0016 << QByteArray("-0.0016");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("infinity") << double(INFINITY) << QByteArray("+Inf");
}

void TestMetricsText::prometheusFloat() {
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    // The leading :: is needed because the test slot has the same name and would hide the free
    // function inside the class.
    QCOMPARE(::prometheusFloat(value), text);
}

void TestMetricsText::bucketList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<double>>("bounds"); // empty: refused
    QTest::newRow("default") << QString::fromLatin1(kDefaultRoundTripBuckets)
                             << QList<double>{0.0001, 0.0002, 0.0004, 0.0008, 0.0016, 0.0032,
                                              0.0064, 0.0128, 0.0256, 0.0512, 0.1024, 0.2};
    // Blanks around an entry and a leading plus sign are accepted, and so is the exponent form
    // that prometheusFloat() writes, so a bound copied from the metrics text can be put into the
    // setting.
    QTest::newRow("exponents and blanks")
        << "5e-05, 0.001 ,+0.25" << QList<double>{5e-05, 0.001, 0.25};
    QTest::newRow("one bound") << "0.05" << QList<double>{0.05};
    QTest::newRow("empty") << "" << QList<double>{};
    QTest::newRow("empty entry") << "0.001,,0.002" << QList<double>{};
    QTest::newRow("not a number") << "0.001,fast" << QList<double>{};
    // The whole entry has to be a number. Taking the 1 and dropping the unit would set a bound of
    // one second instead of one millisecond.
    QTest::newRow("a unit") << "1ms" << QList<double>{};
    QTest::newRow("zero") << "0,0.001" << QList<double>{};
    QTest::newRow("negative") << "-0.001" << QList<double>{};
    // The +Inf bucket is added when the text is written and is not part of the configured list.
    QTest::newRow("infinity") << "0.1,inf" << QList<double>{};
    QTest::newRow("nan") << "nan" << QList<double>{};
    // The bounds have to rise strictly, so an equal neighbour is refused just like a smaller one.
    // Two equal bounds would write the same le twice, which the reader treats as a fault.
    QTest::newRow("repeated") << "0.001,0.001" << QList<double>{};
    QTest::newRow("decreasing") << "0.002,0.001" << QList<double>{};
}

void TestMetricsText::bucketList() {
    QFETCH(QString, text);
    QFETCH(QList<double>, bounds);
    QString why;
    const std::optional<QList<double>> parsed = parseRoundTripBuckets(text, &why);
    if (bounds.isEmpty()) {
        // A refused list gives no value at all, not the bounds up to the bad entry, and the reason
        // has to be filled in.
        QVERIFY(!parsed);
        QVERIFY(!why.isEmpty());
    } else {
        // Has to come before the dereference below: QVERIFY2 returns from the slot when parsing
        // failed, so an empty optional is never read.
        QVERIFY2(parsed, qPrintable(why));
        QCOMPARE(*parsed, bounds);
    }
}

void TestMetricsText::operatorBucketsFileEachAnswer() {
    HostMetricsTable table;
    // Set before the first pass, so every answer in this case is filed under these bounds and none
    // under the default ones.
    table.setRoundTripBuckets({0.0005, 0.001, 0.0025});
    const HostSample wholeMs = sample("a", "10.0.0.1", 2); // 2 ms are 2,000 us
    for (const HostSample& s :
         {sampleUs("a", "10.0.0.1", 500), sampleUs("a", "10.0.0.1", 501),
          sampleUs("a", "10.0.0.1", 1500), sampleUs("a", "10.0.0.1", 3000), wholeMs})
        table.applyPass(kStart, 1, {s});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    // Alone, the buckets get 500 us in 0.0005, 501 us in 0.001, 1500 and 2000 us in 0.0025, and
    // 3000 us only in +Inf. Added up from the left that is 1, 2, 4, 5.
    const Labels l = host("a", "10.0.0.1");
    QCOMPARE(bucketValues(e, l, {"0.0005", "0.001", "0.0025", "+Inf"}),
             (QList<double>{1, 2, 4, 5}));
    // Four buckets, +Inf among them, plus the _sum and _count samples, which belong to the same
    // family.
    QCOMPARE(e.families["korvane_host_round_trip_seconds"].samples.size(), 4 + 2);
    // The 2 ms sample went in last, so it decides this value. The sum is 500 + 501 + 1500 + 3000 +
    // 2000 = 7501 us.
    QCOMPARE(value(e, "korvane_host_last_round_trip_seconds", l), 0.002);
    QCOMPARE(value(e, "korvane_host_round_trip_seconds_sum", l), 0.007501);
}

void TestMetricsText::rowsWithTheSamePairAreApart() {
    // The first row times out in all three passes; the second answers twice and then times out. If
    // both shared one entry, the runs of failures would mix and could not come out as 3 and 1.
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
    // A pass brings the whole list of hosts. The table takes a host missing from it as removed and
    // drops its counts.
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
    // The number of pings comes first and the delay in seconds second, as the two values checked
    // below show.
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
    // These two count the last pass only: c answered, a and b did not. The answer a gave in the
    // first pass must not show up here.
    QCOMPARE(value(e, "korvane_pass_hosts_answered", {}), 1.0);
    QCOMPARE(value(e, "korvane_pass_hosts_failing", {}), 2.0);
    QCOMPARE(e.families["korvane_passes_total"].type, QByteArray("counter"));
    QCOMPARE(e.families["korvane_host_round_trip_seconds"].type, QByteArray("histogram"));
    // Goes through all families present, so a new metric that shows up here without a help text
    // fails too.
    for (const ExpoFamily& f : e.families)
        QVERIFY(!f.help.isEmpty());
}

// A host given by name tells the address it was probed at; the lookups have a histogram and
// failures by reason, every reason shown from the start.
void TestMetricsText::namesAndTheirLookups() {
    HostMetricsTable table;
    // All hosts made here are called r and differ by address, which holds the name to look up. A
    // success answers after 2 ms; any other status becomes the probe result as well, with its sign
    // turned. With no ip the resolved address is left unset. The literal has to be valid, because
    // the parse result is used unchecked.
    const auto named = [](const char* address, const char* ip, IpStatus status) {
        HostSample h = sample("r", address, status == IpStatus::Success ? 2 : -qint32(status));
        h.resolution.status = status;
        if (ip)
            h.resolution.address = IpAddress::fromV6(*parseIpv6Literal(QString::fromLatin1(ip)));
        return h;
    };
    table.applyPass(kStart, 1,
                    {sample("a", "10.0.0.1", 1), named("router.lan", "fd00::5", IpStatus::Success),
                     named("gone.lan", nullptr, IpStatus::NameNotFound)});
    NameCache::Stats stats;
    // There is one count for each bound, and these are not cumulative; adding them up is left to
    // the text. The list has to be as long as bucketBounds(), or index 3 and back() would stand
    // for other bounds.
    stats.bucketCounts = QList<quint64>(NameCache::Stats::bucketBounds().size(), 0);
    stats.bucketCounts[3] = 2; // two at most 10 ms
    stats.bucketCounts.back() = 1;
    stats.lookups = 4; // one beyond the last bound
    // The sum is set on its own and not derived from the buckets, so the exact 30.5 has to come
    // through.
    stats.lookupSeconds = 30.5;
    stats.failures[IpStatus::NameLookupTimedOut] = 1;
    stats.failures[IpStatus::NameNotFound] = 2;
    table.setNameStats(stats);
    Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    // Refers into e, so it is valid only until e is assigned again further down.
    const ExpoFamily& info = e.families["korvane_host_resolved_info"];
    // Only router.lan gets a sample: host a was given by address and gone.lan has no address to
    // tell.
    QCOMPARE(info.samples.size(), 1);
    QCOMPARE(info.samples[0].labels,
             (QMap<QString, QString>{{"name", "r"}, {"address", "router.lan"}, {"ip", "fd00::5"}}));
    QCOMPARE(value(e, "korvane_dns_lookup_seconds_bucket", {{"le", "0.005"}}), 0.0);
    QCOMPARE(value(e, "korvane_dns_lookup_seconds_bucket", {{"le", "0.01"}}), 2.0);
    // The count at the last bound is 2 + 1 = 3. +Inf is taken from the number of lookups, 4, and
    // so includes the one that no bucket holds.
    QCOMPARE(value(e, "korvane_dns_lookup_seconds_bucket", {{"le", "10"}}), 3.0);
    QCOMPARE(value(e, "korvane_dns_lookup_seconds_bucket", {{"le", "+Inf"}}), 4.0);
    QCOMPARE(value(e, "korvane_dns_lookup_seconds_sum", {}), 30.5);
    QCOMPARE(value(e, "korvane_dns_lookup_failures_total", {{"reason", "not_found"}}), 2.0);
    QCOMPARE(value(e, "korvane_dns_lookup_failures_total", {{"reason", "timed_out"}}), 1.0);
    QCOMPARE(value(e, "korvane_dns_lookup_failures_total", {{"reason", "failed"}}), 0.0);
    QCOMPARE(value(e, "korvane_dns_lookup_failures_total", {{"reason", "no_address"}}), 0.0);
    // A name that fails later is no longer said to be at its old address.
    table.applyPass(kStart.addSecs(30), 1,
                    {sample("a", "10.0.0.1", 1),
                     named("router.lan", nullptr, IpStatus::NameLookupFailed),
                     named("gone.lan", nullptr, IpStatus::NameNotFound)});
    // Taking the statistics away removes the lookup family from the text; it is not shown with
    // zeros.
    table.setNameStats(std::nullopt);
    e = readBack(table.snapshot());
    QVERIFY(e.families["korvane_host_resolved_info"].samples.isEmpty());
    QVERIFY(!e.families.contains("korvane_dns_lookup_seconds"));
}

// Each host's quality as the last pass left it, and the settings that decide it.
void TestMetricsText::slowAndLossy() {
    HostMetricsTable table;
    QualitySettings q;
    q.slowPings = 4;
    q.lossPct = 25;
    q.lossWindow = 16;
    table.setQualitySettings(q);
    HostSample slow = sample("gw", "10.0.0.1", 150);
    // The flags are set by hand because the table passes on what the monitor decided and does not
    // work it out again: one answer of 150 ms reads as slow here although slowPings is 4.
    slow.slow = true;
    slow.slowLimitUs = 100000;
    HostSample lossy = sample("wifi", "10.0.0.2", kTimedOut);
    lossy.lossy = true;
    lossy.lossPct = 31;
    lossy.slowLimitUs = 100000;
    HostSample plain = sample("ok", "10.0.0.3", 1); // no limit: SlowMode off, say
    table.applyPass(kStart, 1, {slow, lossy, plain});
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    // Hides the host() helper from above within this case. It builds the same two labels from
    // plain C strings.
    const auto host = [](const char* name, const char* address) {
        return QMap<QString, QString>{{"name", name}, {"address", address}};
    };
    QCOMPARE(value(e, "korvane_host_slow", host("gw", "10.0.0.1")), 1.0);
    QCOMPARE(value(e, "korvane_host_slow", host("wifi", "10.0.0.2")), 0.0);
    QCOMPARE(value(e, "korvane_host_lossy", host("wifi", "10.0.0.2")), 1.0);
    QCOMPARE(value(e, "korvane_host_lossy", host("ok", "10.0.0.3")), 0.0);
    // The sample holds whole percent and the metric a share of one, so 31 becomes 0.31. The
    // threshold further down stays in percent, as its name says.
    QCOMPARE(value(e, "korvane_host_loss_ratio", host("wifi", "10.0.0.2")), 0.31);
    QCOMPARE(value(e, "korvane_host_slow_limit_seconds", host("gw", "10.0.0.1")), 0.1);
    // Without a limit there is no sample. A 0 would read as a limit that every answer exceeds.
    QVERIFY(!e.find("korvane_host_slow_limit_seconds", host("ok", "10.0.0.3")));
    QCOMPARE(value(e, "korvane_slow_probes_threshold", {}), 4.0);
    QCOMPARE(value(e, "korvane_loss_threshold_percent", {}), 25.0);
    QCOMPARE(value(e, "korvane_loss_window_probes", {}), 16.0);
}

void TestMetricsText::beforeTheFirstPass() {
    HostMetricsTable table;
    table.setSettings(10, 30);
    const Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    // The counter is there from the start at 0, so the first pass shows as an increase. Figures
    // about the last pass have nothing to tell yet, and their family is left out.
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
    settings.pings = 2;
    settings.beep = false;
    Monitor monitor(fake.platform, settings);
    HostMetricsTable table;
    QList<int> monitorCounts;
    // The slot runs inside runPass() in the same thread, before that call returns, so the table
    // and the list are up to date on the next line. The lambda refers to locals, which is fine as
    // long as passes run only within this function.
    connect(&monitor, &Monitor::passApplied, &monitor,
            [&](const QDateTime& started, qint64 ms, const QList<HostSample>& samples) {
                table.applyPass(started, ms, samples);
                monitorCounts.append(samples[0].failuresInRow);
            });
    fake.echo->script("127.0.0.2", kTimedOut);
    fake.write("machines.dat", "down,127.0.0.2,0\r\nup,127.0.0.3,0\r\n");
    // The file has to be written before this call. reloadAndRunPass() makes the first pass and the
    // loop four more, five in all.
    monitor.load();
    monitor.reloadAndRunPass();
    for (int i = 0; i < 4; ++i)
        monitor.runPass();
    // With two pings to a report, the second and fourth failures each cause one, and the monitor's
    // own count is back at 0 in the sample of that very pass. The table must not copy this count,
    // or the run would never read above 1.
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
    // Sends each step to the setter that matches the row's prefix, so both pairs of metrics go
    // through the same sequence and have to behave alike.
    const auto reloaded = [&](bool successful, const QDateTime& when) {
        if (prefix == "korvane_config")
            table.setSettingsReload(successful, when);
        else
            table.setHostFileReload(successful, when);
    };
    table.setSettings(10, 30);
    Exposition e = readBack(table.snapshot());
    // Asks contains() and not [], because e is not const here and [] on a Qt map adds an empty
    // family when there is none. The settings alone must not bring up these families.
    QVERIFY(!e.families.contains(ok) && !e.families.contains(at));

    // A file that could not be read at the start: no good read yet.
    reloaded(false, kStart);
    e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, ok, {}), 0.0);
    // The timestamp family is announced although it has no sample yet. A sample of 0 would claim a
    // good read in 1970.
    QVERIFY(e.families.contains(at));
    QVERIFY(!e.find(at, {}));

    // The extra half second shows that the timestamp keeps its fraction and is not cut to whole
    // seconds.
    const QDateTime good = kStart.addMSecs(1500);
    reloaded(true, good);
    table.applyPass(kStart, 1, {sample("a", "10.0.0.1", 1)});
    e = readBack(table.snapshot());
    QCOMPARE(value(e, ok, {}), 1.0);
    QCOMPARE(value(e, at, {}), double(good.toMSecsSinceEpoch()) / 1000);

    // The time of a failed reload is handed over but must not appear. The passes in between must
    // not change the state of the reload either.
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

namespace {
// Every field is filled, and the rows below take away what they are about. The virtual size does
// not fit into 32 bits, so a narrowing on the way to the text would be noticed. The times are in
// milliseconds and have to come out as seconds: 12340 as 12.34.
SelfMetrics everythingKnown() {
    SelfMetrics self;
    self.version = QStringLiteral("0.1.0");
    self.revision = QStringLiteral("ea0f76cb6507");
    ProcessStats p;
    p.cpuMs = 12340;
    p.residentBytes = 51335168;
    p.virtualBytes = 21990370271232;
    p.openFds = 14;
    p.maxFds = 1024;
    p.startTimeMs = 1797841657260;
    self.process = p;
    self.hostsRead = 4;
    self.icmpAvailable = true;
    return self;
}
} // namespace

// What the program tells about itself; what it does not know yet is left out, never shown as 0.
void TestMetricsText::selfMetrics_data() {
    // This column type is what the Q_DECLARE_METATYPE at the top is for. Each row stores a copy of
    // self, so changing it afterwards does not touch rows already added.
    QTest::addColumn<SelfMetrics>("self");
    QTest::addColumn<QStringList>("shown"); // name=value
    QTest::addColumn<QStringList>("absent");
    const QStringList process = {"process_cpu_seconds_total=12.34",
                                 "process_resident_memory_bytes=51335168",
                                 "process_virtual_memory_bytes=21990370271232",
                                 "process_open_fds=14",
                                 "process_max_fds=1024",
                                 "process_start_time_seconds=1797841657.26"};
    SelfMetrics self = everythingKnown();
    QTest::newRow("everything known")
        << self << QStringList{"korvane_hosts=4", "korvane_icmp_available=1"} + process
        << QStringList{};
    // False and 0 are known answers here and have to be shown. The last row has the unknown state
    // for the same fields: an empty optional and -1.
    self.icmpAvailable = false;
    self.hostsRead = 0;
    QTest::newRow("no ICMP socket, an empty list")
        << self << QStringList{"korvane_hosts=0", "korvane_icmp_available=0"} << QStringList{};
    self = everythingKnown();
    // -1 marks a figure that could not be had. It has to drop just the two descriptor metrics,
    // while the rest of the process figures stay.
    self.process->openFds = -1;
    self.process->maxFds = -1;
    QTest::newRow("no descriptor figures") << self << QStringList{"process_cpu_seconds_total=12.34"}
                                           << QStringList{"process_open_fds", "process_max_fds"};
    self = everythingKnown();
    self.hostsRead = -1;
    self.icmpAvailable.reset();
    self.process.reset();
    QTest::newRow("before the first read and pass")
        << self << QStringList{}
        << QStringList{"korvane_hosts", "korvane_icmp_available", "process_cpu_seconds_total",
                       "process_resident_memory_bytes", "process_start_time_seconds"};
}

void TestMetricsText::selfMetrics() {
    QFETCH(SelfMetrics, self);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    // Only self is filled in, with no table and no pass, so these metrics have to make valid text
    // on their own.
    MetricsSnapshot snapshot;
    snapshot.self = self;
    const Exposition e = readBack(snapshot);
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels build = {{QStringLiteral("version"), self.version},
                          {QStringLiteral("revision"), self.revision}};
    QCOMPARE(value(e, "korvane_build_info", build), 1.0);
    QCOMPARE(e.families["korvane_build_info"].samples.size(), 1);
    for (const QString& item : shown) {
        const QByteArray name = item.section(u'=', 0, 0).toLatin1();
        QCOMPARE(value(e, name, {}), item.section(u'=', 1).toDouble());
        // The type follows from the name: a metric ending in _total is a counter and any other
        // here a gauge. A new entry in the shown lists has to keep to this.
        QCOMPARE(e.families[name].type, QByteArray(name.endsWith("_total") ? "counter" : "gauge"));
    }
    for (const QString& name : absent)
        QVERIFY2(!e.families.contains(name.toLatin1()), qPrintable(name));
}

// The service as both programs run it: what the monitor read and could open is on the next
// scrape, and a list taken empty (after which no pass comes) takes the hosts away at once.
void TestMetricsText::serviceFollowsTheMonitor() {
    FakePlatform fake;
    Settings settings;
    settings.pings = 2;
    settings.beep = false;
    Monitor monitor(fake.platform, settings);
    // Made before the monitor loads anything, so the service sees the first read and pass as they
    // happen. Until then the number of hosts and the state of ICMP are unknown and left out.
    MetricsService service(monitor, settings);
    Exposition e = readBack(service.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(e.families["korvane_build_info"].samples.size(), 1);
    QVERIFY(!e.families["korvane_build_info"].samples[0].labels.value("revision").isEmpty());
    QVERIFY(value(e, "process_resident_memory_bytes", {}) > 0);
    QVERIFY(!e.families.contains("korvane_hosts"));
    QVERIFY(!e.families.contains("korvane_icmp_available"));

    fake.write("machines.dat", "a,127.0.0.2,0\r\nb,127.0.0.3,0\r\nc,127.0.0.4,0\r\n");
    monitor.load();
    monitor.reloadAndRunPass();
    e = readBack(service.snapshot());
    QCOMPARE(value(e, "korvane_hosts", {}), 3.0);
    QCOMPARE(value(e, "korvane_icmp_available", {}), 1.0);
    QCOMPARE(value(e, "korvane_host_up", host("a", "127.0.0.2")), 1.0);

    fake.echo->unavailable = QStringLiteral("No ICMP socket could be opened.");
    fake.echo->defaultResult = kGeneral;
    monitor.runPass();
    e = readBack(service.snapshot());
    QCOMPARE(value(e, "korvane_icmp_available", {}), 0.0);
    fake.echo->unavailable.clear();
    // The fake's default result is still kGeneral, so the probes go on failing. The value follows
    // whether the socket could be opened, not whether hosts answer.
    monitor.runPass();
    QCOMPARE(value(readBack(service.snapshot()), "korvane_icmp_available", {}), 1.0);

    // korvane-monitor refuses a list made empty while it watches hosts: they stay, and so does
    // their count.
    fake.write("machines.dat", "");
    QVERIFY(monitor.reloadKeepingHosts().kept);
    e = readBack(service.snapshot());
    QCOMPARE(value(e, "korvane_hosts", {}), 3.0);
    QVERIFY(e.find("korvane_host_up", host("a", "127.0.0.2")));

    // Changes the very object the service was given. The 45 expected below shows that the service
    // reads it again later, so the settings have to live as long as the service.
    settings.delay = 45;
    fake.write("machines.dat", "");
    monitor.reloadAndRunPass();
    e = readBack(service.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    QCOMPARE(value(e, "korvane_hosts", {}), 0.0);
    QVERIFY(e.families["korvane_host_up"].samples.isEmpty());
    QVERIFY(e.families["korvane_host_probes_total"].samples.isEmpty());
    // The three passes are the first reload and the two runPass() calls. Neither reload of the
    // empty file adds one, so the hosts have to be removed without a pass to do it.
    QCOMPARE(value(e, "korvane_passes_total", {}), 3.0);
    QCOMPARE(value(e, "korvane_delay_seconds", {}), 45.0);

    // A list that cannot be read is no host either.
    fake.write("machines.dat", "a,127.0.0.2,0\r\n");
    monitor.reloadAndRunPass();
    QCOMPARE(value(readBack(service.snapshot()), "korvane_hosts", {}), 1.0);
    QFile::remove(fake.folder.filePath("machines.dat"));
    // A directory in the file's place makes the read fail, which is a different case from the
    // empty file above.
    QVERIFY(QDir().mkdir(fake.folder.filePath("machines.dat")));
    monitor.reloadAndRunPass();
    e = readBack(service.snapshot());
    QCOMPARE(value(e, "korvane_hosts", {}), 0.0);
    QVERIFY(e.families["korvane_host_up"].samples.isEmpty());
}

// A restarted monitor shows the outages that go on before its first pass (a scrape then must not
// find the hosts gone); that pass counts on from them and drops the hosts no longer listed.
void TestMetricsText::continuedStreaksBeforeTheFirstPass() {
    HostMetricsTable table;
    table.setSettings(3, 1);
    // Each entry pairs a name, address and occurrence with the state to go on from; the second
    // number of that state is the run of failures shown, 7, 2 and 3 here. The occurrence keeps the
    // two rows of a apart.
    table.continueStreaks({{{"a", "10.0.0.1", 0}, {1, 7, kStart, true}},
                           {{"a", "10.0.0.1", 1}, {2, 2, kStart, false}},
                           {{"gone", "10.0.0.9", 0}, {0, 3, kStart, true}}});
    Exposition e = readBack(table.snapshot());
    QVERIFY2(e.error.isEmpty(), qPrintable(e.error));
    const Labels second = with(host("a", "10.0.0.1"), "occurrence", "1");
    QCOMPARE(value(e, "korvane_host_failures_in_row", host("a", "10.0.0.1")), 7.0);
    QCOMPARE(value(e, "korvane_host_failures_in_row", second), 2.0);
    QCOMPARE(value(e, "korvane_host_up", host("gone", "10.0.0.9")), 0.0);
    // The old run of failures is carried over, but the probes behind it are not counted: this
    // program has not sent any yet.
    QCOMPARE(value(e, "korvane_host_probes_total", host("a", "10.0.0.1")), 0.0);
    // A start that watches no host (its list cannot be read) shows none.
    table.continueStreaks({});
    QVERIFY(readBack(table.snapshot()).families["korvane_host_up"].samples.isEmpty());
    // The empty list just above cleared the hosts, so they are set again for the pass that
    // follows.
    table.continueStreaks({{{"a", "10.0.0.1", 0}, {1, 7, kStart, true}},
                           {{"a", "10.0.0.1", 1}, {2, 2, kStart, false}},
                           {{"gone", "10.0.0.9", 0}, {0, 3, kStart, true}}});

    // The first row of a fails once more, 7 + 1 = 8, and the second answers, so its run ends at 0.
    // The new host starts at 1, and gone is dropped because it is not in this pass.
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

// Runs the slots with an event loop but no GUI, so no display is needed. The moc output is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestMetricsText)
#include "tst_metricstext.moc"
