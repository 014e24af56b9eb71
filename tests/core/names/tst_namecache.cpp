/*
 * Drives NameCache with a scripted resolver and hand-set clocks, so that expiry and late answers
 * are tested without real waiting. A typical test scripts an answer, asks through one(), moves
 * nowMs on and asks again, then reads from names->asked how many lookups went out. With hold set,
 * a lookup stays open until release(), which shows what the cache gives in the meantime.
 */
#include "core/names/NameCache.h"
#include "support/Fakes.h"

#include <QTest>

#include <thread>

// How long answers are kept, when names are looked up again, and what a pass gets meanwhile.
class TestNameCache : public QObject {
    Q_OBJECT
private slots:
    void init();
    void answersAreKeptForTheirTtl_data();
    void answersAreKeptForTheirTtl();
    void theOldAnswerStandsUntilTheNewComes();
    void failuresAreKeptBriefly_data();
    void failuresAreKeptBriefly();
    void forgottenNamesAreLookedUpAgain();
    void aLateAnswerAfterTheCacheIsGone();
    void lookupsAreCountedAndTimed();
    void waitsForLookupsFromAnotherThread();

private:
    NameQuery router{QStringLiteral("router.lan"), AddressFamily::Any};
    // Declared before the cache that is built on it: members are destroyed in reverse order, so
    // the cache goes first.
    std::unique_ptr<ScriptedNames> names;
    SettableClock clock;
    // The time by which answers expire. clock only supplies the date stamped on an answer, so a
    // test can move one and leave the other.
    qint64 nowMs = 0;
    std::unique_ptr<NameCache> cache;
    // constFirst() refers into a temporary list, so the result is returned by value.
    NameResolution one(const NameQuery& q) { return cache->resolve({q}).constFirst(); }
};

// Qt Test calls this before each test function and each data row. The old cache is destroyed
// before the resolver it was built on is replaced.
void TestNameCache::init() {
    cache.reset();
    names = std::make_unique<ScriptedNames>();
    nowMs = 100000;
    cache = std::make_unique<NameCache>(*names, clock, [this] { return nowMs; });
}

void TestNameCache::answersAreKeptForTheirTtl_data() {
    QTest::addColumn<int>("ttl");
    QTest::addColumn<int>("keptSeconds");
    QTest::newRow("its own") << 300 << 300;
    // A time to live outside the two limits is moved to the nearer one, so 1 second and 0 are both
    // kept for kMinKeepSeconds.
    QTest::newRow("floor") << 1 << NameCache::kMinKeepSeconds;
    QTest::newRow("none (hosts file)") << 0 << NameCache::kMinKeepSeconds;
    QTest::newRow("cap") << 86400 << NameCache::kMaxKeepSeconds;
}

void TestNameCache::answersAreKeptForTheirTtl() {
    QFETCH(int, ttl);
    QFETCH(int, keptSeconds);
    names->answer(router.name, {"10.0.0.1"}, ttl);
    clock.when = QDateTime(QDate(2026, 12, 21), QTime(10, 0));
    const NameResolution first = one(router);
    QCOMPARE(first.status, IpStatus::Success);
    QCOMPARE(first.address.text(), QStringLiteral("10.0.0.1"));
    QCOMPARE(first.resolvedAt, clock.when);
    // Stops one millisecond short of expiry: for 300 seconds the answer still stands after 299999
    // ms and is asked for again at 300000.
    nowMs += qint64(keptSeconds) * 1000 - 1;
    QCOMPARE(one(router), first);
    QCOMPARE(names->asked.size(), 1);
    nowMs += 1;
    names->answer(router.name, {"10.0.0.2"}, ttl);
    // Without hold the new answer arrives within the call, so the same call that finds the old one
    // expired returns the new address.
    QCOMPARE(one(router).address.text(), QStringLiteral("10.0.0.2"));
    QCOMPARE(names->asked.size(), 2);
}

// A pass never waits: while the lookup of a name due again is out, its last answer is used, and
// one lookup per name is out at a time.
void TestNameCache::theOldAnswerStandsUntilTheNewComes() {
    names->hold = true;
    QCOMPARE(one(router).status, IpStatus::NameNotResolved);
    QCOMPARE(one(router).status, IpStatus::NameNotResolved);
    // The answer is scripted after the lookup went out and reaches the cache at release().
    names->answer(router.name, {"10.0.0.1"}, 60);
    names->release();
    QCOMPARE(one(router).address.text(), QStringLiteral("10.0.0.1"));
    nowMs += 60000;
    names->answer(router.name, {"2001:db8::7"}, 60);
    QCOMPARE(one(router).address.text(), QStringLiteral("10.0.0.1"));
    QCOMPARE(one(router).address.text(), QStringLiteral("10.0.0.1"));
    // Five calls so far have led to two lookups, one before the first release and one after the
    // expiry.
    QCOMPARE(names->asked.size(), 2);
    names->release();
    QCOMPARE(one(router).address.text(), QStringLiteral("2001:db8::7"));
    // The same name asked over one family is an answer of its own.
    const NameQuery six{router.name, AddressFamily::V6};
    names->hold = false;
    QCOMPARE(one(six).address.text(), QStringLiteral("2001:db8::7"));
    QCOMPARE(names->asked.size(), 3);
}

void TestNameCache::failuresAreKeptBriefly_data() {
    QTest::addColumn<int>("outcome");
    QTest::addColumn<IpStatus>("status");
    QTest::newRow("NXDOMAIN") << int(NameAnswer::Outcome::NotFound) << IpStatus::NameNotFound;
    QTest::newRow("no address") << int(NameAnswer::Outcome::NoAddress) << IpStatus::NameNoAddress;
    QTest::newRow("SERVFAIL") << int(NameAnswer::Outcome::Failed) << IpStatus::NameLookupFailed;
    QTest::newRow("time-out") << int(NameAnswer::Outcome::TimedOut) << IpStatus::NameLookupTimedOut;
}

// A failure is the newest answer: it replaces an address, and the name is asked again soon.
void TestNameCache::failuresAreKeptBriefly() {
    QFETCH(int, outcome);
    QFETCH(IpStatus, status);
    names->answer(router.name, {"10.0.0.1"}, 60);
    QCOMPARE(one(router).status, IpStatus::Success);
    nowMs += 60000;
    names->fail(router.name, NameAnswer::Outcome(outcome));
    const NameResolution failed = one(router);
    QCOMPARE(failed.status, status);
    QCOMPARE(failed.address, IpAddress{});
    // The failure is kept for the minimum time, not for the 60 seconds of the address it replaced.
    nowMs += NameCache::kMinKeepSeconds * 1000 - 1;
    QCOMPARE(one(router), failed);
    nowMs += 1;
    names->answer(router.name, {"10.0.0.3"}, 60);
    QCOMPARE(one(router).address.text(), QStringLiteral("10.0.0.3"));
    // Reading the kept failure again did not count it twice, and the later success did not take it
    // back.
    QCOMPARE(cache->stats().failures.value(status), quint64(1));
}

void TestNameCache::forgottenNamesAreLookedUpAgain() {
    const NameQuery other{QStringLiteral("other.lan"), AddressFamily::Any};
    names->answer(router.name, {"10.0.0.1"});
    names->answer(other.name, {"10.0.0.2"});
    cache->resolve({router, other});
    cache->keepOnly({other});
    cache->resolve({router, other});
    // Two lookups for the first pass and one for the second: the time has not moved, so other is
    // still kept and only router is asked again.
    QCOMPARE(names->asked.size(), 3);
    QCOMPARE(names->asked.last().first, router.name);
}

void TestNameCache::aLateAnswerAfterTheCacheIsGone() {
    names->hold = true;
    names->answer(router.name, {"10.0.0.1"});
    one(router);
    // The lookup is still out when the cache goes, so its answer must not touch the destroyed
    // object.
    cache.reset();
    names->release(); // finds no cache, and nothing breaks
    QCOMPARE(names->asked.size(), 1);
}

void TestNameCache::lookupsAreCountedAndTimed() {
    names->hold = true;
    names->answer(router.name, {"10.0.0.1"});
    one(router);
    nowMs += 30; // the answer takes 30 ms
    names->release();
    const NameCache::Stats stats = cache->stats();
    QCOMPARE(stats.lookups, quint64(1));
    QCOMPARE(stats.lookupSeconds, 0.03);
    const QList<double>& bounds = NameCache::Stats::bucketBounds();
    // Finds the first bound that is not below 0.03, so a bucket includes its upper bound and
    // excludes its lower one.
    const qsizetype bucket = std::lower_bound(bounds.begin(), bounds.end(), 0.03) - bounds.begin();
    QCOMPARE(bounds[bucket - 1] < 0.03 && 0.03 <= bounds[bucket], true);
    // The counts are per bucket, not cumulative: the one lookup shows in its own bucket and
    // nowhere above it.
    for (qsizetype b = 0; b < bounds.size(); ++b)
        QCOMPARE(stats.bucketCounts[b], quint64(b == bucket));
    QVERIFY(stats.failures.isEmpty());
}

void TestNameCache::waitsForLookupsFromAnotherThread() {
    names->hold = true;
    names->answer(router.name, {"10.0.0.1"});
    one(router);
    // A wait of zero only asks whether lookups are out, and the held one still is.
    QVERIFY(!cache->waitForLookups(0));
    std::thread answerer([this] { names->release(); });
    // The other thread may release the answer before or during this wait; the result must be true
    // either way.
    QVERIFY(cache->waitForLookups(60000));
    answerer.join();
    QCOMPARE(one(router).status, IpStatus::Success);
}

QTEST_GUILESS_MAIN(TestNameCache)
#include "tst_namecache.moc"
