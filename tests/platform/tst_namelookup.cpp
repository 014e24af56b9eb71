// The name lookups against a real dnsmasq, inside the network and mount namespaces that
// tests/dns-run makes: /etc/resolv.conf and /etc/hosts are the runner's, and every query goes to
// dnsmasq on 127.0.0.1 or ::1 (what it serves is listed in tests/dns-run).

#include "platform/AresNameLookup.h"
#include "support/Netns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Outcome = NameAnswer::Outcome;
Q_DECLARE_METATYPE(AddressFamily)
Q_DECLARE_METATYPE(NameAnswer::Outcome)

namespace {

constexpr int kWaitMs = 60000;

QString dnsFolder() {
    return QString::fromLocal8Bit(qgetenv("KORVANE_DNS"));
}

QString dnsFile(const QString& name) {
    return QDir(dnsFolder()).filePath(name);
}

// The answers of many lookups, by index, as they come on the lookup's thread. It must outlive
// the lookups it is given to.
class Answers {
public:
    explicit Answers(int count) : m_answers(count), m_calls(count, 0) {}

    NameLookup::Done doneFor(int index) {
        return [this, index](const NameAnswer& answer) {
            std::lock_guard lock(m_mutex);
            m_answers[index] = answer;
            if (m_calls[index]++ == 0) ++m_done;
            if (m_closed) ++m_late;
            m_changed.notify_all();
        };
    }
    // Waits until every lookup is answered (at most kWaitMs); true when each one is.
    bool waitForAll() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [this] { return m_done == int(m_answers.size()); });
    }
    // From now on a call counts as late.
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    NameAnswer at(int index) const {
        std::lock_guard lock(m_mutex);
        return m_answers[index];
    }
    int calls(int index) const {
        std::lock_guard lock(m_mutex);
        return m_calls[index];
    }
    int done() const {
        std::lock_guard lock(m_mutex);
        return m_done;
    }
    int late() const {
        std::lock_guard lock(m_mutex);
        return m_late;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<NameAnswer> m_answers;
    std::vector<int> m_calls;
    int m_done = 0;
    int m_late = 0;
    bool m_closed = false;
};

// Looks one name up and waits for its answer; Failed with no address if none came in kWaitMs.
NameAnswer lookUpOne(NameLookup& lookup, const QString& name,
                     AddressFamily family = AddressFamily::Any) {
    // Shared with the callback, which may come after a wait that gave up.
    auto answers = std::make_shared<Answers>(1);
    lookup.lookUp(name, family, [answers](const NameAnswer& a) { answers->doneFor(0)(a); });
    if (!answers->waitForAll()) return {};
    return answers->at(0);
}

QStringList texts(const QList<IpAddress>& addresses) {
    QStringList out;
    for (const IpAddress& a : addresses)
        out << a.text();
    return out;
}

// The addresses the C library's getaddrinfo gives for name, in its order.
QStringList systemOrder(const QString& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &list) != 0) return {};
    QStringList out;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        inet_ntop(ai->ai_family, where, text, sizeof text);
        out << QString::fromLatin1(text);
    }
    freeaddrinfo(list);
    return out;
}

// Writes a file in place: the runner's files are bound over /etc, so a rename would not reach.
bool writeInPlace(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.flush();
}

// Puts a file into dnsmasq's hosts folder whole (written beside it, then renamed in), and waits
// until dnsmasq has read it.
bool putHostsFile(const QString& name, const QByteArray& content) {
    const QString staged = dnsFile(name + QStringLiteral(".staged"));
    const QString target = dnsFile(QStringLiteral("hostsdir/") + name);
    QFile log(dnsFile(QStringLiteral("dnsmasq.log")));
    const QByteArray readLine = "read " + QFile::encodeName(target) + " - ";
    const auto reads = [&] {
        if (!log.open(QIODevice::ReadOnly)) return qsizetype(-1);
        const qsizetype count = log.readAll().count(readLine);
        log.close();
        return count;
    };
    const qsizetype before = reads();
    QFile::remove(staged);
    if (!writeInPlace(staged, content)) return false;
    if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (reads() <= before) {
        if (waited.elapsed() > kWaitMs) return false;
        QTest::qWait(20);
    }
    return true;
}

// Settings whose lookups to a silent server outlast any test: one try of 30 s.
AresNameLookup::Settings outlastingTries() {
    AresNameLookup::Settings settings;
    settings.tryTimeoutMs = 30000;
    settings.tries = 1;
    return settings;
}

QByteArray dnsmasqLog() {
    QFile log(dnsFile(QStringLiteral("dnsmasq.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace

class TestNameLookup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void changedRecordOnNewLookup();
    void followsResolvConf();
    void resolvConfChangeRestartsLookupsOut();
    void manyAtOnce();
    void fromManyThreads();
    void silentNamesDoNotHoldUpOthers();
    void destroyedWithLookupsOut();
};

void TestNameLookup::initTestCase() {
    if (qgetenv("KORVANE_NETNS") != "1" || dnsFolder().isEmpty() || !OnlyLoopbackInNamespace())
        QSKIP("needs tests/dns-run: a private network namespace with its own dnsmasq");
}

void TestNameLookup::answers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<AddressFamily>("family");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("ttl");
    const auto any = AddressFamily::Any;
    const auto v4 = AddressFamily::V4;
    const auto v6 = AddressFamily::V6;
    const auto found = Outcome::Found;
    const QStringList none;
    // A name with an A record alone, an AAAA record alone, and both.
    QTest::newRow("A only, any") << "a.test" << any << found << QStringList{"192.0.2.1"} << 300;
    QTest::newRow("A only, v4") << "a.test" << v4 << found << QStringList{"192.0.2.1"} << 300;
    QTest::newRow("A only, v6") << "a.test" << v6 << Outcome::NoAddress << none << 0;
    QTest::newRow("AAAA only, any")
        << "aaaa.test" << any << found << QStringList{"2001:db8::1"} << 300;
    QTest::newRow("AAAA only, v6")
        << "aaaa.test" << v6 << found << QStringList{"2001:db8::1"} << 300;
    QTest::newRow("AAAA only, v4") << "aaaa.test" << v4 << Outcome::NoAddress << none << 0;
    // Both, each family with its own TTL: the answer's is the smaller of those it gives. Neither
    // address is reachable here, so RFC 6724 puts IPv6 first (its precedence); near.test's IPv4
    // address is, and comes first.
    QTest::newRow("both, any") << "both.test" << any << found
                               << QStringList{"2001:db8::10", "192.0.2.10"} << 60;
    QTest::newRow("both, v4") << "both.test" << v4 << found << QStringList{"192.0.2.10"} << 600;
    QTest::newRow("both, v6") << "both.test" << v6 << found << QStringList{"2001:db8::10"} << 60;
    QTest::newRow("reachable IPv4 first")
        << "near.test" << any << found << QStringList{"127.0.0.21", "2001:db8::21"} << 1;
    QTest::newRow("absolute name") << "a.test." << v4 << found << QStringList{"192.0.2.1"} << 300;
    // /etc/hosts: no TTL.
    QTest::newRow("localhost") << "localhost" << any << found << QStringList{"::1", "127.0.0.1"}
                               << 0;
    QTest::newRow("localhost, v4") << "localhost" << v4 << found << QStringList{"127.0.0.1"} << 0;
    QTest::newRow("hosts file") << "hosts.test" << any << found << QStringList{"192.0.2.77"} << 0;
    // Failures.
    QTest::newRow("NXDOMAIN") << "nothing.test" << any << Outcome::NotFound << none << 0;
    QTest::newRow("NXDOMAIN, v6") << "nothing.test" << v6 << Outcome::NotFound << none << 0;
    QTest::newRow("empty name") << "" << any << Outcome::NotFound << none << 0;
    QTest::newRow("SERVFAIL") << "fail.test" << any << Outcome::Failed << none << 0;
    QTest::newRow("REFUSED") << "refused.test" << v4 << Outcome::Failed << none << 0;
    QTest::newRow("silent server") << "silent.test" << any << Outcome::TimedOut << none << 0;
}

void TestNameLookup::answers() {
    QFETCH(QString, name);
    QFETCH(AddressFamily, family);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, addresses);
    QFETCH(int, ttl);
    AresNameLookup lookup;
    const NameAnswer answer = lookUpOne(lookup, name, family);
    QCOMPARE(answer.outcome, outcome);
    QCOMPARE(texts(answer.addresses), addresses);
    if (outcome == Outcome::Found) QCOMPARE(answer.ttlSeconds, ttl);
    // Any gives the order of the system's own resolver.
    if (family == AddressFamily::Any && outcome == Outcome::Found)
        QCOMPARE(texts(answer.addresses), systemOrder(name));
}

// The lookup keeps no answer of its own: once the record changed and its TTL ran out, a new
// lookup gives the new address.
void TestNameLookup::changedRecordOnNewLookup() {
    const auto restore = qScopeGuard([] { putHostsFile("changed", "192.0.2.50 changed.test\n"); });
    AresNameLookup lookup;
    const NameAnswer before = lookUpOne(lookup, "changed.test", AddressFamily::V4);
    QElapsedTimer since;
    since.start();
    QCOMPARE(texts(before.addresses), QStringList{"192.0.2.50"});
    QCOMPARE(before.ttlSeconds, 1);
    QVERIFY(putHostsFile("changed", "192.0.2.51 changed.test\n"));
    while (since.elapsed() <= before.ttlSeconds * 1000)
        QTest::qWait(50);
    const NameAnswer after = lookUpOne(lookup, "changed.test", AddressFamily::V4);
    QCOMPARE(after.outcome, Outcome::Found);
    QCOMPARE(texts(after.addresses), QStringList{"192.0.2.51"});
}

// A changed /etc/resolv.conf is followed, with the settings the program uses: to a server that
// never answers, then to dnsmasq over IPv6.
void TestNameLookup::followsResolvConf() {
    const QString resolvConf = dnsFile("resolv.conf");
    const auto restore = qScopeGuard([&] { writeInPlace(resolvConf, "nameserver 127.0.0.1\n"); });
    AresNameLookup lookup;
    QCOMPARE(lookUpOne(lookup, "a.test").outcome, Outcome::Found);

    QVERIFY(writeInPlace(resolvConf, "nameserver 127.0.0.2\n"));
    QElapsedTimer waited;
    waited.start();
    NameAnswer answer;
    while ((answer = lookUpOne(lookup, "a.test")).outcome == Outcome::Found &&
           waited.elapsed() < kWaitMs)
        QTest::qWait(100);
    QCOMPARE(answer.outcome, Outcome::TimedOut);

    QVERIFY(writeInPlace(resolvConf, "nameserver ::1\n"));
    waited.restart();
    while ((answer = lookUpOne(lookup, "a.test")).outcome != Outcome::Found &&
           waited.elapsed() < kWaitMs)
        QTest::qWait(100);
    QCOMPARE(answer.outcome, Outcome::Found);
    QCOMPARE(texts(answer.addresses), QStringList{"192.0.2.1"});
    QVERIFY(dnsmasqLog().contains("query[A] a.test from ::1"));
}

// Lookups out when the configuration changes go to the new one: started against a server that
// never answers (with tries long enough not to end meanwhile), they are answered once a later
// lookup finds the file changed.
void TestNameLookup::resolvConfChangeRestartsLookupsOut() {
    const QString resolvConf = dnsFile("resolv.conf");
    const auto restore = qScopeGuard([&] { writeInPlace(resolvConf, "nameserver 127.0.0.1\n"); });
    QVERIFY(writeInPlace(resolvConf, "nameserver 127.0.0.2\n"));
    AresNameLookup::Settings settings = outlastingTries();
    settings.resolvConfCheckMs = 0;
    constexpr int kOut = 20;
    Answers out(kOut);
    AresNameLookup lookup(settings);
    for (int i = 0; i < kOut; ++i)
        lookup.lookUp(i % 2 ? "a.test" : "aaaa.test", AddressFamily::Any, out.doneFor(i));
    // Lookups start in order: once a name from /etc/hosts queued behind them is answered, they
    // are out.
    QCOMPARE(lookUpOne(lookup, "localhost").outcome, Outcome::Found);
    QCOMPARE(out.done(), 0);
    QVERIFY(writeInPlace(resolvConf, "nameserver 127.0.0.1\n"));
    QCOMPARE(lookUpOne(lookup, "both.test", AddressFamily::V4).outcome, Outcome::Found);
    QVERIFY(out.waitForAll());
    for (int i = 0; i < kOut; ++i) {
        QCOMPARE(out.at(i).outcome, Outcome::Found);
        QCOMPARE(texts(out.at(i).addresses), QStringList{i % 2 ? "192.0.2.1" : "2001:db8::1"});
        QCOMPARE(out.calls(i), 1);
    }
}

// Thousands at once, each answered once with its own name's address.
void TestNameLookup::manyAtOnce() {
    constexpr int kNames = 2000;
    QByteArray hosts;
    for (int i = 0; i < kNames; ++i)
        hosts += "127.1." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250 + 1) +
                 " many-" + QByteArray::number(i) + ".test\n";
    QVERIFY(putHostsFile("many", hosts));
    Answers answers(kNames);
    AresNameLookup lookup;
    for (int i = 0; i < kNames; ++i)
        lookup.lookUp(QStringLiteral("many-%1.test").arg(i), AddressFamily::Any,
                      answers.doneFor(i));
    QVERIFY(answers.waitForAll());
    for (int i = 0; i < kNames; ++i) {
        const NameAnswer a = answers.at(i);
        QCOMPARE(a.outcome, Outcome::Found);
        QCOMPARE(texts(a.addresses),
                 QStringList{QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1)});
        QCOMPARE(answers.calls(i), 1);
    }
}

// lookUp from several threads at once, the lookup's thread waiting or busy meanwhile.
void TestNameLookup::fromManyThreads() {
    struct Case {
        const char* name;
        AddressFamily family;
        Outcome outcome;
        const char* address;
    };
    const Case cases[] = {
        {"a.test", AddressFamily::Any, Outcome::Found, "192.0.2.1"},
        {"aaaa.test", AddressFamily::V6, Outcome::Found, "2001:db8::1"},
        {"both.test", AddressFamily::V4, Outcome::Found, "192.0.2.10"},
        {"nothing.test", AddressFamily::Any, Outcome::NotFound, nullptr},
        {"localhost", AddressFamily::V4, Outcome::Found, "127.0.0.1"},
        {"a.test", AddressFamily::V6, Outcome::NoAddress, nullptr},
    };
    constexpr int kThreads = 8;
    constexpr int kEach = 250;
    constexpr int kCases = int(std::size(cases));
    Answers answers(kThreads * kEach);
    AresNameLookup lookup;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int index = t * kEach + i;
                const Case& c = cases[index % kCases];
                lookup.lookUp(QString::fromLatin1(c.name), c.family, answers.doneFor(index));
                if (i % 50 == 0) std::this_thread::yield();
            }
        });
    for (std::thread& t : threads)
        t.join();
    QVERIFY(answers.waitForAll());
    for (int index = 0; index < kThreads * kEach; ++index) {
        const Case& c = cases[index % kCases];
        const NameAnswer a = answers.at(index);
        QCOMPARE(a.outcome, c.outcome);
        QCOMPARE(texts(a.addresses), c.address ? QStringList{c.address} : QStringList());
        QCOMPARE(answers.calls(index), 1);
    }
}

// Lookups that a silent server leaves unanswered stop counting against the lookups out at once,
// so one queued behind many of them is answered while they still wait.
void TestNameLookup::silentNamesDoNotHoldUpOthers() {
    AresNameLookup::Settings settings = outlastingTries();
    settings.maxFreshLookups = 2;
    settings.freshMs = 50;
    constexpr int kSilent = 10;
    Answers silent(kSilent);
    {
        AresNameLookup lookup(settings);
        for (int i = 0; i < kSilent; ++i)
            lookup.lookUp("silent.test", AddressFamily::Any, silent.doneFor(i));
        const NameAnswer answer = lookUpOne(lookup, "a.test", AddressFamily::V4);
        QCOMPARE(answer.outcome, Outcome::Found);
        QCOMPARE(silent.done(), 0);
    }
    // Ended by the destructor.
    QCOMPARE(silent.done(), kSilent);
    for (int i = 0; i < kSilent; ++i)
        QCOMPARE(silent.at(i).outcome, Outcome::Failed);
}

// The destructor ends every lookup, out or still waiting, once, with Failed for those it cut
// short; none is called back afterwards (the sanitizers of the test build watch the rest).
void TestNameLookup::destroyedWithLookupsOut() {
    const char* const names[] = {"silent.test", "a.test", "nothing.test", "localhost"};
    constexpr int kLookups = 1200;
    Answers answers(kLookups);
    {
        AresNameLookup lookup;
        for (int i = 0; i < kLookups; ++i)
            lookup.lookUp(QString::fromLatin1(names[i % 4]), AddressFamily::Any,
                          answers.doneFor(i));
        // The first answer: the lookup's thread is at work.
        QElapsedTimer waited;
        waited.start();
        while (answers.done() == 0 && waited.elapsed() < kWaitMs)
            QTest::qWait(1);
    }
    answers.close();
    QCOMPARE(answers.done(), kLookups);
    for (int i = 0; i < kLookups; ++i) {
        QCOMPARE(answers.calls(i), 1);
        if (i % 4 == 0) QCOMPARE(answers.at(i).outcome, Outcome::Failed);
    }
    QTest::qWait(200);
    QCOMPARE(answers.late(), 0);
}

QTEST_GUILESS_MAIN(TestNameLookup)
#include "tst_namelookup.moc"
