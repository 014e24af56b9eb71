#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// A temporary root with a binary folder: an installation (bin/ and the share folder beside it)
// or a plain folder (a build, a portable copy).
class Layout {
public:
    explicit Layout(bool installed) {
        QDir(m_root.path()).mkpath(QStringLiteral("bin"));
        if (installed) QDir().mkpath(installedShareFolder(bin()));
    }
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    QString bin() const { return path(QStringLiteral("bin")); }
    bool valid() const { return m_root.isValid(); }

private:
    QTemporaryDir m_root;
};

class TestProgramFolder : public QObject {
    Q_OBJECT
private slots:
    void shareFolderBesideBin();
    void choice_data();
    void choice();
    void createdForAnInstalledCopyOnly();
    void documentation_data();
    void documentation();
};

void TestProgramFolder::shareFolderBesideBin() {
    // cmake --install and the package put the binaries in PREFIX/bin and the licence in
    // PREFIX/share/korvane.
    QCOMPARE(installedShareFolder(QStringLiteral("/usr/bin")),
             QStringLiteral("/usr/share/korvane"));
    QCOMPARE(installedShareFolder(QStringLiteral("/opt/k/bin")),
             QStringLiteral("/opt/k/share/korvane"));
}

void TestProgramFolder::choice_data() {
    QTest::addColumn<bool>("installedLayout");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("dataHome"); // "@" stands for the temporary root
    QTest::addColumn<QString>("folder");   // "@" the root, "~" the home folder
    QTest::addColumn<QString>("licence");
    QTest::addColumn<bool>("installed");

    QTest::newRow("build folder") << false << true << "@/data"
                                  << "@/bin"
                                  << "@/bin/License.txt" << false;
    QTest::newRow("build folder, no XDG_DATA_HOME") << false << true << ""
                                                    << "@/bin"
                                                    << "@/bin/License.txt" << false;
    QTest::newRow("installed, not writable") << true << false << "@/data"
                                             << "@/data/korvane"
                                             << "@/share/korvane/License.txt" << true;
    // Root may write to /usr/bin: the layout alone makes the copy an installed one.
    QTest::newRow("installed, writable (root)") << true << true << "@/data"
                                                << "@/data/korvane"
                                                << "@/share/korvane/License.txt" << true;
    QTest::newRow("read-only portable folder") << false << false << "@/data"
                                               << "@/data/korvane"
                                               << "@/bin/License.txt" << true;
    QTest::newRow("XDG_DATA_HOME unset") << true << false << ""
                                         << "~/.local/share/korvane"
                                         << "@/share/korvane/License.txt" << true;
    QTest::newRow("XDG_DATA_HOME relative") << true << false << "data"
                                            << "~/.local/share/korvane"
                                            << "@/share/korvane/License.txt" << true;
    QTest::newRow("XDG_DATA_HOME with a trailing slash") << true << false << "@/data/"
                                                         << "@/data/korvane"
                                                         << "@/share/korvane/License.txt" << true;
}

void TestProgramFolder::choice() {
    QFETCH(bool, installedLayout);
    QFETCH(bool, writable);
    QFETCH(QString, dataHome);
    QFETCH(QString, folder);
    QFETCH(QString, licence);
    QFETCH(bool, installed);
    Layout layout(installedLayout);
    QVERIFY(layout.valid());
    const QString root = layout.path(QString());
    const QString home = QStringLiteral("/home/someone");
    auto expand = [&](QString text) {
        if (text.startsWith(u'@')) return QDir::cleanPath(root + text.mid(1));
        if (text.startsWith(u'~')) return home + text.mid(1);
        return text;
    };

    const ProgramFolders chosen =
        chooseProgramFolder(layout.bin(), writable, expand(dataHome), home);
    QCOMPARE(chosen.folder, expand(folder));
    QCOMPARE(chosen.licence, expand(licence));
    QCOMPARE(chosen.installed, installed);
    // The choice creates nothing.
    QVERIFY(!QFileInfo::exists(layout.path(QStringLiteral("data"))));
}

void TestProgramFolder::createdForAnInstalledCopyOnly() {
    Layout installed(true);
    Layout build(false);
    QVERIFY(installed.valid() && build.valid());
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    const QString dataHome = installed.path(QStringLiteral("home/.local/share"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));

    // A build folder keeps its files beside its binary; no data folder appears.
    const ProgramFolders buildCopy = prepareProgramFolder(build.bin());
    QCOMPARE(buildCopy.folder, build.bin());
    QVERIFY(!QFileInfo::exists(dataHome));

    // korvane-probe --version shows the folder of an installed copy without making it.
    QCOMPARE(programFolderFor(installed.bin()).folder, dataHome + QStringLiteral("/korvane"));
    QVERIFY(!QFileInfo::exists(dataHome));

    // The first start of an installed copy makes the folder, its missing parents too, each for
    // its owner only.
    const ProgramFolders installedCopy = prepareProgramFolder(installed.bin());
    QCOMPARE(installedCopy.folder, dataHome + QStringLiteral("/korvane"));
    QVERIFY(QFileInfo(installedCopy.folder).isDir());
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                           QFileDevice::ExeUser;
    for (const QString& made : {installedCopy.folder, dataHome, QFileInfo(dataHome).path(),
                                installed.path(QStringLiteral("home"))})
        QCOMPARE(QFileInfo(made).permissions(), ownerOnly);
    // Later starts find it there.
    QCOMPARE(prepareProgramFolder(installed.bin()).folder, installedCopy.folder);

    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
}

void TestProgramFolder::documentation_data() {
    QTest::addColumn<QStringList>("readmes"); // "path:first line", relative to the root
    QTest::addColumn<QString>("found");       // relative to the root; empty: none
    const QString ours = QStringLiteral(":# Korvane");
    QTest::newRow("installed") << QStringList{"share/doc/korvane/README.md" + ours,
                                              "bin/README.md" + ours}
                               << "share/doc/korvane/README.md";
    QTest::newRow("beside the binary")
        << QStringList{"bin/README.md:notes", "README.md" + ours} << "bin/README.md";
    QTest::newRow("project folder above a build") << QStringList{"README.md" + ours} << "README.md";
    QTest::newRow("below the binary") << QStringList{"bin/x/README.md" + ours} << QString();
    QTest::newRow("someone else's README above")
        << QStringList{"README.md:# My notes"} << QString();
    QTest::newRow("a folder named README.md") << QStringList{"bin/README.md/"} << QString();
    QTest::newRow("none") << QStringList() << QString();
}

// Help opens the documentation of the copy that runs: an installed copy's own, or the README of
// the project that a build or portable folder lies in, never an unrelated README above it.
void TestProgramFolder::documentation() {
    QFETCH(QStringList, readmes);
    QFETCH(QString, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The binary sits two levels down, as in build/bin.
    const QDir top(root.filePath("project"));
    QVERIFY(top.mkpath("build/bin"));
    for (const QString& entry : readmes) {
        const QString path = entry.section(u':', 0, 0);
        const QString target = top.filePath(
            path.startsWith("share/") || path.startsWith("bin/") ? "build/" + path : path);
        if (path.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(target));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry.section(u':', 1).toUtf8() + "\n\nText.\n");
    }
    QString expected;
    if (!found.isEmpty())
        expected = top.filePath(
            found.startsWith("share/") || found.startsWith("bin/") ? "build/" + found : found);
    QCOMPARE(findDocumentation(top.filePath("build/bin")), expected);
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
