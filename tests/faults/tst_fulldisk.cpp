// The writers on a full disk: a small tmpfs of its own (tests/faults/mountns-run) is filled up
// until only a page is left, then each writer tries to write more than that. Nothing already
// on disk may be lost or torn.
#include "core/history/HistoryStore.h"
#include "core/hosts/HostFile.h"
#include "core/logs/ErrorList.h"
#include "core/logs/ResultLogs.h"
#include "gui/desktop/StandardDialogs.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

// Puts known content on disk, reads it back as the reference, takes the space away, and compares
// what each writer leaves after a write that cannot succeed. The tests share one mount, m_dir,
// which init empties before each of them, so no filler or old file carries over.
// fillLeavingOnePage comes after the old content is written, because that content needs room
// itself. Some tests then delete the filler and go on with the same object, to show that it
// recovers. The last one makes the mount read-only instead of full.
class TestFullDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void hostListRewrite();
    void hostListAppend();
    void settingsStore();
    void globalLog();
    void hostLog();
    void passWritesKeepWholeLines();
    void savedErrorList();
    void history();
    void historyOnAReadOnlyFile();

private:
    // Fills the disk, then frees one page: the next write of more than a page fails part-way.
    void fillLeavingOnePage();
    QString m_dir;
};

void TestFullDisk::initTestCase() {
    m_dir = qEnvironmentVariable("KORVANE_TMPFS");
    // A skip in initTestCase skips all test functions, so init never deletes with an empty m_dir,
    // which QDir would take as the current directory.
    if (m_dir.isEmpty()) QSKIP("runs inside tests/faults/mountns-run only");
}

void TestFullDisk::init() {
    // If that test stops at a failed check, its own remount at the end is not reached, and the
    // deletions below would fail on a read-only mount.
    QProcess::execute("mount", {"-o", "remount,rw", m_dir}); // after historyOnAReadOnlyFile
    QDir dir(m_dir);
    for (const QString& e : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        QFileInfo(dir.filePath(e)).isDir() ? void(QDir(dir.filePath(e)).removeRecursively())
                                           : void(dir.remove(e));
}

void TestFullDisk::fillLeavingOnePage() {
    QFile filler(m_dir + "/filler");
    // Unbuffered, so that each write goes to the file system at once and a full disk shows in the
    // returned count.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    // Cuts back to whole blocks and gives up one more: 40960 bytes become 36864, and so would
    // 41060, whose last 100 bytes are a partly written block.
    QVERIFY(filler.resize(filler.size() - 4096 - filler.size() % 4096));
}

void TestFullDisk::hostListRewrite() {
    const QString path = m_dir + "/machines.dat";
    const QByteArray old = "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n";
    writeAll(path, old);
    fillLeavingOnePage();
    QList<QByteArray> lines;
    // Name and address alone take at least 14 bytes a line, so the new list is over 14000 bytes
    // against the 4096 left.
    for (int i = 0; i < 1000; ++i)
        lines << *hostLine(QStringLiteral("host%1").arg(i), "127.0.0.1", true);
    const WriteOutcome w = rewriteHostFile(path, lines);
    QVERIFY(!w.ok);
    QVERIFY(w.error.contains(path));
    QCOMPARE(readAll(path), old);
    // No partly written copy may stay beside the list. The names come sorted, so filler is first.
    QCOMPARE(QDir(m_dir).entryList(QDir::Files), (QStringList{"filler", "machines.dat"}));
}

void TestFullDisk::hostListAppend() {
    const QString path = m_dir + "/machines.dat";
    const QByteArray old = "a,127.0.0.1,1"; // a hand-edited last line without its line end
    writeAll(path, old);
    fillLeavingOnePage();
    // The 9000-character name cannot fit. The exact comparison below also rules out a lone line
    // end left after the unfinished old line.
    const WriteOutcome w = appendHostLine(path, *hostLine(QString(9000, u'n'), "127.0.0.1", true));
    QVERIFY(!w.ok);
    QVERIFY(w.error.contains(path));
    QCOMPARE(readAll(path), old);
}

void TestFullDisk::settingsStore() {
    // The korvane folder does not exist yet, as init emptied the disk, so the store has to make
    // it.
    const QString path = m_dir + "/korvane/registry.reg";
    FileRegistryStore store(path);
    const QString key = QStringLiteral("SOFTWARE\\ICMP Korvane");
    QVERIFY(store.createKey(RegistryStore::Root::LocalMachine, key));
    QVERIFY(store.setValue(RegistryStore::Root::LocalMachine, key, "Pings",
                           RegistryStore::Kind::Binary, "10"));
    const QByteArray old = readAll(path);
    fillLeavingOnePage();
    QVERIFY(!store.setValue(RegistryStore::Root::LocalMachine, key, "Big",
                            RegistryStore::Kind::Binary, QByteArray(20000, 'x')));
    QCOMPARE(readAll(path), old);
    // Asks the same object, not the file: a failed setValue must not cost the values it already
    // holds.
    const auto pings = store.value(RegistryStore::Root::LocalMachine, key, "Pings");
    QVERIFY(pings);
    QCOMPARE(pings->data, QByteArray("10"));
}

void TestFullDisk::globalLog() {
    ResultLogs logs(m_dir);
    QString error;
    QVERIFY(logs.openGlobalLog("12/20/2026 9:30:15 AM", &error));
    logs.appendReport("first report");
    {
        // Another copy of the program in the same folder writes its own lines meanwhile.
        ResultLogs other(m_dir);
        // These lines land after the end of the file as the first object last left it. Undoing a
        // failed write by going back to that end would lose them.
        QVERIFY(other.openGlobalLog("12/20/2026 9:31:00 AM", &error));
        other.appendReport("the other copy's report");
    }
    const QByteArray before = readAll(m_dir + "/pinglog.txt");
    QVERIFY(before.endsWith("the other copy's report\r\n"));
    fillLeavingOnePage();
    logs.appendReport(QString(9000, u'r')); // more than is left: skipped, and not half-written
    QCOMPARE(readAll(m_dir + "/pinglog.txt"), before);
    QFile::remove(m_dir + "/filler");
    logs.appendReport("after space came back");
    // The exact match also shows that the skipped report is not written late, once there is room.
    QCOMPARE(readAll(m_dir + "/pinglog.txt"), before + "after space came back\r\n");
}

void TestFullDisk::hostLog() {
    ResultLogs logs(m_dir);
    logs.appendHostLog("srv1", "12/20/2026 9:30:15 AM", "REQUEST_TIMED_OUT");
    const QString path = m_dir + "/Ping Results/srv1.txt";
    const QByteArray before = readAll(path);
    QVERIFY(before.endsWith("REQUEST_TIMED_OUT\r\n"));
    fillLeavingOnePage();
    // The length goes into the time text, so the host name still leads to the same srv1.txt.
    logs.appendHostLog("srv1", QString(9000, u'd'), "REQUEST_TIMED_OUT");
    QCOMPARE(readAll(path), before);
}

void TestFullDisk::passWritesKeepWholeLines() {
    ResultLogs logs(m_dir);
    QString error;
    QVERIFY(logs.openGlobalLog("12/20/2026 9:30:15 AM", &error));
    logs.appendHostLog("srv1", "12/20/2026 9:30:15 AM", "REQUEST_TIMED_OUT");
    const QString hostPath = m_dir + "/Ping Results/srv1.txt";
    const QByteArray globalBefore = readAll(m_dir + "/pinglog.txt");
    const QByteArray hostBefore = readAll(hostPath);
    fillLeavingOnePage();
    // One pass's lines, more than a page in each file, written at its end.
    logs.beginPass();
    for (int i = 0; i < 300; ++i) {
        logs.appendReport(QStringLiteral("12/20/2026 9:31:00 AM   host%1            "
                                         "REQUEST_TIMED_OUT")
                              .arg(i, 3, 10, QChar(u'0')));
        logs.appendHostLog("srv1",
                           QStringLiteral("12/20/2026 9:31:%1 AM").arg(i % 60, 2, 10, QChar(u'0')),
                           "REQUEST_TIMED_OUT");
    }
    logs.endPass();
    for (const auto& [path, before] :
         {std::pair{m_dir + "/pinglog.txt", globalBefore}, std::pair{hostPath, hostBefore}}) {
        const QByteArray now = readAll(path);
        QVERIFY2(now.startsWith(before), qPrintable(path));
        QVERIFY2(now.endsWith("\r\n"), qPrintable(path));
        // A host log line has 21 characters of time, 17 of status and a line end, so at least 40
        // bytes; a report line has 62. Fewer than 300 * 40 = 12000 new bytes therefore means that
        // lines were left out of either file.
        QVERIFY2(now.size() < before.size() + 300 * 40, qPrintable(path));
        // Splitting at the line feed leaves the carriage return on each piece and an empty piece
        // at the end. A torn line would lack this ending.
        for (const QByteArray& line : now.mid(before.size()).split('\n'))
            QVERIFY2(line.isEmpty() || line.endsWith("REQUEST_TIMED_OUT\r"), line.constData());
    }
    // The report lines that fitted stay (the host log, written after them, found no room).
    QVERIFY(readAll(m_dir + "/pinglog.txt").size() > globalBefore.size());
    // With room again the next pass's lines follow whole.
    QFile::remove(m_dir + "/filler");
    // Read again, since the file now also holds the report lines that fitted.
    const QByteArray kept = readAll(m_dir + "/pinglog.txt");
    logs.beginPass();
    logs.appendReport("after space came back");
    logs.endPass();
    QCOMPARE(readAll(m_dir + "/pinglog.txt"), kept + "after space came back\r\n");
}

void TestFullDisk::savedErrorList() {
    const QString path = m_dir + "/errors.txt";
    const QByteArray old = "an earlier save\r\n";
    writeAll(path, old);
    ErrorList errors;
    for (int i = 0; i < 300; ++i)
        errors.add(QStringLiteral("12/20/2026 9:30:%1 AM   host%2            REQUEST_TIMED_OUT")
                       .arg(i % 60, 2, 10, QChar(u'0'))
                       .arg(i, 3, 10, QChar(u'0')));
    FakePlatform fake;
    fake.platform.programFolder = m_dir;
    StandardDialogs dialogs(fake.platform, errors);
    dialogs.setFileChooser([&](StandardDialogs::FileDialog, const QString&, const QString&) {
        return std::optional<QString>(path);
    });
    fillLeavingOnePage();
    dialogs.show("save");
    // The message and the file are checked only after the save has ended.
    dialogs.waitForSave();
    // Told, and the file holds what it held and then whole lines only.
    QCOMPARE(fake.messages->shown.size(), 1);
    QVERIFY(fake.messages->shown[0].second.contains(path));
    const QByteArray now = readAll(path);
    // The save adds to the chosen file, so the earlier text has to stay in front.
    QVERIFY(now.startsWith(old));
    // Each line is 60 characters and a line end, so a complete save would add 300 * 62 = 18600
    // bytes.
    QVERIFY(now.size() < old.size() + 300 * 62);
    QVERIFY(now.endsWith("\r\n"));
    for (const QByteArray& line : now.mid(old.size()).split('\n'))
        QVERIFY(line.isEmpty() || line.endsWith("REQUEST_TIMED_OUT\r"));
}

namespace {
// Every host of a pass gets the same result, so a result read back tells which pass it came from.
QList<HostSample> passOf(int hosts, qint32 result) {
    QList<HostSample> pass;
    for (int i = 0; i < hosts; ++i)
        pass.append({QStringLiteral("host%1").arg(i), "127.0.0.1", 0, resultMs(result), 0, false, {}});
    return pass;
}
const QDateTime kPass(QDate(2026, 12, 20), QTime(9, 30, 15));
} // namespace

// The history store on a full disk: the pass is dropped and told once, what was stored stays,
// and storing goes on when space comes back.
void TestFullDisk::history() {
    RecordingMessages messages;
    HistoryStore store(m_dir + "/history.db", &messages);
    store.record(kPass, 1, passOf(2, 7));
    // The counts and samples are read after a flush, when the recorded passes have been dealt
    // with.
    store.flush();
    QCOMPARE(store.storedPasses(), 1);
    fillLeavingOnePage();
    store.record(kPass.addSecs(1), 1, passOf(3000, 8));
    store.record(kPass.addSecs(2), 1, passOf(3000, 9));
    store.flush();
    QCOMPARE(store.droppedPasses(), 2);
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY2(messages.shown[0].second.contains("could not be written"),
             qPrintable(messages.shown[0].second));
    const HistoryHost host{"host1", "127.0.0.1", 0};
    const qint64 from = kPass.toMSecsSinceEpoch();
    // The minute asked for covers both dropped passes, and host1 is in each, so a partly stored
    // pass would show up here as an 8 or a 9.
    QCOMPARE(store.samples(host, from, from + 60000), (QList<HistorySample>{{from, resultMs(7)}}));
    QFile::remove(m_dir + "/filler");
    store.record(kPass.addSecs(3), 1, passOf(2, 10));
    store.flush();
    QCOMPARE(store.storedPasses(), 2);
    // The pass recorded 3 seconds after kPass comes back at from + 3000, with nothing between it
    // and the first.
    QCOMPARE(store.samples(host, from, from + 60000),
             (QList<HistorySample>{{from, resultMs(7)}, {from + 3000, resultMs(10)}}));
    // Still the one message: neither the second dropped pass nor the recovery adds another.
    QCOMPARE(messages.shown.size(), 1);
}

// A history file that cannot be written (here its file system is read-only): told once, the
// passes are dropped, the file is left as it was.
void TestFullDisk::historyOnAReadOnlyFile() {
    const QString path = m_dir + "/history.db";
    {
        RecordingMessages messages;
        // Ends with its block, with no flush: the pass must be on disk once the store is gone. A
        // file still open for writing would also make the read-only remount fail.
        HistoryStore store(path, &messages);
        store.record(kPass, 1, passOf(2, 7));
    }
    const QByteArray before = readAll(path);
    QVERIFY(!before.isEmpty());
    QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", m_dir}), 0);
    RecordingMessages messages;
    {
        HistoryStore store(path, &messages);
        for (int i = 1; i <= 3; ++i)
            store.record(kPass.addSecs(i), 1, passOf(2, 7 + i));
        store.flush();
        QCOMPARE(store.droppedPasses(), 3);
        // Counts this store's own passes only; the one already in the file is not included.
        QCOMPARE(store.storedPasses(), 0);
    }
    QCOMPARE(messages.shown.size(), 1);
    QVERIFY2(messages.shown[0].second.contains("could not be written"),
             qPrintable(messages.shown[0].second));
    // Compared after the store is destroyed, so its closing must leave the file alone too.
    QCOMPARE(readAll(path), before);
    QCOMPARE(QProcess::execute("mount", {"-o", "remount,rw", m_dir}), 0);
}

QTEST_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
