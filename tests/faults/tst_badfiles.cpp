// The monitor on files it cannot fully use: it loads what it can, keeps monitoring, and tells the
// user once about what it cannot read or write. Runs on a tmpfs of its own
// (tests/faults/mountns-run), which it can make read-only.
#include "core/Monitor.h"
#include "settings/Settings.h"
#include "support/Fakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class TestBadFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void randomBytes();
    void hundredThousandHosts();
    void veryLongMachineName();
    void readOnlyProgramFolder();
    void readOnlyFolderWithoutHostList();

private:
    void remount(const char* mode);
    QString m_dir;
    Settings m_settings;
    std::unique_ptr<Platform> m_platform;
    RecordingMessages* m_messages = nullptr;
    ScriptedEcho* m_echo = nullptr;
    std::unique_ptr<Monitor> m_monitor;
    void write(const QString& name, const QByteArray& data) {
        QFile f(m_dir + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
};

void TestBadFiles::initTestCase() {
    m_dir = qEnvironmentVariable("KORVANE_TMPFS");
    if (m_dir.isEmpty()) QSKIP("runs inside tests/faults/mountns-run only");
}

void TestBadFiles::init() {
    remount("rw");
    QDir dir(m_dir);
    for (const QString& e : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QFileInfo(dir.filePath(e)).isDir() ? void(QDir(dir.filePath(e)).removeRecursively())
                                           : void(dir.remove(e));
    m_platform = std::make_unique<Platform>();
    m_platform->programFolder = m_dir;
    auto echo = std::make_unique<ScriptedEcho>();
    m_echo = echo.get();
    m_platform->echo = std::move(echo);
    m_platform->beeper = std::make_unique<RecordingBeeper>();
    m_platform->clock = std::make_unique<SettableClock>();
    auto messages = std::make_unique<RecordingMessages>();
    m_messages = messages.get();
    m_platform->messages = std::move(messages);
    m_settings = Settings{};
    m_settings.Pings = 1;
    m_monitor = std::make_unique<Monitor>(*m_platform, m_settings);
}

void TestBadFiles::cleanup() {
    m_monitor.reset();
    m_platform.reset();
    remount("rw");
}

void TestBadFiles::remount(const char* mode) {
    QCOMPARE(QProcess::execute("mount", {"-o", QStringLiteral("remount,%1").arg(mode), m_dir}), 0);
}

void TestBadFiles::randomBytes() {
    QRandomGenerator rng(1234);
    QByteArray junk(60000, '\0');
    for (char& c : junk)
        c = char(rng.bounded(256));
    write("machines.dat", junk);
    m_monitor->load();
    m_monitor->ReloadAndPing();
    QVERIFY(m_messages->shown.isEmpty());
    // Whatever the records are, every row got its probe.
    const HostTable& t = m_monitor->table();
    for (int r = 1; r < t.rows(); ++r)
        QVERIFY(!t.text(r, HostTable::ColResponse).isEmpty());
    QCOMPARE(QFile(m_dir + "/machines.dat").size(), junk.size()); // never rewritten by loading
}

void TestBadFiles::hundredThousandHosts() {
    QByteArray list;
    for (int i = 0; i < 100000; ++i)
        list += "h" + QByteArray::number(i) + ",127.0." + QByteArray::number(i / 250 % 250) + "." +
                QByteArray::number(i % 250 + 1) + ",0\r\n";
    // Too large for the small tmpfs: this one lives in an ordinary temporary folder.
    QTemporaryDir big;
    m_platform->programFolder = big.path();
    m_monitor = std::make_unique<Monitor>(*m_platform, m_settings);
    QFile f(big.filePath("machines.dat"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(list), list.size());
    f.close();
    QElapsedTimer t;
    t.start();
    m_monitor->ReadDatFile();
    qInfo("100000 hosts loaded in %lld ms", t.elapsed());
    QCOMPARE(m_monitor->table().rows(), 100001);
    QCOMPARE(m_monitor->table().text(100000, HostTable::ColName), QStringLiteral("h99999"));
}

void TestBadFiles::veryLongMachineName() {
    const QString name(10000, u'n');
    write("machines.dat", name.toLatin1() + ",127.0.0.2,1\r\n");
    m_echo->defaultResult = -11010;
    m_monitor->load();
    m_monitor->ReloadAndPing();
    // No file can carry such a name: its log line is skipped, the report still lands.
    QCOMPARE(m_monitor->errors().count(), 1);
    QVERIFY(m_monitor->errors().lines().first().contains(name + "REQUEST_TIMED_OUT"));
    QVERIFY(QDir(m_dir + "/Ping Results").entryList(QDir::Files).isEmpty());
    QVERIFY(m_messages->shown.isEmpty());
}

void TestBadFiles::readOnlyProgramFolder() {
    write("machines.dat", "a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n");
    remount("ro");
    m_echo->script("127.0.0.2", -11010);
    m_monitor->load(); // pinglog.txt cannot be created
    QCOMPARE(m_messages->shown.size(), 1);
    QVERIFY(m_messages->shown[0].second.contains(m_dir + "/pinglog.txt"));
    m_monitor->ReloadAndPing();
    m_monitor->do_ping();
    QCOMPARE(m_monitor->table().rows(), 3);
    QCOMPARE(m_monitor->errors().count(), 2); // reports still reach the list
    QCOMPARE(m_messages->shown.size(), 1);    // log writes fail silently
    m_monitor->toggleLogFlag(1);              // the list cannot be saved: told, flag kept
    QCOMPARE(m_messages->shown.size(), 2);
    QVERIFY(m_messages->shown[1].second.contains(m_dir + "/machines.dat"));
    QCOMPARE(m_monitor->table().cell(1, HostTable::ColLog).picture, Picture::LogOn);
}

void TestBadFiles::readOnlyFolderWithoutHostList() {
    remount("ro");
    m_monitor->ReloadAndPing();
    QCOMPARE(m_messages->shown.size(), 1);
    QVERIFY(m_messages->shown[0].second.contains(m_dir + "/machines.dat"));
    QVERIFY(m_monitor->table().isEmptyTable());
    QVERIFY(!m_monitor->tmrPing().isActive());
}

QTEST_GUILESS_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
