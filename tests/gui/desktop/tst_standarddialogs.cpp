#include "core/logs/ErrorList.h"
#include "gui/App.h"
#include "gui/desktop/StandardDialogs.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TestStandardDialogs : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void actionWords_data();
    void actionWords();
    void saveAppendsTheList_data();
    void saveAppendsTheList();
    void savedDroppedListHasTheHeldLines_data();
    void savedDroppedListHasTheHeldLines();
    void twoSavesAppendInOrderAndRememberTheName();
    void cancelWritesNothing();
    void defaultExtension_data();
    void defaultExtension();
    void unwritableTargetIsReported_data();
    void unwritableTargetIsReported();
    void failedWriteKeepsTheLinesBefore();
    void ownFilesAreRefused_data();
    void ownFilesAreRefused();
    void nameFilter();
    void fileDialogReadsNoContents();
    void existingFileQuestionSaysAppend_data();
    void existingFileQuestionSaysAppend();
    void saveIsToldWhenWritten_data();
    void saveIsToldWhenWritten();
    void endWaitsForTheSaveUnderWay();

private:
    struct Call {
        StandardDialogs::FileDialog kind;
        QString title;
        QString start;
    };
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    std::unique_ptr<StandardDialogs> dialogs;
    QList<Call> calls;
    // What the chooser answers next (nothing: the user cancels).
    std::optional<QString> answer;

    ErrorList& errors() { return app->main()->monitor().errors(); }
    // Lines r1, r2, ... added to a list.
    static void addLines(ErrorList& list, int lines) {
        for (int i = 1; i <= lines; ++i)
            list.add(QStringLiteral("r%1").arg(i));
    }
    // The text of the one message told, with Korvane's caption; empty unless there is just one.
    QString onlyMessage() const {
        const auto& shown = fake->messages->shown;
        return shown.size() == 1 && shown[0].first == u"Korvane" ? shown[0].second : QString();
    }
    // Dialogs of their own on a list, the save dialog answering `answer`.
    std::unique_ptr<StandardDialogs> dialogsOn(const ErrorList& list) {
        auto own = std::make_unique<StandardDialogs>(fake->platform, list, app->main());
        own->setFileChooser(
            [this](StandardDialogs::FileDialog, const QString&, const QString&) { return answer; });
        return own;
    }
};

void TestStandardDialogs::init() {
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
    loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    MainWindow* main = app->showMain();
    dialogs = std::make_unique<StandardDialogs>(fake->platform, main->monitor().errors(), main);
    calls.clear();
    answer = fake->path("errors.txt");
    dialogs->setFileChooser([this](StandardDialogs::FileDialog kind, const QString& title,
                                   const QString& start) -> std::optional<QString> {
        calls.append({kind, title, start});
        return answer;
    });
}

void TestStandardDialogs::cleanup() {
    dialogs.reset();
    app.reset();
    fake.reset();
}

void TestStandardDialogs::actionWords_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("dialog"); // -1 none, else a StandardDialogs::FileDialog
    QTest::newRow("save") << "save" << int(StandardDialogs::FileDialog::Save);
    QTest::newRow("Save") << "Save" << int(StandardDialogs::FileDialog::Save);
    QTest::newRow("SAVE") << "SAVE" << int(StandardDialogs::FileDialog::Save);
    QTest::newRow("open") << "open" << int(StandardDialogs::FileDialog::Open);
    QTest::newRow("help") << "help" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("space before") << " save" << -1;
    QTest::newRow("longer") << "SAVEAS" << -1;
    QTest::newRow("shorter") << "sav" << -1;
}

void TestStandardDialogs::actionWords() {
    QFETCH(QString, word);
    QFETCH(int, dialog);
    errors().add("line");
    dialogs->show(word);
    dialogs->waitForSave();
    if (dialog < 0) {
        QVERIFY(calls.isEmpty());
        QVERIFY(dialogs->fileName().isEmpty());
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(int(calls[0].kind), dialog);
        const bool save = dialog == int(StandardDialogs::FileDialog::Save);
        QCOMPARE(calls[0].title, save ? QStringLiteral("Korvane Save") : "Korvane Open");
        QCOMPARE(calls[0].start, fake->platform.programFolder);
        QCOMPARE(dialogs->fileName(), *answer);
    }
    // Only the save action writes.
    QCOMPARE(fake->read("errors.txt"), dialog == int(StandardDialogs::FileDialog::Save)
                                           ? QByteArray("line\r\n")
                                           : QByteArray());
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestStandardDialogs::saveAppendsTheList_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty list, no file") << false << QStringList() << QByteArray();
    QTest::newRow("empty list, file kept") << true << QStringList() << QByteArray("kept\r\n");
    QTest::newRow("lines, no file")
        << false << QStringList{"b two", "a one"} << QByteArray("a one\r\nb two\r\n");
    QTest::newRow("lines after the file's own")
        << true << QStringList{"b two", "a one"} << QByteArray("kept\r\na one\r\nb two\r\n");
}

void TestStandardDialogs::saveAppendsTheList() {
    QFETCH(bool, exists);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, content);
    if (exists) fake->write("errors.txt", "kept\r\n");
    for (const QString& line : lines)
        errors().add(line);
    dialogs->show("save");
    dialogs->waitForSave();
    QVERIFY(QFile::exists(fake->path("errors.txt")));
    QCOMPARE(fake->read("errors.txt"), content);
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestStandardDialogs::savedDroppedListHasTheHeldLines_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("told"); // what the user is told after the save; empty: nothing
    // A list of at most 4 lines drops its oldest line when a fifth comes.
    QTest::newRow("at the limit") << 4 << QByteArray("r1\r\nr2\r\nr3\r\nr4\r\n") << QString();
    QTest::newRow("one over") << 5 << QByteArray("r2\r\nr3\r\nr4\r\nr5\r\n")
                              << QStringLiteral("the newest 4 lines, and they were saved; 1 older");
    QTest::newRow("many over") << 9 << QByteArray("r6\r\nr7\r\nr8\r\nr9\r\n")
                               << QStringLiteral(
                                      "the newest 4 lines, and they were saved; 5 older");
}

// The file takes exactly the lines the list holds, without the note, and the user learns where
// the older ones are.
void TestStandardDialogs::savedDroppedListHasTheHeldLines() {
    QFETCH(int, lines);
    QFETCH(QByteArray, content);
    QFETCH(QString, told);
    ErrorList list(4);
    addLines(list, lines);
    const std::unique_ptr<StandardDialogs> own = dialogsOn(list);
    own->show("save");
    own->waitForSave();
    QCOMPARE(fake->read("errors.txt"), content);
    if (told.isEmpty()) {
        QVERIFY(fake->messages->shown.isEmpty());
        return;
    }
    const QString text = onlyMessage();
    QVERIFY2(text.contains(told), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(fake->path("errors.txt"))), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(fake->path("pinglog.txt"))), qPrintable(text));
}

void TestStandardDialogs::twoSavesAppendInOrderAndRememberTheName() {
    answer = fake->path("first");
    errors().add("x later");
    dialogs->show("save");
    dialogs->waitForSave();
    const QString first = fake->path("first.txt");
    QCOMPARE(dialogs->fileName(), first);

    // The second save starts on the file chosen before and appends the whole list again.
    answer = first;
    errors().add("w sooner");
    dialogs->show("SAVE");
    dialogs->waitForSave();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].start, fake->platform.programFolder);
    QCOMPARE(calls[1].start, first);
    QCOMPARE(fake->read("first.txt"), QByteArray("x later\r\nw sooner\r\nx later\r\n"));
}

void TestStandardDialogs::cancelWritesNothing() {
    errors().add("line");
    const QStringList before = QDir(fake->platform.programFolder).entryList(QDir::Files);
    answer.reset();
    dialogs->show("save");
    dialogs->waitForSave();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(QDir(fake->platform.programFolder).entryList(QDir::Files), before);
    QVERIFY(dialogs->fileName().isEmpty());

    // A cancel after a save leaves that file and the remembered name alone.
    answer = fake->path("errors.txt");
    dialogs->show("save");
    dialogs->waitForSave();
    answer.reset();
    dialogs->show("save");
    dialogs->waitForSave();
    QCOMPARE(fake->read("errors.txt"), QByteArray("line\r\n"));
    QCOMPARE(dialogs->fileName(), fake->path("errors.txt"));
}

void TestStandardDialogs::defaultExtension_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "errors"
                                  << "errors.txt";
    QTest::newRow("own extension") << "errors.log"
                                   << "errors.log";
    QTest::newRow("dot only in the folder") << "my.logs/errors"
                                            << "my.logs/errors.txt";
    QTest::newRow("several dots") << "errors.2026.old"
                                  << "errors.2026.old";
}

void TestStandardDialogs::defaultExtension() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QVERIFY(QDir(fake->platform.programFolder).mkdir("my.logs"));
    errors().add("line");
    answer = fake->path(chosen);
    dialogs->show("save");
    dialogs->waitForSave();
    QCOMPARE(dialogs->fileName(), fake->path(written));
    QCOMPARE(fake->read(written), QByteArray("line\r\n"));
    if (chosen != written) QVERIFY(!QFile::exists(fake->path(chosen)));
}

void TestStandardDialogs::unwritableTargetIsReported_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << "old.logs"
                              << "folder";
    QTest::newRow("inside a missing folder") << "missing/errors.txt"
                                             << "No such file";
    QTest::newRow("a named pipe") << "errors.fifo"
                                  << "not a plain file";
}

void TestStandardDialogs::unwritableTargetIsReported() {
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    QVERIFY(QDir(fake->platform.programFolder).mkdir("old.logs"));
    QCOMPARE(mkfifo(QFile::encodeName(fake->path("errors.fifo")).constData(), 0600), 0);
    errors().add("line");
    answer = fake->path(chosen);
    dialogs->show("save");
    dialogs->waitForSave();
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Korvane"));
    const QString text = fake->messages->shown[0].second;
    QVERIFY2(text.contains(QDir::toNativeSeparators(fake->path(chosen))), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY(!QFile::exists(fake->path("missing")));
    QVERIFY(QFileInfo(fake->path("old.logs")).isDir());
    // A save that failed does not become the next save's start.
    answer.reset();
    dialogs->show("save");
    dialogs->waitForSave();
    QCOMPARE(calls.last().start, fake->platform.programFolder);
    QCOMPARE(dialogs->fileName(), QString());
}

void TestStandardDialogs::failedWriteKeepsTheLinesBefore() {
    for (const char* line : {"aaaa", "bbbb", "cccc"})
        errors().add(line);
    // Files may grow to 15 bytes: two whole lines of 6 bytes fit, the third does not.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 15;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    dialogs->show("save");
    dialogs->waitForSave();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(fake->read("errors.txt"), QByteArray("aaaa\r\nbbbb\r\n"));
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(fake->messages->shown[0].second.contains(fake->path("errors.txt")));
}

void TestStandardDialogs::ownFilesAreRefused_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("reason"); // empty: the list is appended
    QTest::newRow("machines.dat") << "machines.dat"
                                  << "host list";
    QTest::newRow("pinglog.txt") << "pinglog.txt"
                                 << "global log";
    QTest::newRow("a host's log") << "Ping Results/web01.txt"
                                  << "log of a host";
    QTest::newRow("history.db") << "history.db"
                                << "history database";
    QTest::newRow("history.db-wal") << "history.db-wal"
                                    << "history database";
    QTest::newRow("history.db-shm") << "history.db-shm"
                                    << "history database";
    QTest::newRow("history.db.bad") << "history.db.bad"
                                    << "history database";
    QTest::newRow("an older kept copy") << "history.db.bad.2"
                                        << "history database";
    QTest::newRow("a kept copy's log") << "history.db.bad.1-wal"
                                       << "history database";
    QTest::newRow("License.txt") << "License.txt"
                                 << "licence";
    QTest::newRow("the settings, outside the folder") << "config/registry.reg"
                                                      << "settings file";
    QTest::newRow("a link to machines.dat") << "hosts.lnk"
                                            << "host list";
    QTest::newRow("through a linked folder") << "again/machines.dat"
                                             << "host list";
    QTest::newRow("a dangling link to history.db-wal") << "wal.lnk"
                                                       << "history database";
    // A second name of the same file, no link to resolve: a backup made with ln, or another
    // letter case on a file system that ignores case (a FAT stick).
    QTest::newRow("a hard link to machines.dat") << "hosts.bak"
                                                 << "host list";
    QTest::newRow("a hard link to the settings") << "settings.bak"
                                                 << "settings file";
    QTest::newRow("a plain other file") << "errors.txt" << QString();
    QTest::newRow("a name that only starts as a kept copy") << "history.db.bad.2.txt" << QString();
    QTest::newRow("machines.dat of another folder") << "config/machines.dat" << QString();
    QTest::newRow("registry.reg where the settings are not") << "registry.reg" << QString();
}

// The error list appended to a file the program keeps and reads itself would spoil it: the host
// list would load every error line as a host. Such a file is named and refused, links resolved.
void TestStandardDialogs::ownFilesAreRefused() {
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    QDir folder(fake->platform.programFolder);
    QVERIFY(folder.mkpath("config") && folder.mkpath("Ping Results"));
    fake->platform.registry =
        std::make_unique<FileRegistryStore>(fake->path("config/registry.reg"));
    fake->platform.historyFile = fake->path("history.db");
    const QByteArray kept = "web01,10.0.0.7,1\r\n";
    for (const char* name :
         {"machines.dat", "pinglog.txt", "Ping Results/web01.txt", "history.db", "history.db.bad",
          "history.db.bad.2", "history.db.bad.1-wal", "License.txt", "config/registry.reg",
          "config/machines.dat", "registry.reg", "errors.txt", "history.db.bad.2.txt"})
        fake->write(name, kept);
    QVERIFY(QFile::link(fake->path("machines.dat"), fake->path("hosts.lnk")));
    QVERIFY(QFile::link(fake->platform.programFolder, fake->path("again")));
    QVERIFY(QFile::link(fake->path("history.db-wal"), fake->path("wal.lnk")));
    QCOMPARE(::link(QFile::encodeName(fake->path("machines.dat")).constData(),
                    QFile::encodeName(fake->path("hosts.bak")).constData()),
             0);
    QCOMPARE(::link(QFile::encodeName(fake->path("config/registry.reg")).constData(),
                    QFile::encodeName(fake->path("settings.bak")).constData()),
             0);
    errors().add("12/21/26 09:30:15 web01 REQUEST_TIMED_OUT");
    answer = fake->path(chosen);
    dialogs->show("save");
    dialogs->waitForSave();

    if (reason.isEmpty()) {
        QVERIFY(fake->messages->shown.isEmpty());
        QCOMPARE(fake->read(chosen), kept + "12/21/26 09:30:15 web01 REQUEST_TIMED_OUT\r\n");
        return;
    }
    QCOMPARE(fake->messages->shown.size(), 1);
    const QString text = fake->messages->shown[0].second;
    QVERIFY2(text.contains(fake->path(chosen)), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    if (QFileInfo(fake->path(chosen)).isSymLink())
        QVERIFY2(text.contains("leads to"), qPrintable(text));
    // Nothing written, nothing made: the dangling link still leads nowhere.
    QCOMPARE(fake->read(chosen), QFileInfo::exists(fake->path(chosen)) ? kept : QByteArray());
    QVERIFY(!QFile::exists(fake->path("history.db-wal")));
    QCOMPARE(dialogs->fileName(), QString());
}

void TestStandardDialogs::nameFilter() {
    QCOMPARE(StandardDialogs::toNameFilter(StandardDialogs::Filter),
             QStringLiteral("File Name *.* (*)"));
    QCOMPARE(StandardDialogs::toNameFilter("Text|*.txt;*.log|All|*.*|"),
             QStringLiteral("Text (*.txt *.log);;All (*)"));
}

void TestStandardDialogs::fileDialogReadsNoContents() {
    // A folder with a named pipe, the pipe chosen as the start: the dialog lists it without
    // opening it. Something that opened it to read would block the program; the watcher writes
    // to the pipe to set such a reader free again, and tells.
    const QString folder = fake->path("special");
    QVERIFY(QDir().mkdir(folder));
    const QByteArray pipe = QFile::encodeName(folder + "/pipe");
    QCOMPARE(mkfifo(pipe.constData(), 0600), 0);
    // A file with no extension: only its contents could tell its type. Reading such a file can
    // block for good (/proc/kmsg); inotify tells whether anything opened it.
    fake->write("special/kmsg", "<6>a kernel line\n");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS) >=
            0);
    std::atomic<bool> opened{false}, done{false};
    std::thread watcher([&] {
        while (!done) {
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) { // only succeeds while someone has the pipe open for reading
                opened = true;
                ssize_t ignored = ::write(fd, "x", 1);
                (void)ignored;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::unique_ptr<QFileDialog> dialog = StandardDialogs::makeFileDialog(
        StandardDialogs::FileDialog::Save, "Korvane Save", folder + "/pipe");
    dialog->setViewMode(QFileDialog::Detail); // the type column too
    dialog->show();
    auto* model = dialog->findChild<QFileSystemModel*>();
    QVERIFY(model);
    QTRY_VERIFY(model->index(folder + "/pipe").isValid() &&
                model->index(folder + "/kmsg").isValid());
    // What the dialog's model asks of every file it lists, on the window's thread.
    const QAbstractFileIconProvider* icons = dialog->iconProvider();
    QVERIFY(icons);
    for (const QString& name : {QStringLiteral("pipe"), QStringLiteral("kmsg")}) {
        const QFileInfo info(folder + u'/' + name);
        QVERIFY(!icons->type(info).isEmpty());
        icons->icon(info);
    }
    QTest::qWait(300);
    done = true;
    watcher.join();
    QVERIFY2(!opened, "the file dialog opened the named pipe to read it");
    QStringList openedFiles;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0) openedFiles.append(QString::fromLocal8Bit(event->name));
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    QVERIFY2(openedFiles.isEmpty(), qPrintable(openedFiles.join(", ")));
    QVERIFY(dialog->isVisible());
}

void TestStandardDialogs::existingFileQuestionSaysAppend_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no: the dialog stays") << false;
    QTest::newRow("yes: the file is taken") << true;
}

void TestStandardDialogs::existingFileQuestionSaysAppend() {
    QFETCH(bool, yes);
    fake->write("errors.txt", "old\r\n");
    const std::unique_ptr<QFileDialog> dialog = StandardDialogs::makeFileDialog(
        StandardDialogs::FileDialog::Save, "Korvane Save", fake->path("errors.txt"));
    dialog->show();
    QString asked;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        asked = box->text();
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    static_cast<QDialog*>(dialog.get())->accept(); // Save, as its button does
    QVERIFY2(asked.contains("errors.txt already exists"), qPrintable(asked));
    QVERIFY2(asked.contains("added to the end of it"), qPrintable(asked));
    QVERIFY2(!asked.contains("replace it"), qPrintable(asked));
    QCOMPARE(dialog->result(), yes ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog->isVisible(), !yes);
    QCOMPARE(fake->read("errors.txt"), QByteArray("old\r\n"));
}

void TestStandardDialogs::saveIsToldWhenWritten_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("lines"); // added to a list of at most 4
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("told"); // empty: nothing
    QTest::newRow("written") << "errors.txt" << 2 << QByteArray("r1\r\nr2\r\n") << QString();
    QTest::newRow("written, older lines dropped")
        << "errors.txt" << 6 << QByteArray("r3\r\nr4\r\nr5\r\nr6\r\n")
        << "The error list holds the newest 4 lines, and they were saved; 2 older lines are only "
           "in";
    QTest::newRow("not written") << "missing/errors.txt" << 2 << QByteArray()
                                 << "The error list could not be written: ";
}

// The lines are written on a thread of their own: the save returns before anything is told, and
// the window's event loop tells it once they are written, the same file and the same words as
// ever.
void TestStandardDialogs::saveIsToldWhenWritten() {
    QFETCH(QString, chosen);
    QFETCH(int, lines);
    QFETCH(QByteArray, content);
    QFETCH(QString, told);
    ErrorList list(4);
    addLines(list, lines);
    answer = fake->path(chosen);
    const std::unique_ptr<StandardDialogs> own = dialogsOn(list);
    own->show("save");
    QVERIFY(own->saving());
    QVERIFY(fake->messages->shown.isEmpty());
    QVERIFY(own->fileName().isEmpty());
    // Lines added meanwhile are not part of this save.
    list.add("r9 later");
    QTRY_VERIFY(!own->saving());
    QCOMPARE(fake->read(chosen), content);
    // Only a file that took the list is where the next save starts.
    QCOMPARE(own->fileName(), content.isEmpty() ? QString() : fake->path(chosen));
    if (told.isEmpty()) {
        QVERIFY(fake->messages->shown.isEmpty());
        return;
    }
    const QString text = onlyMessage();
    QVERIFY2(text.startsWith(QDir::toNativeSeparators(fake->path(chosen)) + "\n\n" + told),
             qPrintable(text));
}

// A full list saved and the dialogs gone at once, as at the program's end: the file holds every
// line whole, and nothing is told after the end.
void TestStandardDialogs::endWaitsForTheSaveUnderWay() {
    ErrorList list;
    QByteArray expected;
    QStringList lines;
    for (int i = 0; i < 100000; ++i)
        lines << QStringLiteral("12/21/26 09:30:15 host%1 REQUEST_TIMED_OUT")
                     .arg(i, 6, 10, QChar('0'));
    for (const QString& line : std::as_const(lines)) {
        list.add(line);
        expected += line.toLatin1() + "\r\n";
    }
    QCOMPARE(list.count(), 100000);
    {
        const std::unique_ptr<StandardDialogs> own = dialogsOn(list);
        own->show("save");
        // A second save waits for the first: both lists, one after the other.
        own->show("save");
        QVERIFY(own->saving());
    }
    QCOMPARE(fake->read("errors.txt").size(), 2 * expected.size());
    QVERIFY(fake->read("errors.txt") == expected + expected);
    QCoreApplication::processEvents();
    QVERIFY(fake->messages->shown.isEmpty());
}

QTEST_MAIN(TestStandardDialogs)
#include "tst_standarddialogs.moc"
