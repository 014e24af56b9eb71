/*
 * Checks how the ping count and delay are loaded at program start from a registry-like store kept
 * in a text file. A test typically prepares a store in a temporary folder, runs
 * LoadSettingsAtStart on it, and then compares the working copy, the stored values and the
 * messages shown. The stored "Installed" value decides the path: without it the defaults 10 and 30
 * are written, with it the stored numbers are read and nothing is written. Opening a second store
 * on the same path stands for a later start of the program. Beep stays outside the load and is
 * read by ReadBeep.
 */
#include "platform/FileRegistryStore.h"
#include "settings/RecordingUserMessages.h"
#include "settings/Settings.h"
#include "settings/modRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Root = RegistryStore::Root;
using Kind = RegistryStore::Kind;

namespace {

// Key goes to the modRegistry calls, SubKey to the store's own calls, which take the root as a
// separate argument.
const QString& Key = modRegistry::SettingsKey;
const QString SubKey = QStringLiteral("SOFTWARE\\ICMP Korvane");

// A file that cannot be opened reads as empty, the same as one with no content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A temporary store file, the messages shown, and the access layer over both.
struct Fixture {
    // The order of the members matters: path needs dir, store needs path, and registry needs store
    // and messages. Destruction runs backwards, so the folder is removed last. The korvane
    // subfolder is not created here, which leaves that to the store's first write.
    QTemporaryDir dir;
    QString path = dir.path() + "/korvane/registry.reg";
    FileRegistryStore store{path};
    RecordingUserMessages messages;
    modRegistry registry{store, messages};
};

// Working copies that are neither the defaults nor what any test stores.
Settings offDefaults() {
    Settings settings;
    // A number the load failed to set would still show as 1 or 2 instead of the default 10 or 30.
    settings.Pings = 1;
    settings.Delay = 2;
    settings.Beep = "0";
    return settings;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void firstRunWritesDefaults();
    void firstRunOnUnwritableStoreUsesDefaults();
    void secondStartReadsStoredValues();
    void missingInstalledRewritesDefaults();
    void unusableNumbersTakeDefaults_data();
    void unusableNumbersTakeDefaults();
    void unreadableStoreIsToldOnce();
    void readBeepGivesStoredText();
};

void TestSettings::firstRunWritesDefaults() {
    Fixture f;
    Settings settings = offDefaults();
    LoadSettingsAtStart(settings, f.store, f.messages);

    QCOMPARE(settings.Pings, 10);
    QCOMPARE(settings.Delay, 30);
    QCOMPARE(settings.Beep, "0"); // not the load's business

    // Read through a new store object, so the values must have reached the file and not just the
    // memory of f.store.
    FileRegistryStore fromFile(f.path);
    // The numbers are stored as text in binary values: 10 becomes the two bytes "1" and "0", not
    // one byte of value 10.
    const QList<std::pair<QString, QByteArray>> expected{
        {"Installed", "True"}, {"Pings", "10"}, {"Delay", "30"}};
    for (const auto& [name, bytes] : expected) {
        const auto value = fromFile.value(Root::LocalMachine, SubKey, name);
        QVERIFY2(value, qPrintable(name));
        QCOMPARE(value->kind, Kind::Binary);
        QCOMPARE(value->data, bytes);
    }
    QVERIFY(!fromFile.value(Root::LocalMachine, SubKey, "Beep"));
    // "Error" is the text returned for a value that is not there. It is an ordinary result, and
    // the check below confirms that no message goes with it.
    QCOMPARE(ReadBeep(fromFile, f.messages), "Error");
    QVERIFY(f.messages.shown.isEmpty());
}

void TestSettings::firstRunOnUnwritableStoreUsesDefaults() {
    QTemporaryDir dir;
    // With a plain file in the folder's place, the store's path can be neither created nor opened.
    // Unlike removed write permission, this also holds when the tests run as root.
    QFile blocker(dir.path() + "/korvane");
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the store's folder should be
    blocker.close();
    FileRegistryStore store(dir.path() + "/korvane/registry.reg");
    RecordingUserMessages messages;

    // The second round finds "Installed" still missing and takes the first-run path again, with
    // the same defaults and still no message.
    for (int start = 0; start < 2; ++start) {
        Settings settings = offDefaults();
        LoadSettingsAtStart(settings, store, messages);
        QCOMPARE(settings.Pings, 10);
        QCOMPARE(settings.Delay, 30);
    }
    QVERIFY(!store.value(Root::LocalMachine, SubKey, "Installed"));
    QVERIFY(messages.shown.isEmpty());
}

void TestSettings::secondStartReadsStoredValues() {
    Fixture f;
    // This first load creates the file with "Installed" in it; without that the second start would
    // overwrite 25 and 120 with the defaults.
    Settings first;
    LoadSettingsAtStart(first, f.store, f.messages);
    f.registry.SetBinaryValue(Key, "Pings", "25");
    f.registry.SetBinaryValue(Key, "Delay", "120");
    const QByteArray before = readFile(f.path);

    FileRegistryStore again(f.path);
    Settings settings = offDefaults();
    LoadSettingsAtStart(settings, again, f.messages);

    QCOMPARE(settings.Pings, 25);
    QCOMPARE(settings.Delay, 120);
    // Byte for byte the same file: a start that finds "Installed" does not write.
    QCOMPARE(readFile(f.path), before);
    QVERIFY(f.messages.shown.isEmpty());
}

void TestSettings::missingInstalledRewritesDefaults() {
    Fixture f;
    Settings first;
    LoadSettingsAtStart(first, f.store, f.messages);
    f.registry.SetBinaryValue(Key, "Pings", "7");
    f.registry.SetBinaryValue(Key, "Delay", "8");
    // Someone deletes the "Installed" line from the file.
    QStringList lines = QString::fromUtf8(readFile(f.path)).split(u'\n');
    // The count of 1 proves that the line was there to remove; with 0 the rest of the test would
    // run on an unchanged file.
    QCOMPARE(lines.removeIf([](const QString& line) { return line.startsWith("\"Installed\""); }),
             1);
    QFile file(f.path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lines.join(u'\n').toUtf8());
    file.close();
    // f.store was opened before the edit, so these two checks show that it sees the new content:
    // "Installed" is gone while Pings is still 7.
    QCOMPARE(f.registry.GetStringValue(Key, "Installed"), "Error");
    QCOMPARE(f.registry.GetBinaryValue(Key, "Pings"), "7");

    Settings settings = offDefaults();
    LoadSettingsAtStart(settings, f.store, f.messages);

    QCOMPARE(settings.Pings, 10);
    QCOMPARE(settings.Delay, 30);
    // The valid 7 and 8 are replaced as well: a missing "Installed" counts as a first run,
    // whatever else is stored.
    QCOMPARE(f.registry.GetBinaryValue(Key, "Installed"), "True");
    QCOMPARE(f.registry.GetBinaryValue(Key, "Pings"), "10");
    QCOMPARE(f.registry.GetBinaryValue(Key, "Delay"), "30");
}

void TestSettings::unusableNumbersTakeDefaults_data() {
    QTest::addColumn<QString>("pings"); // a null text: the value is not there
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("expectedPings");
    QTest::addColumn<int>("expectedDelay");

    QTest::newRow("Pings missing") << QString() << "45" << 10 << 45;
    QTest::newRow("Delay missing") << "25" << QString() << 25 << 30;
    QTest::newRow("not whole numbers") << "ten"
                                       << "3.5" << 10 << 30;
    // An empty text is not a null one, so here both values exist but hold nothing, unlike the two
    // missing rows above.
    QTest::newRow("empty values") << ""
                                  << "" << 10 << 30;
    // Both numbers lie one step outside the 32-bit range, which ends at 2147483647 and
    // -2147483648; the next row shows that the limits themselves are taken.
    QTest::newRow("beyond 32 bits") << "2147483648"
                                    << "-2147483649" << 10 << 30;
    QTest::newRow("32-bit limits") << "2147483647"
                                   << "-2147483648" << 2147483647 << int(-2147483648LL);
    QTest::newRow("spaces and sign") << " 25 "
                                     << "+45" << 25 << 45;
}

void TestSettings::unusableNumbersTakeDefaults() {
    QFETCH(QString, pings);
    QFETCH(QString, delay);
    QFETCH(int, expectedPings);
    QFETCH(int, expectedDelay);

    Fixture f;
    f.registry.CreateKey(Key);
    // Marks the store as already set up, so that the load reads the numbers below instead of
    // writing defaults over them.
    f.registry.SetBinaryValue(Key, "Installed", "True");
    // isNull, not isEmpty: the row with empty texts must still store its values.
    if (!pings.isNull()) f.registry.SetBinaryValue(Key, "Pings", pings);
    if (!delay.isNull()) f.registry.SetBinaryValue(Key, "Delay", delay);
    const QByteArray before = readFile(f.path);

    Settings settings = offDefaults();
    LoadSettingsAtStart(settings, f.store, f.messages);

    QCOMPARE(settings.Pings, expectedPings);
    QCOMPARE(settings.Delay, expectedDelay);
    // The defaults replace unusable numbers in the working copy alone; the stored text stays as it
    // was found.
    QCOMPARE(readFile(f.path), before); // nothing written
    QVERIFY(f.messages.shown.isEmpty());
}

void TestSettings::unreadableStoreIsToldOnce() {
    Fixture f;
    // QFile::open does not create missing folders, and the store has not written anything yet.
    QDir().mkpath(QFileInfo(f.path).absolutePath());
    QFile file(f.path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\n\"Pings\"=hex:3");
    file.close();

    Settings settings = offDefaults();
    LoadSettingsAtStart(settings, f.store, f.messages);
    QCOMPARE(settings.Pings, 10);
    QCOMPARE(settings.Delay, 30);
    QCOMPARE(f.registry.GetBinaryValue(Key, "Installed"), "True");
    // The load touches several values, yet the damage is reported a single time, with the .bad
    // path in the text.
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown.first().caption, "Korvane");
    QVERIFY(f.messages.shown.first().text.contains(f.path + ".bad"));

    // Later starts find a good store and say nothing more.
    LoadSettingsAtStart(settings, f.store, f.messages);
    // A fresh object has no memory of the earlier trouble, so its silence shows that the file
    // itself is now good.
    FileRegistryStore again(f.path);
    LoadSettingsAtStart(settings, again, f.messages);
    QCOMPARE(f.messages.shown.size(), 1);
}

void TestSettings::readBeepGivesStoredText() {
    Fixture f;
    Settings settings;
    LoadSettingsAtStart(settings, f.store, f.messages);
    QCOMPARE(ReadBeep(f.store, f.messages), "Error");

    for (const QString& beep : QStringList{"1", "0"}) {
        // Beep is written as a string value, unlike Pings and Delay, and comes back as the stored
        // text without conversion.
        f.registry.SetStringValue(Key, "Beep", beep);
        QCOMPARE(ReadBeep(f.store, f.messages), beep);
    }
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
