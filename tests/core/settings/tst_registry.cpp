/*
 * Runs the path-based RegistryAccess and the FileRegistryStore beneath it on real files in
 * temporary folders. Many tests make a change through one store object and then read it through a
 * second one that knows only the file, so what gets compared is what reached the disk. Qt Test
 * pairs a slot whose name ends in _data, which fills a table, with the slot of the plain name,
 * which runs once per row. The program is also its own helper: main looks at its arguments first
 * and, started with --writer or --hold-lock, acts as a second process working on the same store
 * file instead of running the tests.
 */
#include "core/settings/RegistryAccess.h"
#include "platform/FileRegistryStore.h"
#include "platform/WholeFile.h"
#include "support/RecordingUserMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include "support/Files.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

using Root = RegistryStore::Root;
using Kind = RegistryStore::Kind;

namespace {

// RegistryAccess::SettingsKey without its root name. RegistryAccess takes root and sub-key as one
// path, while the store takes them apart, so calls to the store pair this with Root::LocalMachine.
const QString SettingsSubKey = QStringLiteral("SOFTWARE\\ICMP Korvane");

// The store file sits in a folder that does not exist yet, so every test also makes it.
QString storePath(const QTemporaryDir& dir) {
    return dir.path() + "/korvane/registry.reg";
}

// A file that cannot be opened reads as an empty array, just like an empty file. Comparing the
// result with non-empty content therefore also catches a missing file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the missing folders first, because QFile creates files but no folders. An existing file is
// replaced, and a short or failed write gives false, since write then returns fewer bytes or -1.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The text that pathFormats expects for a malformed path: the path appears whole, as the caller
// passed it.
QString incorrectFormat(const QString& path) {
    return "Incorrect Format:\n\n" + path;
}

// Makes a folder unwritable for the test's lifetime: permissions first and, for a user who
// ignores them (root), the immutable attribute.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(folder) {
        // Reading and entering stay allowed, so the store file can still be opened and only making
        // or removing entries is refused.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        // Tries to create a file instead of looking at the permission bits, which say nothing
        // about a user who bypasses them. If chattr is not installed or fails, the result is not 0
        // and m_immutable stays false.
        if (canCreateFileIn(folder)) m_immutable = QProcess::execute("chattr", {"+i", folder}) == 0;
        // Probes once more, so that m_active tells the real outcome whichever step brought it
        // about.
        m_active = !canCreateFileIn(folder);
    }
    // The attribute has to go before the permissions, because an immutable folder refuses a change
    // of mode. The guard must also end before the QTemporaryDir around it, which could not delete
    // the folder otherwise.
    ~ReadOnlyFolder() {
        if (m_immutable) QProcess::execute("chattr", {"-i", m_folder});
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // False means the folder can still be written to, and a test that relies on refusal has to
    // skip.
    bool active() const { return m_active; }

private:
    // Removes its probe file again, since failedWriteLeavesOldFile later expects registry.reg to
    // be alone in the folder.
    static bool canCreateFileIn(const QString& folder) {
        QFile probe(folder + "/probe");
        if (!probe.open(QIODevice::WriteOnly)) return false;
        probe.remove();
        return true;
    }
    QString m_folder;
    // Set only when this object added the attribute, so the destructor takes back no more than was
    // done here.
    bool m_immutable = false;
    bool m_active = false;
};

// One of the concurrent writers of concurrentProcessesLoseNoValue: says "ready", waits for "go"
// on its input, then stores its values one change at a time.
int runWriter(const QString& path, const QString& id, int count) {
    std::fputs("ready\n", stdout);
    // Standard output to a pipe is buffered in full. Without the flush the parent would wait for
    // "ready" while this process waits for "go".
    std::fflush(stdout);
    char line[16];
    // Blocks until the parent writes its line. If the parent goes away, the input ends, fgets
    // gives null and the process leaves with 3 instead of hanging.
    if (!std::fgets(line, sizeof line, stdin)) return 3;
    FileRegistryStore store(path);
    for (int n = 0; n < count; ++n) {
        // The id keeps the names of the writers apart: writer 2 stores "2-7" with the data "7". No
        // writer overwrites another's value, so a name missing at the end is a lost change. A
        // refused change ends the process with 2, which the parent sees as its exit code.
        if (!store.setValue(Root::LocalMachine, SettingsSubKey, id + '-' + QString::number(n),
                            Kind::Binary, QByteArray::number(n)))
            return 2;
    }
    return 0;
}

// Takes the store's lock and ends without giving it back, as a copy that crashes mid-change.
int holdLockAndDie(const QString& path) {
    QLockFile lock(path + ".lock");
    // Waits up to five seconds. The exit code 2 tells the parent that the lock was never held, so
    // its test would prove nothing.
    if (!lock.tryLock(5'000)) return 2;
    // _Exit runs no destructors. A plain return would destroy the QLockFile, which unlocks and
    // removes its file, and no stale lock would be left to test against.
    std::_Exit(0);
}

} // namespace

// Each test slot builds its own temporary folder and stores where it needs them, so slots can run
// alone or in any order. The exception to watch is defaultPath, which changes an environment
// variable of the whole process and has to put it back.
class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    void defaultPath_data();
    void defaultPath();

    // RegistryAccess over the file store
    void valuesReadBack_data();
    void valuesReadBack();
    void missingKeyOrValueReadsError_data();
    void missingKeyOrValueReadsError();
    void writeToMissingKeyStoresNothing();
    void pathFormats_data();
    void pathFormats();
    void rootKeyHandle_data();
    void rootKeyHandle();

    // the file store itself
    void createKeyMakesParentsAndKeepsValues();
    void namesCompareWithoutCase();
    void exactBytesAndOddNamesSurviveReload();
    void fileIsReadableText();
    void handWrittenFiles_data();
    void handWrittenFiles();
    void garbageIsToldShortly();
    void damagedFilesKeepEveryEarlierCopy();
    void freeBadCopyName_data();
    void freeBadCopyName();
    void twoStoresOnOneFileKeepEachOthersValues();
    void concurrentProcessesLoseNoValue();
    void lockLeftByCrashedCopyDoesNotBlock();
    void failedWriteLeavesOldFile_data();
    void failedWriteLeavesOldFile();
};

// The variable counts only when it holds an absolute path. Unset, empty and relative values all
// lead to .config in the home folder, and "unset" and "empty" are separate rows because the
// environment tells them apart.
void TestRegistry::defaultPath_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("xdgConfigHome");
    QTest::addColumn<QString>("expected");

    const QString home = QDir::homePath() + "/.config/korvane/registry.reg";
    QTest::newRow("set") << true << QByteArray("/srv/conf") << "/srv/conf/korvane/registry.reg";
    QTest::newRow("unset") << false << QByteArray() << home;
    QTest::newRow("empty") << true << QByteArray("") << home;
    QTest::newRow("relative") << true << QByteArray("conf") << home;
}

void TestRegistry::defaultPath() {
    QFETCH(bool, set);
    QFETCH(QByteArray, xdgConfigHome);
    QFETCH(QString, expected);

    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Asked separately because qgetenv gives an empty array both for an unset variable and for an
    // empty one, and the two must be restored differently.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    set ? qputenv("XDG_CONFIG_HOME", xdgConfigHome) : qunsetenv("XDG_CONFIG_HOME");
    const QString path = FileRegistryStore::defaultPath();
    // Restored before the comparison: a failing QCOMPARE leaves the function at once, and later
    // tests would then run with the changed variable.
    wasSet ? qputenv("XDG_CONFIG_HOME", saved) : qunsetenv("XDG_CONFIG_HOME");

    QCOMPARE(path, expected);
}

// Each row stores one text and names two results. Reading as binary gives the text back unchanged,
// while reading as string trims outer spaces, drops the last byte of a binary value and gives
// "Error" above a size limit.
void TestRegistry::valuesReadBack_data() {
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("asString");
    QTest::addColumn<QString>("asBinary");

    // Lengths on both sides of the limit. The rows agree with a room of 255 bytes in which a
    // string also needs one for its terminator: 254 + 1 fits and 255 + 1 does not, while a binary
    // value of 255 fits and one of 256 does not.
    const QString s254(254, u's'), s255(255, u's'), b255(255, u'b'), b256(256, u'b');
    QTest::newRow("string") << false << "1"
                            << "1"
                            << "1";
    QTest::newRow("string with spaces") << false << "  two words  "
                                        << "two words"
                                        << "  two words  ";
    QTest::newRow("string, non-ASCII") << false << "Grüße "
                                       << "Grüße"
                                       << "Grüße ";
    QTest::newRow("string of 254 bytes") << false << s254 << s254 << s254;
    QTest::newRow("string of 255 bytes") << false << s255 << "Error" << s255;
    // 128 characters, 256 bytes: the limit counts bytes.
    QTest::newRow("string of 256 bytes in 128 characters")
        << false << QString(128, u'é') << "Error" << QString(128, u'é');
    // A binary value has no terminator of its own, so the string read gives up its last byte:
    // "True" becomes "Tru".
    QTest::newRow("binary True") << true << "True"
                                 << "Tru"
                                 << "True";
    // Shows the order of the two steps. Trimming first gives "True" and dropping the last byte
    // then gives "Tru"; the other way round the result would be "True".
    QTest::newRow("binary with spaces") << true << " True "
                                        << "Tru"
                                        << " True ";
    QTest::newRow("binary three-digit number") << true << "255"
                                               << "25"
                                               << "255";
    // An empty value exists and reads as an empty text both ways, which differs from the "Error"
    // of a missing one.
    QTest::newRow("binary empty") << true << ""
                                  << ""
                                  << "";
    QTest::newRow("binary of 255 bytes") << true << b255 << b255.left(254) << b255;
    QTest::newRow("binary of 256 bytes") << true << b256 << "Error" << b256;
}

void TestRegistry::valuesReadBack() {
    QFETCH(bool, binary);
    QFETCH(QString, text);
    QFETCH(QString, asString);
    QFETCH(QString, asBinary);

    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    RecordingUserMessages messages;
    RegistryAccess registry(store, messages);
    const QString& key = RegistryAccess::SettingsKey;
    registry.createKey(key);
    binary ? registry.setBinaryValue(key, "Value", text)
           : registry.setStringValue(key, "Value", text);

    const auto stored = store.value(Root::LocalMachine, SettingsSubKey, "Value");
    QVERIFY(stored);
    QCOMPARE(stored->kind == Kind::Binary, binary);
    // The stored bytes are the full text in the local encoding, with spaces and length untouched.
    // Trimming, the lost last byte and the size limit belong to reading as a string.
    QCOMPARE(stored->data, text.toLocal8Bit());

    // Read through this store and through a fresh one that has only the file.
    FileRegistryStore reloaded(storePath(dir));
    for (RegistryStore* source : std::initializer_list<RegistryStore*>{&store, &reloaded}) {
        RegistryAccess reader(*source, messages);
        QCOMPARE(reader.getStringValue(key, "Value"), asString);
        QCOMPARE(reader.getBinaryValue(key, "Value"), asBinary);
    }
    // Reading "Error" is an ordinary result here, and the user is shown no message for it.
    QVERIFY(messages.shown.isEmpty());
}

// The rows miss at different levels: the value, the key, the root, and a root key that exists but
// holds no such value.
void TestRegistry::missingKeyOrValueReadsError_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("missing value") << RegistryAccess::SettingsKey << "Delay";
    QTest::newRow("missing key") << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Nobody"
                                 << "Pings";
    // "Pings" does exist under the same sub-key of the local machine root, so this row fails by
    // its root alone and shows that the roots are not mixed up.
    QTest::newRow("same sub-key, other root") << "HKEY_CURRENT_USER\\SOFTWARE\\ICMP Korvane"
                                              << "Pings";
    QTest::newRow("missing value of a root key") << "HKEY_LOCAL_MACHINE"
                                                 << "Pings";
}

void TestRegistry::missingKeyOrValueReadsError() {
    QFETCH(QString, path);
    QFETCH(QString, name);

    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    RecordingUserMessages messages;
    RegistryAccess registry(store, messages);
    registry.createKey(RegistryAccess::SettingsKey);
    registry.setBinaryValue(RegistryAccess::SettingsKey, "Pings", "10");
    // Makes sure that the one stored value can be read, so that each "Error" below comes from the
    // path or name of the row.
    QCOMPARE(registry.getBinaryValue(RegistryAccess::SettingsKey, "Pings"), "10");

    QCOMPARE(registry.getStringValue(path, name), "Error");
    QCOMPARE(registry.getBinaryValue(path, name), "Error");
    QVERIFY(messages.shown.isEmpty());
}

// Setting a value through RegistryAccess does not create the key it names. A caller has to call
// createKey first, or the value is dropped without a message.
void TestRegistry::writeToMissingKeyStoresNothing() {
    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    RecordingUserMessages messages;
    RegistryAccess registry(store, messages);
    const QString path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Nobody";

    registry.setBinaryValue(path, "Pings", "10");
    registry.setStringValue(path, "Beep", "1");

    QVERIFY(!store.keyExists(Root::LocalMachine, "SOFTWARE\\Nobody"));
    QCOMPARE(registry.getBinaryValue(path, "Pings"), "Error");
    QCOMPARE(registry.getStringValue(path, "Beep"), "Error");
    // Nothing was stored, so the file must not have come into being either.
    QVERIFY(!QFile::exists(storePath(dir)));
    QVERIFY(messages.shown.isEmpty());
}

// Separates two kinds of unusable path. A malformed one lacks the upper-case HKEY_ prefix or ends
// in a backslash, and is reported to the user. A well-formed one with an unknown root passes
// silently, and its sub-key is still split off: "HKEY_NOWHERE\X" gives "X" with no root.
void TestRegistry::pathFormats_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<int>("root"); // -1: none
    QTest::addColumn<QString>("subKey");

    const int none = -1;
    // A root alone is a complete path with an empty sub-key, and values can be stored directly in
    // it.
    QTest::newRow("root key itself")
        << "HKEY_CURRENT_USER" << false << int(Root::CurrentUser) << "";
    QTest::newRow("settings key") << RegistryAccess::SettingsKey << false << int(Root::LocalMachine)
                                  << SettingsSubKey;
    QTest::newRow("nested key") << "HKEY_USERS\\A\\B" << false << int(Root::Users) << "A\\B";
    QTest::newRow("trailing backslash") << "HKEY_CURRENT_USER\\SOFTWARE\\" << true << none << "";
    QTest::newRow("root and trailing backslash") << "HKEY_CURRENT_USER\\" << true << none << "";
    QTest::newRow("no HKEY_") << "SOFTWARE\\ICMP Korvane" << true << none << "";
    QTest::newRow("lower-case hkey_") << "hkey_current_user\\X" << true << none << "";
    QTest::newRow("empty") << "" << true << none << "";
    QTest::newRow("unknown root") << "HKEY_NOWHERE\\X" << false << none << "X";
    QTest::newRow("root name in other case") << "HKEY_Current_User\\X" << false << none << "X";
}

void TestRegistry::pathFormats() {
    QFETCH(QString, path);
    QFETCH(bool, malformed);
    QFETCH(int, root);
    QFETCH(QString, subKey);

    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    RecordingUserMessages messages;
    RegistryAccess registry(store, messages);

    const RegistryAccess::KeyPath split = registry.splitKeyPath(path);
    // The optional root is turned into a plain int, with -1 for none, because the table column
    // holds ints.
    QCOMPARE(split.root ? int(*split.root) : -1, root);
    QCOMPARE(split.subKey, subKey);

    // The five operations run for every row, usable path or not, so that the message count further
    // down is the same for all malformed rows.
    registry.createKey(path);
    registry.setStringValue(path, "Beep", "1");
    registry.setBinaryValue(path, "Pings", "10");
    const QString beep = registry.getStringValue(path, "Beep");
    const QString pings = registry.getBinaryValue(path, "Pings");

    if (split.root) {
        QCOMPARE(beep, "1");
        QCOMPARE(pings, "10");
    } else {
        // Nothing is read (not even "Error") and nothing is written.
        QVERIFY(beep.isEmpty());
        QVERIFY(pings.isEmpty());
        QVERIFY(!QFile::exists(storePath(dir)));
    }

    // The split itself and each of the five operations tell the user about a malformed path.
    QCOMPARE(messages.shown.size(), malformed ? 6 : 0);
    for (const auto& shown : messages.shown) {
        QCOMPARE(shown.caption, "Korvane");
        QCOMPARE(shown.text, incorrectFormat(path));
    }
}

// Root names match exactly: another case, a trailing space or the bare prefix gives no root. This
// is stricter than the names of keys and values, which the store compares without case.
void TestRegistry::rootKeyHandle_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("root"); // -1: none

    QTest::newRow("classes root") << "HKEY_CLASSES_ROOT" << int(Root::ClassesRoot);
    QTest::newRow("current user") << "HKEY_CURRENT_USER" << int(Root::CurrentUser);
    QTest::newRow("local machine") << "HKEY_LOCAL_MACHINE" << int(Root::LocalMachine);
    QTest::newRow("users") << "HKEY_USERS" << int(Root::Users);
    QTest::newRow("performance data") << "HKEY_PERFORMANCE_DATA" << int(Root::PerformanceData);
    QTest::newRow("current config") << "HKEY_CURRENT_CONFIG" << int(Root::CurrentConfig);
    QTest::newRow("dyn data") << "HKEY_DYN_DATA" << int(Root::DynData);
    QTest::newRow("other case") << "HKEY_Local_Machine" << -1;
    QTest::newRow("trailing space") << "HKEY_USERS " << -1;
    QTest::newRow("prefix only") << "HKEY_" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestRegistry::rootKeyHandle() {
    QFETCH(QString, name);
    QFETCH(int, root);

    const auto handle = RegistryAccess::rootKeyHandle(name);
    QCOMPARE(handle ? int(*handle) : -1, root);
}

void TestRegistry::createKeyMakesParentsAndKeepsValues() {
    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    const auto lm = Root::LocalMachine;

    // A root key exists from the start, before the store has written anything.
    QVERIFY(store.keyExists(lm, ""));
    QVERIFY(!store.keyExists(lm, "A"));
    // One call makes the whole chain, so A and A\B exist afterwards as keys in their own right.
    QVERIFY(store.createKey(lm, "A\\B\\C"));
    QVERIFY(store.keyExists(lm, "A"));
    QVERIFY(store.keyExists(lm, "A\\B"));
    QVERIFY(store.keyExists(lm, "A\\B\\C"));
    QVERIFY(!store.keyExists(Root::CurrentUser, "A"));

    QVERIFY(store.setValue(lm, "A\\B", "v", Kind::Binary, "x"));
    // Creating a key that is already there succeeds and leaves its values alone, as does adding a
    // child below it.
    QVERIFY(store.createKey(lm, "A\\B"));
    QVERIFY(store.createKey(lm, "A\\B\\D"));
    const auto kept = store.value(lm, "A\\B", "v");
    QVERIFY(kept);
    QCOMPARE(kept->data, "x");

    // An empty key name is no key.
    for (const QString& bad : QStringList{"A\\\\B", "\\A", "A\\"}) {
        // Split at the backslashes, each of these has an empty part: in the middle, at the front
        // or at the end. An empty name is accepted only as the whole sub-key, where it means the
        // root itself.
        QVERIFY2(!store.createKey(lm, bad), qPrintable(bad));
        QVERIFY2(!store.keyExists(lm, bad), qPrintable(bad));
        QVERIFY2(!store.setValue(lm, bad, "v", Kind::Binary, "x"), qPrintable(bad));
    }
}

void TestRegistry::namesCompareWithoutCase() {
    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    const auto lm = Root::LocalMachine;

    QVERIFY(store.createKey(lm, SettingsSubKey));
    QVERIFY(store.setValue(lm, SettingsSubKey, "Installed", Kind::Binary, "True"));
    QVERIFY(store.keyExists(lm, "software\\icmp KORVANE"));
    QCOMPARE(store.value(lm, "Software\\ICMP Korvane", "INSTALLED")->data, "True");

    // Overwrites through other spellings of both key and value, and changes the kind along with
    // the data. The old kind must not survive.
    QVERIFY(store.setValue(lm, "software\\icmp korvane", "installed", Kind::String, "Yes"));
    const auto replaced = store.value(lm, SettingsSubKey, "Installed");
    QCOMPARE(replaced->kind, Kind::String);
    QCOMPARE(replaced->data, "Yes");

    // Ignoring case has to cover letters outside ASCII too.
    QVERIFY(store.createKey(lm, "Ärger"));
    QVERIFY(store.keyExists(lm, "äRGER"));

    // One key and one value, in the case they were made with.
    const QString text = QString::fromUtf8(readFile(storePath(dir)));
    // A second spelling must neither add a line nor rename the first one. The count ignores case,
    // so a duplicate written as "installed" would make it 2.
    QCOMPARE(text.count("icmp korvane", Qt::CaseInsensitive), 1);
    QVERIFY(text.contains("SOFTWARE\\ICMP Korvane]"));
    QCOMPARE(text.count("installed", Qt::CaseInsensitive), 1);
    QVERIFY(text.contains("\"Installed\"="));
}

void TestRegistry::exactBytesAndOddNamesSurviveReload() {
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    // Data that a text format can easily spoil: all 256 byte values, a lone lead byte that is no
    // valid UTF-8, a byte order mark, nothing at all, line ends, outer spaces and text that looks
    // like an escape already.
    const QList<QByteArray> data{
        allBytes,     QByteArray("Grüße 😀"), QByteArray("\xc3"),     QByteArray("\xef\xbb\xbf"),
        QByteArray(), QByteArray("\r\n"),    QByteArray(" padded "), QByteArray(R"(\x41 "q" %41)"),
    };
    // Names holding characters that have a meaning in the file, such as a closing bracket, a
    // semicolon, a quote, or spaces that a reader might trim. The last one is an unpaired
    // surrogate, which UTF-8 cannot express, so it comes back only if it was written in another
    // form.
    const QStringList keyNames{
        "ICMP Korvane",
        "x]y",
        "%20 %",
        "tab\tkey",
        "Ünï",
        " padded ",
        ";semi",
        "[open",
        "a\"b",
        "€ \u00a0",
        QString(QChar(0xdc00)) + "lone",
    };
    // The empty name is a valid value name. The zero character is built from a QChar because a
    // string literal would end at it.
    const QStringList valueNames{
        "",
        "quote\"d",
        "back\\slash",
        "two\nlines",
        "x=y",
        "[bracket]",
        "; note",
        "%41",
        "Grüße",
        "trailing ",
        "\x7f",
        QString(QChar(0)) + "nul",
        "😀 emoji",
        QString(QChar(0xd800)) + "lone",
    };

    // What was written, kept to compare with what each later store reads.
    struct Entry {
        QString subKey, name;
        Kind kind;
        QByteArray data;
    };
    QList<Entry> entries;
    // The lists differ in length and are combined by remainder. With i = 11 the key name is 11 %
    // 11 = 0, the string data 11 % 8 = 3 and the binary data (11 + 3) % 8 = 6. Fourteen steps
    // reach every key name, and every piece of data once at least as each kind.
    for (qsizetype i = 0; i < valueNames.size(); ++i) {
        const QString subKey = "SOFTWARE\\" + keyNames.at(i % keyNames.size()) + "\\deeper";
        entries.append({subKey, valueNames.at(i), Kind::String, data.at(i % data.size())});
        entries.append(
            {subKey, valueNames.at(i) + "#bin", Kind::Binary, data.at((i + 3) % data.size())});
    }

    QTemporaryDir dir;
    const QString path = storePath(dir);
    {
        // This store ends with the block, so the reads that follow depend on the file and on
        // nothing held in memory.
        FileRegistryStore store(path);
        for (const Entry& e : entries) {
            QVERIFY(store.createKey(Root::CurrentUser, e.subKey));
            QVERIFY(store.setValue(Root::CurrentUser, e.subKey, e.name, e.kind, e.data));
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    utf8(readFile(path));
    QVERIFY2(!utf8.hasError(), "the store file is UTF-8 text");

    // Read from the file, written out again by a change, read once more.
    for (int round = 0; round < 2; ++round) {
        FileRegistryStore store(path);
        for (const Entry& e : entries) {
            const auto value = store.value(Root::CurrentUser, e.subKey, e.name);
            QVERIFY2(value, qPrintable(e.subKey + " / " + e.name));
            QCOMPARE(value->kind, e.kind);
            QCOMPARE(value->data, e.data);
        }
        // Changes a value in the root key, which no entry uses. The store thereby writes out
        // everything it has read, and the second round checks that output.
        QVERIFY(store.setValue(Root::CurrentUser, "", "round", Kind::Binary, "1"));
    }
}

void TestRegistry::fileIsReadableText() {
    QTemporaryDir dir;
    FileRegistryStore store(storePath(dir));
    RecordingUserMessages messages;
    RegistryAccess registry(store, messages);
    const QString& key = RegistryAccess::SettingsKey;
    registry.createKey(key);
    registry.setBinaryValue(key, "Installed", "True");
    registry.setBinaryValue(key, "Empty", "");
    registry.setStringValue(key, "Beep", "1");
    registry.setStringValue(key, "Note", "say \"hi\" \\ ü\t");

    const QStringList lines = QString::fromUtf8(readFile(storePath(dir))).split(u'\n');
    // The parent key gets a line of its own, although only the deeper key was asked for.
    QVERIFY(lines.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE]"));
    QVERIFY(lines.contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]"));
    // Binary data is written as hex bytes: T, r, u, e are 54, 72, 75, 65.
    QVERIFY(lines.contains("\"Installed\"=hex:54,72,75,65"));
    // An empty binary value keeps its line, otherwise it would read back as missing.
    QVERIFY(lines.contains("\"Empty\"=hex:"));
    QVERIFY(lines.contains("\"Beep\"=\"1\""));
    // Quote and backslash get a backslash in front, the tab becomes \x09, and ü stays as it is
    // because the file is meant to be read by people.
    QVERIFY(lines.contains("\"Note\"=\"say \\\"hi\\\" \\\\ ü\\x09\""));
}

// Each row is a file as someone might have typed or damaged it, with the values that must still be
// found and the numbers, counted from 1, of the lines that must be reported. The bytes 33,30 are
// the characters "30".
void TestRegistry::handWrittenFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("beep");  // a null array: no such value
    QTest::addColumn<QByteArray>("delay"); // the same
    QTest::addColumn<QList<int>>("unread");

    const QByteArray key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\n";
    const QByteArray none;
    QTest::newRow("comments, blank lines, CR LF")
        << QByteArray("; my settings\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\r\n"
                      "\"Beep\"=\"1\"\r\n\r\n\"Delay\"=hex:33,30\r\n")
        << QByteArray("1") << QByteArray("30") << QList<int>{};
    // Key and value names in another case, and spaces around brackets, equals sign and hex bytes,
    // are all accepted when reading.
    QTest::newRow("other case, spaces, no parent key line")
        << QByteArray("  [hkey_local_machine\\software\\icmp korvane]\n\t\"BEEP\" = \"1\"  \n"
                      "\"Delay\" = hex: 33 , 30\n")
        << QByteArray("1") << QByteArray("30") << QList<int>{};
    QTest::newRow("byte order mark") << "\xef\xbb\xbf" + key + "\"Beep\"=\"1\"\n"
                                     << QByteArray("1") << none << QList<int>{};
    // One line that cannot be read among good ones: only its value is lost.
    QTest::newRow("bad hex byte between good values")
        << key + "\"Beep\"=\"1\"\n\"Pings\"=hex:3g\n\"Delay\"=hex:33,30\n"
        << QByteArray("1") << QByteArray("30") << QList<int>{3};
    QTest::newRow("line not UTF-8") << key + "\"Beep\"=\"1\"\n\xff\xfe\x01\n\"Delay\"=hex:33,30"
                                    << QByteArray("1") << QByteArray("30") << QList<int>{3};
    QTest::newRow("UTF-8 cut short at the end")
        << key + "\"Beep\"=\"1\"\n\"Delay\"=hex:33,30\n\"Note\"=\"\xc3" << QByteArray("1")
        << QByteArray("30") << QList<int>{4};
    // The closing quote is missing, so the value is dropped instead of being taken as "1" or
    // running on into the next line.
    QTest::newRow("unterminated text") << key + "\"Beep\"=\"1\n\"Delay\"=hex:33,30\n"
                                       << none << QByteArray("30") << QList<int>{2};
    QTest::newRow("unknown escape") << key + "\"Beep\"=\"\\q\"\n\"Delay\"=hex:33,30\n"
                                    << none << QByteArray("30") << QList<int>{2};
    QTest::newRow("text after the value") << key + "\"Delay\"=hex:33,30\n\"Beep\"=\"1\" x\n"
                                          << none << QByteArray("30") << QList<int>{3};
    QTest::newRow("unknown kind, CR LF") << QByteArray(key).replace("\n", "\r\n") +
                                                "\"Beep\"=dword:00000001\r\n\"Delay\"=hex:33,30\r\n"
                                         << none << QByteArray("30") << QList<int>{2};
    QTest::newRow("stray text") << key + "Delay=30\n\"Beep\"=\"1\"\n"
                                << QByteArray("1") << none << QList<int>{2};
    // Without the closing bracket the line is refused as a whole; it does not create a key with
    // the shortened name.
    QTest::newRow("cut off mid-line")
        << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTW") << none << none << QList<int>{1};
    QTest::newRow("value before any key") << "\"Beep\"=\"1\"\n" + key + "\"Delay\"=hex:33,30\n"
                                          << none << QByteArray("30") << QList<int>{1};
    // The values under a key line that cannot be read belong to no key: they are left out too,
    // not taken for the key above, and the next good key line starts afresh.
    QTest::newRow("unknown root")
        << key + "\"Delay\"=hex:33,30\n[HKEY_NOWHERE\\X]\n\"Beep\"=\"0\"\n\"Delay\"=hex:39\n" +
               key + "\"Beep\"=\"1\"\n"
        << QByteArray("1") << QByteArray("30") << QList<int>{3, 4, 5};
    QTest::newRow("empty key name")
        << key + "\"Beep\"=\"1\"\n[HKEY_LOCAL_MACHINE\\\\X]\n\"Delay\"=hex:33,30\n"
        << QByteArray("1") << none << QList<int>{3, 4};
}

void TestRegistry::handWrittenFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, beep);
    QFETCH(QByteArray, delay);
    QFETCH(QList<int>, unread);

    QTemporaryDir dir;
    const QString path = storePath(dir);
    QVERIFY(writeFile(path, content));
    FileRegistryStore store(path);
    // Run on the store as first read, after its change and on a fresh store, so that the same two
    // values are followed through the whole cycle.
    const auto check = [&](RegistryStore& source) {
        const auto beepValue = source.value(Root::LocalMachine, SettingsSubKey, "Beep");
        // A missing value is compared as an empty array. No row expects a value that is present
        // but empty, so empty can stand for missing.
        QCOMPARE(beepValue ? beepValue->data : QByteArray(), beep);
        QCOMPARE(!beepValue || beepValue->kind == Kind::String, true);
        const auto delayValue = source.value(Root::LocalMachine, SettingsSubKey, "Delay");
        QCOMPARE(delayValue ? delayValue->data : QByteArray(), delay);
        QCOMPARE(!delayValue || delayValue->kind == Kind::Binary, true);
    };
    check(store);
    // The parent exists even where the file names only the deeper key.
    if (!beep.isNull() || !delay.isNull()) QVERIFY(store.keyExists(Root::LocalMachine, "SOFTWARE"));

    // Reads tell which lines they left out, and leave the file as it is.
    const QString notice = store.takeNotice();
    QCOMPARE(notice.isEmpty(), unread.isEmpty());
    if (!unread.isEmpty()) {
        QVERIFY2(notice.startsWith(path + "\n\n"), qPrintable(notice));
        for (const int line : unread)
            QVERIFY2(notice.contains(QStringLiteral("\nline %1: ").arg(line)), qPrintable(notice));
        QCOMPARE(notice.count("\nline "), unread.size());
        // Reading makes no copy, so its notice must not speak of one.
        QVERIFY2(!notice.contains(".bad"), qPrintable(notice));
    }
    // Taking the notice also clears it, and the user is told once.
    QVERIFY(store.takeNotice().isEmpty());
    QCOMPARE(readFile(path), content);

    // A change keeps what was read. It writes the file anew without the lines it could not
    // read, keeping the file as it was beside it first, and tells where.
    QVERIFY(store.createKey(Root::LocalMachine, "SOFTWARE\\Other"));
    check(store);
    FileRegistryStore reloaded(path);
    check(reloaded);
    // A copy appears only when lines would be lost. A readable file is rewritten without leaving
    // anything beside it.
    QCOMPARE(QFile::exists(path + ".bad"), !unread.isEmpty());
    const QString kept = store.takeChangeNotice();
    if (unread.isEmpty()) {
        QVERIFY(kept.isEmpty());
    } else {
        // The copy holds the original byte for byte, including the lines that could not be read,
        // so that they can be repaired by hand.
        QCOMPARE(readFile(path + ".bad"), content);
        QVERIFY2(kept.startsWith(path + "\n\n") && kept.endsWith(path + ".bad."), qPrintable(kept));
        for (const int line : unread)
            QVERIFY2(kept.contains(QStringLiteral("\nline %1: ").arg(line)), qPrintable(kept));
        // Starts at -1 so that the 0 below can come only from the call. Zero means the newly
        // written file is readable throughout.
        qsizetype unreadNow = -1;
        reformatRegistryFile(readFile(path), &unreadNow);
        QCOMPARE(unreadNow, 0);
    }
    // The loss was told through the change notice, and reading the new file has nothing to add.
    QVERIFY(store.takeNotice().isEmpty());
}

void TestRegistry::garbageIsToldShortly() {
    // A file of random bytes: the notice names a few lines, each cut short and free of control
    // characters, and counts the rest.
    QTemporaryDir dir;
    const QString path = storePath(dir);
    // Forty lines of 100 control characters each. The remainder keeps them from 0x01 to 0x08,
    // below the 0x0a that would end a line early, and the byte 0xfe occurs in no valid UTF-8, so
    // each line is unreadable.
    QByteArray garbage;
    for (int line = 0; line < 40; ++line)
        garbage += QByteArray(100, char(0x01 + line % 8)) + "\x7f\xfe\n";
    QVERIFY(writeFile(path, garbage));
    FileRegistryStore store(path);
    // The file is read by this call, and the notice exists only after it.
    QVERIFY(!store.value(Root::LocalMachine, SettingsSubKey, "Pings"));
    const QString notice = store.takeNotice();
    QVERIFY2(notice.startsWith(path + "\n\n"), qPrintable(notice));
    // Five lines are named and 40 - 5 = 35 are counted in the closing line.
    QCOMPARE(notice.count("\nline "), 5);
    QVERIFY2(notice.endsWith("\nand 35 more lines"), qPrintable(notice));
    for (const QString& line : notice.split(u'\n')) {
        if (line.startsWith("line ")) QVERIFY2(line.size() < 80, qPrintable(line));
        // Splitting has taken out the line ends, so no control character at all may remain,
        // neither from the garbage nor from the layout of the notice.
        QVERIFY(std::none_of(line.begin(), line.end(),
                             [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }));
    }
}

void TestRegistry::damagedFilesKeepEveryEarlierCopy() {
    // Each damaged file is kept under a name of its own before the store writes the file anew:
    // a later slip never costs the copy of an earlier one.
    QTemporaryDir dir;
    const QString path = storePath(dir);
    // Occupies the first name the store would choose, so its own copies have to start at .bad.1
    // and must leave this file alone.
    QVERIFY(writeFile(path + ".bad", "a copy someone made by hand"));
    FileRegistryStore store(path);
    QStringList copies;
    for (int slip = 1; slip <= 3; ++slip) {
        // The comma at the end makes the "Pings" line unreadable, while "Beep" stays good. The
        // number in the hex byte, 31 to 33, makes the three damaged files differ, so a copy
        // overwritten by a later one would show.
        const QByteArray damaged = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane]\n\"Pings\"=hex:3" +
                                   QByteArray::number(slip) + ",\n\"Beep\"=\"1\"\n";
        // Replaces the file behind the back of the open store, which has to read it again before
        // its next change or it would miss the damage.
        QVERIFY(writeFile(path, damaged));
        QVERIFY(store.setValue(Root::LocalMachine, SettingsSubKey, "Delay", Kind::Binary,
                               QByteArray::number(slip)));
        const QString copy = path + ".bad." + QString::number(slip);
        QCOMPARE(readFile(copy), damaged);
        QVERIFY2(store.takeChangeNotice().endsWith(copy + "."), qPrintable(copy));
        copies.append(copy);
        // The good line of the damaged file was carried over into the new one.
        QCOMPARE(store.value(Root::LocalMachine, SettingsSubKey, "Beep")->data, "1");

        // The file written anew is good: a further change keeps no copy.
        QVERIFY(store.setValue(Root::LocalMachine, SettingsSubKey, "Beep", Kind::String, "0"));
        QVERIFY(store.takeChangeNotice().isEmpty());
    }
    QCOMPARE(readFile(path + ".bad"), "a copy someone made by hand");
    for (int slip = 1; slip <= 3; ++slip)
        QVERIFY(readFile(copies.at(slip - 1)).contains("hex:3" + QByteArray::number(slip) + ","));
    // Three copies from the loop and the one made by hand. The pattern and the count also rule out
    // copies made by the further changes.
    QCOMPARE(QDir(QFileInfo(path).absolutePath())
                 .entryList({"registry.reg.bad*"}, QDir::Files | QDir::Hidden)
                 .size(),
             4);
}

void TestRegistry::freeBadCopyName_data() {
    QTest::addColumn<QStringList>(
        "taken"); // "name" a file, "name@" a dangling link, "name/" a folder
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList{} << "f.bad";
    QTest::newRow(".bad taken") << QStringList{"f.bad"} << "f.bad.1";
    QTest::newRow(".bad and .bad.1 taken") << QStringList{"f.bad", "f.bad.1"} << "f.bad.2";
    // The lowest free number is taken, even where a higher one is in use.
    QTest::newRow("first free, below a later one") << QStringList{"f.bad", "f.bad.2"} << "f.bad.1";
    // QFile::exists follows links and says no for a dangling one, yet the name is occupied and has
    // to be passed over.
    QTest::newRow("dangling link") << QStringList{"f.bad@"} << "f.bad.1";
    QTest::newRow("folder") << QStringList{"f.bad/", "f.bad.1@"} << "f.bad.2";
    // Only the exact names count, so "f.bad.01" does not stand for "f.bad.1".
    QTest::newRow("other names do not count")
        << QStringList{"f.bad.x", "f.bad.01", "g.bad"} << "f.bad";
}

void TestRegistry::freeBadCopyName() {
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // Taken by value because the mark at the end is cut off the name below.
    for (QString name : taken) {
        if (name.endsWith(u'@')) {
            name.chop(1);
            QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath(name)));
        } else if (name.endsWith(u'/')) {
            QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
        } else {
            QVERIFY(writeFile(dir.filePath(name), "x"));
        }
    }
    // The leading colons select the free function; the bare name would find this slot instead.
    QCOMPARE(::freeBadCopyName(dir.filePath("f")), dir.filePath(expected));
}

void TestRegistry::twoStoresOnOneFileKeepEachOthersValues() {
    QTemporaryDir dir;
    // Both stores are made before the file exists, so neither can know the other's changes unless
    // it looks at the file again.
    FileRegistryStore first(storePath(dir)), second(storePath(dir));
    const auto lm = Root::LocalMachine;

    QVERIFY(first.createKey(lm, SettingsSubKey));
    QVERIFY(second.setValue(lm, SettingsSubKey, "Pings", Kind::Binary, "10"));
    // If this store wrote only what it remembers, the "Pings" that the other one has just added
    // would vanish. Each change has to start from the current file.
    QVERIFY(first.setValue(lm, SettingsSubKey, "Delay", Kind::Binary, "30"));
    QVERIFY(second.setValue(lm, SettingsSubKey, "Beep", Kind::String, "1"));
    // For the same value the later change wins: 10 becomes 12 for all three readers.
    QVERIFY(first.setValue(lm, SettingsSubKey, "Pings", Kind::Binary, "12"));

    FileRegistryStore third(storePath(dir));
    for (RegistryStore* store : std::initializer_list<RegistryStore*>{&first, &second, &third}) {
        QCOMPARE(store->value(lm, SettingsSubKey, "Pings")->data, "12");
        QCOMPARE(store->value(lm, SettingsSubKey, "Delay")->data, "30");
        QCOMPARE(store->value(lm, SettingsSubKey, "Beep")->data, "1");
    }
}

// Runs 4 x 25 = 100 changes from separate processes on one key. Each rewrites the shared file, so
// without a lock around reading and writing, one process would put back a state lacking another's
// value.
void TestRegistry::concurrentProcessesLoseNoValue() {
    constexpr int Writers = 4;
    constexpr int ValuesEach = 25;
    QTemporaryDir dir;
    const QString path = storePath(dir);
    FileRegistryStore reader(path);
    QVERIFY(reader.createKey(Root::LocalMachine, SettingsSubKey));
    // The writers never touch this value, so it must be found at any moment while they work.
    QVERIFY(reader.setValue(Root::LocalMachine, SettingsSubKey, "Installed", Kind::Binary, "True"));

    // Held by pointer because a QProcess can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < Writers; ++i) {
        auto& writer = writers.emplace_back(std::make_unique<QProcess>());
        // Errors of the helper go straight to the test's own output, while its standard output
        // stays readable here for the "ready" line.
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(QCoreApplication::applicationFilePath(),
                      {"--writer", path, QString::number(i), QString::number(ValuesEach)});
        QVERIFY(writer->waitForStarted());
    }
    // Let them all go at once, so their changes overlap.
    for (auto& writer : writers) {
        // The line may arrive in pieces, so this waits until it is complete. A helper that fails
        // to start up makes the wait fail instead of blocking for good.
        while (!writer->canReadLine())
            QVERIFY(writer->waitForReadyRead(30'000));
        QCOMPARE(writer->readLine(), "ready\n");
    }
    for (auto& writer : writers) {
        writer->write("go\n");
        // No event loop is running, so the bytes have to be pushed out explicitly.
        QVERIFY(writer->waitForBytesWritten());
    }
    // Reads while the changes go on always find the whole file.
    const QDeadlineTimer deadline(120'000);
    const auto running = [&] {
        // The state of a process would not change without an event loop. waitForFinished(0) looks
        // for its end without blocking.
        return std::any_of(writers.begin(), writers.end(), [](auto& writer) {
            return writer->state() != QProcess::NotRunning && !writer->waitForFinished(0);
        });
    };
    while (running()) {
        QVERIFY(!deadline.hasExpired());
        QVERIFY(reader.value(Root::LocalMachine, SettingsSubKey, "Installed"));
    }
    for (auto& writer : writers) {
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    // A store made after the writers have ended, so it can see only what they left in the file.
    FileRegistryStore store(path);
    for (int i = 0; i < Writers; ++i) {
        for (int n = 0; n < ValuesEach; ++n) {
            const QString name = QString::number(i) + '-' + QString::number(n);
            const auto value = store.value(Root::LocalMachine, SettingsSubKey, name);
            QVERIFY2(value, qPrintable(name + " was lost"));
            QCOMPARE(value->data, QByteArray::number(n));
        }
    }
}

void TestRegistry::lockLeftByCrashedCopyDoesNotBlock() {
    QTemporaryDir dir;
    const QString path = storePath(dir);
    FileRegistryStore store(path);
    QVERIFY(store.createKey(Root::LocalMachine, SettingsSubKey));

    QProcess crashed;
    crashed.setProcessChannelMode(QProcess::ForwardedChannels);
    crashed.start(QCoreApplication::applicationFilePath(), {"--hold-lock", path});
    QVERIFY(crashed.waitForFinished(30'000));
    // Zero shows that the helper really got the lock before it ended.
    QCOMPARE(crashed.exitCode(), 0);
    // The lock file is still there, so the change below does have an obstacle to get past.
    QVERIFY(QFile::exists(path + ".lock"));

    // QLockFile treats a lock as stale when the process named in it no longer runs, so the change
    // succeeds instead of giving up on the leftover.
    QVERIFY(store.setValue(Root::LocalMachine, SettingsSubKey, "Pings", Kind::Binary, "10"));
    QCOMPARE(FileRegistryStore(path).value(Root::LocalMachine, SettingsSubKey, "Pings")->data,
             "10");
}

// The two rows fail at different moments: one when a new file is to be made in the folder, the
// other when part of the data may already be written.
void TestRegistry::failedWriteLeavesOldFile_data() {
    QTest::addColumn<bool>("readOnlyFolder"); // else: the write stops halfway (file size limit)
    QTest::newRow("read-only folder") << true;
    QTest::newRow("write stops halfway") << false;
}

void TestRegistry::failedWriteLeavesOldFile() {
    QFETCH(bool, readOnlyFolder);

    QTemporaryDir dir;
    const QString path = storePath(dir);
    const QString folder = QFileInfo(path).absolutePath();
    FileRegistryStore store(path);
    QVERIFY(store.createKey(Root::LocalMachine, SettingsSubKey));
    QVERIFY(store.setValue(Root::LocalMachine, SettingsSubKey, "Pings", Kind::Binary, "10"));
    const QByteArray before = readFile(path);

    // Starts as true, so the check below can pass only because setValue reported the failure.
    bool written = true;
    if (readOnlyFolder) {
        // Lives only to the end of this branch. The folder is writable again before the checks,
        // and also when QSKIP leaves early, so the temporary folder can be removed.
        ReadOnlyFolder guard(folder);
        if (!guard.active()) QSKIP("this user cannot be kept from writing into a folder");
        written = store.setValue(Root::LocalMachine, SettingsSubKey, "Delay", Kind::Binary, "30");
    } else {
        FileSizeLimit guard(512);
        QVERIFY(guard.active());
        // The old content is below the limit, so the failure has to come from the new value. Its
        // 4096 bytes take two hex digits each and 4095 commas between them, 12287 characters in
        // all.
        QVERIFY(before.size() < 512);
        written = store.setValue(Root::LocalMachine, SettingsSubKey, "Delay", Kind::Binary,
                                 QByteArray(4096, 'x'));
    }

    QVERIFY(!written);
    QCOMPARE(readFile(path), before);
    // Hidden and system entries are listed as well, since a temporary file or a broken link would
    // go unnoticed otherwise.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"registry.reg"}); // no lock or half-written file left behind
    // The store that failed must agree with the file: the old value is still there and the refused
    // one is not remembered.
    QCOMPARE(store.value(Root::LocalMachine, SettingsSubKey, "Pings")->data, "10");
    QVERIFY(!store.value(Root::LocalMachine, SettingsSubKey, "Delay"));
}

// The helper modes are checked before Qt Test sees the arguments, because it would reject options
// it does not know. The counts include the program name: --writer comes with path, id and number
// of values, which makes five.
int main(int argc, char** argv) {
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        return runWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         QByteArray(argv[4]).toInt());
    }
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0) {
        QCoreApplication app(argc, argv);
        // Returns here only when the lock could not be taken; otherwise the process has already
        // ended inside the call.
        return holdLockAndDie(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestRegistry test;
    // qExec returns the number of failed tests, so the exit code is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registry.moc"
