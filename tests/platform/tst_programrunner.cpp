#include "platform/ProgramRunner.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The real runner on stand-in programs: how a watched program ends reaches its owner.
class TestProgramRunner : public QObject {
    Q_OBJECT
private slots:
    void watchedEnd_data();
    void watchedEnd();
    void runnerGoneFirst();
};

void TestProgramRunner::watchedEnd_data() {
    QTest::addColumn<QByteArray>("script"); // empty: no such program
    QTest::addColumn<QString>("reason");    // empty: no failure told
    QTest::newRow("ends well") << QByteArray("exit 0") << QString();
    QTest::newRow("exit status 3") << QByteArray("exit 3") << "ended with exit status 3";
    QTest::newRow("killed") << QByteArray("kill -KILL $$") << "stopped unexpectedly";
    QTest::newRow("missing") << QByteArray() << "could not be started";
}

void TestProgramRunner::watchedEnd() {
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath("opener");
    // The stand-in writes a file as it ends, so the test knows when it is over.
    const QString done = folder.filePath("done");
    if (!script.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n: > \"$1\"\n" + script + "\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QStringList told;
    bool finished = false;
    {
        ProcessRunner runner;
        runner.startWatched(program, {done}, [&](const QString& why) { told << why; });
        if (reason.isEmpty()) {
            // Ended well: nothing is told, even once the program is long over.
            QTRY_VERIFY(QFile::exists(done));
            QTRY_VERIFY_WITH_TIMEOUT(runner.watchedCount() == 0, 5000);
            finished = true;
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 5000);
        }
    }
    if (finished) QVERIFY(told.isEmpty());
    if (!reason.isEmpty()) {
        QVERIFY2(told[0].contains(reason), qPrintable(told[0]));
        QVERIFY2(told[0].contains(program), qPrintable(told[0]));
    }
}

// At the program's end a watched program may still run (xdg-open waiting for the editor): it
// is told nothing about, so no message comes up while the program ends.
void TestProgramRunner::runnerGoneFirst() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath("opener");
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n: > \"$1\"\nexec sleep 60\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QStringList told;
    {
        ProcessRunner runner;
        runner.startWatched(program, {folder.filePath("started")},
                            [&](const QString& why) { told << why; });
        QTRY_VERIFY(QFile::exists(folder.filePath("started")));
        QCOMPARE(runner.watchedCount(), 1);
    }
    QCoreApplication::processEvents();
    QVERIFY(told.isEmpty());
}

QTEST_GUILESS_MAIN(TestProgramRunner)
#include "tst_programrunner.moc"
