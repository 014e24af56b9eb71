/*
 * Kills a process again and again while it rewrites a host file, and checks that the file then
 * holds one of two complete lists. The same executable plays both parts: given the loop argument,
 * main() becomes the endless writer, otherwise it runs the test, which starts its own program
 * again as the child. Parent and child share the file, the two generated lists and one byte on the
 * child's standard output, which marks the first finished rewrite.
 */
#include "core/hosts/HostFile.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {
constexpr int kHosts = 1000;
constexpr int kKills = 200;
constexpr qint64 kBudgetMs = 120000;
const char* const kLoopArgument = "--rewrite-loop";

// Two host lists of different lengths, so a torn file can match neither.
QList<QByteArray> hostList(int which) {
    QList<QByteArray> lines;
    for (int i = 0; i < kHosts; ++i)
        lines.append(which == 0 ? QByteArray("host%1,10.0.%2.%3,1")
                                      .replace("%1", QByteArray::number(i))
                                      .replace("%2", QByteArray::number(i / 250))
                                      .replace("%3", QByteArray::number(i % 250))
                                : QByteArray("server-%1.example.net,192.168.%2.%3,0")
                                      .replace("%1", QByteArray::number(i))
                                      .replace("%2", QByteArray::number(i / 250))
                                      .replace("%3", QByteArray::number(i % 250)));
    return lines;
}

// Must match what rewriteHostFile() writes byte for byte, the line end after the last line
// included, because the content is compared whole after each kill.
QByteArray image(const QList<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\r\n";
    return out;
}

// The child: rewrites the file between the two lists until it is killed, starting with the list
// the file does not hold. It says "r" once its first rewrite is complete.
int rewriteLoop(const QString& path) {
    const QList<QByteArray> lists[2] = {hostList(0), hostList(1)};
    // An earlier kill may have left either list. Starting with the other one means that the first
    // rewrite changes the content.
    int next = readAll(path) == image(lists[0]) ? 1 : 0;
    bool announced = false;
    for (;;) {
        const WriteOutcome w = rewriteHostFile(path, lists[next]);
        if (!w.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(w.error));
            return 1;
        }
        // The raw write() goes past the stdio buffers, so the waiting parent sees the byte at
        // once.
        if (!announced) {
            announced = write(STDOUT_FILENO, "r", 1) == 1;
            if (!announced) return 1;
        }
        next ^= 1;
    }
}
} // namespace

class TestRewriteKill : public QObject {
    Q_OBJECT
private slots:
    void killedWriterLeavesOldOrNewFile();
};

void TestRewriteKill::killedWriterLeavesOldOrNewFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("machines.dat");
    const QByteArray images[2] = {image(hostList(0)), image(hostList(1))};
    {
        // The inner block closes the file, and so flushes it, before the first child reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(images[0]), images[0].size());
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator rng(seed);
    QElapsedTimer budget;
    budget.start();
    int kills = 0;
    int seen[2] = {0, 0};
    QStringList stray;
    // The time budget is looked at only between rounds, so a round that has begun still runs to
    // its end.
    while (kills < kKills && budget.elapsed() < kBudgetMs) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {kLoopArgument, path});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // Without this wait the kill could hit a child that is still starting up and has written
        // nothing.
        QVERIFY2(child.waitForReadyRead(30000), child.readAllStandardError().constData());
        // Gives 0 to 30000 microseconds, so that the kills land at different points of a rewrite.
        usleep(rng.bounded(30001u));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(30000));
        // A killed process reports CrashExit. A child that returned 1 after a failed rewrite
        // reports a normal exit and fails here, with its message shown.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit,
                 child.readAllStandardError().constData());
        ++kills;

        const QByteArray now = readAll(path);
        const int which = now == images[0] ? 0 : now == images[1] ? 1 : -1;
        QVERIFY2(which >= 0, qPrintable(QStringLiteral("after kill %1: %2 bytes, neither list")
                                            .arg(kills)
                                            .arg(now.size())));
        ++seen[which];

        // A killed writer may leave at most its own temporary file behind.
        const QStringList left =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.contains("machines.dat"), qPrintable(left.join(u' ')));
        QStringList others = left;
        others.removeAll("machines.dat");
        // The files left by earlier kills stay in the directory, so the count is compared with the
        // last round's: after 4 strays, 5 pass and 6 fail.
        QVERIFY2(others.size() <= stray.size() + 1, qPrintable(others.join(u' ')));
        for (const QString& name : others)
            QVERIFY2(name.startsWith("machines.dat."), qPrintable(name));
        stray = others;
    }
    qInfo("%d kills: old list %d, new list %d; %lld temporary files left", kills, seen[0], seen[1],
          qlonglong(stray.size()));
    // The budget can end the loop before kKills is reached; fewer than 20 kills are too few to
    // count as a pass.
    QVERIFY(kills >= 20);
    // Both lists were caught, so the child really was writing when it was killed.
    QVERIFY(seen[0] > 0 && seen[1] > 0);
}

int main(int argc, char** argv) {
    // The child returns from here before an application or test object is made. The three
    // arguments are the program, the flag and the path.
    if (argc == 3 && qstrcmp(argv[1], kLoopArgument) == 0)
        return rewriteLoop(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestRewriteKill test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rewritekill.moc"
