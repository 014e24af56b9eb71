// The process's own figures: the /proc texts they are read from, and this process read for real.
#include "platform/ProcessStats.h"

#include <QDateTime>
#include <QTemporaryFile>
#include <QTest>

namespace {
constexpr qint64 kBoot = 1797800000; // seconds since the epoch

// A /proc/PID/stat line for a command name: fields 3 to 52 as the kernel writes them, with
// utime 150, stime 50, starttime 12345 (ticks), vsize 1 MiB and rss 256 pages.
QByteArray statLine(const QByteArray& comm) {
    QByteArray fields = "S 1 4242 4242 0 -1 4194560 1200 0 7 0 150 50 3 4 20 0 9 0 12345 "
                        "1048576 256 18446744073709551615 1 1 0 0 0 0 0 4096 16384 0 0 0 17 "
                        "3 0 0 0 0 0 0 0 0 0 0 0 0 0";
    return "4242 (" + comm + ") " + fields + "\n";
}
} // namespace

class TestProcessStats : public QObject {
    Q_OBJECT
private slots:
    void parseStat_data();
    void parseStat();
    void refusesWhatIsNoStat_data();
    void refusesWhatIsNoStat();
    void bootTime_data();
    void bootTime();
    void thisProcess();
};

// Whatever the command name holds, the fields are counted from its end.
void TestProcessStats::parseStat_data() {
    QTest::addColumn<QByteArray>("comm");
    QTest::newRow("plain") << QByteArray("korvane-monitor");
    QTest::newRow("blanks") << QByteArray("a b c d e f g");
    QTest::newRow("parentheses and blanks") << QByteArray("x) S 1 2 (y");
    QTest::newRow("empty") << QByteArray();
}

void TestProcessStats::parseStat() {
    QFETCH(QByteArray, comm);
    const auto stats = parseProcessStat(statLine(comm), kBoot, 100, 4096);
    QVERIFY(stats);
    QCOMPARE(stats->cpuMs, 2000);
    QCOMPARE(stats->startTimeMs, kBoot * 1000 + 123450);
    QCOMPARE(stats->virtualBytes, quint64(1048576));
    QCOMPARE(stats->residentBytes, quint64(256 * 4096));
    // Other clock rates and page sizes.
    const auto other = parseProcessStat(statLine(comm), kBoot, 250, 65536);
    QVERIFY(other);
    QCOMPARE(other->cpuMs, 800);
    QCOMPARE(other->startTimeMs, kBoot * 1000 + 49380);
    QCOMPARE(other->residentBytes, quint64(256 * 65536));
}

void TestProcessStats::refusesWhatIsNoStat_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("ticks");
    const QByteArray line = statLine("korvane");
    QTest::newRow("empty") << QByteArray() << qint64(100);
    QTest::newRow("no command name") << line.mid(line.indexOf(')') + 1) << qint64(100);
    QTest::newRow("cut before rss") << line.left(line.indexOf(" 256 ")) << qint64(100);
    QTest::newRow("a word for utime") << QByteArray(line).replace(" 150 ", " abc ") << qint64(100);
    QTest::newRow("a negative rss") << QByteArray(line).replace(" 256 ", " -256 ") << qint64(100);
    QTest::newRow("no clock rate") << line << qint64(0);
}

void TestProcessStats::refusesWhatIsNoStat() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, ticks);
    QVERIFY(!parseProcessStat(text, kBoot, ticks, 4096));
}

void TestProcessStats::bootTime_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("expected"); // -1: none
    const QByteArray cpus = "cpu  1 2 3 4 5 6 7 0 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\n";
    QTest::newRow("in the middle") << cpus + "intr 5 0\nbtime 1797800000\nprocesses 77\n"
                                   << qint64(1797800000);
    QTest::newRow("last, no line end") << cpus + "btime 1797800001" << qint64(1797800001);
    QTest::newRow("missing") << cpus + "processes 77\n" << qint64(-1);
    QTest::newRow("not a number") << cpus + "btime soon\n" << qint64(-1);
    QTest::newRow("only a longer name") << cpus + "btimex 5\n" << qint64(-1);
}

void TestProcessStats::bootTime() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, expected);
    const auto boot = parseBootTime(text);
    QCOMPARE(boot.value_or(-1), expected);
}

// The real /proc of this test: plausible figures, and a file opened is one descriptor more.
void TestProcessStats::thisProcess() {
    const auto before = readProcessStats();
    QVERIFY(before);
    QVERIFY(before->openFds > 0);
    QVERIFY(before->residentBytes > 0);
    QVERIFY(before->virtualBytes >= before->residentBytes);
    QVERIFY(before->cpuMs >= 0);
    QVERIFY(before->maxFds == -1 || before->maxFds >= before->openFds);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Started before now (the kernel counts in ticks: allow one) and within the last hour.
    QVERIFY2(before->startTimeMs <= now + 10 && before->startTimeMs > now - 3600 * 1000,
             qPrintable(QString::number(now - before->startTimeMs)));
    QTemporaryFile file;
    QVERIFY(file.open());
    const auto after = readProcessStats();
    QVERIFY(after);
    QCOMPARE(after->openFds, before->openFds + 1);
    QCOMPARE(after->startTimeMs, before->startTimeMs);
}

QTEST_GUILESS_MAIN(TestProcessStats)
#include "tst_processstats.moc"
