#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "service/MonitorState.h"
#include "support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {
constexpr qint32 kTimedOut = -11010;
const QDateTime kWhen(QDate(2026, 12, 20), QTime(9, 30, 15, 250), Qt::UTC);

int reportLines(const FakePlatform& fake, const QString& machine) {
    int n = 0;
    for (const QString& line : fake.lines("pinglog.txt"))
        n += line.contains(QStringLiteral("   ") + machine + u' ') &&
             line.endsWith(u"REQUEST_TIMED_OUT");
    return n;
}
} // namespace

class TestMonitorState : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void textRoundTrip();
    void damagedText_data();
    void damagedText();
    void maxAge_data();
    void maxAge();

    void restartContinuesTheOutage();
    void hostListChangedMeanwhile();
    void damagedFileIsKeptAside();
    void staleStateIsNotContinued_data();
    void staleStateIsNotContinued();
    void writtenOnlyAfterAChange();
    void unusablePathIsToldOnce();

private:
    std::unique_ptr<FakePlatform> fake;
    Settings settings;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<MonitorStateKeeper> keeper;

    // A new run of korvane-monitor on the same folder: monitor and keeper made anew, the state
    // restored, the host list read with its first pass.
    QHash<HostId, HostOutage> restart() {
        keeper.reset();
        monitor = std::make_unique<Monitor>(fake->platform, settings);
        keeper = std::make_unique<MonitorStateKeeper>(*monitor, fake->platform, settings);
        QHash<HostId, HostOutage> continued = keeper->restore();
        monitor->load();
        monitor->reloadKeepingHosts();
        return continued;
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) {
            fake->clock->when = fake->clock->when.addSecs(settings.delay);
            monitor->runPass();
        }
    }
    QString statePath() const { return fake->path(MonitorStateKeeper::FileName); }
};

void TestMonitorState::init() {
    fake = std::make_unique<FakePlatform>();
    fake->clock->when = kWhen;
    settings = Settings{};
    settings.pings = 3;
    settings.delay = 10;
    settings.beep = false;
}

void TestMonitorState::cleanup() {
    keeper.reset();
    monitor.reset();
    fake.reset();
}

// Names with every character the host list allows come back as they were, with their counts.
void TestMonitorState::textRoundTrip() {
    MonitorState state;
    state.written = kWhen;
    state.pings = 7;
    state.outages = {
        {{"Smith, J \"desk\"\n\\x", "10.0.0.31", 0}, {2, 9, kWhen.addSecs(-90), true}},
        {{"Grüße", "10.0.0.1", 1}, {0, 1, kWhen, false}},
        {{"", "", 0}, {1, 4000000000000, kWhen.addDays(-3), true}},
        {{QString::fromUtf16(u"tab\there \U0001F600 lone \xD800 end\x7f"), "x", 0},
         {0, 2, kWhen, true}},
    };
    QString why;
    const std::optional<MonitorState> back = parseMonitorState(monitorStateText(state), &why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(back->written, state.written);
    QCOMPARE(back->pings, 7);
    QCOMPARE(back->outages, state.outages);
    // The same state always makes the same text.
    QCOMPARE(monitorStateText(*back), monitorStateText(state));

    // Written from a host list: its failing hosts, in its order, read back the same.
    QList<WatchedHost> hosts;
    for (auto it = state.outages.cbegin(); it != state.outages.cend(); ++it) {
        hosts.append(WatchedHost{});
        hosts.back().id = it.key();
        hosts.back().outage = it.value();
        WatchedHost answering;
        answering.id = {it.key().name, it.key().address, it.key().occurrence + 1};
        hosts.append(answering);
    }
    const QByteArray listed = monitorStateText(kWhen, 7, hosts);
    const std::optional<MonitorState> fromList = parseMonitorState(listed, &why);
    QVERIFY2(fromList, qPrintable(why));
    QCOMPARE(fromList->outages, state.outages);
    QCOMPARE(fromList->written, kWhen);
    QCOMPARE(listed.count("\"name\""), 4);
}

void TestMonitorState::damagedText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why");
    const QByteArray good =
        monitorStateText({kWhen, 3, {{{"a", "10.0.0.1", 0}, {1, 4, kWhen.addSecs(-40), true}}}});
    const auto edit = [&](const char* from, const char* to) {
        QByteArray t = good;
        Q_ASSERT(t.contains(from));
        return t.replace(from, to);
    };
    QTest::newRow("empty") << QByteArray() << "no JSON";
    QTest::newRow("cut short") << good.left(good.size() / 2) << "no JSON";
    QTest::newRow("binary junk") << QByteArray("\x00\x01\xff{", 4) << "no JSON";
    QTest::newRow("another program's JSON")
        << QByteArray(R"({"hosts": [], "written": "2026-12-20T09:30:15Z"})") << "not a state file";
    QTest::newRow("JSON list") << QByteArray("[1, 2]") << "not a state file";
    QTest::newRow("later version") << edit("\"version\": 1", "\"version\": 2") << "version 2";
    QTest::newRow("no time") << edit("\"written\"", "\"writen\"") << "time";
    QTest::newRow("count beyond the streak") << edit("\"count\": 1", "\"count\": 5") << "host 1";
    QTest::newRow("streak of 0") << edit("\"failuresInRow\": 4", "\"failuresInRow\": 0")
                                 << "host 1";
    QTest::newRow("negative occurrence")
        << edit("\"occurrence\": 0", "\"occurrence\": -1") << "host 1";
    QTest::newRow("no down-since") << edit(R"("downSince": ")", R"("downSince": "x)") << "host 1";
    QTest::newRow("reported not a truth value")
        << edit("\"reported\": true", "\"reported\": 1") << "host 1";
    QTest::newRow("a host twice") << edit("\"hosts\": [",
                                          R"("hosts": [{"address": "10.0.0.1", "count": 0,
            "downSince": "2026-12-20T09:29:35.250Z", "failuresInRow": 1, "name": "a",
            "occurrence": 0, "reported": false},)")
                                  << "twice";
}

void TestMonitorState::damagedText() {
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    QString reason;
    QVERIFY(!parseMonitorState(text, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
}

void TestMonitorState::maxAge_data() {
    QTest::addColumn<qint32>("pings");
    QTest::addColumn<qint32>("delay");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("defaults: ten report periods") << 10 << 30 << qint64(3000);
    QTest::newRow("a short cycle: a minute") << 2 << 1 << qint64(60);
    QTest::newRow("a long cycle: an hour") << 100 << 100 << qint64(3600);
    QTest::newRow("Pings 0 counts as 1") << 0 << 30 << qint64(300);
}

void TestMonitorState::maxAge() {
    QFETCH(qint32, pings);
    QFETCH(qint32, delay);
    QFETCH(qint64, seconds);
    QCOMPARE(monitorStateMaxAgeSeconds(pings, delay), seconds);
}

// kill -9 between two passes: the next run goes on with the run of failures where it stood, so
// the reports come at the same failures as without the restart (3, 6, ...), no sooner, no later.
void TestMonitorState::restartContinuesTheOutage() {
    fake->echo->script("127.0.0.2", kTimedOut);
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    const QDateTime first = fake->clock->when;
    restart();
    passes(3); // 4 failures: reported at the 3rd
    QCOMPARE(reportLines(*fake, "b"), 1);
    QVERIFY(QFileInfo::exists(statePath()));

    fake->clock->when = fake->clock->when.addSecs(5);
    const QHash<HostId, HostOutage> continued = restart(); // its first pass: the 5th failure
    const HostId b{"b", "127.0.0.2", 0};
    QCOMPARE(continued.keys(), QList<HostId>{b});
    QCOMPARE(continued[b], (HostOutage{1, 4, first, true}));
    QCOMPARE(monitor->outages().value(b), (HostOutage{2, 5, first, true}));
    QCOMPARE(reportLines(*fake, "b"), 1);
    passes(1); // the 6th
    QCOMPARE(reportLines(*fake, "b"), 2);
    QVERIFY(fake->messages->shown.isEmpty());

    // Once the host answers, a restart has nothing to go on with.
    fake->echo->script("127.0.0.2", 1);
    passes(1);
    QVERIFY(restart().isEmpty());
    QVERIFY(monitor->outages().isEmpty());
}

// Hosts that left the list while the monitor was stopped are dropped, from the monitor and from
// the next state written; a host listed twice keeps each row's run apart.
void TestMonitorState::hostListChangedMeanwhile() {
    fake->echo->defaultResult = kTimedOut;
    fake->write("machines.dat", "a,127.0.0.1,0\r\nd,127.0.0.4,0\r\nd,127.0.0.4,0\r\n");
    restart();
    passes(1);
    fake->write("machines.dat", "d,127.0.0.4,0\r\nd,127.0.0.4,0\r\nnew,127.0.0.5,0\r\n");
    restart();
    QCOMPARE(monitor->outages().value({"d", "127.0.0.4", 0}).streak, quint64(3));
    QCOMPARE(monitor->outages().value({"d", "127.0.0.4", 1}).streak, quint64(3));
    QCOMPARE(monitor->outages().value({"new", "127.0.0.5", 0}).streak, quint64(1));
    QVERIFY(!monitor->outages().contains({"a", "127.0.0.1", 0}));
    const std::optional<MonitorState> written = parseMonitorState(fake->read(keeper->FileName));
    QVERIFY(written);
    QCOMPARE(written->outages, monitor->outages());
    QCOMPARE(written->pings, 3);
}

// A damaged or foreign file is not used and never deleted: it goes to the first free .bad name,
// the standard error says where, and the next pass writes a good file.
void TestMonitorState::damagedFileIsKeptAside() {
    fake->echo->defaultResult = kTimedOut;
    fake->write("machines.dat", "a,127.0.0.1,0\r\n");
    fake->write("monitor-state.json.bad", "an older one");
    const QByteArray damaged = R"({"format": "korvane-monitor outages", "version": 1, "writ)";
    fake->write("monitor-state.json", damaged);
    QVERIFY(restart().isEmpty());
    QCOMPARE(monitor->outages().value({"a", "127.0.0.1", 0}).streak, quint64(1));
    QCOMPARE(fake->read("monitor-state.json.bad"), QByteArray("an older one"));
    QCOMPARE(fake->read("monitor-state.json.bad.1"), damaged);
    QCOMPARE(fake->messages->shown.size(), 1);
    const QString told = fake->messages->shown[0].second;
    QVERIFY2(told.contains(statePath()) && told.contains(statePath() + ".bad.1") &&
                 told.contains("no JSON"),
             qPrintable(told));
    QVERIFY(parseMonitorState(fake->read("monitor-state.json")));
}

void TestMonitorState::staleStateIsNotContinued_data() {
    QTest::addColumn<qint64>("away");
    QTest::addColumn<bool>("continued");
    // Pings 3, Delay 10: up to 300 s.
    QTest::newRow("a restart") << qint64(2) << true;
    QTest::newRow("at the bound") << qint64(300) << true;
    QTest::newRow("beyond it") << qint64(301) << false;
    QTest::newRow("a day") << qint64(86400) << false;
    QTest::newRow("clock set back a little") << qint64(-60) << true;
    QTest::newRow("written in the future") << qint64(-61) << false;
}

// A monitor away longer than the bound knows nothing of what its hosts did: it says so and
// counts from no failures. The file is not damaged, so it is not kept aside.
void TestMonitorState::staleStateIsNotContinued() {
    QFETCH(qint64, away);
    QFETCH(bool, continued);
    fake->echo->defaultResult = kTimedOut;
    fake->write("machines.dat", "a,127.0.0.1,0\r\n");
    restart();
    passes(1);
    const QDateTime written = fake->clock->when;
    fake->clock->when = written.addSecs(away);
    QCOMPARE(restart().isEmpty(), !continued);
    QCOMPARE(monitor->outages().value({"a", "127.0.0.1", 0}).streak, continued ? 3u : 1u);
    QCOMPARE(fake->messages->shown.size(), continued ? 0 : 1);
    if (!continued)
        QVERIFY2(fake->messages->shown[0].second.contains("not continued"),
                 qPrintable(fake->messages->shown[0].second));
    QVERIFY(!QFileInfo::exists(statePath() + ".bad"));
}

// At most one write a pass, and none for a pass that changed no outage. A file found at the start
// is written anew by the first pass, whatever it held.
void TestMonitorState::writtenOnlyAfterAChange() {
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    restart();
    passes(2);
    QVERIFY(!QFileInfo::exists(statePath()));
    fake->echo->script("127.0.0.2", kTimedOut);
    passes(1);
    QCOMPARE(parseMonitorState(fake->read(keeper->FileName))->outages.size(), 1);
    fake->echo->script("127.0.0.2", 1);
    passes(1);
    QVERIFY(parseMonitorState(fake->read(keeper->FileName))->outages.isEmpty());
    QVERIFY(QFile::remove(statePath()));
    passes(2);
    QVERIFY(!QFileInfo::exists(statePath()));

    // A stale state with an outage: not continued, and replaced by the first pass.
    fake->echo->script("127.0.0.2", kTimedOut);
    passes(1);
    fake->echo->script("127.0.0.2", 1);
    fake->clock->when = fake->clock->when.addDays(1);
    restart();
    QVERIFY(parseMonitorState(fake->read(keeper->FileName))->outages.isEmpty());
}

// A folder where the file belongs is neither read nor moved; the failed writes are told once and
// the monitor goes on.
void TestMonitorState::unusablePathIsToldOnce() {
    QVERIFY(QDir().mkdir(statePath()));
    fake->echo->defaultResult = kTimedOut;
    fake->write("machines.dat", "a,127.0.0.1,0\r\n");
    QVERIFY(restart().isEmpty());
    passes(3);
    QCOMPARE(fake->messages->shown.size(), 2);
    QVERIFY2(fake->messages->shown[0].second.contains("folder"),
             qPrintable(fake->messages->shown[0].second));
    QVERIFY2(fake->messages->shown[1].second.contains("cannot be saved"),
             qPrintable(fake->messages->shown[1].second));
    QVERIFY(QFileInfo(statePath()).isDir());
    QCOMPARE(monitor->outages().value({"a", "127.0.0.1", 0}).streak, quint64(4));
}

QTEST_GUILESS_MAIN(TestMonitorState)
#include "tst_monitorstate.moc"
