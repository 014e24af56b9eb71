/*
 * Checks how settings survive a start: the load from a registry-like store kept in a text file,
 * the defaults it falls back to, and the messages it shows for values it cannot use. Tests arrange
 * a temporary store file through the access layer or by hand, run a load over it, then compare the
 * working copy, the file's bytes and the recorded messages. The stored "Installed" value steers
 * the load: without it the load is a first run that writes "Pings" and "Delay" anew, so tests of
 * stored numbers put it in place first. A second store object on the same path stands for the next
 * start of the program.
 */
#include "core/settings/RegistryAccess.h"
#include "core/settings/Settings.h"
#include "platform/FileRegistryStore.h"
#include "support/RecordingUserMessages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using Root = RegistryStore::Root;
using Kind = RegistryStore::Kind;

namespace {

// A reference, so nothing is copied from the other class's static while this file's own statics
// are being set up.
const QString& Key = RegistryAccess::SettingsKey;
// The key's path below its root, for direct calls to the store, which take the root as a separate
// argument. Calls through RegistryAccess take Key instead.
const QString SubKey = QStringLiteral("SOFTWARE\\ICMP Korvane");

// Gives the raw bytes, with no text mode, so line ends count in a comparison. A file that cannot
// be opened gives the same empty result as an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A temporary store file, the messages shown, and the access layer over both.
struct Fixture {
    // The order of the members matters: path is built from dir, store from path, and registry
    // refers to store and messages. Destruction runs the other way, so the folder is removed last.
    QTemporaryDir dir;
    // The "korvane" folder does not exist yet. A test that writes the file by hand has to create
    // it first.
    QString path = dir.path() + "/korvane/registry.reg";
    FileRegistryStore store{path};
    RecordingUserMessages messages;
    RegistryAccess registry{store, messages};
};

// Working copies that are neither the defaults nor what any test stores.
Settings offDefaults() {
    // A first run has to turn 1 and 2 into 10 and 30, so a load that left these fields alone would
    // be noticed.
    Settings settings;
    settings.pings = 1;
    settings.delay = 2;
    settings.beep = false;
    return settings;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the test of the same name, which then runs once per row. Tests share no state, as each works in
// a temporary folder of its own.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void firstRunWritesDefaults();
    void firstRunOnUnwritableStoreUsesDefaults();
    void secondStartReadsStoredValues();
    void missingInstalledRewritesDefaults();
    void storedNumbersAreTakenInRange_data();
    void storedNumbersAreTakenInRange();
    void oneBadLineCostsOnlyItsValue_data();
    void oneBadLineCostsOnlyItsValue();
    void unreadableStoreIsToldOnce();
    void readBeepGivesStoredText();
    void addressFamilyIsReadAndBadTextsTold_data();
    void addressFamilyIsReadAndBadTextsTold();
    void qualitySettingsAreReadClampedAndTold_data();
    void qualitySettingsAreReadClampedAndTold();
};

// Starts with no store file at all, which makes the load a first run.
void TestSettings::firstRunWritesDefaults() {
    Fixture f;
    Settings settings = offDefaults();
    loadSettingsAtStart(settings, f.store, f.messages);

    QCOMPARE(settings.pings, 10);
    QCOMPARE(settings.delay, 30);
    QCOMPARE(settings.beep, false); // not the load's business

    // A new store object on the same path can know only what reached the file, so the checks below
    // prove the save and not just the first object's memory.
    FileRegistryStore fromFile(f.path);
    const QList<std::pair<QString, QByteArray>> expected{
        {"Installed", "True"}, {"Pings", "10"}, {"Delay", "30"}};
    for (const auto& [name, bytes] : expected) {
        const auto value = fromFile.value(Root::LocalMachine, SubKey, name);
        QVERIFY2(value, qPrintable(name));
        // Numbers are kept as the bytes of their decimal text under the binary kind: 10 is the two
        // characters "10", not an integer.
        QCOMPARE(value->kind, Kind::Binary);
        QCOMPARE(value->data, bytes);
    }
    // The first run leaves "Beep" out. The store reports a missing value as no value, while the
    // access layer turns it into the text "Error".
    QVERIFY(!fromFile.value(Root::LocalMachine, SubKey, "Beep"));
    QCOMPARE(
        RegistryAccess(fromFile, f.messages).getStringValue(RegistryAccess::SettingsKey, "Beep"),
        "Error");
    // Neither a first run nor asking for a missing value is worth a message to the user.
    QVERIFY(f.messages.shown.isEmpty());
}

void TestSettings::firstRunOnUnwritableStoreUsesDefaults() {
    QTemporaryDir dir;
    QFile blocker(dir.path() + "/korvane");
    // With a plain file of that name in the way, the folder cannot be created, so the store has
    // nowhere to save.
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the store's folder should be
    blocker.close();
    FileRegistryStore store(dir.path() + "/korvane/registry.reg");
    RecordingUserMessages messages;

    // The second round uses the same store object: as nothing was saved, it has to end with the
    // defaults again, not with 1 and 2.
    for (int start = 0; start < 2; ++start) {
        Settings settings = offDefaults();
        loadSettingsAtStart(settings, store, messages);
        QCOMPARE(settings.pings, 10);
        QCOMPARE(settings.delay, 30);
    }
    // A value that could not be saved must not linger in the store object either, or it would look
    // installed until the program ends.
    QVERIFY(!store.value(Root::LocalMachine, SubKey, "Installed"));
    QVERIFY(messages.shown.isEmpty());
}

void TestSettings::secondStartReadsStoredValues() {
    Fixture f;
    Settings first;
    // This load writes "Installed". Without it the later start would be a first run and put 10 and
    // 30 over the 25 and 120 stored below.
    loadSettingsAtStart(first, f.store, f.messages);
    f.registry.setBinaryValue(Key, "Pings", "25");
    f.registry.setBinaryValue(Key, "Delay", "120");
    // Taken after the last change, so that a difference later can only come from the second load.
    const QByteArray before = readFile(f.path);

    FileRegistryStore again(f.path);
    Settings settings = offDefaults();
    loadSettingsAtStart(settings, again, f.messages);

    QCOMPARE(settings.pings, 25);
    QCOMPARE(settings.delay, 120);
    // With "Installed" present the load only reads: the file stays the same byte for byte.
    QCOMPARE(readFile(f.path), before);
    QVERIFY(f.messages.shown.isEmpty());
}

void TestSettings::missingInstalledRewritesDefaults() {
    Fixture f;
    Settings first;
    loadSettingsAtStart(first, f.store, f.messages);
    // Values in range but off the defaults, so that a load that merely read them would give 7 and
    // 8 instead of 10 and 30.
    f.registry.setBinaryValue(Key, "Pings", "7");
    f.registry.setBinaryValue(Key, "Delay", "8");
    // Someone deletes the "Installed" line from the file.
    QStringList lines = QString::fromUtf8(readFile(f.path)).split(u'\n');
    // The count proves that the line was there and began with the quoted name. Otherwise the test
    // would go on with an unchanged file.
    QCOMPARE(lines.removeIf([](const QString& line) { return line.startsWith("\"Installed\""); }),
             1);
    QFile file(f.path);
    // Opening for writing only empties the file, so the shorter text leaves no remains of the old
    // one behind it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lines.join(u'\n').toUtf8());
    // Closing flushes the text, which has to be on disk before the store is asked again.
    file.close();
    // The store object is the one that wrote the file, so this also shows that it notices a change
    // made behind its back. The next check shows that the other lines still read well.
    QCOMPARE(f.registry.getStringValue(Key, "Installed"), "Error");
    QCOMPARE(f.registry.getBinaryValue(Key, "Pings"), "7");

    Settings settings = offDefaults();
    loadSettingsAtStart(settings, f.store, f.messages);

    // "Installed" alone decides: the readable 7 and 8 are replaced, in the working copy and in the
    // store.
    QCOMPARE(settings.pings, 10);
    QCOMPARE(settings.delay, 30);
    QCOMPARE(f.registry.getBinaryValue(Key, "Installed"), "True");
    QCOMPARE(f.registry.getBinaryValue(Key, "Pings"), "10");
    QCOMPARE(f.registry.getBinaryValue(Key, "Delay"), "30");
}

void TestSettings::storedNumbersAreTakenInRange_data() {
    QTest::addColumn<QString>("pings"); // a null text: the value is not there
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("expectedPings");
    QTest::addColumn<int>("expectedDelay");
    QTest::addColumn<QStringList>("told"); // the lines of the message; none: no message

    const QStringList none;
    QTest::newRow("in range") << "25"
                              << "45" << 25 << 45 << none;
    QTest::newRow("lowest") << "1"
                            << "1" << 1 << 1 << none;
    QTest::newRow("highest") << "100"
                             << "1000" << 100 << 1000 << none;
    QTest::newRow("spaces and sign") << " 25 "
                                     << "+45" << 25 << 45 << none;
    // A missing value takes its default without a message, unlike a stored text that is no number.
    QTest::newRow("Pings missing") << QString() << "45" << 10 << 45 << none;
    QTest::newRow("Delay missing") << "25" << QString() << 25 << 30 << none;
    QTest::newRow("zero") << "0"
                          << "0" << 1 << 1
                          << QStringList{"Pings 0 is below 1; 1 is used.",
                                         "Delay 0 is below 1; 1 is used."};
    QTest::newRow("minus one") << "-1"
                               << "45" << 1 << 45 << QStringList{"Pings -1 is below 1; 1 is used."};
    QTest::newRow("just above") << "101"
                                << "1001" << 100 << 1000
                                << QStringList{"Pings 101 is above 100; 100 is used.",
                                               "Delay 1001 is above 1000; 1000 is used."};
    // The ends of a 32-bit int are clamped like other numbers, to 1 and 1000.
    QTest::newRow("32-bit limits") << "-2147483648"
                                   << "2147483647" << 1 << 1000
                                   << QStringList{"Pings -2147483648 is below 1; 1 is used.",
                                                  "Delay 2147483647 is above 1000; 1000 is used."};
    // These do not fit in 64 bits, yet they still count as numbers: the sign picks the end, 100
    // for the positive one and 1 for the negative one, and the message gives the digits in full.
    QTest::newRow("beyond 64 bits") << "99999999999999999999"
                                    << "-99999999999999999999" << 100 << 1
                                    << QStringList{"Pings 99999999999999999999 is above 100; "
                                                   "100 is used.",
                                                   "Delay -99999999999999999999 is below 1; "
                                                   "1 is used."};
    // A text that is no whole number has no nearest end, so it takes the default. "3.5" is not
    // rounded, and the message puts the text in quotes.
    QTest::newRow("not whole numbers")
        << "ten"
        << "3.5" << 10 << 30
        << QStringList{"Pings \"ten\" is no whole number; its default 10 is used.",
                       "Delay \"3.5\" is no whole number; its default 30 is used."};
    // An empty text is not a null one: the value is stored and complained about, whereas a null
    // text leaves it out.
    QTest::newRow("empty, and one in range")
        << ""
        << "60" << 10 << 60
        << QStringList{"Pings \"\" is no whole number; its default 10 is used."};
}

void TestSettings::storedNumbersAreTakenInRange() {
    QFETCH(QString, pings);
    QFETCH(QString, delay);
    QFETCH(int, expectedPings);
    QFETCH(int, expectedDelay);
    QFETCH(QStringList, told);

    Fixture f;
    f.registry.createKey(Key);
    // Marks the store as installed, so that the load takes the numbers below instead of writing
    // the defaults over them.
    f.registry.setBinaryValue(Key, "Installed", "True");
    // isNull and not isEmpty, as the row with the empty text has to store it.
    if (!pings.isNull()) f.registry.setBinaryValue(Key, "Pings", pings);
    if (!delay.isNull()) f.registry.setBinaryValue(Key, "Delay", delay);
    const QByteArray before = readFile(f.path);

    Settings settings = offDefaults();
    loadSettingsAtStart(settings, f.store, f.messages);

    QCOMPARE(settings.pings, expectedPings);
    QCOMPARE(settings.delay, expectedDelay);
    QCOMPARE(readFile(f.path), before); // nothing written
    if (told.isEmpty()) {
        QVERIFY(f.messages.shown.isEmpty());
        return;
    }
    // Two unusable values still make one message, with a line for each, "Pings" before "Delay".
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown.first().caption, "Korvane");
    QCOMPARE(f.messages.shown.first().text,
             f.path + "\n\nSome settings cannot be used as they are stored:\n" + told.join(u'\n'));
}

void TestSettings::oneBadLineCostsOnlyItsValue_data() {
    QTest::addColumn<QByteArray>("bad");  // the line that replaces the one named below
    QTest::addColumn<QByteArray>("name"); // the value whose line is damaged; "" for a new line
    QTest::addColumn<int>("pings");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("beep");
    QTest::addColumn<QString>("listen");

    const QString listen = "127.0.0.1:9427";
    // Without quotes around the name the line is no value at all, so "Pings" stays 15. The empty
    // name has the test add it as a new line instead of replacing one.
    QTest::newRow("stray line") << QByteArray("Pings=15") << QByteArray() << 15 << 60 << "1"
                                << listen;
    // The last byte has only one digit. The damaged line counts as a missing value, so "Pings"
    // takes its default 10 while "Delay" keeps 60.
    QTest::newRow("Pings") << QByteArray("\"Pings\"=hex:31,3") << QByteArray("Pings") << 10 << 60
                           << "1" << listen;
    QTest::newRow("Delay") << QByteArray("\"Delay\"=36,30") << QByteArray("Delay") << 15 << 30
                           << "1" << listen;
    // The closing quote is missing, so the value reads as "Error", the access layer's answer for a
    // value that is not there.
    QTest::newRow("Beep") << QByteArray(R"("Beep"="1)") << QByteArray("Beep") << 15 << 60 << "Error"
                          << listen;
    // The backslash escapes the last quote, so the text never ends. The expected null string also
    // compares equal to an empty one.
    QTest::newRow("MetricsListen") << QByteArray(R"("MetricsListen"="127.0.0.1:9427\")")
                                   << QByteArray("MetricsListen") << 15 << 60 << "1" << QString();
    // Without "Installed" the start is a first run, which writes Pings and Delay anew as it does
    // for a file without that value; the rest is kept, and so is the file as it was.
    QTest::newRow("Installed") << QByteArray("\"Installed\"=hex:54,72,75,6")
                               << QByteArray("Installed") << 10 << 30 << "1" << listen;
}

void TestSettings::oneBadLineCostsOnlyItsValue() {
    QFETCH(QByteArray, bad);
    QFETCH(QByteArray, name);
    QFETCH(int, pings);
    QFETCH(int, delay);
    QFETCH(QString, beep);
    QFETCH(QString, listen);

    // A file in which every line reads well, giving 15, 60, "1" and the listen address. Each row
    // damages it in one place.
    QList<QByteArray> lines{"[HKEY_LOCAL_MACHINE\\SOFTWARE]",
                            "",
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]",
                            "\"Installed\"=hex:54,72,75,65",
                            "\"Pings\"=hex:31,35",
                            "\"Delay\"=hex:36,30",
                            R"("Beep"="1")",
                            R"("MetricsListen"="127.0.0.1:9427")"};
    qsizetype badLine = lines.size();
    if (name.isEmpty()) {
        lines.insert(badLine, bad);
    } else {
        // The closing quote belongs to the prefix, so only the full name matches. The name has to
        // be one of those above, since a search without a hit would give an index past the end.
        badLine = std::find_if(
                      lines.begin(), lines.end(),
                      [&](const QByteArray& line) { return line.startsWith('"' + name + '"'); }) -
                  lines.begin();
        lines[badLine] = bad;
    }
    const QByteArray content = lines.join("\r\n") + "\r\n";
    const QString told =
        QStringLiteral("\nline %1: %2").arg(badLine + 1).arg(QString::fromUtf8(bad));
    // Only a damaged "Installed" makes the load itself write, which moves the copy of the old file
    // to an earlier point.
    const bool firstRun = name == "Installed";

    Fixture f;
    QVERIFY(QDir().mkpath(QFileInfo(f.path).absolutePath()));
    QFile file(f.path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    Settings settings = offDefaults();
    loadSettingsAtStart(settings, f.store, f.messages);
    QCOMPARE(settings.pings, pings);
    QCOMPARE(settings.delay, delay);
    QCOMPARE(
        RegistryAccess(f.store, f.messages).getStringValue(RegistryAccess::SettingsKey, "Beep"),
        beep);
    QCOMPARE(readMetricsListen(f.store, f.messages), listen);

    // Told once, with the file's path and the line.
    QCOMPARE(f.messages.shown.size(), 1);
    // The load, the access layer and readMetricsListen have all read from the store by now, and
    // still there is a single message.
    const QString text = f.messages.shown.first().text;
    QVERIFY2(text.startsWith(f.path + "\n\n") && text.contains(told), qPrintable(text));
    // The load has already rewritten the file, so the copy exists and the one message names it.
    // The steps below need a file that is still untouched, so this row ends here.
    if (firstRun) {
        QCOMPARE(readFile(f.path + ".bad"), content);
        QVERIFY2(text.endsWith(f.path + ".bad."), qPrintable(text));
        return;
    }
    QCOMPARE(readFile(f.path), content); // left as it is until a setting changes
    // No copy is made while the damaged file itself is still in place.
    QVERIFY(!QFile::exists(f.path + ".bad"));

    // The first change writes the file anew without the line, keeps the file as it was first,
    // and says where.
    f.registry.setStringValue(Key, "Notify", "0");
    QCOMPARE(f.messages.shown.size(), 2);
    const QString kept = f.messages.shown.last().text;
    QVERIFY2(kept.contains(told) && kept.endsWith(f.path + ".bad."), qPrintable(kept));
    // The copy holds the bytes from before the rewrite, the damaged line included.
    QCOMPARE(readFile(f.path + ".bad"), content);

    // What read well is still there for the next start, which has nothing to tell.
    FileRegistryStore again(f.path);
    Settings next = offDefaults();
    loadSettingsAtStart(next, again, f.messages);
    // The same numbers as before, though a damaged number's line is now gone: in the "Pings" row
    // the 10 is the default for a missing value, which is taken silently.
    QCOMPARE(next.pings, pings);
    QCOMPARE(next.delay, delay);
    QCOMPARE(RegistryAccess(again, f.messages).getStringValue(RegistryAccess::SettingsKey, "Beep"),
             beep);
    QCOMPARE(readMetricsListen(again, f.messages), listen);
    QCOMPARE(f.messages.shown.size(), 2);
}

void TestSettings::unreadableStoreIsToldOnce() {
    Fixture f;
    QDir().mkpath(QFileInfo(f.path).absolutePath());
    QFile file(f.path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The only value is cut short and there is no "Installed", so the load treats this as a first
    // run and replaces the file.
    file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\n\"Pings\"=hex:3");
    file.close();

    Settings settings = offDefaults();
    loadSettingsAtStart(settings, f.store, f.messages);
    QCOMPARE(settings.pings, 10);
    QCOMPARE(settings.delay, 30);
    QCOMPARE(f.registry.getBinaryValue(Key, "Installed"), "True");
    // The damaged line and the rewrite it leads to are told together in one message, which also
    // names the copy.
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown.first().caption, "Korvane");
    QVERIFY(f.messages.shown.first().text.contains(f.path + ".bad"));

    // Later starts find a good store and say nothing more.
    loadSettingsAtStart(settings, f.store, f.messages);
    // The first later start goes through the same store object, this one through a new object that
    // has to read the rewritten file.
    FileRegistryStore again(f.path);
    loadSettingsAtStart(settings, again, f.messages);
    QCOMPARE(f.messages.shown.size(), 1);
}

void TestSettings::readBeepGivesStoredText() {
    Fixture f;
    Settings settings;
    loadSettingsAtStart(settings, f.store, f.messages);
    // A value never stored (the store reads "Error") beeps.
    QCOMPARE(readBeep(f.store, f.messages), true);

    // "0", "0.0" and "False" are off. The zero goes by its value and not its spelling, and an
    // empty text does not count as zero.
    const QList<std::pair<QString, bool>> stored = {
        {"1", true}, {"0", false}, {"False", false}, {"True", true}, {"0.0", false}, {"", true}};
    for (const auto& [beep, on] : stored) {
        f.registry.setStringValue(Key, "Beep", beep);
        // First makes sure that the text comes back as stored, so that a wrong answer below is
        // down to readBeep and not to the store.
        QCOMPARE(
            RegistryAccess(f.store, f.messages).getStringValue(RegistryAccess::SettingsKey, "Beep"),
            beep);
        QCOMPARE(readBeep(f.store, f.messages), on);
    }
}

void TestSettings::addressFamilyIsReadAndBadTextsTold_data() {
    QTest::addColumn<QString>("stored"); // empty: never stored
    QTest::addColumn<int>("family");
    QTest::addColumn<bool>("told");
    QTest::newRow("not stored") << "" << int(AddressFamily::Any) << false;
    QTest::newRow("any") << "any" << int(AddressFamily::Any) << false;
    QTest::newRow("ANY") << "ANY" << int(AddressFamily::Any) << false;
    QTest::newRow("4") << "4" << int(AddressFamily::V4) << false;
    QTest::newRow("6 with blanks") << " 6 " << int(AddressFamily::V6) << false;
    // Only "any", "4" and "6" are taken, whatever the case and the blanks around them. Another
    // text gives Any with a message, even one that seems to name a family.
    QTest::newRow("ipv6") << "ipv6" << int(AddressFamily::Any) << true;
}

void TestSettings::addressFamilyIsReadAndBadTextsTold() {
    QFETCH(QString, stored);
    QFETCH(int, family);
    QFETCH(bool, told);
    Fixture f;
    Settings settings;
    loadSettingsAtStart(settings, f.store, f.messages);
    if (!stored.isEmpty()) f.registry.setStringValue(Key, "AddressFamily", stored);
    // Set beforehand so that the rows expecting Any or V4 pass only if the load overwrites the
    // field, also when nothing is stored or the text is refused.
    settings.addressFamily = AddressFamily::V6;
    // Drops what the first load may have shown, so the count below is about loadAddressFamily
    // alone.
    f.messages.shown.clear();
    loadAddressFamily(settings, f.store, f.messages);
    QCOMPARE(int(settings.addressFamily), family);
    QCOMPARE(f.messages.shown.size(), told ? 1 : 0);
    if (told) QVERIFY(f.messages.shown[0].text.contains(u'"' + stored + u'"'));
}

void TestSettings::qualitySettingsAreReadClampedAndTold_data() {
    // The stored values as "Name=text" (none stored: the value does not exist), what the
    // working copy holds then as mode/SlowMs/SlowPings/LossPct/LossWindow, and the lines told.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<QStringList>("told");
    const QStringList none;
    QTest::newRow("none stored: the defaults") << none << "fixed/100/5/20/20" << none;
    // The mode's name is taken in any case: "Dynamic" gives dynamic.
    QTest::newRow("all stored") << QStringList{"SlowMode=Dynamic", "SlowMs=30", "SlowPings=3",
                                               "LossPct=0", "LossWindow=64"}
                                << "dynamic/30/3/0/64" << none;
    // The blanks around "off" are ignored, and the three values not stored keep their defaults.
    QTest::newRow("off, and one value of five")
        << QStringList{"SlowMode= off ", "LossWindow=10"} << "off/100/5/20/10" << none;
    // The lowest ends differ: 0 is a valid LossPct, while LossWindow starts at 2.
    QTest::newRow("the lowest ends")
        << QStringList{"SlowMs=1", "SlowPings=1", "LossPct=0", "LossWindow=2"} << "fixed/1/1/0/2"
        << none;
    // Each value is clamped on its own, and the lines are told in a fixed order: SlowMs,
    // SlowPings, LossPct, LossWindow.
    QTest::newRow("outside: the nearest ends")
        << QStringList{"SlowMs=0", "SlowPings=500", "LossPct=-5", "LossWindow=65"}
        << "fixed/1/100/0/64"
        << QStringList{
               "SlowMs 0 is below 1; 1 is used.", "SlowPings 500 is above 100; 100 is used.",
               "LossPct -5 is below 0; 0 is used.", "LossWindow 65 is above 64; 64 is used."};
    // SlowMs ends at 199, so 200 is already too high and becomes 199.
    QTest::newRow("a limit the time-out never lets pass")
        << QStringList{"SlowMs=200", "LossPct=101"} << "fixed/199/5/100/20"
        << QStringList{"SlowMs 200 is above 199; 199 is used.",
                       "LossPct 101 is above 100; 100 is used."};
    // An unknown mode falls back to fixed, and its message lists the accepted names. A number that
    // cannot be read takes its default, as "Pings" and "Delay" do.
    QTest::newRow("texts that are no value: the defaults")
        << QStringList{"SlowMode=fast", "SlowPings=five"} << "fixed/100/5/20/20"
        << QStringList{"SlowMode \"fast\" is not off, fixed or dynamic; fixed is used.",
                       "SlowPings \"five\" is no whole number; its default 5 is used."};
}

// Read at the start and at each reload: a value outside its range is taken as the nearest end
// and told, in one message with the file's path; a missing one takes its default silently.
void TestSettings::qualitySettingsAreReadClampedAndTold() {
    QFETCH(QStringList, stored);
    QFETCH(QString, taken);
    QFETCH(QStringList, told);
    Fixture f;
    Settings settings;
    loadSettingsAtStart(settings, f.store, f.messages);
    // The text is split at the first equals sign and not trimmed, so "SlowMode= off " stores " off
    // " with its blanks.
    for (const QString& value : stored)
        f.registry.setStringValue(Key, value.section(u'=', 0, 0), value.section(u'=', 1));
    settings.quality.slowMode = SlowMode::Dynamic; // nothing of the working copy is kept
    settings.quality.slowMs = 7;
    f.messages.shown.clear();
    loadQualitySettings(settings, f.store, f.messages);
    const QualitySettings& q = settings.quality;
    const QString mode = q.slowMode == SlowMode::Off     ? QStringLiteral("off")
                         : q.slowMode == SlowMode::Fixed ? QStringLiteral("fixed")
                                                         : QStringLiteral("dynamic");
    // Joined into one text, so that a failed comparison shows the five values at once.
    QCOMPARE(QStringList({mode, QString::number(q.slowMs), QString::number(q.slowPings),
                          QString::number(q.lossPct), QString::number(q.lossWindow)})
                 .join(u'/'),
             taken);
    if (told.isEmpty()) {
        QCOMPARE(f.messages.shown.size(), 0);
        return;
    }
    QCOMPARE(f.messages.shown.size(), 1);
    // The same opening as for "Pings" and "Delay": the file's path, a blank line, the heading,
    // then the lines.
    QCOMPARE(f.messages.shown[0].text,
             f.path + "\n\nSome settings cannot be used as they are stored:\n" + told.join(u'\n'));
    // Nothing is written: the store holds the values as they were.
    for (const QString& value : stored)
        QCOMPARE(f.registry.getStringValue(Key, value.section(u'=', 0, 0)),
                 value.section(u'=', 1).trimmed());
}

// Runs without a GUI application, which is enough because messages go to a recorder instead of a
// window. The moc file has to be included below, as the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
