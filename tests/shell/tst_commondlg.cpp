/*
 * Runs the common dialog's open and save actions with a scripted chooser in place of a real file
 * dialog, and checks what lands on disk. Before each test or data row, init builds a fake platform
 * over a fresh temporary folder, then the App, its main window and a CommonDlg on that window's
 * error list. A test adds lines to the list, sets answer and calls ShowCommonDialog. It then
 * compares the file, the remembered name, the logged chooser calls and the recorded messages.
 */
#include "core/App.h"
#include "core/frmMain.h"
#include "platform/FileRegistryStore.h"
#include "shell/CommonDlg.h"
#include "support/Fakes.h"

#include <QDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

class TestCommonDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void actionWords_data();
    void actionWords();
    void saveAppendsTheList_data();
    void saveAppendsTheList();
    void twoSavesAppendInOrderAndRememberTheName();
    void cancelWritesNothing();
    void defaultExtension_data();
    void defaultExtension();
    void unwritableTargetIsReported_data();
    void unwritableTargetIsReported();
    void failedWriteKeepsTheLinesBefore();
    void nameFilter();

private:
    // The arguments of one chooser call, so that a test can check which dialog was asked for and
    // where it started.
    struct Call {
        CommonDlg::FileDialog kind;
        QString title;
        QString start;
    };
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    std::unique_ptr<CommonDlg> cdg;
    QList<Call> calls;
    // What the chooser answers next (nothing: the user cancels).
    std::optional<QString> answer;

    // The same list that init hands to cdg, so lines added through here are what a save writes. It
    // is reached through the main window and needs init to have run showMain.
    ErrorList& errors() { return app->main()->monitor().errors(); }
};

void TestCommonDlg::init() {
    fake = std::make_unique<FakePlatform>();
    // FakePlatform sets no registry itself, and LoadSettingsAtStart dereferences this one below.
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
    LoadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    frmMain* main = app->showMain();
    cdg = std::make_unique<CommonDlg>(fake->platform, main->monitor().errors(), main);
    calls.clear();
    answer = fake->path("errors.txt");
    // The lambda reads answer at the moment of the call, so a test can change it between two
    // dialogs without installing a new chooser.
    cdg->setFileChooser([this](CommonDlg::FileDialog kind, const QString& title,
                               const QString& start) -> std::optional<QString> {
        calls.append({kind, title, start});
        return answer;
    });
}

// Tears down in the reverse order of building: cdg was given the main window and error list
// reached through app, and app was built on the platform inside fake. Resetting fake last also
// deletes the temporary folder.
void TestCommonDlg::cleanup() {
    cdg.reset();
    app.reset();
    fake.reset();
}

void TestCommonDlg::actionWords_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("dialog"); // -1 none, else a CommonDlg::FileDialog
    QTest::newRow("save") << "save" << int(CommonDlg::FileDialog::Save);
    QTest::newRow("Save") << "Save" << int(CommonDlg::FileDialog::Save);
    QTest::newRow("SAVE") << "SAVE" << int(CommonDlg::FileDialog::Save);
    QTest::newRow("open") << "open" << int(CommonDlg::FileDialog::Open);
    QTest::newRow("help") << "help" << -1;
    QTest::newRow("empty") << "" << -1;
    // The word has to match whole apart from its case: a leading space, extra letters or a missing
    // letter all mean no dialog.
    QTest::newRow("space before") << " save" << -1;
    QTest::newRow("longer") << "SAVEAS" << -1;
    QTest::newRow("shorter") << "sav" << -1;
}

void TestCommonDlg::actionWords() {
    QFETCH(QString, word);
    QFETCH(int, dialog);
    errors().add("line");
    cdg->ShowCommonDialog(word);
    if (dialog < 0) {
        QVERIFY(calls.isEmpty());
        QVERIFY(cdg->FileName().isEmpty());
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(int(calls[0].kind), dialog);
        const bool save = dialog == int(CommonDlg::FileDialog::Save);
        QCOMPARE(calls[0].title, save ? QStringLiteral("Korvane Save") : "Korvane Open");
        // No name is remembered yet, so the dialog starts in the program folder.
        QCOMPARE(calls[0].start, fake->platform.programFolder);
        QCOMPARE(cdg->FileName(), *answer);
    }
    // Only the save action writes.
    QCOMPARE(fake->read("errors.txt"),
             dialog == int(CommonDlg::FileDialog::Save) ? QByteArray("line\r\n") : QByteArray());
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestCommonDlg::saveAppendsTheList_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty list, no file") << false << QStringList() << QByteArray();
    QTest::newRow("empty list, file kept") << true << QStringList() << QByteArray("kept\r\n");
    // The lines are added in the opposite order to the one expected, which shows that the list
    // comes out sorted. In the last row the sorted lines follow what the file already held.
    QTest::newRow("lines, no file")
        << false << QStringList{"b two", "a one"} << QByteArray("a one\r\nb two\r\n");
    QTest::newRow("lines after the file's own")
        << true << QStringList{"b two", "a one"} << QByteArray("kept\r\na one\r\nb two\r\n");
}

void TestCommonDlg::saveAppendsTheList() {
    QFETCH(bool, exists);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, content);
    if (exists) fake->write("errors.txt", "kept\r\n");
    for (const QString& line : lines)
        errors().add(line);
    cdg->ShowCommonDialog("save");
    // An empty list still creates the file. The check is needed because read returns empty bytes
    // for a missing file as well as for an empty one.
    QVERIFY(QFile::exists(fake->path("errors.txt")));
    QCOMPARE(fake->read("errors.txt"), content);
    QVERIFY(fake->messages->shown.isEmpty());
}

// The chosen name has no extension, so the remembered one is first.txt, and that full name is
// where the next dialog starts.
void TestCommonDlg::twoSavesAppendInOrderAndRememberTheName() {
    answer = fake->path("first");
    errors().add("x later");
    cdg->ShowCommonDialog("save");
    const QString first = fake->path("first.txt");
    QCOMPARE(cdg->FileName(), first);

    // The second save starts on the file chosen before and appends the whole list again.
    answer = first;
    errors().add("w sooner");
    cdg->ShowCommonDialog("SAVE");
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].start, fake->platform.programFolder);
    QCOMPARE(calls[1].start, first);
    // The first save wrote "x later". Saving does not clear the list, so the second appends both
    // lines in sorted order, "w sooner" then "x later", and "x later" stands in the file twice.
    QCOMPARE(fake->read("first.txt"), QByteArray("x later\r\nw sooner\r\nx later\r\n"));
}

void TestCommonDlg::cancelWritesNothing() {
    errors().add("line");
    // Comparing the folder's whole file list catches a stray file under any name, not just
    // errors.txt.
    const QStringList before = QDir(fake->platform.programFolder).entryList(QDir::Files);
    answer.reset();
    cdg->ShowCommonDialog("save");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(QDir(fake->platform.programFolder).entryList(QDir::Files), before);
    QVERIFY(cdg->FileName().isEmpty());

    // A cancel after a save leaves that file and the remembered name alone.
    answer = fake->path("errors.txt");
    cdg->ShowCommonDialog("save");
    answer.reset();
    cdg->ShowCommonDialog("save");
    // One "line" and not two: the cancelled third dialog appended nothing.
    QCOMPARE(fake->read("errors.txt"), QByteArray("line\r\n"));
    QCOMPARE(cdg->FileName(), fake->path("errors.txt"));
}

void TestCommonDlg::defaultExtension_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "errors"
                                  << "errors.txt";
    QTest::newRow("own extension") << "errors.log"
                                   << "errors.log";
    // Only a dot in the last part of the path counts as an extension, so the one in my.logs does
    // not keep .txt from being added.
    QTest::newRow("dot only in the folder") << "my.logs/errors"
                                            << "my.logs/errors.txt";
    QTest::newRow("several dots") << "errors.2026.old"
                                  << "errors.2026.old";
}

void TestCommonDlg::defaultExtension() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    // The folder has to exist for the row that saves inside it, since a save into a missing folder
    // fails.
    QVERIFY(QDir(fake->platform.programFolder).mkdir("my.logs"));
    errors().add("line");
    answer = fake->path(chosen);
    cdg->ShowCommonDialog("save");
    QCOMPARE(cdg->FileName(), fake->path(written));
    QCOMPARE(fake->read(written), QByteArray("line\r\n"));
    // The name as chosen must not be left behind beside the one with .txt added.
    if (chosen != written) QVERIFY(!QFile::exists(fake->path(chosen)));
}

void TestCommonDlg::unwritableTargetIsReported_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("reason");
    // The dot in old.logs matters: without it .txt would be added, and the save would go to a new
    // file instead of hitting the folder.
    QTest::newRow("a folder") << "old.logs"
                              << "folder";
    QTest::newRow("inside a missing folder") << "missing/errors.txt"
                                             << "No such file";
}

void TestCommonDlg::unwritableTargetIsReported() {
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    QVERIFY(QDir(fake->platform.programFolder).mkdir("old.logs"));
    errors().add("line");
    answer = fake->path(chosen);
    cdg->ShowCommonDialog("save");
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Korvane"));
    const QString text = fake->messages->shown[0].second;
    QVERIFY2(text.contains(QDir::toNativeSeparators(fake->path(chosen))), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    // A failed save must not create the missing parent folder, nor replace the existing folder
    // with a file.
    QVERIFY(!QFile::exists(fake->path("missing")));
    QVERIFY(QFileInfo(fake->path("old.logs")).isDir());
}

void TestCommonDlg::failedWriteKeepsTheLinesBefore() {
    for (const char* line : {"aaaa", "bbbb", "cccc"})
        errors().add(line);
    // Files may grow to 15 bytes: two whole lines of 6 bytes fit, the third does not.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 15;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    cdg->ShowCommonDialog("save");
    // Both settings apply to the whole process, so they are put back before the checks: a failing
    // QCOMPARE returns at once and would leave the limit on for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // Two lines take 12 bytes and the third would end at 18. Three of its bytes would still fit
    // under 15, so exactly 12 bytes means that no piece of "cccc" stays in the file.
    QCOMPARE(fake->read("errors.txt"), QByteArray("aaaa\r\nbbbb\r\n"));
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(fake->messages->shown[0].second.contains(fake->path("errors.txt")));
}

void TestCommonDlg::nameFilter() {
    QCOMPARE(CommonDlg::toNameFilter(CommonDlg::Filter), QStringLiteral("File Name *.* (*)"));
    // The input alternates descriptions and patterns between bars. Semicolons turn into spaces,
    // *.* becomes a plain *, and the closing bar adds no empty entry.
    QCOMPARE(CommonDlg::toNameFilter("Text|*.txt;*.log|All|*.*|"),
             QStringLiteral("Text (*.txt *.log);;All (*)"));
}

QTEST_MAIN(TestCommonDlg)
#include "tst_commondlg.moc"
