// korvane-monitor's reload of Pings and Delay: taken as the start takes them when they read, kept
// as they were when not, and the store is never written.
#include "core/settings/Settings.h"
#include "platform/FileRegistryStore.h"
#include "support/RecordingUserMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

class TestSettingsReload : public QObject {
    Q_OBJECT
private slots:
    void reload_data();
    void reload();
};

void TestSettingsReload::reload_data() {
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QString>("why");     // empty: read
    QTest::addColumn<int>("pings");
    QTest::addColumn<int>("delay");
    const QByteArray key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\n";
    const QByteArray installed = "\"Installed\"=hex:54,72,75,65\n";
    QTest::newRow("both changed") << key + installed + "\"Pings\"=hex:34\n\"Delay\"=hex:35\n"
                                  << QString() << 4 << 5;
    QTest::newRow("Pings no number") << key + installed + "\"Pings\"=\"four\"\n\"Delay\"=hex:35\n"
                                     << "Pings is missing" << 7 << 9;
    QTest::newRow("Delay missing") << key + installed + "\"Pings\"=hex:34\n"
                                   << "Delay is missing" << 7 << 9;
    QTest::newRow("both missing") << key + installed << "Pings and Delay" << 7 << 9;
    QTest::newRow("no key") << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE]\n")
                            << "do not hold the key" << 7 << 9;
    QTest::newRow("no file") << QByteArray() << "do not hold the key" << 7 << 9;
    // A line that cannot be read costs only its own value: the key is still there.
    QTest::newRow("damaged file") << key + installed + "\"Pings\"=hex:3"
                                  << "Pings and Delay" << 7 << 9;
}

void TestSettingsReload::reload() {
    QFETCH(QByteArray, file);
    QFETCH(QString, why);
    QFETCH(int, pings);
    QFETCH(int, delay);
    QTemporaryDir dir;
    const QString path = dir.filePath("korvane/registry.reg");
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    FileRegistryStore store(path);
    RecordingUserMessages messages;
    Settings settings;
    settings.pings = 7;
    settings.delay = 9;
    settings.beep = false;
    const QByteArray before = readFile(path);

    const QString problem = reloadStoredSettings(settings, store, messages);
    QVERIFY2(why.isEmpty() ? problem.isEmpty() : problem.contains(why), qPrintable(problem));
    QCOMPARE(settings.pings, pings);
    QCOMPARE(settings.delay, delay);
    QCOMPARE(settings.beep, false);
    // A reload never writes: no first-run defaults, no damaged file set aside.
    QCOMPARE(readFile(path), before);
    QVERIFY(!QFileInfo::exists(path + ".bad"));
    QCOMPARE(storedSettingsProblem(store, messages), problem);
}

QTEST_GUILESS_MAIN(TestSettingsReload)
#include "tst_settingsreload.moc"
