// The history store against a real SQLite file: insert, roll-up, prune, reopen, a file that is
// no database, a damaged page, a file deleted while the store runs, a busy file.
#include "core/history/HistoryStore.h"
#include "support/Fakes.h"
#include "support/Files.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <cstdio>
#include <set>

namespace {
constexpr qint64 kT0 = 1'800'000'000'000 - 1'800'000'000'000 % 60000; // on a minute
constexpr qint64 kS = 1000;
constexpr qint64 kH = 3600 * kS;

QDateTime at(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// A sample of a result in whole ms (or minus a status).
HostSample sample(const QString& name, const QString& address, qint32 result, int occurrence = 0) {
    return {name, address, occurrence, resultMs(result), 0, false, {}};
}

// A sample as the monitor makes it from a result in microseconds (or minus a status).
HostSample sampleUs(const QString& name, const QString& address, qint32 us) {
    return {name, address, 0, resultUs(us), 0, false, {}};
}

// The results as the history window shows them: whole ms, or minus a status.
QList<qint32> results(const QList<HistorySample>& samples) {
    QList<qint32> out;
    for (const HistorySample& s : samples)
        out << notationMs(s.result);
    return out;
}

// Samples of results in microseconds (or minus a status).
QList<HistorySample> raw(std::initializer_list<std::pair<qint64, qint32>> samples) {
    QList<HistorySample> out;
    for (const auto& [t, us] : samples)
        out.append({t, resultUs(us)});
    return out;
}

quint32 bigEndian(const QByteArray& file, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | uchar(file.at(at + i));
    return v;
}

// The page size, from the file's header.
quint32 pageSizeOf(const QByteArray& file) {
    const quint32 size = bigEndian(file, 16, 2);
    return size == 1 ? 65536 : size;
}

// The leaf pages of a b-tree in the file, in key order. Interior pages (0x02 index, 0x05 table)
// start each cell with its left child's page number and keep the right-most child at offset 8 of
// their header, which lies at offset 100 on page 1.
QList<quint32> leafPages(const QByteArray& file, quint32 root) {
    const auto be = [&](qsizetype at, int bytes) { return bigEndian(file, at, bytes); };
    const quint32 pageSize = pageSizeOf(file);
    const qsizetype page = qsizetype(root - 1) * pageSize;
    const qsizetype header = page + (root == 1 ? 100 : 0);
    const uchar type = uchar(file.at(header));
    if (type == 0x0a || type == 0x0d) return {root};
    if (type != 0x02 && type != 0x05) return {};
    QList<quint32> out;
    const quint32 cells = be(header + 3, 2);
    for (quint32 i = 0; i < cells; ++i)
        out += leafPages(file, be(page + be(header + 12 + 2 * i, 2), 4));
    out += leafPages(file, be(header + 8, 4));
    return out;
}

// The root page of a table, read from the closed file.
quint32 rootPage(const QString& path, const QString& table) {
    quint32 root = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pages");
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'") &&
                q.next())
                root = q.value(0).toUInt();
        }
    }
    QSqlDatabase::removeDatabase("pages");
    return root;
}

const HistoryHost kA{"a", "127.0.0.1", 0};
const HistoryHost kA2{"a", "127.0.0.1", 1};
const HistoryHost kB{"b", "127.0.0.2", 0};
} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void packsSamples_data();
    void packsSamples();
    void keepsMicroseconds();
    void keepsEachResolvedAddress();
    void readsFilesOfEarlierVersions();
    void insertsEachPassPerHost();
    void passOverSeveralGroupsOfHosts_data();
    void passOverSeveralGroupsOfHosts();
    void occurrencesInTwoGroups();
    void failingWriteDropsThePassWhole_data();
    void failingWriteDropsThePassWhole();
    void rollsUpEachMinute();
    void prunesRawAfter48Hours();
    void prunesRollupsAfterAYear();
    void capsRawRowsWithManyHosts();
    void reopenKeepsHistoryAndState();
    void killedRunsLastMinuteIsRolledUpAtNextStart_data();
    void killedRunsLastMinuteIsRolledUpAtNextStart();
    void fileThatIsNoDatabaseIsKeptAside();
    void damagedPageKeepsTheFileAside_data();
    void damagedPageKeepsTheFileAside();
    void fileDeletedWhileRunningStartsANewOne();
    void fileDeletedWithoutPassesIsStartedAnew();
    void busyFileDropsThePassAndCatchesUp();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingMessages m_messages;
    QString path() const { return m_dir->filePath("history.db"); }
    std::unique_ptr<HistoryStore> open() {
        return std::make_unique<HistoryStore>(path(), &m_messages);
    }
};

void TestHistoryStore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_messages.shown.clear();
}

void TestHistoryStore::packsSamples_data() {
    QTest::addColumn<qint64>("t");
    QTest::addColumn<qint32>("result"); // microseconds, or minus a status
    // The record as the file holds it: the offset in the minute, the result's stored value.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("minute start, zero") << kT0 << 0 << QByteArray::fromHex("000000000000");
    QTest::newRow("minute end") << kT0 + 59999 << 1 << QByteArray::fromHex("5fea01000000");
    QTest::newRow("large round trip")
        << kT0 + 256 << 0x7fffffff << QByteArray::fromHex("0001ffffff7f");
    QTest::newRow("failure") << kT0 + 30000 << -11010 << QByteArray::fromHex("3075fed4ffff");
    QTest::newRow("status the table does not name")
        << kT0 + 2 << -11024 << QByteArray::fromHex("0200f0d4ffff");
    QTest::newRow("lowest status")
        << kT0 + 1 << qint32(-0x7fffffff - 1) << QByteArray::fromHex("010000000080");
}

void TestHistoryStore::packsSamples() {
    QFETCH(qint64, t);
    QFETCH(qint32, result);
    QFETCH(QByteArray, bytes);
    QCOMPARE(encodeSample(t, resultUs(result)), bytes);
    const QByteArray row =
        microsecondsMark() + encodeSample(kT0 + 7, resultUs(5)) + encodeSample(t, resultUs(result));
    QCOMPARE(row.size(), 18);
    QCOMPARE(decodeSamples(kT0 / 60000, row), raw({{kT0 + 7, 5}, {t, result}}));
    // A torn tail (a short last record) is left out.
    QCOMPARE(decodeSamples(kT0 / 60000, row.left(16)), raw({{kT0 + 7, 5}}));
}

void TestHistoryStore::keepsMicroseconds() {
    auto store = open();
    for (auto [offset, us] : {std::pair{0, 1500}, {20, 999}, {40, -11010}, {65, 87}})
        store->record(at(kT0 + offset * kS), 1, {sampleUs("a", "127.0.0.1", us)});
    store->flush();
    const QList<HistorySample> stored = store->samples(kA, kT0, kT0 + kH);
    QCOMPARE(
        stored,
        raw({{kT0, 1500}, {kT0 + 20 * kS, 999}, {kT0 + 40 * kS, -11010}, {kT0 + 65 * kS, 87}}));
    // What the history window shows: whole ms, cut down as the grid shows them.
    QCOMPARE(results(store->samples(kA, kT0, kT0 + kH)), (QList<qint32>{1, 0, -11010, 0}));
    // The roll-ups keep whole ms.
    const QList<MinuteRollup> r = store->rollups(kA, kT0 / 60000, kT0 / 60000 + 1);
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].probes, 3);
    QCOMPARE(r[0].rttMin, 0);
    QCOMPARE(r[0].rttMax, 1);
}

// A host given by name keeps a row per address it was probed at, across runs, and the statistics
// say the one in force.
void TestHistoryStore::keepsEachResolvedAddress() {
    const HistoryHost router{"router", "router.lan", 0};
    const auto pass = [](const char* address) {
        HostSample s = sample("router", "router.lan", 3);
        if (address) {
            s.resolution.status = IpStatus::Success;
            s.resolution.address = IpAddress::fromV4(*ipToAddress(address));
        } else {
            s.resolution.status = IpStatus::NameLookupTimedOut;
        }
        return QList<HostSample>{s, sample("a", "127.0.0.1", 2)};
    };
    {
        auto store = open();
        store->record(at(kT0), 1, pass("10.0.0.1"));
        store->record(at(kT0 + 10 * kS), 1, pass("10.0.0.1"));
        store->record(at(kT0 + 20 * kS), 1, pass(nullptr)); // no answer changes nothing
        store->record(at(kT0 + 30 * kS), 1, pass("10.0.0.2"));
        store->flush();
    }
    auto store = open(); // a new run goes on with what the file holds
    store->record(at(kT0 + 40 * kS), 1, pass("10.0.0.2"));
    store->record(at(kT0 + 50 * kS), 1, pass("10.0.0.1"));
    store->flush();
    const QList<ResolvedAddress> all = store->resolvedAddresses(router, 0, kT0 + kH);
    QCOMPARE(all,
             (QList<ResolvedAddress>{
                 {kT0, "10.0.0.1"}, {kT0 + 30 * kS, "10.0.0.2"}, {kT0 + 50 * kS, "10.0.0.1"}}));
    // From within a span: the address in force at its start first.
    QCOMPARE(store->resolvedAddresses(router, kT0 + 35 * kS, kT0 + 45 * kS),
             (QList<ResolvedAddress>{{kT0 + 30 * kS, "10.0.0.2"}}));
    QCOMPARE(store->statistics(router, kT0 + 55 * kS).resolved,
             (ResolvedAddress{kT0 + 50 * kS, "10.0.0.1"}));
    QVERIFY(store->resolvedAddresses(kA, 0, kT0 + kH).isEmpty());
    QVERIFY(hostStatsText(store->statistics(router, kT0 + 55 * kS))
                .contains(QStringLiteral("Resolved to 10.0.0.1 since ")));
}

// A file of the version that kept whole ms, written here byte for byte as it wrote it.
void TestHistoryStore::readsFilesOfEarlierVersions() {
    const qint64 m0 = kT0 / 60000;
    // In minute m0: 5 ms 7 ms into it, a time-out 30.007 s into it (0x7537, -11010).
    const QByteArray oldRow("\x07\x00\x05\x00\x00\x00"
                            "\x37\x75\xfe\xd4\xff\xff",
                            12);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char* sql :
             {"PRAGMA journal_mode=WAL",
              "CREATE TABLE hosts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, address TEXT "
              "NOT NULL, occurrence INTEGER NOT NULL, up INTEGER, since INTEGER, UNIQUE (name, "
              "address, occurrence))",
              "CREATE TABLE raw (minute INTEGER NOT NULL, host INTEGER NOT NULL, data BLOB NOT "
              "NULL, PRIMARY KEY (minute, host)) WITHOUT ROWID",
              "CREATE TABLE minutes (host INTEGER NOT NULL, minute INTEGER NOT NULL, probes "
              "INTEGER NOT NULL, answers INTEGER NOT NULL, rtt_min INTEGER, rtt_max INTEGER, "
              "rtt_sum INTEGER NOT NULL, PRIMARY KEY (host, minute)) WITHOUT ROWID"})
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO hosts VALUES (1, 'a', '127.0.0.1', 0, 0, %1)")
                           .arg(kT0 + 30007)));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO hosts VALUES (2, 'b', '127.0.0.2', 0, 1, %1)")
                           .arg(kT0 + 2000)));
        // The minute before, rolled up: two answers of 3 and 9 ms.
        QVERIFY(q.exec(
            QStringLiteral("INSERT INTO minutes VALUES (1, %1, 2, 2, 3, 9, 12)").arg(m0 - 1)));
        QVERIFY(q.prepare("INSERT INTO raw VALUES (?, 1, ?)"));
        q.addBindValue(m0);
        q.addBindValue(oldRow);
        QVERIFY(q.exec());
        // The version that wrote a row per probe, in microseconds: its row has the mark.
        QVERIFY(q.prepare("INSERT INTO raw VALUES (?, 2, ?)"));
        q.addBindValue(m0);
        q.addBindValue(microsecondsMark() + encodeSample(kT0 + 2000, resultUs(1234)));
        QVERIFY(q.exec());
    }
    QSqlDatabase::removeDatabase("old");
    QCOMPARE(decodeSamples(m0, oldRow), raw({{kT0 + 7, 5000}, {kT0 + 30007, -11010}}));

    auto store = open();
    QCOMPARE(store->samples(kA, kT0, kT0 + kH), raw({{kT0 + 7, 5000}, {kT0 + 30007, -11010}}));
    QCOMPARE(results(store->samples(kA, kT0, kT0 + kH)), (QList<qint32>{5, -11010}));
    // A pass in the same minute goes on the old row, a later one on a row of its own.
    QCOMPARE(store->samples(kB, kT0, kT0 + kH), raw({{kT0 + 2000, 1234}}));
    store->record(at(kT0 + 45000), 1,
                  {sampleUs("a", "127.0.0.1", 1500), sampleUs("b", "127.0.0.2", 77)});
    store->record(at(kT0 + 61000), 1, {sampleUs("a", "127.0.0.1", 250)});
    store.reset();
    store = open();
    QCOMPARE(
        store->samples(kA, kT0, kT0 + kH),
        raw({{kT0 + 7, 5000}, {kT0 + 30007, -11010}, {kT0 + 45000, 1500}, {kT0 + 61000, 250}}));
    const QList<MinuteRollup> r = store->rollups(kA, m0 - 1, m0 + 2);
    QCOMPARE(r.size(), 3);
    QCOMPARE(r[0].rttAvg, 6.0);
    // The old row's samples rolled up at the first open, the new one with its minute.
    QCOMPARE(r[1].probes, 3);
    QCOMPARE(r[1].answers, 2);
    QCOMPARE(r[1].rttMin, 1);
    QCOMPARE(r[1].rttMax, 5);
    QCOMPARE(r[2].probes, 1);
    QCOMPARE(r[2].rttMax, 0);
    QCOMPARE(store->statistics(kA, kT0 + 62000).state.kind, HostState::Kind::Up);
    store.reset();
    // The old bytes are kept as they were, the new ones after them.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT minute, data FROM raw WHERE host = 1 ORDER BY minute"));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toByteArray(),
                 oldRow + microsecondsMark() + encodeSample(kT0 + 45000, resultUs(1500)));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toByteArray(),
                 microsecondsMark() + encodeSample(kT0 + 61000, resultUs(250)));
        QVERIFY(q.exec("SELECT data FROM raw WHERE host = 2"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toByteArray(), microsecondsMark() +
                                               encodeSample(kT0 + 2000, resultUs(1234)) +
                                               encodeSample(kT0 + 45000, resultUs(77)));
        QVERIFY(q.exec("SELECT count(*) FROM pending"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0); // all moved into their rows at the end of the run
    }
    QSqlDatabase::removeDatabase("check");
}

void TestHistoryStore::insertsEachPassPerHost() {
    auto store = open();
    store->record(at(kT0), 3,
                  {sample("a", "127.0.0.1", 5), sample("a", "127.0.0.1", -11010, 1),
                   sample("b", "127.0.0.2", 12)});
    store->record(at(kT0 + 1000), 3,
                  {sample("a", "127.0.0.1", -11003), sample("a", "127.0.0.1", 7, 1),
                   sample("b", "127.0.0.2", 0)});
    // The list changed: a host added at its top, the others moved down and reordered.
    store->record(at(kT0 + 2000), 3,
                  {sample("c", "127.0.0.3", 1), sample("b", "127.0.0.2", 2),
                   sample("a", "127.0.0.1", 3, 1), sample("a", "127.0.0.1", 4)});
    store->flush();
    QCOMPARE(store->storedPasses(), 3);
    // Two rows of one name and address are two hosts.
    QCOMPARE(results(store->samples(kA, kT0, kT0 + kH)), (QList<qint32>{5, -11003, 4}));
    QCOMPARE(results(store->samples(kA2, kT0, kT0 + kH)), (QList<qint32>{-11010, 7, 3}));
    QCOMPARE(results(store->samples(kB, kT0, kT0 + kH)), (QList<qint32>{12, 0, 2}));
    QCOMPARE(results(store->samples({"c", "127.0.0.3", 0}, kT0, kT0 + kH)), QList<qint32>{1});
    QCOMPARE(store->samples(kB, kT0, kT0 + kH).at(1).t, kT0 + 1000);
    // [from, to): the second pass alone.
    QCOMPARE(results(store->samples(kB, kT0 + 1, kT0 + 1001)), QList<qint32>{0});
    QVERIFY(store->samples({"d", "127.0.0.4", 0}, kT0, kT0 + kH).isEmpty());
    QVERIFY(m_messages.shown.isEmpty());
}

namespace {
// A pass of `hosts` hosts "h0", "h1", ... whose results tell the pass and the host apart.
QList<HostSample> numberedPass(int hosts, int pass) {
    QList<HostSample> out;
    for (int i = 0; i < hosts; ++i)
        out << sampleUs(QStringLiteral("h%1").arg(i), "127.0.0.1",
                        i % 11 == 0 && pass % 2 ? -11010 : 1000 * pass + i);
    return out;
}

// What a host of numberedPass() has after passes at these seconds from kT0.
QList<HistorySample> numberedSamples(int i, const QList<int>& seconds) {
    QList<HistorySample> out;
    for (int pass = 0; pass < seconds.size(); ++pass)
        out.append({kT0 + seconds[pass] * kS,
                    resultUs(i % 11 == 0 && pass % 2 ? -11010 : 1000 * pass + i)});
    return out;
}

int countRows(const QString& path, const QString& sql) {
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "count");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next()) n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase("count");
    return n;
}

// Runs statements on a connection of its own (a trigger that fails a write, say).
void execOther(const QString& path, const QStringList& sql) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other-writer");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString& s : sql)
            QVERIFY2(q.exec(s), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase("other-writer");
}
} // namespace

void TestHistoryStore::passOverSeveralGroupsOfHosts_data() {
    QTest::addColumn<QList<int>>("seconds"); // the passes, from kT0
    // All in one minute: read from the pending passes, then from the rows after the run's end.
    QTest::newRow("one minute") << QList<int>{0, 1, 2, 59};
    // Across the minute's end: the first minute moved into its rows at the next minute's first
    // pass, the second still pending.
    QTest::newRow("across a minute's end") << QList<int>{58, 59, 60, 61, 62};
    QTest::newRow("over three minutes") << QList<int>{30, 90, 91, 150};
}

// A pass larger than a group of pending hosts (ids 1 to 2,600: three groups), read while its
// minute runs, after the minute's end and after a restart: the same samples each time, in
// order, and the raw rows as a row per probe wrote them.
void TestHistoryStore::passOverSeveralGroupsOfHosts() {
    QFETCH(QList<int>, seconds);
    const int hosts = 2 * HistoryStore::kPendingHosts + 552;
    const QList<int> probe = {0,
                              10,
                              HistoryStore::kPendingHosts - 2,
                              HistoryStore::kPendingHosts - 1,
                              HistoryStore::kPendingHosts,
                              2 * HistoryStore::kPendingHosts,
                              hosts - 1};
    auto check = [&](HistoryStore& store) {
        for (int i : probe) {
            const HistoryHost host{QStringLiteral("h%1").arg(i), "127.0.0.1", 0};
            QCOMPARE(store.samples(host, 0, kT0 + kH), numberedSamples(i, seconds));
            // [from, to) within the pending passes and the moved ones alike.
            QCOMPARE(store.samples(host, kT0 + seconds[1] * kS, kT0 + seconds[2] * kS),
                     numberedSamples(i, seconds).mid(1, 1));
        }
    };
    {
        auto store = open();
        for (int pass = 0; pass < seconds.size(); ++pass)
            store->record(at(kT0 + seconds[pass] * kS), 1, numberedPass(hosts, pass));
        store->flush();
        QCOMPARE(store->storedPasses(), int(seconds.size()));
        check(*store);
        // The minutes that are over are rolled up, each once.
        const qint64 lastMinute = (kT0 + seconds.last() * kS) / 60000;
        const QList<MinuteRollup> r = store->rollups({"h11", "127.0.0.1", 0}, 0, lastMinute + 1);
        QCOMPARE(r.size(), int(lastMinute - kT0 / 60000));
        int probes = 0;
        for (const MinuteRollup& m : r)
            probes += m.probes;
        QCOMPARE(probes, int(std::count_if(seconds.begin(), seconds.end(), [&](int s) {
                     return (kT0 + s * kS) / 60000 < lastMinute;
                 })));
    }
    QCOMPARE(countRows(path(), "SELECT count(*) FROM pending"), 0);
    std::set<int> minutes;
    for (int second : seconds)
        minutes.insert(second / 60);
    QCOMPARE(countRows(path(), "SELECT count(*) FROM raw"), hosts * int(minutes.size()));
    auto store = open();
    check(*store);
    // Each minute's row of a host holds the mark, then its probes in the order they came.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "rows");
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT raw.minute, raw.data FROM raw JOIN hosts ON hosts.id = raw.host "
                       "WHERE hosts.name = 'h1024' ORDER BY raw.minute"));
        const QList<HistorySample> expected = numberedSamples(1024, seconds);
        qint64 minute = -1;
        QByteArray want;
        for (const HistorySample& s : expected) {
            if (s.t / 60000 != minute) {
                if (minute >= 0) {
                    QVERIFY(q.next());
                    QCOMPARE(q.value(0).toLongLong(), minute);
                    QCOMPARE(q.value(1).toByteArray(), want);
                }
                minute = s.t / 60000;
                want = microsecondsMark();
            }
            want += encodeSample(s.t, s.result);
        }
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toByteArray(), want);
        QVERIFY(!q.next());
    }
    QSqlDatabase::removeDatabase("rows");
}

// Two rows of one name and address, whose ids lie in two groups of pending hosts (1023 and
// 1024), and a host given twice in a pass: each keeps its own samples, in the order they came.
void TestHistoryStore::occurrencesInTwoGroups() {
    QList<HostSample> pass = numberedPass(HistoryStore::kPendingHosts - 2, 0); // ids 1 to 1022
    pass << sample("a", "127.0.0.1", 5) << sample("a", "127.0.0.1", 6, 1)
         << sample("b", "127.0.0.2", 7) << sample("b", "127.0.0.2", 8);
    auto store = open();
    store->record(at(kT0 + 10 * kS), 1, pass);
    pass[pass.size() - 4] = sample("a", "127.0.0.1", -11010);
    pass[pass.size() - 3] = sample("a", "127.0.0.1", 9, 1);
    store->record(at(kT0 + 20 * kS), 1, pass);
    auto check = [&] {
        QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), (QList<qint32>{5, -11010}));
        QCOMPARE(results(store->samples(kA2, 0, kT0 + kH)), (QList<qint32>{6, 9}));
        QCOMPARE(results(store->samples(kB, 0, kT0 + kH)), (QList<qint32>{7, 8, 7, 8}));
    };
    store->flush();
    check(); // pending
    store->record(at(kT0 + 70 * kS), 1, {});
    store->flush();
    check(); // moved into the rows
    const QList<MinuteRollup> b = store->rollups(kB, 0, kT0 / 60000 + 1);
    QCOMPARE(b.size(), 1);
    QCOMPARE(b[0].probes, 4);
    QCOMPARE(b[0].rttAvg, 7.5);
    QCOMPARE(store->statistics(kA, kT0 + 21 * kS).state,
             (HostState{HostState::Kind::Down, kT0 + 20 * kS}));
}

void TestHistoryStore::failingWriteDropsThePassWhole_data() {
    QTest::addColumn<QString>("trigger");
    // The pass's own rows: the second group of hosts fails after the first was written.
    QTest::newRow("a pass's second group")
        << "CREATE TRIGGER fail BEFORE INSERT ON pending WHEN NEW.chunk = 1 BEGIN SELECT "
           "RAISE(ABORT, 'disk I/O error'); END";
    // The minute's passes moved into their rows at the next minute's first pass: a row in
    // the middle of a statement's rows fails.
    QTest::newRow("moving the minute into its rows")
        << "CREATE TRIGGER fail BEFORE INSERT ON raw WHEN NEW.host = 1500 BEGIN SELECT "
           "RAISE(ABORT, 'disk I/O error'); END";
}

// A write that fails part way: the pass is dropped whole (no host has any of it), told once,
// and what was stored before stays; the next pass that can be written is stored, and the
// minute's roll-ups count each stored probe once.
void TestHistoryStore::failingWriteDropsThePassWhole() {
    QFETCH(QString, trigger);
    const int hosts = 2000;
    auto store = open();
    store->record(at(kT0 + 30 * kS), 1, numberedPass(hosts, 0));
    store->flush();
    execOther(path(), {trigger});
    store->record(at(kT0 + 60 * kS), 1, numberedPass(hosts, 1));
    store->record(at(kT0 + 61 * kS), 1, numberedPass(hosts, 2));
    store->flush();
    QCOMPARE(store->droppedPasses(), 2);
    QCOMPARE(m_messages.shown.size(), 1);
    QVERIFY2(m_messages.shown[0].second.contains("could not be written") &&
                 m_messages.shown[0].second.contains("disk I/O error"),
             qPrintable(m_messages.shown[0].second));
    for (int i : {0, 1000, 1499, 1999})
        QCOMPARE(store->samples({QStringLiteral("h%1").arg(i), "127.0.0.1", 0}, 0, kT0 + kH),
                 numberedSamples(i, {30}));
    execOther(path(), {"DROP TRIGGER fail"});
    store->record(at(kT0 + 62 * kS), 1, numberedPass(hosts, 1));
    store->record(at(kT0 + 125 * kS), 1, numberedPass(hosts, 2));
    store->flush();
    QCOMPARE(store->storedPasses(), 3);
    QCOMPARE(m_messages.shown.size(), 1);
    for (int i : {0, 1000, 1499, 1999}) {
        const HistoryHost host{QStringLiteral("h%1").arg(i), "127.0.0.1", 0};
        QCOMPARE(store->samples(host, 0, kT0 + kH), numberedSamples(i, {30, 62, 125}));
        const QList<MinuteRollup> r = store->rollups(host, 0, (kT0 + 125 * kS) / 60000);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].probes, 1);
        QCOMPARE(r[1].probes, 1);
    }
}

void TestHistoryStore::rollsUpEachMinute() {
    auto store = open();
    for (auto [offset, result] : {std::pair{0, 10}, {20, 20}, {40, -11010}, {65, 30}})
        store->record(at(kT0 + offset * kS), 1, {sample("a", "127.0.0.1", result)});
    store->flush();
    const qint64 m0 = kT0 / 60000;
    // The first minute is over: its roll-up is there; the running one is not yet.
    QList<MinuteRollup> r = store->rollups(kA, m0, m0 + 10);
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].minute, m0);
    QCOMPARE(r[0].probes, 3);
    QCOMPARE(r[0].answers, 2);
    QCOMPARE(r[0].rttMin, 10);
    QCOMPARE(r[0].rttMax, 20);
    QCOMPARE(r[0].rttAvg, 15.0);
    // The end of the run writes the running minute; a later run adds to the same minute.
    store.reset();
    store = open();
    store->record(at(kT0 + 70 * kS), 1, {sample("a", "127.0.0.1", -11003)});
    store->record(at(kT0 + 80 * kS), 1, {sample("a", "127.0.0.1", 2)});
    store.reset();
    store = open();
    r = store->rollups(kA, m0, m0 + 10);
    QCOMPARE(r.size(), 2);
    QCOMPARE(r[1].minute, m0 + 1);
    QCOMPARE(r[1].probes, 3);
    QCOMPARE(r[1].answers, 2);
    QCOMPARE(r[1].rttMin, 2);
    QCOMPARE(r[1].rttMax, 30);
    QCOMPARE(r[1].rttAvg, 16.0);
    // A minute without an answer has no round trip.
    store->record(at(kT0 + 130 * kS), 1, {sample("a", "127.0.0.1", -11010)});
    store->record(at(kT0 + 190 * kS), 1, {sample("a", "127.0.0.1", 1)});
    store->flush();
    r = store->rollups(kA, m0 + 2, m0 + 3);
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].answers, 0);
    QCOMPARE(r[0].rttMin, -1);
    QCOMPARE(r[0].rttAvg, -1.0);
}

void TestHistoryStore::prunesRawAfter48Hours() {
    auto store = open();
    store->record(at(kT0), 1, {sample("a", "127.0.0.1", 1), sample("b", "127.0.0.2", 2)});
    store->record(at(kT0 + 47 * kH), 1, {sample("a", "127.0.0.1", 3)});
    store->flush();
    QCOMPARE(store->samples(kB, 0, kT0 + 100 * kH).size(), 1);
    // 48 hours and a minute later the first pass is gone, for the host that left the list too.
    store->record(at(kT0 + 48 * kH + 60 * kS), 1, {sample("a", "127.0.0.1", 4)});
    store->flush();
    QCOMPARE(results(store->samples(kA, 0, kT0 + 100 * kH)), (QList<qint32>{3, 4}));
    QVERIFY(store->samples(kB, 0, kT0 + 100 * kH).isEmpty());
    // The roll-ups stay.
    QCOMPARE(store->rollups(kB, 0, kT0 / 60000 + 1).size(), 1);
}

void TestHistoryStore::prunesRollupsAfterAYear() {
    auto store = open();
    store->record(at(kT0), 1, {sample("a", "127.0.0.1", 1)});
    store->record(at(kT0 + 200LL * 24 * kH), 1, {sample("a", "127.0.0.1", 2)});
    store->record(at(kT0 + 367LL * 24 * kH), 1, {sample("a", "127.0.0.1", 3)});
    store->flush();
    const QList<MinuteRollup> r = store->rollups(kA, 0, (kT0 + 400LL * 24 * kH) / 60000);
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].minute, (kT0 + 200LL * 24 * kH) / 60000);
}

void TestHistoryStore::capsRawRowsWithManyHosts() {
    const int hosts = 5000;
    const qint64 keep = HistoryStore::rawKeepMs(hosts);
    QCOMPARE(keep, HistoryStore::kRawRowsCap / hosts * 1000); // shorter than 48 h
    QVERIFY(keep < HistoryStore::kRawKeepMs);
    QCOMPARE(HistoryStore::rawKeepMs(1000), HistoryStore::kRawKeepMs);
    QCOMPARE(HistoryStore::minuteKeepMinutes(1000), HistoryStore::kMinuteRowsCap / 1000);
    QList<HostSample> pass;
    for (int i = 0; i < hosts; ++i)
        pass << sample(QStringLiteral("h%1").arg(i), "127.0.0.1", i % 50);
    auto store = open();
    store->record(at(kT0), 1, pass);
    store->record(at(kT0 + keep - 60 * kS), 1, pass);
    store->flush();
    QCOMPARE(store->samples({"h7", "127.0.0.1", 0}, 0, kT0 + 100 * kH).size(), 2);
    store->record(at(kT0 + keep + 60 * kS), 1, pass);
    store->flush();
    const QList<HistorySample> left = store->samples({"h7", "127.0.0.1", 0}, 0, kT0 + 100 * kH);
    QCOMPARE(left.size(), 2);
    QCOMPARE(left[0].t, kT0 + keep - 60 * kS);
}

void TestHistoryStore::reopenKeepsHistoryAndState() {
    {
        auto store = open();
        store->record(at(kT0), 1, {sample("a", "127.0.0.1", 4)});
        store->record(at(kT0 + 10 * kS), 1, {sample("a", "127.0.0.1", -11010)});
        store->record(at(kT0 + 20 * kS), 1, {sample("a", "127.0.0.1", -11010)});
    }
    auto store = open();
    store->record(at(kT0 + 30 * kH), 1, {sample("a", "127.0.0.1", -11003)});
    store->flush();
    QCOMPARE(results(store->samples(kA, 0, kT0 + 31 * kH)),
             (QList<qint32>{4, -11010, -11010, -11003}));
    // Down since the first failure, before the restart and more than a day ago.
    const HostStatistics st = store->statistics(kA, kT0 + 30 * kH);
    QCOMPARE(int(st.state.kind), int(HostState::Kind::Down));
    QCOMPARE(st.state.since, kT0 + 10 * kS);
    QCOMPARE(st.outageMs, 30 * kH - 10 * kS);
    QCOMPARE(st.probes, 1); // the last 24 hours only
    // The state before a time inside the history comes from its samples.
    QCOMPARE(store->stateBefore(kA, kT0 + 5 * kS), (HostState{HostState::Kind::Up, kT0}));
    QCOMPARE(store->stateBefore(kA, kT0 + 15 * kS),
             (HostState{HostState::Kind::Down, kT0 + 10 * kS}));
    QVERIFY(m_messages.shown.isEmpty());
}

void TestHistoryStore::killedRunsLastMinuteIsRolledUpAtNextStart_data() {
    QTest::addColumn<bool>("orderlyRunBefore");
    QTest::newRow("killed in a minute") << false;
    QTest::newRow("killed in the minute an orderly run ended") << true;
}

// A kill leaves the file as its last committed pass left it: the running minute's samples
// without their roll-up. The next start rolls them up, once, and adds its own passes to it.
void TestHistoryStore::killedRunsLastMinuteIsRolledUpAtNextStart() {
    QFETCH(bool, orderlyRunBefore);
    const qint64 m1 = kT0 / 60000 + 1;
    if (orderlyRunBefore) {
        auto store = open();
        store->record(at(kT0 + 61 * kS), 1, {sample("a", "127.0.0.1", 40)});
    }
    QTemporaryDir killed;
    {
        auto store = open();
        store->record(at(kT0), 1, {sample("a", "127.0.0.1", 10), sample("b", "127.0.0.2", 1)});
        store->record(at(kT0 + 62 * kS), 1,
                      {sample("a", "127.0.0.1", 20), sample("b", "127.0.0.2", -11010)});
        store->record(at(kT0 + 70 * kS), 1,
                      {sample("a", "127.0.0.1", -11003), sample("b", "127.0.0.2", 3)});
        store->flush();
        // The files as a kill would leave them: the writer has not ended its run.
        for (const char* name : {"history.db", "history.db-wal"})
            QVERIFY(QFile::copy(m_dir->filePath(name), killed.filePath(name)));
    }
    {
        HistoryStore store(killed.filePath("history.db"), &m_messages);
        store.record(at(kT0 + 80 * kS), 1,
                     {sample("a", "127.0.0.1", 30), sample("b", "127.0.0.2", 5)});
    }
    // Twice: what was rolled up is not counted again.
    for (int start = 0; start < 2; ++start) {
        HistoryStore store(killed.filePath("history.db"), &m_messages);
        store.record(at(kT0 + 200 * kS), 1, {sample("c", "127.0.0.3", 1)});
        store.flush();
        QList<MinuteRollup> a = store.rollups(kA, m1, m1 + 1);
        QCOMPARE(a.size(), 1);
        QCOMPARE(a[0].probes, orderlyRunBefore ? 4 : 3);
        QCOMPARE(a[0].answers, orderlyRunBefore ? 3 : 2);
        QCOMPARE(a[0].rttMin, 20);
        QCOMPARE(a[0].rttMax, orderlyRunBefore ? 40 : 30);
        QCOMPARE(a[0].rttAvg, orderlyRunBefore ? 30.0 : 25.0);
        QList<MinuteRollup> b = store.rollups(kB, m1, m1 + 1);
        QCOMPARE(b.size(), 1);
        QCOMPARE(b[0].probes, 3);
        QCOMPARE(b[0].answers, 2);
        QCOMPARE(b[0].rttAvg, 4.0);
    }
    QVERIFY(m_messages.shown.isEmpty());
}

void TestHistoryStore::fileThatIsNoDatabaseIsKeptAside() {
    const QByteArray garbage(8192, 'x');
    writeAll(path(), garbage);
    auto store = open();
    store->record(at(kT0), 1, {sample("a", "127.0.0.1", 4)});
    store->record(at(kT0 + kS), 1, {sample("a", "127.0.0.1", 5)});
    store->flush();
    QCOMPARE(readAll(path() + ".bad"), garbage);
    QCOMPARE(m_messages.shown.size(), 1);
    QVERIFY(m_messages.shown[0].second.contains("could not be read"));
    QVERIFY(m_messages.shown[0].second.contains(path() + ".bad"));
    // The new file holds both passes.
    QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), (QList<qint32>{4, 5}));
    QCOMPARE(store->droppedPasses(), 0);
}

void TestHistoryStore::damagedPageKeepsTheFileAside_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("lastLeaf");
    QTest::addColumn<int>("keptBefore");
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<QString>("keptAs");
    QTest::addColumn<bool>("logLeft"); // history.db.bad-wal is there without history.db.bad
    // The host list read at the start stops part way: taken for its end, the next insert of a
    // host it missed fails on the unique index and nothing is stored again.
    QTest::newRow("hosts, read stops part way") << "hosts" << true << 0 << false << ".bad" << false;
    QTest::newRow("hosts, two copies kept before")
        << "hosts" << true << 2 << false << ".bad.2" << false;
    // The last minutes' samples, read at the start for their roll-ups.
    QTest::newRow("raw samples of the last minutes")
        << "raw" << false << 1 << false << ".bad.1" << false;
    // Old roll-ups, read by the history window before any pass.
    QTest::newRow("roll-ups read by a window")
        << "minutes" << false << 0 << true << ".bad" << false;
    // The write-ahead log of a copy deleted by hand: a copy kept under that name would be read
    // with it, so the name is not free.
    QTest::newRow("a kept copy's log left behind")
        << "hosts" << true << 0 << false << ".bad.1" << true;
}

// A disk slip over a page of a table: the next start (or read) keeps the file aside under the
// first free name, the copies kept before stay, and the history starts again and is stored.
void TestHistoryStore::damagedPageKeepsTheFileAside() {
    QFETCH(QString, table);
    QFETCH(bool, lastLeaf);
    QFETCH(int, keptBefore);
    QFETCH(bool, readFirst);
    QFETCH(QString, keptAs);
    QFETCH(bool, logLeft);
    const int hosts = 1000; // several pages of each table
    {
        auto store = open();
        for (int minute = 0; minute < 2; ++minute)
            for (int second = 0; second < 60; second += 20) {
                QList<HostSample> pass;
                for (int i = 0; i < hosts; ++i)
                    pass << sample(QStringLiteral("host-%1").arg(i, 4, 10, QChar('0')), "127.0.0.1",
                                   i % 7 == 0 ? -11010 : i % 50);
                store->record(at(kT0 + (minute * 60 + second) * kS), 1, pass);
            }
    }
    QVERIFY2(!QFile::exists(path() + "-wal"), "all in the file itself");
    const quint32 root = rootPage(path(), table);
    QByteArray file = readAll(path());
    const QList<quint32> leaves = leafPages(file, root);
    QVERIFY2(leaves.size() > 2, qPrintable(QString::number(leaves.size())));
    const quint32 slip = lastLeaf ? leaves.last() : leaves.first();
    file.replace(qsizetype(slip - 1) * pageSizeOf(file), 512, QByteArray(512, char(0xa5)));
    writeAll(path(), file);
    QStringList before;
    for (int i = 0; i < keptBefore; ++i) {
        const QString name = path() + (i == 0 ? QString(".bad") : QStringLiteral(".bad.%1").arg(i));
        before << name;
        writeAll(name, "kept copy " + QByteArray::number(i));
    }
    if (logLeft) writeAll(path() + ".bad-wal", "the log of a deleted copy");

    auto store = open();
    if (readFirst) {
        store->rollups({"host-0000", "127.0.0.1", 0}, 0, kT0 / 60000 + 10);
        store->flush();
        QVERIFY2(QFile::exists(path() + keptAs), "kept aside on the read, before any pass");
    }
    store->record(at(kT0 + 150 * kS), 1,
                  {sample("host-0999", "127.0.0.1", 3), sample("new", "127.0.0.9", 4)});
    store->record(at(kT0 + 160 * kS), 1, {sample("host-0999", "127.0.0.1", 5)});
    store->flush();
    QCOMPARE(readAll(path() + keptAs), file);
    for (int i = 0; i < keptBefore; ++i)
        QCOMPARE(readAll(before[i]), "kept copy " + QByteArray::number(i));
    if (logLeft) {
        QCOMPARE(readAll(path() + ".bad-wal"), "the log of a deleted copy");
        QVERIFY(!QFile::exists(path() + ".bad"));
    }
    QCOMPARE(m_messages.shown.size(), 1);
    QVERIFY2(m_messages.shown[0].second.contains("could not be read"),
             qPrintable(m_messages.shown[0].second));
    QVERIFY2(m_messages.shown[0].second.contains(path() + keptAs),
             qPrintable(m_messages.shown[0].second));
    // Both passes are in the new file, and only they.
    QCOMPARE(store->droppedPasses(), 0);
    QCOMPARE(results(store->samples({"host-0999", "127.0.0.1", 0}, 0, kT0 + kH)),
             (QList<qint32>{3, 5}));
    QCOMPARE(results(store->samples({"new", "127.0.0.9", 0}, 0, kT0 + kH)), QList<qint32>{4});
    QVERIFY(store->samples({"host-0001", "127.0.0.1", 0}, 0, kT0 + kH).isEmpty());
}

// Deleted while the store runs, the file is noticed at the next pass and a new one started,
// which the reads follow; the next start finds the history in it.
void TestHistoryStore::fileDeletedWhileRunningStartsANewOne() {
    {
        auto store = open();
        store->record(at(kT0), 1, {sample("a", "127.0.0.1", 4)});
        store->flush();
        QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), QList<qint32>{4});
        QVERIFY(QFile::remove(path()));
        store->record(at(kT0 + 10 * kS), 1, {sample("a", "127.0.0.1", 5)});
        store->flush();
        QVERIFY2(QFile::exists(path()), "a new file at the next pass");
        QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), QList<qint32>{5});
        // Replaced by another file (a copy put back), it is the one written from then on.
        QTemporaryDir elsewhere;
        {
            HistoryStore copy(elsewhere.filePath("history.db"), &m_messages);
            copy.record(at(kT0 + 15 * kS), 1, {sample("a", "127.0.0.1", 9)});
        }
        QCOMPARE(std::rename(QFile::encodeName(elsewhere.filePath("history.db")).constData(),
                             QFile::encodeName(path()).constData()),
                 0);
        store->record(at(kT0 + 20 * kS), 1, {sample("a", "127.0.0.1", 6)});
        store->flush();
        QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), (QList<qint32>{9, 6}));
        QCOMPARE(store->droppedPasses(), 0);
    }
    auto store = open();
    QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), (QList<qint32>{9, 6}));
    QVERIFY(m_messages.shown.isEmpty());
}

// No pass comes (a long Delay, a dialog open): the writer's own look at the file starts a new
// one, which the reads and the next passes use.
void TestHistoryStore::fileDeletedWithoutPassesIsStartedAnew() {
    auto store = open();
    store->setFileCheckInterval(20);
    store->record(at(kT0), 1, {sample("a", "127.0.0.1", 4)});
    store->flush();
    QVERIFY(QFile::remove(path()));
    QTRY_VERIFY(QFile::exists(path()));
    store->flush();
    QVERIFY(store->samples(kA, 0, kT0 + kH).isEmpty());
    store->record(at(kT0 + 10 * kS), 1, {sample("a", "127.0.0.1", 5)});
    store.reset();
    store = open();
    QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), QList<qint32>{5});
    QVERIFY(m_messages.shown.isEmpty());
}

void TestHistoryStore::busyFileDropsThePassAndCatchesUp() {
    auto store = open();
    store->record(at(kT0), 1, {sample("a", "127.0.0.1", 4)});
    store->flush();
    {
        // Another connection holds the write lock: the pass is dropped at once, not waited for.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(path());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec("BEGIN EXCLUSIVE"));
        for (int i = 1; i <= 3; ++i)
            store->record(at(kT0 + i * kS), 1, {sample("a", "127.0.0.1", 4 + i)});
        store->flush();
        QVERIFY(q.exec("COMMIT"));
        q = QSqlQuery();
        other.close();
    }
    QSqlDatabase::removeDatabase("other");
    QCOMPARE(store->droppedPasses(), 3);
    QCOMPARE(m_messages.shown.size(), 1); // told once
    QVERIFY(m_messages.shown[0].second.contains("could not be written"));
    store->record(at(kT0 + 10 * kS), 1, {sample("a", "127.0.0.1", 9)});
    store->flush();
    QCOMPARE(results(store->samples(kA, 0, kT0 + kH)), (QList<qint32>{4, 9}));
    QCOMPARE(m_messages.shown.size(), 1);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
