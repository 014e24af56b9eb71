#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// The test program run as a copy of the program: "--hold FOLDER [WAIT_MS]" starts on FOLDER,
// prints what start() decided ("run", "handed", "noanswer", or "inuse PROGRAM PID" with the
// holder) and, while it runs, one "shown" for each show request, until it is killed.
static int hold(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(argv[2]));
    QObject::connect(&instance, &SingleInstance::showRequested, &instance, [] {
        std::puts("shown");
        std::fflush(stdout);
    });
    const SingleInstance::Start start = instance.start(argc > 3 ? std::atoi(argv[3]) : 5000);
    if (start == SingleInstance::Start::InUse)
        std::printf("inuse %s %lld\n", qPrintable(instance.holder().program),
                    instance.holder().pid);
    else
        std::puts(start == SingleInstance::Start::Run          ? "run"
                  : start == SingleInstance::Start::HandedOver ? "handed"
                                                               : "noanswer");
    std::fflush(stdout);
    return start == SingleInstance::Start::Run ? QCoreApplication::exec() : 0;
}

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oneCopyPerFolder_data();
    void oneCopyPerFolder();
    void lockOfAKilledCopyIsTakenOver();
    void copiesStartedAtOnceLeaveOneRunning();
    void badClientsDoNotStopTheRunningCopy();
    void aHandlerMayRunTheEventLoop();
    void anotherRuntimeFolderFindsTheLock();
    void aFolderHeldByAnotherProgram();

private:
    // A copy of this program (or of the program file given) on folder; runtime: its
    // XDG_RUNTIME_DIR, when not this test's.
    std::unique_ptr<QProcess> startCopy(const QString& folder, const QString& runtime = {},
                                        int waitMs = 5000, const QString& program = {});
    // Waits for the copy's first line and gives it.
    static QString firstLineOf(QProcess& copy);
    static QStringList linesOf(QProcess& copy);

    QTemporaryDir m_runtime;
    QTemporaryDir m_folders;
};

void TestSingleInstance::initTestCase() {
    QVERIFY(m_runtime.isValid() && m_folders.isValid());
    // The lock files and sockets of this test, and of the copies it starts, stay in its own
    // runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QVERIFY(QDir(m_folders.path()).mkpath(QStringLiteral("one/bin")));
    QVERIFY(QDir(m_folders.path()).mkpath(QStringLiteral("two")));
    QVERIFY(QFile::link(m_folders.filePath(QStringLiteral("one/bin")),
                        m_folders.filePath(QStringLiteral("link"))));
}

void TestSingleInstance::oneCopyPerFolder_data() {
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("oldLock");
    QTest::addColumn<bool>("runs");
    QTest::newRow("same folder") << "one/bin" << false << false;
    // A lock is stale when its copy is gone, not when it is old: a copy runs for months.
    QTest::newRow("same folder, running for a day") << "one/bin" << true << false;
    QTest::newRow("same folder by a symbolic link") << "link" << false << false;
    QTest::newRow("same folder with ..") << "one/bin/../bin/" << false << false;
    QTest::newRow("another folder") << "two" << false << true;
    QTest::newRow("the parent folder") << "one" << false << true;
}

// The first copy on a folder runs; a later one on the same folder, however it names the folder,
// asks the first for its window instead; a copy on another folder runs beside it.
void TestSingleInstance::oneCopyPerFolder() {
    QFETCH(QString, later);
    QFETCH(bool, oldLock);
    QFETCH(bool, runs);
    SingleInstance first(m_folders.filePath(QStringLiteral("one/bin")));
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    QCOMPARE(first.start(), SingleInstance::Start::Run);
    QVERIFY(first.isListening());
    if (oldLock) {
        QFile lock(first.lockFilePath());
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                 QFileDevice::FileModificationTime));
    }

    SingleInstance second(m_folders.filePath(later));
    QSignalSpy secondShown(&second, &SingleInstance::showRequested);
    QCOMPARE(second.start(500),
             runs ? SingleInstance::Start::Run : SingleInstance::Start::HandedOver);
    QCOMPARE(second.isListening(), runs);
    if (!runs) QTRY_COMPARE(shown.count(), 1);
    // A request does not come back to the copy that sent it, nor reaches another folder's copy.
    QTest::qWait(50);
    QCOMPARE(shown.count(), runs ? 0 : 1);
    QCOMPARE(secondShown.count(), 0);
}

std::unique_ptr<QProcess> TestSingleInstance::startCopy(const QString& folder,
                                                        const QString& runtime, int waitMs,
                                                        const QString& program) {
    auto copy = std::make_unique<QProcess>();
    copy->setProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
    copy->setArguments({QStringLiteral("--hold"), folder, QString::number(waitMs)});
    copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!runtime.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        copy->setProcessEnvironment(env);
    }
    copy->start();
    return copy;
}

QString TestSingleInstance::firstLineOf(QProcess& copy) {
    for (QDeadlineTimer deadline(15000); !copy.canReadLine() && !deadline.hasExpired();)
        if (!copy.waitForReadyRead(int(deadline.remainingTime()))) break;
    return QString::fromLatin1(copy.readLine()).trimmed();
}

QStringList TestSingleInstance::linesOf(QProcess& copy) {
    QStringList lines;
    while (copy.canReadLine())
        lines << QString::fromLatin1(copy.readLine()).trimmed();
    return lines;
}

// A copy killed with SIGKILL leaves its lock file behind; the next start takes the lock over
// and runs, and later starts hand over to it.
void TestSingleInstance::lockOfAKilledCopyIsTakenOver() {
    const QString folder = m_folders.filePath(QStringLiteral("two"));
    auto copy = startCopy(folder);
    QStringList said;
    QTRY_VERIFY((said << linesOf(*copy)).contains(QStringLiteral("run")));
    {
        SingleInstance later(folder);
        QCOMPARE(later.start(), SingleInstance::Start::HandedOver);
    }
    QTRY_VERIFY((said << linesOf(*copy)).contains(QStringLiteral("shown")));

    copy->kill();
    QVERIFY(copy->waitForFinished());
    SingleInstance next(folder);
    QVERIFY(QFile::exists(next.lockFilePath()));
    QCOMPARE(next.start(), SingleInstance::Start::Run);
    QVERIFY(next.isListening());
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    SingleInstance after(folder);
    QCOMPARE(after.start(), SingleInstance::Start::HandedOver);
    QTRY_COMPARE(shown.count(), 1);
}

// Four copies started at the same moment on a fresh folder: exactly one runs, and each of the
// other three hands over to it.
void TestSingleInstance::copiesStartedAtOnceLeaveOneRunning() {
    const QString folder = m_folders.filePath(QStringLiteral("race"));
    QVERIFY(QDir().mkpath(folder));
    std::vector<std::unique_ptr<QProcess>> copies;
    copies.reserve(4);
    for (int i = 0; i < 4; ++i)
        copies.push_back(startCopy(folder));
    std::vector<QStringList> said(copies.size());
    auto settled = [&] {
        int handed = 0, running = 0;
        for (size_t i = 0; i < copies.size(); ++i) {
            said[i] << linesOf(*copies[i]);
            if (said[i].contains(QStringLiteral("handed")) &&
                copies[i]->state() == QProcess::NotRunning && copies[i]->exitCode() == 0)
                ++handed;
            if (said[i].contains(QStringLiteral("run"))) ++running;
        }
        return handed == 3 && running == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 15000);
    auto shownBy = [&](size_t i) {
        said[i] << linesOf(*copies[i]);
        return said[i].count(QStringLiteral("shown"));
    };
    for (size_t i = 0; i < copies.size(); ++i) {
        if (!said[i].contains(QStringLiteral("run"))) continue;
        QTRY_COMPARE(shownBy(i), 3);
        copies[i]->kill();
        copies[i]->waitForFinished();
    }
}

// Clients that send nothing, too much or something else are dropped; a real request still gets
// through meanwhile, and only it counts.
void TestSingleInstance::badClientsDoNotStopTheRunningCopy() {
    const QString folder = m_folders.filePath(QStringLiteral("bad"));
    QVERIFY(QDir().mkpath(folder));
    SingleInstance running(folder);
    running.setClientTimeout(300);
    QSignalSpy shown(&running, &SingleInstance::showRequested);
    QCOMPARE(running.start(), SingleInstance::Start::Run);

    const QList<QByteArray> sends = {QByteArray(), QByteArray(1000, 'x'), "hello\n", "show"};
    std::vector<std::unique_ptr<QLocalSocket>> bad;
    for (const QByteArray& data : sends) {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(running.serverName());
        QVERIFY(client->waitForConnected(1000));
        if (!data.isEmpty()) {
            client->write(data);
            QVERIFY(client->waitForBytesWritten(1000));
        }
        bad.push_back(std::move(client));
    }
    SingleInstance later(folder);
    QCOMPARE(later.start(), SingleInstance::Start::HandedOver);
    QTRY_COMPARE(shown.count(), 1);
    for (const auto& client : bad)
        QTRY_COMPARE(client->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(shown.count(), 1);
}

// The window's restore from the tray lets pending events run inside the handler, the
// client's end among them; the running copy must not touch the client after that.
void TestSingleInstance::aHandlerMayRunTheEventLoop() {
    const QString folder = m_folders.filePath(QStringLiteral("spin"));
    QVERIFY(QDir().mkpath(folder));
    SingleInstance running(folder);
    int handled = 0;
    connect(&running, &SingleInstance::showRequested, this, [&handled] {
        QTest::qWait(100);
        ++handled;
    });
    QCOMPARE(running.start(), SingleInstance::Start::Run);
    for (int i = 0; i < 2; ++i) {
        SingleInstance later(folder);
        QCOMPARE(later.start(), SingleInstance::Start::HandedOver);
    }
    QTRY_COMPARE(handled, 2);
}

// Another login or `su` brings another runtime folder: the lock in the program folder still keeps
// the second copy out, whichever of the two started first. (The socket of the first is out of the
// second's reach, so it cannot hand over.)
void TestSingleInstance::anotherRuntimeFolderFindsTheLock() {
    const QString folder = m_folders.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder));
    QTemporaryDir otherRuntime;
    QVERIFY(otherRuntime.isValid());
    {
        SingleInstance here(folder);
        QCOMPARE(here.start(), SingleInstance::Start::Run);
        QCOMPARE(QFileInfo(here.lockFilePath()).dir().canonicalPath(),
                 QDir(folder).canonicalPath());
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(FolderLock::fileName())));
        auto copy = startCopy(folder, otherRuntime.path(), 300);
        QCOMPARE(firstLineOf(*copy), QStringLiteral("noanswer"));
        QVERIFY(copy->waitForFinished());
    }
    // The first copy's end frees the folder; the other runtime folder's copy takes it.
    auto copy = startCopy(folder, otherRuntime.path());
    QCOMPARE(firstLineOf(*copy), QStringLiteral("run"));
    SingleInstance here(folder);
    QCOMPARE(here.start(300), SingleInstance::Start::NoAnswer);
    QVERIFY(!here.isListening());
    copy->kill();
    QVERIFY(copy->waitForFinished());
}

// A folder that another program holds (korvane-monitor takes the same lock but answers no show
// request): the start ends at once, naming the holder, and the other program sees the same.
void TestSingleInstance::aFolderHeldByAnotherProgram() {
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString monitor = bin.filePath(QStringLiteral("korvane-monitor"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), monitor));
    const QString folder = m_folders.filePath(QStringLiteral("served"));
    QVERIFY(QDir().mkpath(folder));
    auto copy = startCopy(folder, {}, 5000, monitor);
    QCOMPARE(firstLineOf(*copy), QStringLiteral("run"));
    {
        SingleInstance here(folder);
        QCOMPARE(here.start(), SingleInstance::Start::InUse);
        QCOMPARE(here.holder().program, QStringLiteral("korvane-monitor"));
        QCOMPARE(here.holder().pid, copy->processId());
        QVERIFY(!here.isListening());
        const QString text = folderInUseText(folder, here.holder());
        QVERIFY2(text.startsWith(folder) &&
                     text.contains(
                         QStringLiteral("korvane-monitor (process %1)").arg(copy->processId())),
                 qPrintable(text));
    }
    copy->kill();
    QVERIFY(copy->waitForFinished());

    SingleInstance here(folder);
    QCOMPARE(here.start(), SingleInstance::Start::Run);
    auto later = startCopy(folder, {}, 5000, monitor);
    QCOMPARE(firstLineOf(*later),
             QStringLiteral("inuse %1 %2")
                 .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                 .arg(QCoreApplication::applicationPid()));
    QVERIFY(later->waitForFinished());
}

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--hold") == 0) return hold(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
