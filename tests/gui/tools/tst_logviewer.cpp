/*
 * Opens the log viewer through App, as a user would, over a folder of real files, and checks its
 * list, the program asked to open a log and the messages shown. The rules for filling the list are
 * tried with a scripted search that reports chosen entries in a chosen order, and the search over
 * real folders is tested on its own. App hands out the viewer, which is deleted some time after it
 * closes, so tests wait until app->logViewer() gives null. Each test has its own fake platform and
 * App.
 */
#include "core/logs/ResultLogs.h"
#include "gui/App.h"
#include "gui/tools/LogViewer.h"
#include "gui/desktop/WindowCentring.h"
#include "platform/DirectorySearch.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// The ways a user can act on the dialog in opening().
enum class Trigger { OK, DoubleClick, Enter, KeypadEnter, Done };

// A search that reports a fixed list of entries and records what it was asked.
class ScriptedSearch : public DirectorySearch {
public:
    // Handed out in exactly this order, with no sorting and no filtering by the pattern.
    QList<DirectoryEntry> entries;
    // When false, start() gives no cursor, as a real search does that finds nothing.
    bool canStart = true;
    QString folder, pattern;
    std::function<void()> onFetch; // runs at each fetch

    std::unique_ptr<Cursor> start(const QString& f, const QString& p) override {
        // Noted before a refusal, because firstEntryRule checks folder and pattern in its "search
        // cannot start" case too.
        folder = f;
        pattern = p;
        if (!canStart) return nullptr;
        return std::make_unique<ListCursor>(*this);
    }

private:
    // Reads the list through a reference to the search, so the search must outlive its cursors.
    class ListCursor : public Cursor {
    public:
        explicit ListCursor(ScriptedSearch& s) : m_s(s) {}
        bool next(DirectoryEntry& e) override {
            // Runs before the end is checked, so a list of n entries causes n + 1 calls.
            if (m_s.onFetch) m_s.onFetch();
            // At the end the caller's entry is left as it was.
            if (m_at >= m_s.entries.size()) return false;
            e = m_s.entries[m_at++];
            return true;
        }

    private:
        ScriptedSearch& m_s;
        qsizetype m_at = 0;
    };
};

// Keeps the order of the list, so comparing the result checks the sorting as well.
QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Turns short names into entries: "old/" becomes a folder named "old", "b.txt" a file, and "./"
// the folder ".".
QList<DirectoryEntry> entries(const QStringList& names) {
    QList<DirectoryEntry> out;
    for (const QString& n : names) // a trailing "/" marks a folder
        out.append({n.endsWith('/') ? n.chopped(1) : n, n.endsWith('/')});
    return out;
}
} // namespace

// Makes Trigger usable as a test data column. It has to stand at global scope, outside the unnamed
// namespace, and before the first use of the column.
Q_DECLARE_METATYPE(Trigger)

class TestLogViewer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void missingFolderIsCreated();
    void layout();
    void tabOrder();
    void listing_data();
    void listing();
    void firstEntryRule_data();
    void firstEntryRule();
    void eventsRunBetweenEntries();
    void searchAdapter();
    void failedOpeningIsTold_data();
    void failedOpeningIsTold();
    void opening_data();
    void opening();
    void shortenedLogOpens();

private:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    // The folder the viewer lists, inside the fake platform's own one.
    QString logs() const { return fake->path(QStringLiteral("Ping Results")); }

    // Creates the folder before its contents, and all of it before the viewer opens, as the list
    // is filled on opening. The files hold one short line each; their contents play no part.
    LogViewer* open(const QStringList& files = {}, const QStringList& folders = {}) {
        QDir().mkdir(logs());
        for (const QString& f : files)
            fake->write("Ping Results/" + f, "x\r\n");
        for (const QString& d : folders)
            QDir().mkdir(logs() + '/' + d);
        return open0();
    }
    // Opens the viewer without touching the folder, for tests that need it missing or filled in
    // another way. Gives null when there is no viewer or its window does not appear in time, so
    // callers check the result first. The viewer is not the caller's to delete.
    LogViewer* open0() {
        app->showLogViewer();
        LogViewer* dlg = app->logViewer();
        if (dlg && !QTest::qWaitForWindowExposed(dlg)) return nullptr;
        return dlg;
    }
};

void TestLogViewer::init() {
    fake = std::make_unique<FakePlatform>();
    app = std::make_unique<App>(fake->platform);
}

void TestLogViewer::cleanup() {
    // A viewer is still there when a test leaves it open or stops at a failed check. It is deleted
    // directly, as closing it would need the event loop, and before the App and the platform it
    // works with.
    if (app->logViewer()) delete app->logViewer();
    app.reset();
    fake.reset();
}

void TestLogViewer::missingFolderIsCreated() {
    LogViewer* dlg = open0();
    QVERIFY(dlg);
    // Opening the viewer made the folder: open0() does not, and a missing folder is no error.
    QVERIFY(QFileInfo(logs()).isDir());
    QCOMPARE(dlg->logList()->count(), 0);
}

void TestLogViewer::layout() {
    LogViewer* dlg = open();
    QVERIFY(dlg);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Read Logs"));
    QVERIFY(!dlg->isModal());
    QVERIFY(!dlg->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!dlg->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(dlg->windowType(), Qt::Tool); // no task bar button
    // The list must keep the order in which the search reports names, so the widget may not sort
    // them again.
    QVERIFY(!dlg->logList()->isSortingEnabled());
    QCOMPARE(dlg->logList()->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(dlg->okButton()->text(), QStringLiteral("&OK"));
    QCOMPARE(dlg->doneButton()->text(), QStringLiteral("&Done"));
    // Below the list, on the right, OK left of Done.
    const QRect list(dlg->logList()->mapTo(dlg, QPoint()), dlg->logList()->size());
    QVERIFY(dlg->okButton()->geometry().top() > list.bottom());
    QVERIFY(dlg->okButton()->geometry().right() < dlg->doneButton()->geometry().left());
    QVERIFY(dlg->doneButton()->geometry().right() >= list.right());
    // Everything within the window, nothing over anything else, the captions whole.
    QVERIFY(dlg->rect().contains(list));
    for (const QPushButton* button : {dlg->okButton(), dlg->doneButton()}) {
        // The ampersand marks the shortcut key and is not drawn, so it must not count in the
        // width.
        const QString shown = QString(button->text()).remove(u'&');
        QVERIFY2(dlg->rect().contains(button->geometry()), qPrintable(shown));
        QVERIFY2(!button->geometry().intersects(list), qPrintable(shown));
        // More than 8 pixels must stay free beside the caption: one of 40 pixels needs a button at
        // least 49 wide.
        QVERIFY2(button->fontMetrics().horizontalAdvance(shown) < button->width() - 8,
                 qPrintable(shown));
        QVERIFY2(button->fontMetrics().height() < button->height(), qPrintable(shown));
    }
    QVERIFY(!dlg->okButton()->geometry().intersects(dlg->doneButton()->geometry()));
    const QRect screen = dlg->screen()->geometry();
    // centeredPosition is given sizes alone, so the screen's own corner is added; on a second
    // screen that is not (0, 0). The frame's size is used, title bar included.
    QCOMPARE(dlg->frameGeometry().topLeft(),
             screen.topLeft() + centeredPosition(screen.size(), dlg->frameGeometry().size()));
}

// The list has the focus when the dialog opens; Tab goes on to OK and Done, and round again.
void TestLogViewer::tabOrder() {
    LogViewer* dlg = open({"a.txt"});
    QVERIFY(dlg);
    dlg->activateWindow();
    // No widget has the keyboard focus until the window is active, so this has to be waited for
    // before the focus is looked at.
    QTRY_VERIFY(dlg->isActiveWindow());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg->logList()));
    const QList<QWidget*> order{dlg->okButton(), dlg->doneButton(), dlg->logList()};
    for (QWidget* next : order) {
        // Each key goes to whatever has the focus now, so every step builds on the one before; the
        // third press leads from Done back to the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestLogViewer::listing_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty folder") << QStringList() << QStringList() << QStringList();
    // The files are created in the opposite order, so the expected one comes from sorting by name.
    QTest::newRow("two logs and a sub-folder")
        << QStringList{"beta.txt", "alpha.txt"} << QStringList{"old"}
        << QStringList{"alpha.txt", "beta.txt"};
    QTest::newRow("only a sub-folder") << QStringList() << QStringList{"old"} << QStringList();
    // No extension is filtered out, and a leading dot does not hide a file from the list.
    QTest::newRow("any extension, hidden ones too")
        << QStringList{"c.txt.bak", "a.log", "b", ".hidden"} << QStringList()
        << QStringList{".hidden", "a.log", "b", "c.txt.bak"};
    // The search on a real folder reports "." and ".." ahead of the files, so this name is not the
    // first entry. Reported first, it would leave the list empty, as firstEntryRule shows.
    QTest::newRow("upper-case first letter alone")
        << QStringList{"Zeta.txt"} << QStringList() << QStringList{"Zeta.txt"};
    // Digits come before letters, and "beta" before "Zeta"; plain character order would put both
    // capitals ahead of "beta".
    QTest::newRow("name order ignores case")
        << QStringList{"beta.txt", "Zeta.txt", "Alpha.txt", "10.0.0.1.txt"}
        << QStringList{"Archive"}
        << QStringList{"10.0.0.1.txt", "Alpha.txt", "beta.txt", "Zeta.txt"};
    // When names are equal but for case, the capital comes first. The case needs a file system
    // that keeps the two files apart.
    QTest::newRow("names differing in case only")
        << QStringList{"b.txt", "B.txt"} << QStringList() << QStringList{"B.txt", "b.txt"};
}

void TestLogViewer::listing() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, expected);
    LogViewer* dlg = open(files, folders);
    QVERIFY(dlg);
    QCOMPARE(items(dlg->logList()), expected);
}

// The first entry reported decides for the whole list. After a folder, a plain lower-case letter
// or a digit, the files are listed and folders left out; after anything else the list stays empty.
void TestLogViewer::firstEntryRule_data() {
    QTest::addColumn<QStringList>("reported"); // a trailing "/" marks a folder
    QTest::addColumn<bool>("canStart");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("dots first") << QStringList{"./", "../", "Upper.txt", "x"} << true
                                << QStringList{"Upper.txt", "x"};
    QTest::newRow("a folder of any name first")
        << QStringList{"Old/", "Upper.txt"} << true << QStringList{"Upper.txt"};
    // "B.txt" and "_c" would each block the list in first place, but do no harm later on.
    QTest::newRow("lower-case file first")
        << QStringList{"a.txt", "B.txt", "_c"} << true << QStringList{"a.txt", "B.txt", "_c"};
    QTest::newRow("digit first") << QStringList{"9.txt"} << true << QStringList{"9.txt"};
    // Even "b.txt" is not listed, though it would pass if it came first.
    QTest::newRow("upper-case file first")
        << QStringList{"Upper.txt", "b.txt"} << true << QStringList();
    QTest::newRow("other character first") << QStringList{"_x", "b.txt"} << true << QStringList();
    // The letter is lower case but not one of a to z, and so does not pass.
    QTest::newRow("accented letter first")
        << QStringList{QStringLiteral("é.txt"), "b.txt"} << true << QStringList();
    QTest::newRow("nothing reported") << QStringList() << true << QStringList();
    // The entry "a" would be listed if the search ran, so the empty list comes from the refusal.
    QTest::newRow("search cannot start") << QStringList{"a"} << false << QStringList();
}

void TestLogViewer::firstEntryRule() {
    QFETCH(QStringList, reported);
    QFETCH(bool, canStart);
    QFETCH(QStringList, expected);
    // Puts one item in the list beforehand, so that an empty result below shows the old contents
    // were cleared.
    LogViewer* dlg = open({"stale.txt"});
    QVERIFY(dlg);
    QCOMPARE(dlg->logList()->count(), 1);
    auto search = std::make_unique<ScriptedSearch>();
    // The dialog takes over the search, so this plain pointer is kept to read the record
    // afterwards. It holds as long as the dialog keeps that search.
    ScriptedSearch* s = search.get();
    s->entries = entries(reported);
    s->canStart = canStart;
    dlg->setDirectorySearch(std::move(search));
    dlg->findLogFiles(QStringLiteral("/logs/"), QStringLiteral("*"));
    QCOMPARE(s->folder, QStringLiteral("/logs/"));
    QCOMPARE(s->pattern, QStringLiteral("*"));
    QCOMPARE(items(dlg->logList()), expected);
}

void TestLogViewer::eventsRunBetweenEntries() {
    LogViewer* dlg = open();
    QVERIFY(dlg);
    auto search = std::make_unique<ScriptedSearch>();
    ScriptedSearch* s = search.get();
    s->entries = entries({"./", "../", "a", "b"});
    bool fired = false;
    // One value for each fetch: whether the timer had already fired by then.
    QList<bool> firedAtFetch;
    // Refers to locals of this test, so no fetch may happen once the test has returned.
    s->onFetch = [&] { firedAtFetch.append(fired); };
    dlg->setDirectorySearch(std::move(search));
    // With a delay of 0 the timer still fires only when events are processed, not here.
    QTimer::singleShot(0, [&] { fired = true; }); // as a tick of the ping timer would
    dlg->findLogFiles(logs() + '/', QStringLiteral("*"));
    // Four entries and the fetch that finds the end make five values. The first is false, as
    // nothing has run yet; the second is true, so events were processed after the first entry and
    // not just at the end.
    QCOMPARE(firedAtFetch, (QList<bool>{false, true, true, true, true}));
    QCOMPARE(items(dlg->logList()), (QStringList{"a", "b"}));
}

void TestLogViewer::searchAdapter() {
    QtDirectorySearch search;
    const QString folder = fake->path("d");
    // A missing folder gives no cursor at all, rather than one without entries.
    QVERIFY(!search.start(folder, "*")); // no such folder
    QDir().mkdir(folder);
    fake->write("d/b.txt", "");
    fake->write("d/A.log", "");
    QDir().mkdir(folder + "/c");

    auto collect = [&](const QString& path, const QString& pattern) {
        QStringList out;
        auto cursor = search.start(path, pattern);
        DirectoryEntry e;
        // A search that did not start gives an empty list here, so the null results are checked on
        // start() itself.
        while (cursor && cursor->next(e))
            out << e.name + (e.isFolder ? "/" : "");
        return out;
    };
    // The dots lead, then files and folders follow mixed, by name and without regard to case: A,
    // b, c.
    QCOMPARE(collect(folder, "*"), (QStringList{"./", "../", "A.log", "b.txt", "c/"}));
    // A slash at the end of the folder makes no difference.
    QCOMPARE(collect(folder + '/', "*"), (QStringList{"./", "../", "A.log", "b.txt", "c/"}));
    // The pattern ignores case, and it applies to the dots and the folder as well, which drop out
    // here.
    QCOMPARE(collect(folder, "*.TXT"), (QStringList{"b.txt"}));
    QVERIFY(!search.start(folder, "*.none")); // nothing matches, as the native search says
}

void TestLogViewer::failedOpeningIsTold_data() {
    // Two separate ways to fail: the start itself is refused, or it works and the opener reports
    // an error when it ends.
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("failure"); // what the opener reports when it ends
    // A piece the message must contain, not its whole text.
    QTest::addColumn<QString>("told");    // empty: nothing is said
    QTest::newRow("opened") << true << QString() << QString();
    QTest::newRow("no editor for text (xdg-open's exit status)")
        << true << "xdg-open ended with exit status 3"
        << "exit status 3";
    QTest::newRow("the opener cannot start") << false << QString() << "could not be started";
}

// A bare desktop has no editor for text: the opener fails, and the user learns where the log is.
void TestLogViewer::failedOpeningIsTold() {
    QFETCH(bool, startSucceeds);
    QFETCH(QString, failure);
    QFETCH(QString, told);
    // Both answers are set before the click, as the runner gives them during and after the start.
    fake->runner->succeed = startSucceeds;
    fake->runner->watchedFailure = failure;
    LogViewer* dlg = open({"alpha.txt"});
    QVERIFY(dlg);
    dlg->logList()->item(0)->setSelected(true);
    QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
    QCOMPARE(fake->runner->started.size(), 1);
    // The viewer goes away in each case, so the message cannot depend on it being open.
    QTRY_VERIFY(!app->logViewer());
    if (told.isEmpty()) {
        QVERIFY(fake->messages->shown.isEmpty());
        return;
    }
    QCOMPARE(fake->messages->shown.size(), 1);
    // A recorded message is a pair: the title first, then the text.
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Read Logs"));
    const QString text = fake->messages->shown[0].second;
    // The full path is given, so that the user can find the log by hand.
    QVERIFY2(text.contains(logs() + "/alpha.txt"), qPrintable(text));
    QVERIFY2(text.contains(told), qPrintable(text));
}

void TestLogViewer::opening_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("opened"); // empty: no program started

    // Sorts behind the other two names and so is item 2. Its blanks, semicolon and quotation marks
    // would break it into several words in a shell.
    const QString odd = QStringLiteral("my host; rm -rf ~ \"x\".txt");
    QTest::newRow("OK without a selection") << Trigger::OK << -1 << true << QString();
    QTest::newRow("OK") << Trigger::OK << 0 << true << QStringLiteral("alpha.txt");
    QTest::newRow("double click") << Trigger::DoubleClick << 1 << true
                                  << QStringLiteral("beta.log");
    QTest::newRow("Enter in the list") << Trigger::Enter << 1 << true << QStringLiteral("beta.log");
    QTest::newRow("keypad Enter in the list")
        << Trigger::KeypadEnter << 0 << true << QStringLiteral("alpha.txt");
    // The dialog closes here too, though nothing is started.
    QTest::newRow("Enter without a selection") << Trigger::Enter << -1 << true << QString();
    QTest::newRow("a name a shell would split") << Trigger::OK << 2 << true << odd;
    // The runner records what it was asked even when it refuses, so the file is still expected.
    QTest::newRow("the editor fails to start")
        << Trigger::OK << 0 << false << QStringLiteral("alpha.txt");
    QTest::newRow("Done") << Trigger::Done << 0 << true << QString();
}

void TestLogViewer::opening() {
    QFETCH(Trigger, trigger);
    QFETCH(int, selected);
    QFETCH(bool, startSucceeds);
    QFETCH(QString, opened);
    fake->runner->succeed = startSucceeds;
    // The third name must match the one in opening_data, which is compared with the argument.
    LogViewer* dlg = open({"alpha.txt", "beta.log", "my host; rm -rf ~ \"x\".txt"});
    QVERIFY(dlg);
    QCOMPARE(dlg->logList()->count(), 3);
    QListWidget* lst = dlg->logList();
    // At -1 the selection stays empty, as a newly opened viewer has none.
    if (selected >= 0) lst->item(selected)->setSelected(true);

    switch (trigger) {
    case Trigger::OK:
        QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
        break;
    // Needs a selected row from 0 up, because the place to click is taken from that item.
    case Trigger::DoubleClick:
        QTest::mouseDClick(lst->viewport(), Qt::LeftButton, {},
                           lst->visualItemRect(lst->item(selected)).center());
        break;
    case Trigger::Enter:
        lst->setFocus();
        QTest::keyClick(lst, Qt::Key_Return);
        break;
    // The keypad sends another key code than Return, so the list has to accept both.
    case Trigger::KeypadEnter:
        lst->setFocus();
        QTest::keyClick(lst, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    case Trigger::Done:
        QTest::mouseClick(dlg->doneButton(), Qt::LeftButton);
        break;
    }

    if (opened.isEmpty()) {
        QVERIFY(fake->runner->started.isEmpty());
    } else {
        QCOMPARE(fake->runner->started.size(), 1);
        QCOMPARE(fake->runner->started[0].program, QStringLiteral("xdg-open"));
        // The list has a single element: the path is passed whole, whatever characters it
        // contains.
        QCOMPARE(fake->runner->started[0].arguments, QStringList{logs() + '/' + opened});
    }
    QTRY_VERIFY(!app->logViewer()); // closed and gone, whatever became of the start
}

void TestLogViewer::shortenedLogOpens() {
    // A host whose name makes too long a file name logs to a shortened one; the viewer lists and
    // opens that file.
    const QString name = QStringLiteral("host-") + QString(300, u'n');
    {
        // The name has 305 characters, 5 for "host-" and 300 for the rest, more than the 255 bytes
        // Linux file systems commonly allow for one file name. The writer lives in its own block,
        // so it is gone before the viewer opens, and its name hides the logs() function only
        // there.
        ResultLogs logs(fake->platform.programFolder);
        logs.appendHostLog(name, QStringLiteral("21.12.2026 08:00:00"),
                           QStringLiteral("REQUEST_TIMED_OUT"));
    }
    LogViewer* dlg = open0();
    QVERIFY(dlg);
    QCOMPARE(dlg->logList()->count(), 1);
    const QString listed = dlg->logList()->item(0)->text();
    // The writer's own naming function gives the expectation, so the test does not fix how names
    // are shortened.
    QCOMPARE(listed, ResultLogs::hostLogFileName(name));
    dlg->logList()->item(0)->setSelected(true);
    QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
    QCOMPARE(fake->runner->started.size(), 1);
    // value(0) gives an empty string if there is no argument, so the comparison fails instead of
    // reading out of range.
    const QString path = fake->runner->started[0].arguments.value(0);
    QCOMPARE(path, logs() + '/' + listed);
    // The path leads to the file that was written, not just to a matching name.
    QVERIFY(QFileInfo(path).size() > 0);
}

// Runs the tests under a QApplication, which widgets cannot do without.
QTEST_MAIN(TestLogViewer)
#include "tst_logviewer.moc"
