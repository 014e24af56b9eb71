// The monitor on files it cannot fully use: it loads what it can, keeps monitoring, and tells the
// user once about what it cannot read or write. Runs on a tmpfs of its own
// (tests/faults/mountns-run), which it can make read-only.
#include "core/hosts/HostFile.h"
#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "gui/App.h"
#include "gui/tools/AboutBox.h"
#include "platform/FileRegistryStore.h"
#include "platform/WholeFile.h"
#include "support/Fakes.h"
#include "support/Files.h"
#include "support/GridView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Files that are no plain file, or too large to take into memory.
enum class Odd { NamedPipe, LinkToDevZero, HugeSparseFile };

bool makeOdd(Odd odd, const QString& path) {
    switch (odd) {
    case Odd::NamedPipe:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Odd::LinkToDevZero:
        return QFile::link("/dev/zero", path);
    case Odd::HugeSparseFile: {
        QFile f(path);
        return f.open(QIODevice::NewOnly) && f.resize(qint64(5) << 30); // 5 GiB that take no room
    }
    }
    return false;
}

// Whether the file is still what makeOdd made of it.
bool stillOdd(Odd odd, const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    switch (odd) {
    case Odd::NamedPipe:
        return S_ISFIFO(info.st_mode);
    case Odd::LinkToDevZero:
        return S_ISLNK(info.st_mode) && QFile::symLinkTarget(path) == "/dev/zero";
    case Odd::HugeSparseFile:
        return S_ISREG(info.st_mode) && info.st_size == qint64(5) << 30;
    }
    return false;
}

void addOddFiles() {
    QTest::addColumn<Odd>("odd");
    QTest::newRow("named pipe") << Odd::NamedPipe;
    QTest::newRow("link to /dev/zero") << Odd::LinkToDevZero;
    QTest::newRow("5 GiB sparse file") << Odd::HugeSparseFile;
}
} // namespace

Q_DECLARE_METATYPE(Odd)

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
    void oddHostList_data() { addOddFiles(); }
    void oddHostList();
    void hostListTurnsOddBeforeAClick_data() { addOddFiles(); }
    void hostListTurnsOddBeforeAClick();
    void oddSettingsFile_data() { addOddFiles(); }
    void oddSettingsFile();
    void refusedSettingsFileIsTold_data();
    void refusedSettingsFileIsTold();
    void oddLicence_data() { addOddFiles(); }
    void oddLicence();
    void fileAboveTheLimit();
    void oddLogFiles_data();
    void oddLogFiles();

private:
    void remount(const char* mode);
    QString m_dir;
    Settings m_settings;
    std::unique_ptr<Platform> m_platform;
    RecordingMessages* m_messages = nullptr;
    ScriptedEcho* m_echo = nullptr;
    std::unique_ptr<Monitor> m_monitor;
    std::unique_ptr<HostGridModel> m_model; // the grid as the main window shows m_monitor
    GridView grid() const { return GridView(*m_model); }
    void write(const QString& name, const QByteArray& data) {
        QFile f(m_dir + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
};

void TestBadFiles::oddLogFiles_data() {
    QTest::addColumn<Odd>("odd");
    QTest::addColumn<QString>("log");
    for (const QString log : {"pinglog.txt", "Ping Results/h.txt"}) {
        QTest::newRow(qPrintable("named pipe as " + log)) << Odd::NamedPipe << log;
        QTest::newRow(qPrintable("link to /dev/zero as " + log)) << Odd::LinkToDevZero << log;
    }
}

void TestBadFiles::oddLogFiles() {
    // A log that is a named pipe or a device is not written: opening a pipe to append would wait
    // for a reader for good. A reader kept on the pipe counts what reaches it.
    QFETCH(Odd, odd);
    QFETCH(QString, log);
    QVERIFY(QDir(m_dir).mkdir("Ping Results"));
    const QString path = m_dir + u'/' + log;
    QVERIFY(makeOdd(odd, path));
    std::atomic<qint64> reached{0};
    std::atomic<bool> stop{false};
    std::thread reader;
    if (odd == Odd::NamedPipe)
        reader = std::thread([&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            char buffer[4096];
            for (;;) { // what is in the pipe once it is told to stop is read too
                const bool last = stop;
                while (true) {
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n <= 0) break;
                    reached += n;
                }
                if (last) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(fd);
        });
    const PipeUnblocker unblocker(path); // lets the old code fail instead of hang
    m_echo->defaultResult = -11010;
    writeAll(m_dir + "/machines.dat", "h,127.0.0.2,1\r\n");
    m_monitor->load();
    m_monitor->reloadAndRunPass();
    stop = true;
    if (reader.joinable()) reader.join();
    QCOMPARE(reached.load(), qint64(0));
    QVERIFY(stillOdd(odd, path));
    QCOMPARE(m_monitor->errors().count(), 1); // the pass went on
    if (log == u"pinglog.txt") {
        QCOMPARE(m_messages->shown.size(), 1); // told once, with the path and why
        const QString told = m_messages->shown[0].second;
        QVERIFY2(told.contains(path) && told.contains("not a file"), qPrintable(told));
    }
}

void TestBadFiles::initTestCase() {
    m_dir = qEnvironmentVariable("KORVANE_TMPFS");
    if (m_dir.isEmpty()) QSKIP("runs inside tests/faults/mountns-run only");
}

void TestBadFiles::init() {
    remount("rw");
    QDir dir(m_dir);
    for (const QString& e :
         dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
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
    m_settings.pings = 1;
    m_model.reset();
    m_monitor = std::make_unique<Monitor>(*m_platform, m_settings);
    m_model = std::make_unique<HostGridModel>(*m_monitor);
}

void TestBadFiles::cleanup() {
    m_model.reset();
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
    m_monitor->reloadAndRunPass();
    // Told once that the lines do not read as hosts, in a message of bounded size.
    QCOMPARE(m_messages->shown.size(), 1);
    const QString told = m_messages->shown[0].second;
    QCOMPARE(told, hostListUnplacedText(m_dir + "/machines.dat", readHostList(junk)));
    QVERIFY2(told.size() < 2000, qPrintable(told));
    // Whatever the records are, every row got its probe.
    const GridView t = grid();
    for (int r = 1; r < t.rows(); ++r)
        QVERIFY(!t.text(r, HostGridModel::ColResponse).isEmpty());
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
    m_model.reset();
    m_monitor = std::make_unique<Monitor>(*m_platform, m_settings);
    m_model = std::make_unique<HostGridModel>(*m_monitor);
    QFile f(big.filePath("machines.dat"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(list), list.size());
    f.close();
    QElapsedTimer t;
    t.start();
    m_monitor->reloadHostList();
    qInfo("100000 hosts loaded in %lld ms", t.elapsed());
    QCOMPARE(grid().rows(), 100001);
    QCOMPARE(grid().text(100000, HostGridModel::ColName), QStringLiteral("h99999"));
}

void TestBadFiles::veryLongMachineName() {
    const QString name(10000, u'n');
    write("machines.dat", name.toLatin1() + ",127.0.0.2,1\r\n");
    m_echo->defaultResult = -11010;
    m_monitor->load();
    m_monitor->reloadAndRunPass();
    // No file can carry such a name: its log goes to a shortened file name, the report lands
    // with the whole name, and no box is shown.
    QCOMPARE(m_monitor->errors().count(), 1);
    QVERIFY(m_monitor->errors().lines().first().contains(name + "REQUEST_TIMED_OUT"));
    const QString file = ResultLogs::hostLogFileName(name);
    QCOMPARE(QDir(m_dir + "/Ping Results").entryList(QDir::Files), QStringList{file});
    QFile log(m_dir + "/Ping Results/" + file);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith("REQUEST_TIMED_OUT\r\n"));
    QVERIFY(m_messages->shown.isEmpty());
}

void TestBadFiles::readOnlyProgramFolder() {
    write("machines.dat", "a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n");
    remount("ro");
    m_echo->script("127.0.0.2", -11010);
    m_monitor->load(); // pinglog.txt cannot be created
    QCOMPARE(m_messages->shown.size(), 1);
    QVERIFY(m_messages->shown[0].second.contains(m_dir + "/pinglog.txt"));
    m_monitor->reloadAndRunPass();
    m_monitor->runPass();
    QCOMPARE(grid().rows(), 3);
    QCOMPARE(m_monitor->errors().count(), 2); // reports still reach the list
    QCOMPARE(m_messages->shown.size(), 1);    // log writes fail silently
    m_monitor->toggleLogFlag(0);              // the list cannot be saved: told, flag kept
    QCOMPARE(m_messages->shown.size(), 2);
    QVERIFY(m_messages->shown[1].second.contains(m_dir + "/machines.dat"));
    QCOMPARE(grid().cell(1, HostGridModel::ColLog).picture, Picture::LogOn);
}

void TestBadFiles::readOnlyFolderWithoutHostList() {
    remount("ro");
    m_monitor->reloadAndRunPass();
    QCOMPARE(m_messages->shown.size(), 1);
    QVERIFY(m_messages->shown[0].second.contains(m_dir + "/machines.dat"));
    QVERIFY(grid().isEmptyTable());
    QVERIFY(!m_monitor->isRunning());
}

void TestBadFiles::oddHostList() {
    QFETCH(Odd, odd);
    const QString path = m_dir + "/machines.dat";
    QVERIFY(makeOdd(odd, path));
    const PipeUnblocker unblocker(path);
    m_monitor->load();
    m_monitor->reloadAndRunPass();
    QCOMPARE(m_messages->shown.size(), 1);
    const QString told = m_messages->shown[0].second;
    QVERIFY2(told.contains(path) && told.contains("The host list cannot be read: "),
             qPrintable(told));
    QVERIFY(grid().isEmptyTable());
    QVERIFY(!m_monitor->isRunning());

    // The Delete dialog and the launcher read it no more than the host table does.
    const HostFileLoad rows = readHostFile(path);
    QCOMPARE(rows.outcome, HostFileLoad::Outcome::Unreadable);
    QCOMPARE(rows.error, told);
    QVERIFY(rows.hosts.isEmpty());
    // Add does not write into it.
    const WriteOutcome added = appendHostLine(path, "n,127.0.0.1,0");
    QVERIFY(!added.ok);
    QCOMPARE(added.error, told);
    QVERIFY(stillOdd(odd, path));
}

void TestBadFiles::hostListTurnsOddBeforeAClick() {
    QFETCH(Odd, odd);
    const QString path = m_dir + "/machines.dat";
    write("machines.dat", "a,127.0.0.1,1\r\n");
    m_monitor->load();
    m_monitor->reloadAndRunPass();
    QVERIFY(QFile::remove(path));
    QVERIFY(makeOdd(odd, path));
    const PipeUnblocker unblocker(path);
    m_monitor->toggleLogFlag(0);
    QCOMPARE(m_messages->shown.size(), 1);
    const QString told = m_messages->shown[0].second;
    QVERIFY2(told.startsWith("The log flag was not saved.") && told.contains(path) &&
                 told.contains("The host list cannot be read: "),
             qPrintable(told));
    QCOMPARE(grid().cell(1, HostGridModel::ColLog).picture, Picture::LogOn);
    QVERIFY(stillOdd(odd, path));
}

void TestBadFiles::oddSettingsFile() {
    QFETCH(Odd, odd);
    const QString path = m_dir + "/registry.reg";
    QVERIFY(makeOdd(odd, path));
    const PipeUnblocker unblocker(path);
    FileRegistryStore store(path);
    QVERIFY(!store.value(RegistryStore::Root::LocalMachine, "SOFTWARE", "Pings"));
    QVERIFY(!store.setValue(RegistryStore::Root::LocalMachine, "", "Pings",
                            RegistryStore::Kind::Binary, "10"));
    Settings settings;
    loadSettingsAtStart(settings, store, *m_messages);
    QCOMPARE(settings.pings, Settings::DefaultPings);
    QCOMPARE(settings.delay, Settings::DefaultDelay);
    QVERIFY(stillOdd(odd, path));
    QVERIFY(!QFile::exists(path + ".bad"));
    QCOMPARE(m_messages->shown.size(), 1);
    QVERIFY2(
        m_messages->shown[0].second.startsWith(path + "\n\nThe settings file cannot be read: "),
        qPrintable(m_messages->shown[0].second));
}

void TestBadFiles::refusedSettingsFileIsTold_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "it is a folder, not a file.";
    QTest::newRow("named pipe") << "pipe"
                                << "it is a named pipe, not a file.";
    QTest::newRow("link loop") << "loop"
                               << "Too many levels of symbolic links.";
    QTest::newRow("a byte above 64 MiB") << "large"
                                         << "it is larger than 64 MiB.";
    QTest::newRow("no read permission") << "unreadable"
                                        << "Permission denied.";
}

void TestBadFiles::refusedSettingsFileIsTold() {
    // A settings file that is not read is told at each start with its path and why; the program
    // runs on the defaults and leaves the file as it is.
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_dir + "/registry.reg";
    const QByteArray name = QFile::encodeName(path);
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "pipe") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "loop") {
        QCOMPARE(::symlink("registry.reg", name.constData()), 0);
    } else if (kind == "large") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::NewOnly) && f.resize(WholeFileLimit + 1)); // takes no room
    } else {
        writeAll(path, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\n\"Pings\"=hex:35\n");
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        if (QFile f(path); f.open(QIODevice::ReadOnly)) QSKIP("this user reads any file");
    }
    struct stat before {};
    QCOMPARE(::lstat(name.constData(), &before), 0);
    const PipeUnblocker unblocker(path);

    FileRegistryStore store(path);
    for (int start = 1; start <= 2; ++start) {
        Settings settings;
        settings.pings = 5;
        loadSettingsAtStart(settings, store, *m_messages);
        QCOMPARE(settings.pings, Settings::DefaultPings);
        QCOMPARE(settings.delay, Settings::DefaultDelay);
        QCOMPARE(m_messages->shown.size(), start);
        QCOMPARE(m_messages->shown.last().first, "Korvane");
        QCOMPARE(m_messages->shown.last().second,
                 path + "\n\nThe settings file cannot be read: " + reason +
                     "\n\nKorvane runs on the default settings and leaves the file as it is.");
    }
    struct stat after {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(QDir(m_dir).entryList({"registry.reg.bad*"}, QDir::AllEntries | QDir::System),
             QStringList{});
}

void TestBadFiles::oddLicence() {
    QFETCH(Odd, odd);
    const QString path = m_dir + "/License.txt";
    QVERIFY(makeOdd(odd, path));
    const PipeUnblocker unblocker(path);
    App app(*m_platform);
    AboutBox box(app);
    QCOMPARE(box.licenceText()->toPlainText(), QStringLiteral("RichTextBox1"));
    QVERIFY(m_messages->shown.isEmpty());
    QVERIFY(stillOdd(odd, path));
}

void TestBadFiles::fileAboveTheLimit() {
    // Files at the limit are read; one byte more, and they are not, however they tell their size.
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    writeAll(path, QByteArray(1000, 'x'));
    QCOMPARE(readWholeFile(path, 1000).data.size(), 1000);
    const WholeFileRead above = readWholeFile(path, 999);
    QCOMPARE(above.outcome, WholeFileRead::Outcome::Refused);
    QVERIFY(above.data.isEmpty());
    // A file under /proc tells the size 0 and holds more.
    const WholeFileRead proc = readWholeFile("/proc/self/maps", 100);
    QCOMPARE(proc.outcome, WholeFileRead::Outcome::Refused);
    QVERIFY(readWholeFile("/proc/self/maps").data.size() > 100);
    QCOMPARE(readWholeFile(dir.filePath("none")).outcome, WholeFileRead::Outcome::Missing);
    QVERIFY(QFile::link(dir.filePath("none"), dir.filePath("dangling")));
    QCOMPARE(readWholeFile(dir.filePath("dangling")).outcome, WholeFileRead::Outcome::Missing);
    QVERIFY(QFile::link(path, dir.filePath("link")));
    QCOMPARE(readWholeFile(dir.filePath("link")).data, QByteArray(1000, 'x'));
}

QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
