#include "core/logs/LogText.h"
#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "support/Fakes.h"
#include "support/Files.h"
#include "support/GridView.h"

#include <QDir>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint32 kTimedOut = -11010;
// How long a test waits for a step on the monitor's thread: long, for a loaded machine.
constexpr int kStepWaitMs = 60000;

// The hosts the loader reads from a file, name|address|on-or-off, joined by ";".
QString loaded(const QString& path) {
    QStringList out;
    for (const HostRecord& h : loadHostFile(path).hosts)
        out << h.name + u'|' + h.address + u'|' +
                   (h.flag == u"1" ? QStringLiteral("on") : QStringLiteral("off"));
    return out.join(u';');
}

// The same for the hosts the grid shows.
QString shown(const GridView& t) {
    QStringList out;
    for (int r = 1; r < t.rows(); ++r)
        out << t.text(r, HostGridModel::ColName) + u'|' + t.text(r, HostGridModel::ColAddress) +
                   u'|' +
                   (t.cell(r, HostGridModel::ColLog).picture == Picture::LogOn
                        ? QStringLiteral("on")
                        : QStringLiteral("off"));
    return out.join(u';');
}

// An echo whose batches each wait for a permit, so that a test holds a pass under way.
class GatedEcho : public ScriptedEcho {
public:
    QSemaphore entered; // a permit each time a batch starts
    QSemaphore permits;
    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) override {
        entered.release();
        permits.acquire();
        return ScriptedEcho::echoBatchUs(addresses, timeoutMs);
    }
};

QString cellSummary(const GridView& t, int row) {
    QStringList parts;
    for (int c = 0; c < HostGridModel::ColumnCount; ++c)
        parts << t.text(row, c);
    return parts.join(u'|');
}

// What passes over a host list made of quality: the changes told ("pass:name:slow+", ...,
// in the order of qualityChanged, each right after its pass's passFinished), the error list,
// pinglog.txt and the last pass's samples. b's round trip in each pass is a token of `passes`:
// whole ms, or "x" for a time-out; a answers in 1 ms throughout. Pings 3, a pass each 30 s.
struct QualityRun {
    QStringList changes;
    QStringList errors;
    QByteArray pinglog;
    QList<HostSample> samples;
    HostQuality b;
};

QualityRun runQualityPasses(const QStringList& passes, const QualitySettings& quality) {
    FakePlatform fake;
    Settings settings;
    settings.pings = 3;
    settings.quality = quality;
    Monitor monitor(fake.platform, settings);
    QualityRun run;
    int pass = 0;
    bool finished = false;
    QObject::connect(&monitor, &Monitor::passFinished, [&] { finished = true; });
    QObject::connect(&monitor, &Monitor::qualityChanged,
                     [&](const QList<HostQualityChange>& changes) {
                         QVERIFY(finished);
                         for (const HostQualityChange& c : changes) {
                             const char* what[] = {"slow+", "slow-", "lossy+", "lossy-"};
                             QString text = QString::number(pass) + u':' + c.host.name + u':' +
                                            what[int(c.change.kind)];
                             if (c.change.end == QualityChange::End::Down) text += "down";
                             if (c.change.end == QualityChange::End::Restarted) text += "restart";
                             run.changes.append(text);
                         }
                     });
    QObject::connect(
        &monitor, &Monitor::passApplied,
        [&](const QDateTime&, qint64, const QList<HostSample>& samples) { run.samples = samples; });
    fake.write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    monitor.load();
    monitor.reloadHostList();
    for (; pass < passes.size(); ++pass) {
        const QString& token = passes[pass];
        fake.echo->script("127.0.0.2", token == u"x" ? kTimedOut : token.toInt());
        finished = false;
        monitor.runPass();
        fake.clock->when = fake.clock->when.addSecs(30);
    }
    run.errors = monitor.errors().lines();
    run.pinglog = fake.read("pinglog.txt");
    run.b = monitor.hosts().value(1).quality;
    return run;
}
} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void loadFillsTheGrid();
    void loadKeepsRowsWhenNothingIsRead_data();
    void loadKeepsRowsWhenNothingIsRead();
    void loadShrinksTheGrid();
    void unreadableFileIsToldAndKept();
    void reloadAndPingNeedsAHost();
    void badReloadKeepsTheHosts_data();
    void badReloadKeepsTheHosts();
    void reloadKeepingHostsTakesAGoodList();
    void reloadKeepingHostsFromNothing_data();
    void reloadKeepingHostsFromNothing();

    void responseTexts_data();
    void responseTexts();
    void pingsRuleOverFourPasses();
    void answerResetsTheCount();
    void pingsOfOneOrLessReportsEveryFailure_data();
    void pingsOfOneOrLessReportsEveryFailure();
    void beepRule_data();
    void beepRule();
    void errorLineLayout_data();
    void errorLineLayout();
    void reportsLandSorted();
    void perHostLogs();
    void sharedNamesLogInRowOrder();
    void gridHearsOfEachStepOnce();
    void unsafeNamesWriteNoLog();
    void hostLogFileName_data();
    void hostLogFileName();
    void longNamesLogToAShortenedFile();
    void globalLogBanner();

    void countsFollowHostsAcrossReloads();
    void identicalRowsCountApart();
    void outagesKeepTheRun();
    void continuedOutagesGoOn_data();
    void continuedOutagesGoOn();
    void unreadableListAtTheStartEndsContinuedOutages();
    void passSamplesFollowTheGrid();
    void qualityFollowsThePasses_data();
    void qualityFollowsThePasses();
    void reloadsKeepTheQualityAndNewSettingsRestartIt();
    void rowsBeyondNineHundredNinetyEightCount();
    void unconvertibleAddressFails();
    void namesAndIpv6AreProbed();
    void slowAndLossyRowsAreAmber();
    void nameFailuresAreFailures_data();
    void nameFailuresAreFailures();
    void aPassDoesNotWaitForAName();
    void echoUnavailableIsToldOnce();

    void toggleSwitchesOneFlagAndSaves();
    void toggleOnEmptyTableLeavesFileAlone();
    void toggleKeepsTheFilesEncoding_data();
    void toggleKeepsTheFilesEncoding();
    void failedToggleKeepsFileAndFlag();
    void toggleKeepsHandEditedHosts_data();
    void toggleKeepsHandEditedHosts();
    void handWrittenSlipsAreToldAndKept_data();
    void handWrittenSlipsAreToldAndKept();
    void mixedEncodingsKeepEveryName();
    void toggleCatchesUpWithOutsideChanges_data();
    void toggleCatchesUpWithOutsideChanges();
    void toggleOfAHostGoneOutsideWritesNothing();
    void reloadsLetNoEventsRun();
    void clearedListCountsAgainFromOne();
    void countGoesOnPastTheListsLimit();

    void ownThreadGivesTheSamePasses();
    void stepsLetEventsRunAndOperationsWait();
    void shutDownTakesThePassUnderWay();
    void manyReportsReachTheListInSlices();
    void clickOnAHostAReloadTookAwayIsTold();
    void ticksOnTheMonitorsThread();

    void tickCountsDown();
    void delayOfOneRunsEveryTick();
    void minimizedCaption();

private:
    std::unique_ptr<FakePlatform> fake;
    Settings settings;
    std::unique_ptr<Monitor> monitor;
    // The grid as the main window shows the monitor's hosts.
    std::unique_ptr<HostGridModel> model;
    GridView grid() const { return GridView(*model); }

    void start(const QByteArray& machines) {
        fake->write("machines.dat", machines);
        monitor->load();
        monitor->reloadAndRunPass();
    }
    GatedEcho* gate() {
        auto echo = std::make_unique<GatedEcho>();
        GatedEcho* gated = echo.get();
        gated->defaultResult = fake->echo->defaultResult;
        fake->platform.echo = std::move(echo);
        fake->echo = gated;
        return gated;
    }
    QString line(const QString& machine, const QString& status) const {
        return formatDateTime(fake->clock->when) + "   " + padText(machine, " ", 18) + status;
    }
};

void TestMonitor::init() {
    fake = std::make_unique<FakePlatform>();
    settings = Settings{};
    settings.pings = 2;
    settings.delay = 30;
    settings.beep = true;
    monitor = std::make_unique<Monitor>(fake->platform, settings);
    model = std::make_unique<HostGridModel>(*monitor);
}

void TestMonitor::cleanup() {
    // A pass a failed check left waiting ends.
    if (auto* gated = dynamic_cast<GatedEcho*>(fake->platform.echo.get()))
        gated->permits.release(1000);
    model.reset();
    monitor.reset();
    fake.reset();
}

void TestMonitor::loadFillsTheGrid() {
    fake->write("machines.dat", "a,10.0.0.1,1\r\nb,10.0.0.2,0\r\n");
    monitor->reloadHostList();
    const GridView t = grid();
    QCOMPARE(t.rows(), 3);
    QCOMPARE(cellSummary(t, 0), QStringLiteral("|Machine Name|IP Address|Response|Last Ping|Log"));
    QCOMPARE(cellSummary(t, 1), QStringLiteral("|a|10.0.0.1|||"));
    QCOMPARE(cellSummary(t, 2), QStringLiteral("|b|10.0.0.2|||"));
    QCOMPARE(t.cell(1, HostGridModel::ColLog).picture, Picture::LogOn);
    QCOMPARE(t.cell(2, HostGridModel::ColLog).picture, Picture::LogOff);
    QVERIFY(!t.isEmptyTable());
    QCOMPARE(monitor->panelText(1), QStringLiteral("Ping Time: 0"));
    QCOMPARE(monitor->panelText(2), QStringLiteral("Delay: 30 Secs"));
    QCOMPARE(monitor->panelText(3), QStringLiteral("Pings: 2"));
    QVERIFY(fake->echo->batches.isEmpty());
}

void TestMonitor::loadKeepsRowsWhenNothingIsRead_data() {
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("exists");
    QTest::newRow("0 bytes") << QByteArray() << true;
    QTest::newRow("comments only") << QByteArray("# one\r\n# two\r\n") << true;
    QTest::newRow("missing file") << QByteArray() << false;
}

void TestMonitor::loadKeepsRowsWhenNothingIsRead() {
    QFETCH(QByteArray, second);
    QFETCH(bool, exists);
    start("a,127.0.0.1,1\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    QVERIFY(monitor->isRunning());
    monitor->pause(); // as every caller of a reload does
    if (exists)
        fake->write("machines.dat", second);
    else
        QVERIFY(QFile::remove(fake->path("machines.dat")));
    monitor->reloadAndRunPass();
    const GridView t = grid();
    QCOMPARE(t.rows(), 4);
    for (int r = 1; r < 4; ++r) {
        QCOMPARE(cellSummary(t, r), QStringLiteral("|||||"));
        QCOMPARE(t.cell(r, HostGridModel::ColLog).picture, Picture::None);
        QVERIFY(!t.cell(r, HostGridModel::ColResponse).background);
    }
    QCOMPARE(t.text(0, HostGridModel::ColName), QStringLiteral("Machine Name"));
    QVERIFY(t.isEmptyTable());
    QVERIFY(!monitor->isRunning());
    QCOMPARE(fake->echo->batches.size(), 1);
    QVERIFY(QFile::exists(fake->path("machines.dat")));
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestMonitor::loadShrinksTheGrid() {
    fake->write("machines.dat", "a,1.1.1.1,0\nb,1.1.1.2,0\nc,1.1.1.3,0\n");
    monitor->reloadHostList();
    fake->write("machines.dat", "z,1.1.1.9,1\n");
    monitor->reloadHostList();
    QCOMPARE(grid().rows(), 2);
    QCOMPARE(cellSummary(grid(), 1), QStringLiteral("|z|1.1.1.9|||"));
}

void TestMonitor::unreadableFileIsToldAndKept() {
    QVERIFY(QDir().mkdir(fake->path("machines.dat")));
    monitor->reloadAndRunPass();
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(fake->messages->shown[0].second.contains(fake->path("machines.dat")));
    QVERIFY(grid().isEmptyTable());
    QVERIFY(!monitor->isRunning());
    QVERIFY(QFileInfo(fake->path("machines.dat")).isDir());
}

void TestMonitor::reloadAndPingNeedsAHost() {
    start("");
    QVERIFY(fake->echo->batches.isEmpty());
    QVERIFY(!monitor->isRunning());
    QCOMPARE(grid().rows(), 2);

    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    monitor->reloadAndRunPass();
    QCOMPARE(fake->echo->batches.size(), 1); // one batch for the whole pass
    QCOMPARE(fake->echo->batches[0].size(), 2);
    QVERIFY(monitor->isRunning());
    QCOMPARE(monitor->tickIntervalMs(), 1000);
}

void TestMonitor::badReloadKeepsTheHosts_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why");
    QTest::newRow("deleted") << "deleted"
                             << "does not exist";
    QTest::newRow("comment only") << "comment"
                                  << "holds no host";
    QTest::newRow("0 bytes") << "empty"
                             << "holds no host";
    QTest::newRow("a cut-short record only") << "cut"
                                             << "holds no host";
    QTest::newRow("folder") << "folder"
                            << "folder";
    QTest::newRow("named pipe") << "fifo"
                                << "named pipe";
    QTest::newRow("link to nowhere") << "dangling"
                                     << "cannot be read";
    if (::geteuid() != 0)
        QTest::newRow("no read permission") << "unreadable"
                                            << "cannot be read";
}

// A list that cannot be taken leaves everything as the last good read made it: the grid with its
// last results, the failure counts, the running cycle; the file is left as it is.
void TestMonitor::badReloadKeepsTheHosts() {
    QFETCH(QString, how);
    QFETCH(QString, why);
    fake->echo->script("127.0.0.2", kTimedOut);
    fake->write("machines.dat", "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n");
    monitor->load();
    QVERIFY(monitor->reloadKeepingHosts().read);
    QVERIFY(monitor->isRunning());
    monitor->tick();
    const QString hosts = shown(grid());
    const QString rowB = cellSummary(grid(), 2);
    QCOMPARE(monitor->failureCount(1), 1);

    const QString dat = fake->path("machines.dat");
    QVERIFY(QFile::remove(dat));
    if (how == "comment") fake->write("machines.dat", "# nothing here\r\n");
    if (how == "empty") fake->write("machines.dat", "");
    if (how == "cut") fake->write("machines.dat", "# old\r\nc,127.0.0.3");
    if (how == "folder") QVERIFY(QDir().mkdir(dat));
    if (how == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(dat).constData(), 0600), 0);
    if (how == "dangling") QVERIFY(QFile::link(fake->path("gone.dat"), dat));
    if (how == "unreadable") {
        fake->write("machines.dat", "c,127.0.0.3,0\r\n");
        QVERIFY(QFile::setPermissions(dat, QFileDevice::WriteOwner));
    }
    const QFileInfo before(dat);
    const int batches = int(fake->echo->batches.size());

    const Monitor::HostListReload outcome = monitor->reloadKeepingHosts();
    QVERIFY(!outcome.read);
    QVERIFY(outcome.kept);
    QVERIFY2(outcome.why.contains(dat) && outcome.why.contains(why), qPrintable(outcome.why));
    QCOMPARE(shown(grid()), hosts);
    QCOMPARE(cellSummary(grid(), 2), rowB);
    QCOMPARE(monitor->failureCount(1), 1);
    QVERIFY(monitor->isRunning());
    QCOMPARE(monitor->secondsCounter(), 1);
    QCOMPARE(fake->echo->batches.size(), batches);
    QVERIFY(fake->messages->shown.isEmpty());
    // A deleted list is not made anew, and nothing else is touched.
    QCOMPARE(QFileInfo(dat).exists(), before.exists());
    QCOMPARE(QFileInfo(dat).isDir(), before.isDir());
    QCOMPARE(QFileInfo(dat).size(), before.size());

    // The cycle goes on over the old hosts: the next failure of b makes its report.
    monitor->runPass();
    QCOMPARE(fake->echo->batches.size(), batches + 1);
    QCOMPARE(fake->echo->batches.last().size(), 2);
    QCOMPARE(monitor->errors().count(), 1);
}

// The start's reload (no host yet) runs a pass at once and starts the cycle. A later list, taken
// after a refused one, is applied at once but adds no pass: the cycle keeps its time and the next
// pass, when its wait is over, probes the new hosts.
void TestMonitor::reloadKeepingHostsTakesAGoodList() {
    settings.delay = 3;
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    monitor->load();
    QVERIFY(monitor->reloadKeepingHosts().read);
    QCOMPARE(fake->echo->batches.size(), 1);
    QVERIFY(monitor->isRunning());
    monitor->tick();
    fake->write("machines.dat", "# all gone\r\n");
    QVERIFY(monitor->reloadKeepingHosts().kept);
    fake->write("machines.dat", "b,127.0.0.2,0\r\nc,127.0.0.3,1\r\n");
    const Monitor::HostListReload outcome = monitor->reloadKeepingHosts();
    QVERIFY(outcome.read);
    QVERIFY(!outcome.kept);
    QVERIFY(outcome.why.isEmpty());
    QCOMPARE(shown(grid()), QStringLiteral("b|127.0.0.2|off;c|127.0.0.3|on"));
    QCOMPARE(fake->echo->batches.size(), 1);
    QVERIFY(monitor->isRunning());
    QCOMPARE(monitor->secondsCounter(), 1);
    monitor->tick();
    QCOMPARE(fake->echo->batches.size(), 1);
    monitor->tick();
    QCOMPARE(fake->echo->batches.size(), 2);
    QCOMPARE(fake->echo->batches.last(),
             (QList<quint32>{*ipToAddress("127.0.0.2"), *ipToAddress("127.0.0.3")}));
}

void TestMonitor::reloadKeepingHostsFromNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("told");
    QTest::newRow("missing: made empty") << "missing" << true << false;
    QTest::newRow("comment only") << "comment" << true << false;
    QTest::newRow("folder") << "folder" << false << true;
}

// With no host to keep (the start of the monitor, or a list that never held one) the list is taken
// as the desktop program takes it: a missing one made empty, an unreadable one told.
void TestMonitor::reloadKeepingHostsFromNothing() {
    QFETCH(QString, how);
    QFETCH(bool, read);
    QFETCH(bool, told);
    const QString dat = fake->path("machines.dat");
    if (how == "comment") fake->write("machines.dat", "# none yet\r\n");
    if (how == "folder") QVERIFY(QDir().mkdir(dat));
    monitor->load();
    const Monitor::HostListReload outcome = monitor->reloadKeepingHosts();
    QCOMPARE(outcome.read, read);
    QVERIFY(!outcome.kept);
    QCOMPARE(fake->messages->shown.size(), told ? 1 : 0);
    QVERIFY(grid().isEmptyTable());
    QVERIFY(!monitor->isRunning());
    QVERIFY(fake->echo->batches.isEmpty());
    if (how == "missing") QCOMPARE(QFileInfo(dat).size(), 0);
}

void TestMonitor::responseTexts_data() {
    QTest::addColumn<qint32>("result"); // microseconds, or minus a status
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("answered");
    QTest::newRow("0 ms") << 0 << "< 10ms" << true;
    QTest::newRow("3 ms") << 3000 << "< 10ms" << true;
    QTest::newRow("10 ms") << 10000 << "< 10ms" << true;
    // The whole ms are cut down, never rounded up.
    QTest::newRow("10.999 ms") << 10999 << "< 10ms" << true;
    QTest::newRow("11 ms") << 11000 << "11ms" << true;
    QTest::newRow("11.999 ms") << 11999 << "11ms" << true;
    QTest::newRow("1234 ms") << 1234000 << "1234ms" << true;
    QTest::newRow("timed out") << kTimedOut << "request_timed_out" << false;
    QTest::newRow("host unreachable") << -11003 << "dest_host_unreachable" << false;
    QTest::newRow("code outside the table") << -11030 << "unknown error" << false;
}

void TestMonitor::responseTexts() {
    QFETCH(qint32, result);
    QFETCH(QString, text);
    QFETCH(bool, answered);
    fake->echo->scriptUs("127.0.0.5", result);
    start("h,127.0.0.5,0\r\n");
    const GridView t = grid();
    const Cell& response = t.cell(1, HostGridModel::ColResponse);
    QCOMPARE(response.text, text);
    QCOMPARE(t.cell(1, HostGridModel::ColStatus).picture,
             answered ? Picture::Success : Picture::Failure);
    QCOMPARE(*response.background, answered ? (Rgb{0, 255, 0}) : (Rgb{255, 0, 0}));
    QCOMPARE(*response.foreground, answered ? (Rgb{0, 0, 0}) : (Rgb{255, 255, 255}));
    QCOMPARE(t.text(1, HostGridModel::ColLastPing), formatDateTime(fake->clock->when));
    QCOMPARE(monitor->failureCount(0), answered ? 0 : 1);
}

void TestMonitor::pingsRuleOverFourPasses() {
    fake->echo->script("127.0.0.2", kTimedOut);
    start("one,127.0.0.1,0\r\ntwo,127.0.0.2,0\r\nthree,127.0.0.3,0\r\n");
    const QString expected = line("two", "REQUEST_TIMED_OUT");
    QCOMPARE(fake->beeper->beeps, (QList<QPair<int, int>>{{800, 190}}));
    QVERIFY(monitor->errors().lines().isEmpty());
    QCOMPARE(monitor->errorCountText(), QStringLiteral("0"));
    QVERIFY(!grid().cell(2, HostGridModel::ColLastPing).background);

    monitor->runPass();
    QCOMPARE(monitor->errors().lines(), QStringList{expected});
    QCOMPARE(monitor->errorCountText(), QStringLiteral("1"));
    QCOMPARE(*grid().cell(2, HostGridModel::ColLastPing).background, (Rgb{255, 255, 255}));
    QCOMPARE(monitor->failureCount(1), 0);

    monitor->runPass();
    QCOMPARE(monitor->errors().count(), 1);
    monitor->runPass();
    QCOMPARE(monitor->errors().lines(), (QStringList{expected, expected}));
    QCOMPARE(monitor->errorCountText(), QStringLiteral("2"));
    QCOMPARE(fake->beeper->beeps.size(), 4);
    // The global log holds the banner and then exactly the reported lines.
    QCOMPARE(fake->lines("pinglog.txt").mid(3), (QStringList{expected, expected}));
}

void TestMonitor::answerResetsTheCount() {
    settings.pings = 3;
    start("h,127.0.0.2,0\r\n");
    const qint32 script[] = {kTimedOut, kTimedOut, 4, kTimedOut};
    for (qint32 r : script) {
        fake->echo->script("127.0.0.2", r);
        monitor->runPass();
    }
    QCOMPARE(monitor->failureCount(0), 1);
    monitor->runPass(); // fail, fail, answer, fail, fail: nothing reported
    QCOMPARE(monitor->failureCount(0), 2);
    QVERIFY(monitor->errors().lines().isEmpty());
    monitor->runPass();
    QCOMPARE(monitor->errors().count(), 1);
    QCOMPARE(monitor->failureCount(0), 0);
}

void TestMonitor::pingsOfOneOrLessReportsEveryFailure_data() {
    QTest::addColumn<int>("pings");
    QTest::newRow("1") << 1;
    QTest::newRow("0") << 0;
    QTest::newRow("-5") << -5;
}

void TestMonitor::pingsOfOneOrLessReportsEveryFailure() {
    QFETCH(int, pings);
    settings.pings = pings;
    fake->echo->defaultResult = kTimedOut;
    start("h,127.0.0.2,0\r\n");
    monitor->runPass();
    monitor->runPass();
    QCOMPARE(monitor->errors().count(), 3);
}

void TestMonitor::beepRule_data() {
    QTest::addColumn<QString>("beep");
    QTest::addColumn<bool>("sounds");
    QTest::newRow("stored 1") << "1" << true;
    QTest::newRow("stored 0") << "0" << false;
    QTest::newRow("never stored") << "Error" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("False") << "False" << false;
    QTest::newRow("fALSE") << "fALSE" << false;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("another number") << "-3" << true;
    QTest::newRow("zero written otherwise") << "0.0" << false;
}

void TestMonitor::beepRule() {
    QFETCH(QString, beep);
    QFETCH(bool, sounds);
    settings.beep = !beepReadsFalse(beep);
    fake->echo->script("127.0.0.2", kTimedOut);
    start("ok,127.0.0.1,0\r\nbad,127.0.0.2,0\r\n");
    QCOMPARE(fake->beeper->beeps.size(), sounds ? 1 : 0);
}

void TestMonitor::errorLineLayout_data() {
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("tail");
    QTest::newRow("4 characters") << "srv1"
                                  << "srv1" + QString(14, u' ') + "REQUEST_TIMED_OUT";
    QTest::newRow("20 characters") << "abcdefghijklmnopqrst"
                                   << "abcdefghijklmnopqrstREQUEST_TIMED_OUT";
}

void TestMonitor::errorLineLayout() {
    QFETCH(QString, machine);
    QFETCH(QString, tail);
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    start(machine.toLatin1() + ",127.0.0.2,0\r\n");
    QCOMPARE(monitor->errors().lines(),
             QStringList{formatDateTime(fake->clock->when) + "   " + tail});
}

void TestMonitor::reportsLandSorted() {
    settings.pings = 1;
    fake->echo->script("127.0.0.1", -11003);
    fake->echo->script("127.0.0.2", kTimedOut);
    start("zulu,127.0.0.1,0\r\nalpha,127.0.0.2,0\r\n");
    QCOMPARE(monitor->errors().lines(), (QStringList{line("alpha", "REQUEST_TIMED_OUT"),
                                                     line("zulu", "DEST_HOST_UNREACHABLE")}));
    // The log keeps the order in which the reports happened.
    QCOMPARE(fake->lines("pinglog.txt").mid(3), (QStringList{line("zulu", "DEST_HOST_UNREACHABLE"),
                                                             line("alpha", "REQUEST_TIMED_OUT")}));
}

void TestMonitor::perHostLogs() {
    settings.pings = 2;
    fake->echo->defaultResult = kTimedOut;
    start("srv1,127.0.0.2,1\r\nquiet,127.0.0.3,0\r\n");
    monitor->runPass();
    monitor->runPass();
    const QString logLine =
        ResultLogs::hostLogLine(formatDateTime(fake->clock->when), "REQUEST_TIMED_OUT");
    QVERIFY(logLine.endsWith("REQUEST_TIMED_OUT"));
    QCOMPARE(fake->lines("Ping Results/srv1.txt"), (QStringList{logLine, logLine, logLine}));
    QVERIFY(!QFile::exists(fake->path("Ping Results/quiet.txt")));

    QVERIFY(QDir(fake->path("Ping Results")).removeRecursively());
    monitor->runPass();
    QCOMPARE(fake->lines("Ping Results/srv1.txt"), QStringList{logLine});
}

void TestMonitor::sharedNamesLogInRowOrder() {
    settings.pings = 1;
    fake->echo->script("127.0.0.2", -11003);
    fake->echo->defaultResult = kTimedOut;
    start("srv,127.0.0.2,1\r\nother,127.0.0.3,1\r\nsrv,127.0.0.4,1\r\nquiet,127.0.0.5,0\r\n");
    const QString when = formatDateTime(fake->clock->when);
    // The lines of a pass go to each file together, in the order of their rows.
    QCOMPARE(fake->lines("Ping Results/srv.txt"),
             (QStringList{ResultLogs::hostLogLine(when, "DEST_HOST_UNREACHABLE"),
                          ResultLogs::hostLogLine(when, "REQUEST_TIMED_OUT")}));
    QCOMPARE(fake->lines("Ping Results/other.txt"),
             QStringList{ResultLogs::hostLogLine(when, "REQUEST_TIMED_OUT")});
    QCOMPARE(fake->lines("pinglog.txt").mid(3),
             (QStringList{line("srv", "DEST_HOST_UNREACHABLE"), line("other", "REQUEST_TIMED_OUT"),
                          line("srv", "REQUEST_TIMED_OUT"), line("quiet", "REQUEST_TIMED_OUT")}));
    monitor->runPass();
    QCOMPARE(fake->lines("Ping Results/srv.txt").size(), 4);
    QCOMPARE(fake->lines("pinglog.txt").size(), 3 + 8);
}

void TestMonitor::gridHearsOfEachStepOnce() {
    settings.pings = 1;
    fake->echo->script("127.0.0.3", kTimedOut);
    start("a,127.0.0.2,0\r\nb,127.0.0.3,0\r\nc,127.0.0.4,0\r\n");
    HostGridModel& t = *model;
    QSignalSpy changes(&t, &QAbstractItemModel::dataChanged);
    int changesWhenProbing = -1;
    connect(monitor.get(), &Monitor::probing, this, [&] { changesWhenProbing = changes.count(); });
    monitor->runPass();
    // One change for the "Testing" marks, before the probes go out, and one for the results.
    QCOMPARE(changesWhenProbing, 1);
    QCOMPARE(changes.count(), 2);
    auto covers = [&](int signal, int firstColumn, int lastColumn) {
        const QModelIndex from = changes[signal][0].toModelIndex();
        const QModelIndex to = changes[signal][1].toModelIndex();
        return from.row() == 0 && to.row() == t.rowCount() - 1 && from.column() <= firstColumn &&
               to.column() >= lastColumn;
    };
    QVERIFY(covers(0, HostGridModel::ColResponse, HostGridModel::ColLastPing));
    // The failing row's report recolours its "Last Ping" cell.
    QVERIFY(covers(1, HostGridModel::ColStatus, HostGridModel::ColLastPing));
    QCOMPARE(grid().text(2, HostGridModel::ColResponse), QStringLiteral("request_timed_out"));
    // Outside a pass every change is heard at once, for its own row.
    monitor->toggleLogFlag(2);
    QCOMPARE(changes.count(), 3);
    QCOMPARE(changes[2][0].toModelIndex().row(), 2);
    QCOMPARE(changes[2][1].toModelIndex().row(), 2);
}

void TestMonitor::unsafeNamesWriteNoLog() {
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    start("../escape,127.0.0.2,1\r\n..,127.0.0.3,1\r\n.,127.0.0.5,1\r\nok,127.0.0.4,1\r\n");
    QVERIFY(!QFile::exists(fake->path("escape.txt")));
    // "." and ".." stay inside the folder as the ordinary files "..txt" and "...txt".
    QCOMPARE(QDir(fake->path("Ping Results")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"...txt", "..txt", "ok.txt"}));
    QCOMPARE(fake->lines("Ping Results/...txt").size(), 1);
    QCOMPARE(monitor->errors().count(), 4); // the rest of the failure steps ran
}

void TestMonitor::hostLogFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName"); // with "#" for the 8 hex digits of the name's hash

    const QString e = QStringLiteral("\u00e9"), euro = QStringLiteral("\u20ac"),
                  smile = QStringLiteral("\U0001F600");
    QTest::newRow("short") << "srv1"
                           << "srv1.txt";
    QTest::newRow("255 bytes with .txt: kept") << QString(251, u'a') << QString(251, u'a') + ".txt";
    QTest::newRow("256 bytes") << QString(252, u'a') << QString(242, u'a') + "~7cb80dc7.txt";
    QTest::newRow("two-byte characters") << e.repeated(200) << e.repeated(121) + "~41f11f3d.txt";
    // 126 of them make 252 bytes: kept at 126 + 4, cut at 127.
    QTest::newRow("two-byte characters at the limit")
        << e.repeated(125) + "a" << e.repeated(125) + "a.txt";
    QTest::newRow("three-byte characters: none is split")
        << euro.repeated(100) << euro.repeated(80) + "~#.txt";
    QTest::newRow("surrogate pairs stay whole")
        << "a" + smile.repeated(70) << "a" + smile.repeated(60) + "~#.txt";
    QTest::newRow("a megabyte") << QString(1 << 20, u'z') << QString(242, u'z') + "~#.txt";
}

void TestMonitor::hostLogFileName() {
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    const QString got = ResultLogs::hostLogFileName(name);
    QVERIFY2(QFile::encodeName(got).size() <= 255, qPrintable(QString::number(got.size())));
    const qsizetype hash = fileName.indexOf(u'#');
    if (hash < 0) {
        QCOMPARE(got, fileName);
    } else {
        QCOMPARE(got.size(), fileName.size() + 7);
        QCOMPARE(got.left(hash), fileName.left(hash));
        QVERIFY2(QRegularExpression("^[0-9a-f]{8}$").match(got.mid(hash, 8)).hasMatch(),
                 qPrintable(got.mid(hash - 1)));
        QCOMPARE(got.mid(hash + 8), fileName.mid(hash + 1));
    }
    // The file can be made.
    QTemporaryDir dir;
    QFile f(dir.filePath(got));
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
}

void TestMonitor::longNamesLogToAShortenedFile() {
    settings.pings = 2;
    fake->echo->defaultResult = kTimedOut;
    const QString longName = QString(200, u'x') + QString(100, u'y');
    const QString twin = QString(200, u'x') + QString(100, u'z'); // the same prefix
    const QString file = ResultLogs::hostLogFileName(longName);
    QVERIFY(file != ResultLogs::hostLogFileName(twin));
    QSignalSpy told(monitor.get(), &Monitor::hostLogShortened);
    start((longName + ",127.0.0.2,1\r\n" + twin + ",127.0.0.3,1\r\nsrv,127.0.0.4,1\r\n" + longName +
           ",127.0.0.5,1\r\n")
              .toUtf8());
    monitor->runPass();
    const QString when = formatDateTime(fake->clock->when);
    const QString logLine = ResultLogs::hostLogLine(when, "REQUEST_TIMED_OUT");
    // Both rows of the long name log into one file, as equal names do.
    QCOMPARE(fake->lines("Ping Results/" + file), QStringList(4, logLine));
    QCOMPARE(QDir(fake->path("Ping Results")).count(), 2u + 3u);
    QCOMPARE(fake->lines("Ping Results/srv.txt").size(), 2);

    // Told once per name and run, before the host's first report line, in pinglog.txt and by
    // the monitor's signal with the full path.
    const QString note = when + " The log of " + longName + " goes to \"Ping Results/" + file +
                         "\": its name is too long for a file name.";
    QStringList expected{note, ResultLogs::shortenedLogText(
                                   twin, "Ping Results/" + ResultLogs::hostLogFileName(twin))
                                   .prepend(when + ' ')};
    expected << line(longName, "REQUEST_TIMED_OUT") << line(twin, "REQUEST_TIMED_OUT")
             << line("srv", "REQUEST_TIMED_OUT") << line(longName, "REQUEST_TIMED_OUT");
    QCOMPARE(fake->lines("pinglog.txt").mid(3), expected);
    QCOMPARE(told.count(), 2);
    QCOMPARE(told[0][0].toString(),
             ResultLogs::shortenedLogText(longName, fake->path("Ping Results") + '/' + file));

    // The next run tells it again.
    monitor = std::make_unique<Monitor>(fake->platform, settings);
    QSignalSpy toldAgain(monitor.get(), &Monitor::hostLogShortened);
    start((longName + ",127.0.0.2,1\r\n").toUtf8());
    monitor->runPass();
    QCOMPARE(toldAgain.count(), 1);
    QCOMPARE(fake->lines("pinglog.txt").filter(" The log of ").size(), 3);
    QCOMPARE(fake->lines("Ping Results/" + file).size(), 6);
}

void TestMonitor::globalLogBanner() {
    start("");
    const QString started = "Korvane Started: " + formatDateTime(fake->clock->when);
    const QString rule(35, u'=');
    QCOMPARE(fake->lines("pinglog.txt"), (QStringList{started, rule, ""}));

    monitor.reset();
    fake->clock->when = fake->clock->when.addSecs(60);
    const QString again = "Korvane Started: " + formatDateTime(fake->clock->when);
    monitor = std::make_unique<Monitor>(fake->platform, settings);
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    start("h,127.0.0.2,0\r\n");
    QCOMPARE(fake->lines("pinglog.txt"),
             (QStringList{started, rule, "", again, rule, "", line("h", "REQUEST_TIMED_OUT")}));
}

void TestMonitor::countsFollowHostsAcrossReloads() {
    settings.pings = 3;
    fake->echo->script("127.0.0.2", kTimedOut);
    start("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    monitor->runPass();
    QCOMPARE(monitor->failureCount(1), 2);
    // b moves up, a new host takes row 2: b keeps its count, the newcomer starts at 0.
    fake->write("machines.dat", "b,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    monitor->reloadHostList();
    QCOMPARE(monitor->failureCount(0), 2);
    QCOMPARE(monitor->failureCount(1), 0);
    monitor->runPass();
    QCOMPARE(monitor->errors().lines(), QStringList{line("b", "REQUEST_TIMED_OUT")});

    // A host removed and added again starts afresh.
    monitor->runPass();
    fake->write("machines.dat", "c,127.0.0.3,0\r\n");
    monitor->reloadHostList();
    fake->write("machines.dat", "c,127.0.0.3,0\r\nb,127.0.0.2,0\r\n");
    monitor->reloadHostList();
    QCOMPARE(monitor->failureCount(1), 0);
}

void TestMonitor::identicalRowsCountApart() {
    settings.pings = 2;
    fake->echo->defaultResult = kTimedOut;
    start("d,127.0.0.2,0\r\nd,127.0.0.2,0\r\n");
    QCOMPARE(monitor->failureCount(0), 1);
    QCOMPARE(monitor->failureCount(1), 1);
    QVERIFY(monitor->errors().lines().isEmpty());
    monitor->runPass();
    QCOMPARE(monitor->errors().count(), 2);
}

// Each failing host's run: the count toward the next report, the streak a report does not end,
// when it began, whether it was reported; an answer ends it. Every change is seen as one.
void TestMonitor::outagesKeepTheRun() {
    settings.pings = 2;
    fake->echo->script("127.0.0.2", kTimedOut);
    const QDateTime first = fake->clock->when;
    start("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    const HostId b{"b", "127.0.0.2", 0};
    QCOMPARE(monitor->outages().keys(), QList<HostId>{b});
    quint64 changes = monitor->outageChanges();
    for (int pass = 2; pass <= 3; ++pass) {
        fake->clock->when = fake->clock->when.addSecs(30);
        monitor->runPass();
        QVERIFY(monitor->outageChanges() > changes);
        changes = monitor->outageChanges();
    }
    QCOMPARE(monitor->outages().value(b), (HostOutage{1, 3, first, true}));
    QCOMPARE(monitor->failureCount(1), 1);

    // Passes in which no run changes are not counted as changes.
    fake->echo->script("127.0.0.2", 1);
    monitor->runPass();
    QVERIFY(monitor->outages().isEmpty());
    QVERIFY(monitor->outageChanges() > changes);
    changes = monitor->outageChanges();
    monitor->runPass();
    QCOMPARE(monitor->outageChanges(), changes);
}

void TestMonitor::continuedOutagesGoOn_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("reportedBefore");
    QTest::addColumn<bool>("reportsNow");
    // Pings 3: a run of 5 (reported at 3) reports at its 6th failure, the first pass now; a run of
    // 3 reported at its last failure goes on to 4 without a report.
    QTest::newRow("report due at the first pass") << 2 << true << true;
    QTest::newRow("just reported") << 0 << true << false;
    QTest::newRow("not yet reported") << 1 << false << false;
}

// A restart's outages go on for the hosts still listed (others are dropped): the count toward the
// next report, the streak and its start, as if the monitor had never stopped.
void TestMonitor::continuedOutagesGoOn() {
    QFETCH(int, count);
    QFETCH(bool, reportedBefore);
    QFETCH(bool, reportsNow);
    settings.pings = 3;
    fake->echo->defaultResult = kTimedOut;
    const QDateTime since = fake->clock->when.addSecs(-300);
    const quint64 streak = reportedBefore ? 3 + quint64(count) : quint64(count);
    const HostId b{"b", "127.0.0.2", 0}, gone{"gone", "127.0.0.9", 0};
    monitor->continueOutages({{b, HostOutage{count, streak, since, reportedBefore}},
                              {gone, HostOutage{1, 4, since, true}}});
    fake->write("machines.dat", "b,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    monitor->load();
    QVERIFY(monitor->reloadKeepingHosts().read);
    QCOMPARE(monitor->errors().count(), reportsNow ? 1 : 0);
    QVERIFY(!monitor->outages().contains(gone));
    const HostOutage after = monitor->outages().value(b);
    QCOMPARE(after.streak, streak + 1);
    QCOMPARE(after.count, reportsNow ? 0 : count + 1);
    QCOMPARE(after.downSince, since);
    QCOMPARE(after.reported, reportedBefore || reportsNow);
    // A host that was not failing before starts its run now.
    QCOMPARE(monitor->outages().value({"c", "127.0.0.3", 0}),
             (HostOutage{1, 1, fake->clock->when, false}));
    // The outages are taken once: a later read does not bring the dropped one back.
    fake->write("machines.dat", "gone,127.0.0.9,0\r\n");
    monitor->reloadHostList();
    QVERIFY(monitor->outages().isEmpty());
}

// A list that cannot be read at the start ends the former run's outages: the good list read
// later (a SIGHUP hours on) starts every host afresh.
void TestMonitor::unreadableListAtTheStartEndsContinuedOutages() {
    settings.pings = 3;
    fake->echo->defaultResult = kTimedOut;
    const HostId b{"b", "127.0.0.2", 0};
    monitor->continueOutages({{b, HostOutage{2, 5, fake->clock->when, true}}});
    const QString dat = fake->path("machines.dat");
    QVERIFY(QDir().mkdir(dat));
    monitor->load();
    QVERIFY(!monitor->reloadKeepingHosts().read);
    QVERIFY(QDir().rmdir(dat));
    fake->write("machines.dat", "b,127.0.0.2,0\r\n");
    QVERIFY(monitor->reloadKeepingHosts().read);
    QCOMPARE(monitor->outages().value(b).streak, quint64(1));
    QVERIFY(monitor->errors().lines().isEmpty());
}

void TestMonitor::passSamplesFollowTheGrid() {
    settings.pings = 2;
    fake->echo->script("127.0.0.2", kTimedOut);
    fake->echo->scriptUs("127.0.0.3", 7250);
    start("d,127.0.0.2,0\r\nok,127.0.0.3,0\r\nd,127.0.0.2,0\r\n");
    QList<QList<HostSample>> passes;
    QList<QDateTime> starts;
    connect(monitor.get(), &Monitor::passApplied, this,
            [&](const QDateTime& started, qint64 ms, const QList<HostSample>& samples) {
                QVERIFY(ms >= 0);
                starts.append(started);
                passes.append(samples);
            });
    fake->clock->when = fake->clock->when.addSecs(30);
    monitor->runPass();
    QCOMPARE(passes.size(), 1);
    QCOMPARE(starts[0], fake->clock->when);
    const QList<HostSample>& p = passes[0];
    QCOMPARE(p.size(), 3);
    // The second failure in a row of each "d" is its report; the count then starts again.
    QCOMPARE((QList<int>{p[0].occurrence, p[1].occurrence, p[2].occurrence}),
             (QList<int>{0, 0, 1}));
    QCOMPARE(p[0].name, QStringLiteral("d"));
    QCOMPARE(p[0].address, QStringLiteral("127.0.0.2"));
    QCOMPARE(
        (QList<qint32>{notationMs(p[0].result), notationMs(p[1].result), notationMs(p[2].result)}),
        (QList<qint32>{kTimedOut, 7, kTimedOut}));
    // The listeners get the answer's microseconds, not only its whole ms.
    QCOMPARE(p[1].result, ProbeResult::answeredUs(7250));
    QCOMPARE(p[0].result, ProbeResult::failed(IpStatus::RequestTimedOut));
    QCOMPARE((QList<bool>{p[0].reported, p[1].reported, p[2].reported}),
             (QList<bool>{true, false, true}));
    QCOMPARE((QList<int>{p[0].failuresInRow, p[1].failuresInRow, p[2].failuresInRow}),
             (QList<int>{0, 0, 0}));
    monitor->runPass();
    QCOMPARE(passes[1][0].failuresInRow, 1);
    QVERIFY(!passes[1][0].reported);
}

void TestMonitor::qualityFollowsThePasses_data() {
    QTest::addColumn<QString>("passes");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<bool>("lossy");
    // Fixed 100 ms for 2 probes; 50 % of 4 probes.
    QTest::newRow("slow, and back after as many good answers")
        << "150 150 50 50"
        << "1:b:slow+ 3:b:slow-" << false << false;
    QTest::newRow("slow for now") << "50 150 180"
                                  << "2:b:slow+" << true << false;
    QTest::newRow("lossy once four probes are in") << "x 1 x 1 1"
                                                   << "3:b:lossy+" << false << true;
    QTest::newRow("a host that goes down while slow and lossy")
        << "150 150 x x x 50"
        << "1:b:slow+ 3:b:lossy+ 4:b:slow-down 4:b:lossy-down" << false << false;
}

// Every probe of a pass feeds its host's quality; the changes are told after the pass, and the
// error list and pinglog.txt are exactly what they are with slow and lossy switched off.
void TestMonitor::qualityFollowsThePasses() {
    QFETCH(QString, passes);
    QFETCH(QString, changes);
    QFETCH(bool, slow);
    QFETCH(bool, lossy);
    QualitySettings on;
    on.slowMode = SlowMode::Fixed;
    on.slowMs = 100;
    on.slowPings = 2;
    on.lossPct = 50;
    on.lossWindow = 4;
    QualitySettings off = on;
    off.slowMode = SlowMode::Off;
    off.lossPct = 0;
    const QStringList tokens = passes.split(u' ');
    const QualityRun run = runQualityPasses(tokens, on);
    const QualityRun without = runQualityPasses(tokens, off);
    QCOMPARE(run.changes.join(u' '), changes);
    QCOMPARE(run.b.slow(), slow);
    QCOMPARE(run.b.lossy(), lossy);
    QCOMPARE(run.samples.size(), 2);
    QCOMPARE(run.samples[1].slow, slow);
    QCOMPARE(run.samples[1].lossy, lossy);
    QCOMPARE(run.samples[1].slowLimitUs, 100'000);
    QCOMPARE(run.samples[1].lossPct, run.b.lossPct(4));
    QVERIFY(!run.samples[0].slow && !run.samples[0].lossy);
    QVERIFY(without.changes.isEmpty());
    QCOMPARE(without.samples[1].slowLimitUs, -1);
    QCOMPARE(run.errors, without.errors);
    QCOMPARE(run.pinglog, without.pinglog);
    QCOMPARE(run.errors.size(), changes.contains("down") ? 1 : 0);
}

// A read of the host list keeps the quality of the hosts still listed (a slow host stays slow,
// nothing is told again); a host that leaves takes it along. A pass on other quality settings
// restarts every count, and the ends are told.
void TestMonitor::reloadsKeepTheQualityAndNewSettingsRestartIt() {
    settings.quality.slowMode = SlowMode::Fixed;
    settings.quality.slowMs = 100;
    settings.quality.slowPings = 2;
    QList<HostQualityChange> told;
    connect(monitor.get(), &Monitor::qualityChanged, this,
            [&](const QList<HostQualityChange>& changes) { told += changes; });
    fake->echo->script("127.0.0.2", 150);
    fake->echo->script("127.0.0.3", 150);
    start("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    monitor->runPass();
    QCOMPARE(told.size(), 2);
    QVERIFY(monitor->hosts()[1].quality.slow());
    told.clear();

    // b moves up, c leaves, d comes: b is still slow, d starts afresh.
    fake->write("machines.dat", "b,127.0.0.2,0\r\na,127.0.0.1,0\r\nd,127.0.0.3,0\r\n");
    monitor->reloadHostList();
    QVERIFY(monitor->hosts()[0].quality.slow());
    QVERIFY(!monitor->hosts()[2].quality.slow());
    monitor->runPass();
    QVERIFY(told.isEmpty());
    monitor->runPass();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].host, (HostId{"d", "127.0.0.3", 0}));
    told.clear();

    // A limit raised: the count restarts, the states in force end as restarted, and the hosts
    // are judged anew (150 ms is good now).
    settings.quality.slowMs = 180;
    monitor->runPass();
    QCOMPARE(told.size(), 2);
    for (const HostQualityChange& c : told) {
        QCOMPARE(c.change.kind, QualityChange::Kind::SlowEnded);
        QCOMPARE(c.change.end, QualityChange::End::Restarted);
    }
    QVERIFY(!monitor->hosts()[0].quality.slow());
    told.clear();
    monitor->runPass();
    QVERIFY(told.isEmpty());
    QVERIFY(monitor->errors().lines().isEmpty());
}

void TestMonitor::rowsBeyondNineHundredNinetyEightCount() {
    settings.pings = 2;
    QByteArray machines;
    for (int i = 0; i < 1005; ++i)
        machines += "h" + QByteArray::number(i) + ",127.0." + QByteArray::number(i / 250) + "." +
                    QByteArray::number(i % 250 + 1) + ",0\r\n";
    fake->echo->script("127.0.4.5", kTimedOut); // host 1004, row 1005
    start(machines);
    QCOMPARE(grid().rows(), 1006);
    QCOMPARE(monitor->failureCount(1004), 1);
    QVERIFY(monitor->errors().lines().isEmpty());
    monitor->runPass();
    QCOMPARE(monitor->errors().lines(), QStringList{line("h1004", "REQUEST_TIMED_OUT")});
}

void TestMonitor::unconvertibleAddressFails() {
    settings.pings = 1;
    fake->echo->script("127.0.0.1", 25);
    start("ok,127.0.0.1,0\r\nbad,10..0.1,1\r\nshort,10.0.0,0\r\n");
    const GridView t = grid();
    QCOMPARE(t.text(1, HostGridModel::ColResponse), QStringLiteral("25ms"));
    for (int r : {2, 3}) {
        QCOMPARE(t.text(r, HostGridModel::ColResponse), QStringLiteral("bad_destination"));
        QCOMPARE(t.cell(r, HostGridModel::ColStatus).picture, Picture::Failure);
    }
    QCOMPARE(monitor->errors().lines(),
             (QStringList{line("bad", "BAD_DESTINATION"), line("short", "BAD_DESTINATION")}));
    QCOMPARE(fake->lines("Ping Results/bad.txt").size(), 1);
    QCOMPARE(fake->echo->batches[0].size(), 1); // neither was sent
}

// Literals of both families and names go out in one batch; each row shows its own outcome, the
// address field as written, and a name's resolution is kept with its host.
void TestMonitor::namesAndIpv6AreProbed() {
    settings.pings = 1;
    settings.addressFamily = AddressFamily::V6;
    fake->names->answer("router.lan", {"127.0.0.5", "fd00::5"});
    fake->names->answer("dual.lan", {"fd00::6", "127.0.0.6"});
    fake->echo->script("fd00::5", 7);
    fake->echo->script("127.0.0.6", 12);
    fake->echo->script("::1", 3);
    fake->echo->script("fd00::6", kTimedOut);
    start("v4,127.0.0.1,0\r\nv6,[::1],0\r\nname,router.lan,0\r\n"
          "four,-4 dual.lan,0\r\nsix,dual.lan,0\r\n");
    const GridView t = grid();
    QCOMPARE(t.text(3, HostGridModel::ColAddress), QStringLiteral("router.lan"));
    QCOMPARE(t.text(4, HostGridModel::ColAddress), QStringLiteral("-4 dual.lan"));
    QCOMPARE(t.text(1, HostGridModel::ColResponse), QStringLiteral("< 10ms"));
    QCOMPARE(t.text(2, HostGridModel::ColResponse), QStringLiteral("< 10ms"));
    QCOMPARE(t.text(3, HostGridModel::ColResponse), QStringLiteral("< 10ms"));
    QCOMPARE(t.text(4, HostGridModel::ColResponse), QStringLiteral("12ms"));
    QCOMPARE(t.text(5, HostGridModel::ColResponse), QStringLiteral("request_timed_out"));
    QCOMPARE(monitor->errors().lines(), QStringList{line("six", "REQUEST_TIMED_OUT")});
    // One batch: the IPv4 requests in list order, then the IPv6 ones.
    QCOMPARE(fake->echo->batches.size(), 1);
    QCOMPARE(fake->echo->batches[0],
             (QList<quint32>{*ipToAddress("127.0.0.1"), *ipToAddress("127.0.0.6")}));
    QCOMPARE(fake->echo->batches6, (QList<QStringList>{{"::1", "fd00::5", "fd00::6"}}));
    // The flag asks for IPv4; the setting gives IPv6 to the name without one.
    QCOMPARE(fake->names->asked,
             (QList<QPair<QString, AddressFamily>>{{"router.lan", AddressFamily::V6},
                                                   {"dual.lan", AddressFamily::V4},
                                                   {"dual.lan", AddressFamily::V6}}));
    const QList<WatchedHost>& hosts = monitor->hosts();
    QCOMPARE(hosts[0].resolution, NameResolution{});
    QCOMPARE(hosts[2].resolution.address.text(), QStringLiteral("fd00::5"));
    QCOMPARE(hosts[3].resolution.address.text(), QStringLiteral("127.0.0.6"));
    QCOMPARE(hosts[4].resolution.address.text(), QStringLiteral("fd00::6"));
    QCOMPARE(hosts[4].resolution.resolvedAt, fake->clock->when);
}

// A slow host's Response cell shows its round trip on amber, a lossy one's its loss beside it;
// the others look as before, and the tooltip's text says since when and why.
void TestMonitor::slowAndLossyRowsAreAmber() {
    settings.pings = 10;
    settings.quality.slowMode = SlowMode::Fixed;
    settings.quality.slowMs = 50;
    settings.quality.slowPings = 2;
    settings.quality.lossPct = 25;
    settings.quality.lossWindow = 4;
    fake->echo->script("127.0.0.1", 80);
    fake->echo->script("127.0.0.3", 3);
    start("slow,127.0.0.1,0\r\nlossy,127.0.0.2,0\r\nfine,127.0.0.3,0\r\n");
    for (int pass = 1; pass < 5; ++pass) {
        fake->echo->script("127.0.0.2", pass % 2 ? kTimedOut : 12);
        monitor->runPass();
    }
    const GridView t = grid();
    constexpr Rgb amber{255, 191, 0};
    QCOMPARE(t.text(1, HostGridModel::ColResponse), QStringLiteral("80ms"));
    QCOMPARE(t.cell(1, HostGridModel::ColResponse).background, amber);
    QCOMPARE(t.cell(1, HostGridModel::ColStatus).picture, Picture::Success);
    QCOMPARE(t.text(2, HostGridModel::ColResponse), QStringLiteral("12 ms, 50 % lost"));
    QCOMPARE(t.cell(2, HostGridModel::ColResponse).background, amber);
    QCOMPARE(t.text(3, HostGridModel::ColResponse), QStringLiteral("< 10ms"));
    QCOMPARE(t.cell(3, HostGridModel::ColResponse).background, (Rgb{0, 255, 0}));
    // A failure of the lossy host shows as a failure.
    fake->echo->script("127.0.0.2", kTimedOut);
    monitor->runPass();
    QCOMPARE(grid().cell(2, HostGridModel::ColResponse).background, (Rgb{255, 0, 0}));
    const QList<WatchedHost>& hosts = monitor->hosts();
    QVERIFY(
        qualityText(hosts[0].quality, settings.quality).startsWith(QStringLiteral("Slow since ")));
    QVERIFY(
        qualityText(hosts[0].quality, settings.quality).contains(QStringLiteral("above 50 ms")));
    QVERIFY(qualityText(hosts[1].quality, settings.quality)
                .contains(QStringLiteral("% of the last 4 probes lost")));
    QVERIFY(qualityText(hosts[2].quality, settings.quality).isEmpty());
}

void TestMonitor::nameFailuresAreFailures_data() {
    QTest::addColumn<int>("outcome"); // NameAnswer::Outcome; -1: no answer yet
    QTest::addColumn<QString>("status");
    QTest::newRow("no such name") << int(NameAnswer::Outcome::NotFound) << "NAME_NOT_FOUND";
    QTest::newRow("no address") << int(NameAnswer::Outcome::NoAddress) << "NAME_NO_ADDRESS";
    QTest::newRow("server failed") << int(NameAnswer::Outcome::Failed) << "NAME_LOOKUP_FAILED";
    QTest::newRow("time-out") << int(NameAnswer::Outcome::TimedOut) << "NAME_LOOKUP_TIMEOUT";
    QTest::newRow("not yet") << -1 << "NAME_NOT_RESOLVED";
}

// A name without an address is a failure like any other: shown, logged, counted and reported.
void TestMonitor::nameFailuresAreFailures() {
    QFETCH(int, outcome);
    QFETCH(QString, status);
    settings.pings = 2;
    if (outcome < 0)
        fake->names->hold = true;
    else
        fake->names->fail("gone.lan", NameAnswer::Outcome(outcome));
    start("ok,127.0.0.1,0\r\ngone,gone.lan,1\r\n");
    QCOMPARE(grid().text(2, HostGridModel::ColResponse), status.toLower());
    QCOMPARE(grid().cell(2, HostGridModel::ColStatus).picture, Picture::Failure);
    QCOMPARE(fake->lines("Ping Results/gone.txt").size(), 1);
    QVERIFY(fake->lines("Ping Results/gone.txt").constFirst().endsWith(status));
    QCOMPARE(monitor->failureCount(1), 1);
    monitor->runPass();
    QCOMPARE(monitor->errors().lines(), QStringList{line("gone", status)});
    QCOMPARE(fake->echo->batches.last().size(), 1); // the name was never sent
}

// A lookup that has not ended holds up no pass: the name fails until its answer is in, and the
// pass after that probes it.
void TestMonitor::aPassDoesNotWaitForAName() {
    fake->names->hold = true;
    fake->names->answer("slow.lan", {"127.0.0.9"});
    fake->echo->script("127.0.0.9", 15);
    start("slow,slow.lan,0\r\n");
    QCOMPARE(grid().text(1, HostGridModel::ColResponse), QStringLiteral("name_not_resolved"));
    monitor->runPass();
    QCOMPARE(grid().text(1, HostGridModel::ColResponse), QStringLiteral("name_not_resolved"));
    QCOMPARE(fake->names->asked.size(), 1); // one lookup at a time
    fake->names->release();
    monitor->runPass();
    QCOMPARE(grid().text(1, HostGridModel::ColResponse), QStringLiteral("15ms"));
    QCOMPARE(monitor->failureCount(0), 0);
}

void TestMonitor::echoUnavailableIsToldOnce() {
    fake->echo->defaultResult = -11050;
    fake->echo->unavailable = "no ICMP socket";
    start("h,127.0.0.1,0\r\n");
    monitor->runPass();
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].second, QStringLiteral("no ICMP socket"));
    QCOMPARE(grid().text(1, HostGridModel::ColResponse), QStringLiteral("general_failure"));
}

void TestMonitor::toggleSwitchesOneFlagAndSaves() {
    start("# printers\r\na,127.0.0.1,1\r\nb,127.0.0.2,0\r\n");
    monitor->toggleLogFlag(0);
    QCOMPARE(grid().cell(1, HostGridModel::ColLog).picture, Picture::LogOff);
    QCOMPARE(grid().cell(2, HostGridModel::ColLog).picture, Picture::LogOff);
    // Only the flag changes: the comment line stays.
    QCOMPARE(fake->read("machines.dat"),
             QByteArray("# printers\r\na,127.0.0.1,0\r\nb,127.0.0.2,0\r\n"));
    monitor->toggleLogFlag(0);
    QCOMPARE(fake->read("machines.dat"),
             QByteArray("# printers\r\na,127.0.0.1,1\r\nb,127.0.0.2,0\r\n"));
    monitor->toggleLogFlag(1);
    QCOMPARE(fake->read("machines.dat"),
             QByteArray("# printers\r\na,127.0.0.1,1\r\nb,127.0.0.2,1\r\n"));

    // The next pass logs by the new flags.
    settings.pings = 5;
    fake->echo->defaultResult = kTimedOut;
    monitor->toggleLogFlag(0);
    monitor->runPass();
    QVERIFY(!QFile::exists(fake->path("Ping Results/a.txt")));
    QCOMPARE(fake->lines("Ping Results/b.txt").size(), 1);
}

void TestMonitor::toggleOnEmptyTableLeavesFileAlone() {
    start("# only a comment\r\n");
    monitor->toggleLogFlag(0);
    QCOMPARE(fake->read("machines.dat"), QByteArray("# only a comment\r\n"));
    QCOMPARE(grid().cell(1, HostGridModel::ColLog).picture, Picture::None);
}

void TestMonitor::toggleKeepsTheFilesEncoding_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9,127.0.0.1,1\r\n")
                           << QString::fromUtf8("caf\xc3\xa9")
                           << QByteArray("caf\xc3\xa9,127.0.0.1,0\r\n");
    QTest::newRow("legacy 8-bit") << QByteArray("caf\xe9,127.0.0.1,1\r\n")
                                  << QString::fromUtf8("caf\xc3\xa9")
                                  << QByteArray("caf\xe9,127.0.0.1,0\r\n");
    QTest::newRow("quoted name with a comma")
        << QByteArray("\"Smith, J\",127.0.0.1,1\r\n") << "Smith, J"
        << QByteArray("\"Smith, J\",127.0.0.1,0\r\n");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf"
                                                   "a,127.0.0.1,1\r\n")
                                     << "a"
                                     << QByteArray("\xef\xbb\xbf"
                                                   "a,127.0.0.1,0\r\n");
    // One Latin-1 line renames no host on the lines around it, and each keeps its bytes.
    QTest::newRow("one Latin-1 line among UTF-8 ones")
        << QByteArray("caf\xc3\xa9,127.0.0.1,1\r\nM\xfcller,127.0.0.2,0\r\n"
                      "\xe6\x9d\xb1\xe4\xba\xac,127.0.0.3,1\r\n")
        << QString::fromUtf8("caf\xc3\xa9")
        << QByteArray("caf\xc3\xa9,127.0.0.1,0\r\nM\xfcller,127.0.0.2,0\r\n"
                      "\xe6\x9d\xb1\xe4\xba\xac,127.0.0.3,1\r\n");
}

void TestMonitor::toggleKeepsTheFilesEncoding() {
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QByteArray, written);
    start(file);
    QCOMPARE(grid().text(1, HostGridModel::ColName), name);
    QCOMPARE(grid().text(1, HostGridModel::ColAddress), QStringLiteral("127.0.0.1"));
    monitor->toggleLogFlag(0);
    QCOMPARE(fake->read("machines.dat"), written);
}

void TestMonitor::failedToggleKeepsFileAndFlag() {
    start("a,127.0.0.1,1\r\n");
    // The file's place is taken by a folder, which no rewrite can replace.
    QVERIFY(QFile::remove(fake->path("machines.dat")));
    QVERIFY(QDir().mkdir(fake->path("machines.dat")));
    monitor->toggleLogFlag(0);
    QCOMPARE(grid().cell(1, HostGridModel::ColLog).picture, Picture::LogOn);
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(fake->messages->shown[0].second.contains(fake->path("machines.dat")));
    QVERIFY(fake->messages->shown[0].second.contains("was not saved"));
    QVERIFY(QFileInfo(fake->path("machines.dat")).isDir());
}

void TestMonitor::toggleKeepsHandEditedHosts_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("after"); // the hosts the loader reads after the click
    QTest::newRow("quoted names with commas and line breaks")
        << QByteArray("\"Smith, J\",127.0.0.1,1\r\n\"two\r\nlines\",127.0.0.2,0\r\n"
                      "\"three\nlines\nhere\",127.0.0.3,1\r\nlast,127.0.0.4,0\r\n")
        << 4
        << "Smith, J|127.0.0.1|on;two\r\nlines|127.0.0.2|off;three\nlines\nhere|127.0.0.3|on;"
           "last|127.0.0.4|on";
    QTest::newRow("quoted address with a comma and an LF")
        << QByteArray("a,\"127.0.0.1,\nx\",0\r\nb,127.0.0.2,0\r\n") << 2
        << "a|127.0.0.1,\nx|off;b|127.0.0.2|on";
    QTest::newRow("quoted leading blanks")
        << QByteArray("\"  padded\",\" 127.0.0.1\",1\r\nb,127.0.0.2,0\r\n") << 1
        << "  padded| 127.0.0.1|off;b|127.0.0.2|off";
    QTest::newRow("a quote inside an unquoted name")
        << QByteArray("we\"b,127.0.0.1,1\r\nb,127.0.0.2,0\r\n") << 2
        << "we\"b|127.0.0.1|on;b|127.0.0.2|on";
    QTest::newRow("first host with an empty name")
        << QByteArray(",127.0.0.1,1\r\nb,127.0.0.2,0\r\n") << 2 << "|127.0.0.1|on;b|127.0.0.2|on";
    QTest::newRow("Latin-1 only in a comment")
        << QByteArray("# caf\xe9\r\nM\xc3\xbcller,127.0.0.1,1\r\n") << 1
        << QString::fromUtf8("M\xc3\xbcller") + "|127.0.0.1|off";
}

void TestMonitor::toggleKeepsHandEditedHosts() {
    QFETCH(QByteArray, file);
    QFETCH(int, row);
    QFETCH(QString, after);
    start(file);
    monitor->toggleLogFlag(row - 1);
    QCOMPARE(loaded(fake->path("machines.dat")), after);
    QVERIFY(fake->messages->shown.isEmpty());
    // The grid shows what the file now holds, and a second click writes on from there.
    monitor->toggleLogFlag(row - 1);
    monitor->toggleLogFlag(row - 1);
    QCOMPARE(loaded(fake->path("machines.dat")), after);
    monitor->reloadHostList();
    QCOMPARE(shown(grid()), after);
}

void TestMonitor::handWrittenSlipsAreToldAndKept_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("lines"); // as the message names them
    QTest::newRow("a line without its flag")
        << QByteArray("a,127.0.0.1,1\r\nnewhost,127.0.0.5\r\nprinter,127.0.0.6,0\r\n"
                      "b,127.0.0.7,1\r\n")
        << "Lines 2 to 4";
    QTest::newRow("a comment that holds commas")
        << QByteArray("a,127.0.0.1,1\r\n# printers, 2nd floor\r\np,127.0.0.6,0\r\n"
                      "q,127.0.0.7,1\r\n")
        << "Lines 2 to 4";
}

void TestMonitor::handWrittenSlipsAreToldAndKept() {
    QFETCH(QByteArray, file);
    QFETCH(QString, lines);
    const QString path = fake->path("machines.dat");
    start(file);
    // Told once, with the path, the lines and what they hold.
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Korvane"));
    const QString told = fake->messages->shown[0].second;
    QVERIFY2(told.startsWith(QDir::toNativeSeparators(path) + "\n\n" + lines) &&
                 told.contains("\n3: " + QString::fromLatin1(file.split('\n')[2].chopped(1))),
             qPrintable(told));
    monitor->pause();
    monitor->reloadAndRunPass();
    monitor->runPass();
    QCOMPARE(fake->messages->shown.size(), 1);

    // The host before the slip reads whole: its click changes its flag byte and nothing else.
    monitor->toggleLogFlag(0);
    QByteArray expected = file;
    expected[12] = '0';
    QCOMPARE(fake->read("machines.dat"), expected);
    QCOMPARE(fake->messages->shown.size(), 1);

    // A host read from the slipped lines is not changed, and the user is told why.
    for (int row = 2; row < grid().rows(); ++row) {
        const Picture before = grid().cell(row, HostGridModel::ColLog).picture;
        monitor->toggleLogFlag(row - 1);
        QCOMPARE(grid().cell(row, HostGridModel::ColLog).picture, before);
        QCOMPARE(fake->read("machines.dat"), expected);
        const QString refused = fake->messages->shown.last().second;
        QVERIFY2(refused.startsWith("The log flag was not saved.") && refused.contains(path) &&
                     refused.contains("Line " + QString::number(row) + " of the host list"),
                 qPrintable(refused));
    }
    const qsizetype shownBefore = fake->messages->shown.size();
    QCOMPARE(shownBefore, 1 + grid().rows() - 2);

    // The program's own flag write is no news; a change from outside is.
    monitor->pause();
    monitor->reloadHostList();
    QCOMPARE(fake->messages->shown.size(), shownBefore);
    fake->write("machines.dat", expected + "c,127.0.0.8,0\r\n");
    monitor->reloadHostList();
    QCOMPARE(fake->messages->shown.size(), shownBefore + 1);
    // Once the file reads whole, nothing is told.
    fake->write("machines.dat", "a,127.0.0.1,1\r\n");
    monitor->reloadHostList();
    QCOMPARE(fake->messages->shown.size(), shownBefore + 1);
}

void TestMonitor::mixedEncodingsKeepEveryName() {
    // One line from a legacy 8-bit editor among UTF-8 lines.
    const QByteArray file = "M\xc3\xbcller,127.0.0.1,0\r\nCaf\xe9,127.0.0.2,0\r\n"
                            "\xe6\x9d\xb1\xe4\xba\xac,127.0.0.3,0\r\n";
    const QStringList names = {QString::fromUtf8("M\xc3\xbcller"), QString::fromUtf8("Caf\xc3\xa9"),
                               QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac")};
    settings.pings = 5;
    fake->echo->defaultResult = kTimedOut;
    start(file);
    QVERIFY(fake->messages->shown.isEmpty());
    for (int r = 1; r <= 3; ++r)
        QCOMPARE(grid().text(r, HostGridModel::ColName), names[r - 1]);
    QCOMPARE(monitor->hostFileEncoding(), HostTextEncoding::Latin1);

    // Every flag on: each line keeps its own bytes but for the flag.
    for (int r = 1; r <= 3; ++r)
        monitor->toggleLogFlag(r - 1);
    QByteArray expected = file;
    expected.replace(",0\r\n", ",1\r\n");
    QCOMPARE(fake->read("machines.dat"), expected);
    // The logs are named after the names as read.
    monitor->runPass();
    for (const QString& name : names)
        QVERIFY2(QFile::exists(fake->path("Ping Results/" + name + ".txt")), qPrintable(name));
    QCOMPARE(QDir(fake->path("Ping Results")).entryList(QDir::Files).size(), 3);
}

void TestMonitor::toggleCatchesUpWithOutsideChanges_data() {
    QTest::addColumn<QByteArray>("outside"); // the file as changed after the grid read it
    QTest::addColumn<bool>("sameTime");      // with the size and time it had before
    QTest::addColumn<QString>("after");
    // The grid read "x,127.0.0.1,0 / y,127.0.0.2,1 / x,127.0.0.1,0"; the click is on row 3.
    QTest::newRow("a host added at the top")
        << QByteArray("new,127.0.0.9,0\r\nx,127.0.0.1,0\r\ny,127.0.0.2,1\r\nx,127.0.0.1,0\r\n")
        << false << "new|127.0.0.9|off;x|127.0.0.1|off;y|127.0.0.2|on;x|127.0.0.1|on";
    QTest::newRow("hosts reordered")
        << QByteArray("y,127.0.0.2,1\r\nx,127.0.0.1,0\r\nx,127.0.0.1,0\r\n") << false
        << "y|127.0.0.2|on;x|127.0.0.1|off;x|127.0.0.1|on";
    QTest::newRow("the same host switched on outside: the click asks for on")
        << QByteArray("x,127.0.0.1,0\r\ny,127.0.0.2,1\r\nx,127.0.0.1,1\r\n") << false
        << "x|127.0.0.1|off;y|127.0.0.2|on;x|127.0.0.1|on";
    QTest::newRow("another flag changed, same size and time")
        << QByteArray("x,127.0.0.1,1\r\ny,127.0.0.2,1\r\nx,127.0.0.1,0\r\n") << true
        << "x|127.0.0.1|on;y|127.0.0.2|on;x|127.0.0.1|on";
}

void TestMonitor::toggleCatchesUpWithOutsideChanges() {
    QFETCH(QByteArray, outside);
    QFETCH(bool, sameTime);
    QFETCH(QString, after);
    const QString path = fake->path("machines.dat");
    start("x,127.0.0.1,0\r\ny,127.0.0.2,1\r\nx,127.0.0.1,0\r\n");
    editBehindTheBack(path, outside, sameTime);
    monitor->toggleLogFlag(2);
    QCOMPARE(loaded(path), after);
    QVERIFY(fake->messages->shown.isEmpty());
    // The grid shows the file as it now is.
    QCOMPARE(shown(grid()), after);
}

void TestMonitor::toggleOfAHostGoneOutsideWritesNothing() {
    settings.pings = 3;
    fake->echo->script("127.0.0.2", kTimedOut);
    start("a,127.0.0.1,1\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    const QByteArray outside = "b,127.0.0.2,0\r\nd,127.0.0.4,1\r\n";
    fake->write("machines.dat", outside);
    monitor->toggleLogFlag(2); // c, no longer in the file
    QCOMPARE(fake->read("machines.dat"), outside);
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Korvane"));
    const QString told = fake->messages->shown[0].second;
    QVERIFY2(told.startsWith("The log flag was not saved.") &&
                 told.contains(fake->path("machines.dat")) && told.contains("c at 127.0.0.3"),
             qPrintable(told));
    // The grid reloaded: b kept its failure count, d is new and keeps its own flag.
    QCOMPARE(grid().rows(), 3);
    QCOMPARE(grid().text(1, HostGridModel::ColName), QStringLiteral("b"));
    QCOMPARE(monitor->failureCount(0), 1);
    QCOMPARE(grid().cell(2, HostGridModel::ColLog).picture, Picture::LogOn);

    // Removed and written back as it was read: the flag of the host found again switches.
    fake->write("machines.dat", "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n");
    monitor->toggleLogFlag(0); // b as the grid shows it
    QCOMPARE(fake->read("machines.dat"), QByteArray("a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n"));
    QCOMPARE(fake->messages->shown.size(), 1);
}

void TestMonitor::reloadsLetNoEventsRun() {
    start("x,127.0.0.1,1\r\ny,127.0.0.2,0\r\n");
    fake->write("machines.dat", "new,127.0.0.9,0\r\nx,127.0.0.1,1\r\ny,127.0.0.2,0\r\n");
    // An event waiting to run (a second click, a tick) must not run inside a read of the list:
    // it was aimed at the list as the read leaves it.
    bool ranInside = false, insideToggle = false, ran = false;
    QTimer::singleShot(0, this, [&] {
        ranInside = insideToggle;
        ran = true;
    });
    insideToggle = true;
    monitor->toggleLogFlag(0); // x, now the second host of the file
    insideToggle = false;
    QVERIFY(!ranInside);
    QCOMPARE(loaded(fake->path("machines.dat")),
             QStringLiteral("new|127.0.0.9|off;x|127.0.0.1|off;y|127.0.0.2|off"));
    QCOMPARE(shown(grid()), loaded(fake->path("machines.dat")));
    monitor->reloadAndRunPass();
    QVERIFY(!ranInside);
    QVERIFY(fake->messages->shown.isEmpty());
    QTRY_VERIFY(ran); // after the reload, not inside it
    QVERIFY(!ranInside);
}

void TestMonitor::clearedListCountsAgainFromOne() {
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    start("h,127.0.0.2,0\r\n");
    monitor->runPass();
    monitor->runPass();
    QCOMPARE(monitor->errorCountText(), QStringLiteral("3"));
    monitor->clearErrors();
    QCOMPARE(monitor->errors().count(), 0);
    QCOMPARE(monitor->errorCountText(), QStringLiteral("0"));
    monitor->runPass();
    QCOMPARE(monitor->errorCountText(), QStringLiteral("1"));
}

// The list keeps the newest lines only; the count beside it and pinglog.txt take every report.
void TestMonitor::countGoesOnPastTheListsLimit() {
    settings.pings = 1;
    settings.beep = false;
    fake->echo->defaultResult = kTimedOut;
    constexpr int hosts = 2000;
    QByteArray machines;
    for (int i = 0; i < hosts; ++i)
        machines += "h" + QByteArray::number(i) + ",127.0.0.2,0\r\n";
    start(machines);
    constexpr int passes = ErrorList::DefaultLimit / hosts + 1; // one pass over the limit
    for (int pass = 1; pass < passes; ++pass)
        monitor->runPass();
    const int reports = passes * hosts;
    ErrorList& errors = monitor->errors();
    QCOMPARE(errors.added(), qint64(reports));
    QVERIFY(errors.dropped() > 0);
    QCOMPARE(errors.count() + errors.dropped(), qint64(reports));
    QVERIFY(errors.count() <= ErrorList::DefaultLimit);
    QCOMPARE(monitor->errorCountText(), QString::number(reports));
    QCOMPARE(errors.line(0), ErrorList::noteText(errors.dropped()));
    // Every report is in the global log, after its banner, and the note is not.
    const QStringList logged = fake->lines("pinglog.txt").mid(3);
    QCOMPARE(logged.size(), reports);
    QVERIFY(!logged.contains(ErrorList::noteText(errors.dropped())));
    QVERIFY(!errors.lines().contains(ErrorList::noteText(errors.dropped())));

    monitor->clearErrors();
    QCOMPARE(errors.rowCount(), 0);
    QCOMPARE(monitor->errorCountText(), QStringLiteral("0"));
    monitor->runPass();
    QCOMPARE(monitor->errorCountText(), QString::number(hosts));
    QCOMPARE(errors.rowCount(), hosts); // no note after a clear
}

void TestMonitor::tickCountsDown() {
    settings.delay = 3;
    start("h,127.0.0.1,0\r\n");
    QCOMPARE(fake->echo->batches.size(), 1);
    QStringList panels;
    for (int i = 0; i < 4; ++i) {
        monitor->tick();
        panels << monitor->panelText(1);
    }
    QCOMPARE(panels, (QStringList{"Ping Time: 2", "Ping Time: 1", "Ping Time: 3", "Ping Time: 2"}));
    QCOMPARE(fake->echo->batches.size(), 2);
    QCOMPARE(monitor->secondsCounter(), 1);
    QVERIFY(monitor->isRunning());
    QCOMPARE(monitor->caption(), QStringLiteral("Korvane"));
}

void TestMonitor::delayOfOneRunsEveryTick() {
    settings.delay = 1;
    start("h,127.0.0.1,0\r\n");
    QStringList seen;
    connect(monitor.get(), &Monitor::panelChanged, this, [&](int panel, const QString& text) {
        if (panel == 1) seen << text;
    });
    monitor->tick();
    monitor->tick();
    QCOMPARE(seen, (QStringList{"Ping Time: 0", "Ping Time: 1", "Ping Time: 0", "Ping Time: 1"}));
    QCOMPARE(fake->echo->batches.size(), 3);
}

void TestMonitor::minimizedCaption() {
    settings.delay = 5;
    bool minimized = true;
    monitor->setMinimizedQuery([&] { return minimized; });
    start("h,127.0.0.1,0\r\n");
    monitor->tick();
    QCOMPARE(monitor->caption(), QStringLiteral("Korvane: 4"));
    monitor->tick();
    QCOMPARE(monitor->caption(), QStringLiteral("Korvane: 3"));
    minimized = false;
    monitor->tick();
    QCOMPARE(monitor->caption(), QStringLiteral("Korvane"));
}

void TestMonitor::ownThreadGivesTheSamePasses() {
    // The same passes inside their calls and on the monitor's thread leave the same counts,
    // reports, logs, beeps and grid.
    struct Outcome {
        QStringList errors, pinglog, hostLog, shortened, rows;
        QString errorCount;
        int beeps = 0;
        QList<int> counts;
        QList<QVariantList> finished;
        bool settled = true; // every pass ended
    };
    const QString longName(300, u'n');
    const auto run = [&](bool ownThread) {
        FakePlatform platform;
        Settings s;
        s.pings = 2;
        s.beep = true;
        platform.echo->defaultResult = kTimedOut;
        platform.echo->script("127.0.0.1", 3);
        platform.echo->script("127.0.0.4", -11003);
        platform.write("machines.dat",
                       "up,127.0.0.1,1\r\ndown,127.0.0.2,1\r\nquiet,127.0.0.3,0\r\n" +
                           longName.toLatin1() + ",127.0.0.4,1\r\n");
        Monitor m(platform.platform, s);
        HostGridModel view(m);
        QSignalSpy finished(&m, &Monitor::passFinished);
        QSignalSpy shortened(&m, &Monitor::hostLogShortened);
        m.useOwnThread(ownThread);
        m.load();
        m.reloadAndRunPass();
        Outcome o;
        const auto settle = [&] {
            o.settled &= QTest::qWaitFor([&] { return !m.busy(); }, kStepWaitMs);
        };
        for (int i = 0; i < 3; ++i) {
            settle();
            m.runPass();
        }
        settle();
        o.errors = m.errors().lines();
        o.errorCount = m.errorCountText();
        o.pinglog = platform.lines("pinglog.txt");
        o.hostLog = platform.lines("Ping Results/down.txt");
        o.beeps = int(platform.beeper->beeps.size());
        for (const QList<QVariant>& args : std::as_const(shortened))
            o.shortened << args.at(0).toString().replace(platform.folder.path(), "FOLDER");
        for (int r = 1; r < GridView(view).rows(); ++r)
            o.rows << cellSummary(GridView(view), r);
        for (int i = 0; i < m.hosts().size(); ++i)
            o.counts << m.failureCount(i);
        for (const QList<QVariant>& args : std::as_const(finished))
            o.finished << args;
        return o;
    };
    const Outcome inside = run(false);
    const Outcome own = run(true);
    QVERIFY(own.settled);
    QCOMPARE(inside.errors.size(), 6); // two hosts failing four passes at Pings 2: 2 x 2, and 2
    QCOMPARE(own.errors, inside.errors);
    QCOMPARE(own.errorCount, inside.errorCount);
    QCOMPARE(own.pinglog, inside.pinglog);
    QCOMPARE(inside.hostLog.size(), 4);
    QCOMPARE(own.hostLog, inside.hostLog);
    QCOMPARE(inside.shortened.size(), 1);
    QCOMPARE(own.shortened, inside.shortened);
    QCOMPARE(inside.beeps, 12);
    QCOMPARE(own.beeps, inside.beeps);
    QCOMPARE(own.rows, inside.rows);
    QCOMPARE(own.counts, inside.counts);
    QCOMPARE(inside.finished.size(), 4);
    QCOMPARE(own.finished, inside.finished);
}

void TestMonitor::stepsLetEventsRunAndOperationsWait() {
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    GatedEcho* echo = gate();
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    const QString path = fake->path("machines.dat");
    monitor->useOwnThread(true);
    monitor->load();
    monitor->reloadAndRunPass();
    // The read ran on the monitor's thread; the pass is out and waits for its echo.
    QVERIFY(QTest::qWaitFor([&] { return echo->entered.tryAcquire(); }, kStepWaitMs));
    QVERIFY(monitor->busy());
    QCOMPARE(grid().text(1, HostGridModel::ColResponse), QStringLiteral("Testing"));
    QCOMPARE(grid().text(2, HostGridModel::ColResponse), QStringLiteral("Testing"));
    bool ran = false;
    QTimer::singleShot(0, this, [&] { ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ran, kStepWaitMs);

    // A click, a clear and a pass that come now wait for the pass's end, and run in that order.
    monitor->toggleLogFlag(0);
    monitor->clearErrors();
    monitor->runPass();
    QCOMPARE(loaded(path), QStringLiteral("a|127.0.0.1|off;b|127.0.0.2|off"));
    QVERIFY(monitor->errors().lines().isEmpty());
    QVERIFY(!monitor->isRunning());

    echo->permits.release();
    QVERIFY(QTest::qWaitFor([&] { return echo->entered.tryAcquire(); }, kStepWaitMs));
    // The first pass was taken (its two reports are in pinglog.txt), the click saved and the list
    // cleared after it; the second pass is out.
    QCOMPARE(fake->lines("pinglog.txt").mid(3),
             (QStringList{line("a", "REQUEST_TIMED_OUT"), line("b", "REQUEST_TIMED_OUT")}));
    QCOMPARE(loaded(path), QStringLiteral("a|127.0.0.1|on;b|127.0.0.2|off"));
    QCOMPARE(shown(grid()), loaded(path));
    QVERIFY(monitor->errors().lines().isEmpty());
    QCOMPARE(monitor->errorCountText(), QStringLiteral("0"));
    QVERIFY(monitor->isRunning());
    QVERIFY(monitor->busy());

    echo->permits.release();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->busy(), kStepWaitMs);
    QCOMPARE(monitor->errors().count(), 2);
    QCOMPARE(fake->lines("Ping Results/a.txt").size(), 1);
    QCOMPARE(fake->echo->batches.size(), 2);
}

void TestMonitor::shutDownTakesThePassUnderWay() {
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    GatedEcho* echo = gate();
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    monitor->useOwnThread(true);
    monitor->load();
    monitor->reloadAndRunPass();
    QVERIFY(QTest::qWaitFor([&] { return echo->entered.tryAcquire(); }, kStepWaitMs));
    monitor->runPass(); // waits, and is dropped by the end
    echo->permits.release();
    monitor->shutDown();
    QVERIFY(!monitor->busy());
    QCOMPARE(monitor->errors().count(), 2);
    QCOMPARE(fake->lines("pinglog.txt").mid(3),
             (QStringList{line("a", "REQUEST_TIMED_OUT"), line("b", "REQUEST_TIMED_OUT")}));
    QCOMPARE(fake->echo->batches.size(), 1);
    QVERIFY(!monitor->isRunning());
}

void TestMonitor::manyReportsReachTheListInSlices() {
    settings.pings = 1;
    fake->echo->defaultResult = kTimedOut;
    QByteArray machines;
    for (int i = 0; i < 10000; ++i)
        machines += "h" + QByteArray::number(i) + ",127.1." + QByteArray::number(i / 250) + '.' +
                    QByteArray::number(i % 250 + 1) + ",0\r\n";
    fake->write("machines.dat", machines);
    monitor->useOwnThread(true);
    monitor->load();
    // When the pass is taken the list has its first lines; events run before it has them all,
    // and a clear that comes meanwhile waits for the last.
    int heldAtTheEnd = -1;
    bool eventRanMeanwhile = false;
    connect(monitor.get(), &Monitor::passFinished, this, [&] {
        heldAtTheEnd = monitor->errors().count();
        QTimer::singleShot(0, this, [&] { eventRanMeanwhile = monitor->busy(); });
        monitor->clearErrors();
    });
    monitor->reloadAndRunPass();
    QTRY_VERIFY_WITH_TIMEOUT(heldAtTheEnd >= 0, kStepWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->busy(), kStepWaitMs);
    QVERIFY(heldAtTheEnd > 0 && heldAtTheEnd < 10000);
    QVERIFY(eventRanMeanwhile);
    QCOMPARE(monitor->errors().count(), 0);
    QCOMPARE(monitor->errorCountText(), QStringLiteral("0"));
    QCOMPARE(fake->lines("pinglog.txt").size(), 3 + 10000);

    // Without the clear: every line, the count once they are all in.
    disconnect(monitor.get(), &Monitor::passFinished, this, nullptr);
    QSignalSpy counted(monitor.get(), &Monitor::errorCountChanged);
    monitor->runPass();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->busy(), kStepWaitMs);
    QCOMPARE(monitor->errors().count(), 10000);
    QCOMPARE(counted.count(), 1);
    QCOMPARE(counted.first().first().toString(), QStringLiteral("10000"));
}

void TestMonitor::clickOnAHostAReloadTookAwayIsTold() {
    GatedEcho* echo = gate();
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    monitor->useOwnThread(true);
    monitor->load();
    monitor->reloadAndRunPass();
    QVERIFY(QTest::qWaitFor([&] { return echo->entered.tryAcquire(); }, kStepWaitMs));
    // During the pass: the list loses b and is reloaded, then b (row 1 as shown) is clicked.
    fake->write("machines.dat", "a,127.0.0.1,0\r\n");
    monitor->reloadHostList();
    monitor->toggleLogFlag(1);
    echo->permits.release();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->busy(), kStepWaitMs);
    QCOMPARE(shown(grid()), QStringLiteral("a|127.0.0.1|off"));
    QCOMPARE(fake->read("machines.dat"), QByteArray("a,127.0.0.1,0\r\n"));
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(fake->messages->shown.first().second.startsWith("The log flag was not saved."));
    QVERIFY(fake->messages->shown.first().second.contains("127.0.0.2"));
}

void TestMonitor::ticksOnTheMonitorsThread() {
    settings.delay = 2;
    GatedEcho* echo = gate();
    fake->write("machines.dat", "a,127.0.0.1,0\r\n");
    monitor->useOwnThread(true);
    monitor->load();
    monitor->reloadAndRunPass();
    QVERIFY(QTest::qWaitFor([&] { return echo->entered.tryAcquire(); }, kStepWaitMs));
    echo->permits.release();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->busy(), kStepWaitMs);
    QVERIFY(monitor->isRunning());
    monitor->pause(); // the test ticks by itself

    // The tick that reaches Delay starts a pass: the cycle waits for it, then starts anew.
    monitor->tick();
    QCOMPARE(monitor->panelText(1), QStringLiteral("Ping Time: 1"));
    monitor->tick();
    QVERIFY(QTest::qWaitFor([&] { return echo->entered.tryAcquire(); }, kStepWaitMs));
    QVERIFY(!monitor->isRunning());
    // Ticks that come meanwhile are held as one, and it runs once the pass is taken.
    monitor->tick();
    monitor->tick();
    QCOMPARE(monitor->secondsCounter(), 2);
    echo->permits.release();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor->busy(), kStepWaitMs);
    QVERIFY(monitor->isRunning());
    QCOMPARE(monitor->secondsCounter(), 1);
    QCOMPARE(monitor->panelText(1), QStringLiteral("Ping Time: 1"));
    QCOMPARE(fake->echo->batches.size(), 2);
}

QTEST_GUILESS_MAIN(TestMonitor)
#include "tst_monitor.moc"
