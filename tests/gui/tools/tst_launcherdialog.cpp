/*
 * Drives the launcher dialog with mouse and key events and checks the hosts it lists, the program
 * and arguments it asks to start, and what it tells the user when a start fails. Each test works
 * on a new fake platform with an App built on it; the dialog takes its rows from a machines.dat
 * that must be written before the dialog is made. Starts land in the fake runner's record, except
 * in one test that puts in the real runner and reads what the started program wrote. Message boxes
 * are diverted into a list for the whole run, so a failure can be inspected without a box waiting
 * for a click.
 */
#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/main/MainWindow.h"
#include "gui/tools/LauncherDialog.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

class TestLauncherDialog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name. The first two run once around the whole class, init and
    // cleanup around each test and each of its data rows, and a slot ending in _data fills the
    // table for the slot of the same name without that ending.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void listsNamesOnly();
    void noRows_data();
    void noRows();
    void nothingWithoutSelection();
    void listsHostsAsTheGridReadsThem_data();
    void listsHostsAsTheGridReadsThem();
    void launch_data();
    void launch();
    void launchFailure_data();
    void launchFailure();
    void programSeesTwoArguments_data();
    void programSeesTwoArguments();
    void openedFromHostMenu();

private:
    // What a message box held at the moment it was to be shown. The values are copied out because
    // the box is only lent to the hook by reference.
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QString detail; // the text below the message
    };
    // Emptied by init, so a count in a test covers that test's boxes alone.
    QList<Box> boxes;
    // The function that was installed before the tests, kept for cleanupTestCase to put back. The
    // hook is static and so shared by all launcher dialogs of the process.
    std::function<void(QMessageBox&)> realShow;
    // Declared before app, so that it is also destroyed after it: app is built on the platform
    // inside.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    QString program() const { return fake->path("putty"); }
    // Permissions come after the write and replace the whole set, so a caller passes read, write
    // and execute together.
    void makeProgram(const QByteArray& script, QFile::Permissions permissions) {
        fake->write("putty", script);
        QFile::setPermissions(program(), permissions);
    }
    // Writes the host file first, as the rows are expected to be there when this returns. The
    // caller owns the dialog, which is why a test can still ask for isVisible() after a launch has
    // closed it.
    std::unique_ptr<LauncherDialog> open(const QByteArray& machines) {
        fake->write("machines.dat", machines);
        auto dialog = std::make_unique<LauncherDialog>(*app);
        dialog->show();
        return dialog;
    }
    // The row must exist: topLevelItem gives null for one out of range, and nothing would be
    // selected.
    static void select(LauncherDialog& d, int row) {
        d.hostList()->setCurrentItem(d.hostList()->topLevelItem(row));
    }
};

// The execute bit is what the "not executable" case of launchFailure takes away again.
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void TestLauncherDialog::initTestCase() {
    realShow = LauncherDialog::showMessageBox;
    // Returns at once instead of waiting for an answer. It captures this, so it must be taken out
    // before the test object goes.
    LauncherDialog::showMessageBox = [this](QMessageBox& b) {
        // The order follows the fields of Box; the informative text goes into detail.
        boxes.append(
            {b.windowTitle(), b.text(), b.icon(), b.standardButtons(), b.informativeText()});
    };
}

void TestLauncherDialog::cleanupTestCase() {
    LauncherDialog::showMessageBox = realShow;
}

// Leaves the common starting point: no boxes recorded and an executable program in place. It
// writes no machines.dat, which the "missing file" case of noRows relies on.
void TestLauncherDialog::init() {
    boxes.clear();
    fake = std::make_unique<FakePlatform>();
    // Set before App is constructed, so that App starts out with this store.
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
    makeProgram("#!/bin/sh\n", kExecutable);
}

void TestLauncherDialog::cleanup() {
    // App goes first, while the platform it was built on still exists.
    app.reset();
    fake.reset();
}

void TestLauncherDialog::listsNamesOnly() {
    auto d = open("web01,10.0.0.7,1\r\ndb02,10.0.0.8,0\r\n");
    QCOMPARE(d->windowTitle(), QStringLiteral("Linux Command Line"));
    QVERIFY(!d->isModal());
    // Room for the whole caption in a window manager's bold title font, beside the window's icon
    // and three buttons (openbox shortened it to "Linux C... nd Line" in a window of 219 pixels).
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(10);
    // Allows 22 pixels for each of the four items beside the caption, so 88 pixels on top of the
    // caption's own width.
    QVERIFY2(d->width() >= QFontMetrics(titleFont).horizontalAdvance(d->windowTitle()) + 4 * 22,
             qPrintable(QString::number(d->width())));
    QCOMPARE(d->okButton()->text(), QStringLiteral("&OK"));
    QCOMPARE(d->doneButton()->text(), QStringLiteral("&Done"));
    QTreeWidget* lsv = d->hostList();
    QCOMPARE(lsv->topLevelItemCount(), 2);
    QCOMPARE(lsv->headerItem()->text(0), QStringLiteral("Host Name"));
    QCOMPARE(lsv->topLevelItem(0)->text(0), QStringLiteral("web01"));
    QCOMPARE(lsv->topLevelItem(1)->text(0), QStringLiteral("db02"));
    QCOMPARE(lsv->topLevelItem(1)->text(1), QStringLiteral("10.0.0.8"));
    QVERIFY(!lsv->isColumnHidden(0));
    // The columns behind the name are hidden but filled: the address was just read from column 1.
    QVERIFY(lsv->isColumnHidden(1));
    QVERIFY(lsv->isColumnHidden(2));
    QVERIFY(lsv->header()->sectionSize(0) > 0);

    // Enter anywhere but in the list launches nothing: no button is a default one.
    select(*d, 0);
    // With a row selected and the focus on OK, a launch would be possible. An autoDefault button
    // becomes the default one when it gets the focus, and QDialog clicks the default button on
    // Enter, so this is the case most likely to start something.
    d->okButton()->setFocus();
    QTest::keyClick(d.get(), Qt::Key_Enter);
    QVERIFY(fake->runner->started.isEmpty());
    QVERIFY(d->isVisible());
    QTest::mouseClick(d->doneButton(), Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QVERIFY(fake->runner->started.isEmpty());
}

void TestLauncherDialog::noRows_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("machines");
    QTest::newRow("empty file") << true << QByteArray();
    // Empty lines must give no rows, rather than rows with an empty name.
    QTest::newRow("blank lines") << true << QByteArray("\r\n\r\n");
    QTest::newRow("missing file") << false << QByteArray();
}

void TestLauncherDialog::noRows() {
    QFETCH(bool, present);
    QFETCH(QByteArray, machines);
    // The dialog is built by hand below because open() would create the file that the last case
    // needs to be absent.
    if (present) fake->write("machines.dat", machines);
    LauncherDialog d(*app);
    d.show();
    QCOMPARE(d.hostList()->topLevelItemCount(), 0);
    // With nothing to launch, OK is silent: no start, no box, no other message, and the dialog
    // stays.
    QTest::mouseClick(d.okButton(), Qt::LeftButton);
    QVERIFY(fake->runner->started.isEmpty());
    QVERIFY(boxes.isEmpty());
    QVERIFY(fake->messages->shown.isEmpty());
    QVERIFY(d.isVisible());
}

void TestLauncherDialog::nothingWithoutSelection() {
    auto d = open("web01,10.0.0.7,1\r\n");
    // The premise of the test: showing the dialog does not select the first row by itself.
    QVERIFY(d->hostList()->selectedItems().isEmpty());
    // OK comes first, then a double click 5 pixels above the lower edge of the list, below its
    // single row. The checks at the end cover both.
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    // A double click on no row, with no row selected.
    QTest::mouseDClick(d->hostList()->viewport(), Qt::LeftButton, {},
                       QPoint(5, d->hostList()->viewport()->height() - 5));
    QVERIFY(fake->runner->started.isEmpty());
    QVERIFY(boxes.isEmpty());
    QVERIFY(d->isVisible());
}

void TestLauncherDialog::listsHostsAsTheGridReadsThem_data() {
    QTest::addColumn<QByteArray>("machines");
    QTest::addColumn<QStringList>("hosts"); // name|address as listed
    // The encoding is settled line by line: the lone byte E9 is not valid UTF-8, so its line is
    // read as Latin-1, while the lines around it stay UTF-8. The comment line gives no row, and
    // the comma inside the quotes stays part of the name.
    QTest::newRow("one Latin-1 line among UTF-8 ones")
        << QByteArray("M\xc3\xbcller,10.0.0.1,1\r\nCaf\xe9,10.0.0.2,0\r\n# n\xc3\xb6te\r\n"
                      "\"K\xc3\xb6ln, Dom\",10.0.0.3,0\r\n")
        << QStringList{QString::fromUtf8("M\xc3\xbcller|10.0.0.1"),
                       QString::fromUtf8("Caf\xc3\xa9|10.0.0.2"),
                       QString::fromUtf8("K\xc3\xb6ln, Dom|10.0.0.3")};
    QTest::newRow("a comment that holds commas")
        << QByteArray("a,10.0.0.1,1\r\n# printers, 2nd floor\r\np,10.0.0.6,0\r\nq,10.0.0.7,1\r\n")
        << QStringList{"a|10.0.0.1", "2nd floor|p", "0|q"};
}

// The launcher lists the hosts the grid shows, each with the address the grid pings.
void TestLauncherDialog::listsHostsAsTheGridReadsThem() {
    QFETCH(QByteArray, machines);
    QFETCH(QStringList, hosts);
    // Must be there before the main window is made, as its grid reads it too. open() later writes
    // the same bytes again.
    fake->write("machines.dat", machines);
    loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    const QAbstractItemModel* grid = app->showMain()->grid()->model();
    auto d = open(machines);
    QStringList listed, shown;
    for (int i = 0; i < d->hostList()->topLevelItemCount(); ++i)
        listed << d->hostList()->topLevelItem(i)->text(0) + u'|' +
                      d->hostList()->topLevelItem(i)->text(1);
    // The grid has the name in column 1 and the address in column 2, one further right than in the
    // launcher's list.
    for (int r = 0; r < grid->rowCount(); ++r)
        shown << grid->index(r, 1).data().toString() + u'|' + grid->index(r, 2).data().toString();
    // Both are held against the written-out expectation, not just against each other, so a mistake
    // they share would show.
    QCOMPARE(listed, hosts);
    QCOMPARE(shown, hosts);
}

// The row counts the listed hosts from 0, and the last column is the whole second argument, "@"
// included.
void TestLauncherDialog::launch_data() {
    QTest::addColumn<QString>("how"); // "OK", "double click" or "Enter" in the list
    QTest::addColumn<QByteArray>("machines");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("host");
    QTest::newRow("OK") << "OK" << QByteArray("web01,10.0.0.7,1\r\n") << 0 << "@10.0.0.7";
    QTest::newRow("double click") << "double click"
                                  << QByteArray("a,10.0.0.1,0\r\nweb01,10.0.0.7,1\r\n") << 1
                                  << "@10.0.0.7";
    // Characters a shell would act on are expected behind the "@" just as they stand in the file,
    // neither quoted nor escaped.
    QTest::newRow("shell separator")
        << "OK" << QByteArray("evil,; rm -rf /,0\r\n") << 0 << "@; rm -rf /";
    QTest::newRow("command substitution")
        << "double click" << QByteArray("evil,$(x),0\r\n") << 0 << "@$(x)";
    // Behind the "@" the text no longer begins with a dash, so the argument does not look like an
    // option.
    QTest::newRow("leading dash") << "OK" << QByteArray("evil,-oProxyCommand=x,0\r\n") << 0
                                  << "@-oProxyCommand=x";
    // The address is the one the monitor pings: as the loader reads the field.
    QTest::newRow("quoted address")
        << "OK" << QByteArray("\"Smith, J\",\"10.0.0.7\",1\r\n") << 0 << "@10.0.0.7";
    QTest::newRow("blank before the address")
        << "OK" << QByteArray("web01, 10.0.0.7,1\r\n") << 0 << "@10.0.0.7";
    // The first record covers two lines of the file but is one row, so web01 is row 1 and not row
    // 2.
    QTest::newRow("a quoted line break keeps its row whole")
        << "double click" << QByteArray("\"two\r\nlines\",10.0.0.8,1\r\nweb01,10.0.0.7,1\r\n") << 1
        << "@10.0.0.7";
    QTest::newRow("Enter in the list")
        << "Enter" << QByteArray("a,10.0.0.1,0\r\nweb01,10.0.0.7,1\r\n") << 1 << "@10.0.0.7";
    // The program is handed the host as its field names it, for the program to reach by itself:
    // a name unresolved, an address as written, a family flag and brackets left off.
    QTest::newRow("dotted text as written")
        << "OK" << QByteArray("web01,10.0.0.300,1\r\n") << 0 << "@10.0.0.300";
    // The capitals stay: the address is not rewritten in its usual lower-case form.
    QTest::newRow("IPv6 literal") << "OK" << QByteArray("v6,2001:DB8::7,1\r\n") << 0
                                  << "@2001:DB8::7";
    QTest::newRow("IPv6 in brackets")
        << "double click" << QByteArray("v6,[2001:db8::7],1\r\n") << 0 << "@2001:db8::7";
    QTest::newRow("link-local with its interface")
        << "OK" << QByteArray("v6,fe80::7%eth0,1\r\n") << 0 << "@fe80::7%eth0";
    QTest::newRow("host name") << "OK" << QByteArray("web01,router.lan,1\r\n") << 0
                               << "@router.lan";
    // The flag goes together with both blanks after it, while the dot at the end of the name
    // stays.
    QTest::newRow("name with a family flag")
        << "OK" << QByteArray("web01,-6  router.lan.,1\r\n") << 0 << "@router.lan.";
    // Just the leading -4 is taken off; what follows it is kept as the host, though it starts with
    // a dash itself.
    QTest::newRow("a flag before an option stays one argument")
        << "Enter" << QByteArray("evil,-4 -oProxyCommand=x,0\r\n") << 0 << "@-oProxyCommand=x";
}

void TestLauncherDialog::launch() {
    QFETCH(QString, how);
    QFETCH(QByteArray, machines);
    QFETCH(int, row);
    QFETCH(QString, host);
    auto d = open(machines);
    if (how == "double click") {
        QTreeWidget* lsv = d->hostList();
        // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not to
        // the tree.
        const QPoint at = lsv->visualItemRect(lsv->topLevelItem(row)).center();
        // As a user's double click arrives: the first click, then the second press.
        QTest::mouseClick(lsv->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(lsv->viewport(), Qt::LeftButton, {}, at);
    } else if (how == "Enter") {
        select(*d, row);
        d->hostList()->setFocus();
        // Sent to the list itself, where Enter launches; listsNamesOnly covers the same key
        // outside it.
        QTest::keyClick(d->hostList(), Qt::Key_Return);
    } else {
        select(*d, row);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    }
    // Exactly one start, which also means that a click followed by a double click does not launch
    // twice.
    QCOMPARE(fake->runner->started.size(), 1);
    QCOMPARE(fake->runner->started[0].program, program());
    QCOMPARE(fake->runner->started[0].arguments, (QStringList{"-ssh", host}));
    QVERIFY(boxes.isEmpty());
    QVERIFY(!d->isVisible());
}

// The last column tells how far the launch got: 0 when the file check already stops it, 1 when the
// runner was asked and refused. In the first two cases the runner would succeed, so the failure
// can come from the file alone.
void TestLauncherDialog::launchFailure_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("runnerStarts");
    QTest::addColumn<int>("startsAsked");
    QTest::newRow("no program") << false << false << true << 0;
    QTest::newRow("not executable") << true << false << true << 0;
    QTest::newRow("start fails") << true << true << false << 1;
}

void TestLauncherDialog::launchFailure() {
    QFETCH(bool, present);
    QFETCH(bool, executable);
    QFETCH(bool, runnerStarts);
    QFETCH(int, startsAsked);
    // init has put an executable program in place; each case takes away what it needs gone.
    if (!present)
        QFile::remove(program());
    else if (!executable)
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner);
    fake->runner->succeed = runnerStarts;
    auto d = open("web01,10.0.0.7,1\r\n");
    select(*d, 0);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(fake->runner->started.size(), startsAsked);
    // All three failures lead to this one box with the same wording.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Linux Command Line"));
    QCOMPARE(boxes[0].text, QStringLiteral("Command line program not found."));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Which program is looked for, and where.
    QVERIFY2(boxes[0].detail.contains("\"putty\""), qPrintable(boxes[0].detail));
    QVERIFY2(boxes[0].detail.contains(fake->platform.programFolder), qPrintable(boxes[0].detail));
    // A failed launch leaves the dialog open, where a successful one closes it.
    QVERIFY(d->isVisible());
}

// The commands in these addresses would create a file named pwned if a shell ran them, which the
// test looks for at the end.
void TestLauncherDialog::programSeesTwoArguments_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("host"); // what follows "@"
    QTest::newRow("separator") << QByteArray("; touch pwned") << QByteArray("; touch pwned");
    QTest::newRow("substitution") << QByteArray("$(touch pwned)") << QByteArray("$(touch pwned)");
    QTest::newRow("back quotes") << QByteArray("`touch pwned` x") << QByteArray("`touch pwned` x");
    QTest::newRow("option") << QByteArray("-oProxyCommand=touch pwned")
                            << QByteArray("-oProxyCommand=touch pwned");
    QTest::newRow("IPv6 in brackets with its interface")
        << QByteArray("[fe80::1%lo]") << QByteArray("fe80::1%lo");
    QTest::newRow("name with a family flag")
        << QByteArray("-6 router.lan") << QByteArray("router.lan");
}

// The real runner and a stand-in terminal program that writes down its arguments: what a row's
// address holds reaches the program as one argument and runs nothing.
void TestLauncherDialog::programSeesTwoArguments() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, host);
    // Replaced after App was built, so this works because App looks the runner up in the platform
    // when it launches. The fake runner records nothing here; the test goes by files instead.
    fake->platform.runner = std::make_unique<ProcessRunner>();
    // The script changes to its own folder, so the result lands beside it whatever the working
    // directory was. It writes the number of arguments and then each on its own line to args.tmp,
    // and renames that to args, so the test cannot read a half-written file.
    makeProgram("#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"
                "printf '%s\\n' \"$#\" \"$@\" > args.tmp && mv args.tmp args\n",
                kExecutable);
    // The address goes in unquoted, so the cases must hold no comma and no quotation mark.
    auto d = open("evil," + address + ",0\r\n");
    select(*d, 0);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QVERIFY(boxes.isEmpty());
    // The program runs beside the test, so its file may appear some time after the click returns.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fake->path("args")), 5000);
    // The leading 2 is the argument count: an address split at its blank would give 3 or more.
    QCOMPARE(fake->read("args"), "2\n-ssh\n@" + host + "\n");
    // Looks in the program's folder and in the test's own working directory, as a command could
    // have run in either.
    QVERIFY(!QFile::exists(fake->path("pwned")));
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
}

void TestLauncherDialog::openedFromHostMenu() {
    // Both the file and the settings are in place before the main window is shown, which starts
    // from them.
    fake->write("machines.dat", "web01,10.0.0.7,1\r\n");
    loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    MainWindow* w = app->showMain();
    QAction* item = w->hostMenu()->findChild<QAction*>("mnuCommandLine");
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("&Command Line..."));
    item->trigger();
    QTRY_VERIFY(app->commandLine() && app->commandLine()->isVisible());
    // Goes null when the dialog is deleted, which is how the end of the launch is noticed below.
    QPointer<LauncherDialog> first = app->commandLine();
    QVERIFY(!first->isModal());
    QVERIFY(w->monitor().isRunning()); // the cycle goes on
    // Asking again while the dialog is open must give the same one, not a second.
    app->showCommandLine();
    QCOMPARE(app->commandLine(), first.data());

    // A launch closes it for good; the next opening reads the file afresh.
    select(*first, 0);
    QTest::mouseClick(first->okButton(), Qt::LeftButton);
    // The deletion comes through the event loop, so it has to be waited for.
    QTRY_VERIFY(!first);
    fake->write("machines.dat", "web01,10.0.0.7,1\r\ndb02,10.0.0.8,0\r\n");
    app->showCommandLine();
    QVERIFY(app->commandLine());
    // The first dialog had one row; two prove that this one read the new file.
    QCOMPARE(app->commandLine()->hostList()->topLevelItemCount(), 2);
}

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestLauncherDialog)
#include "tst_launcherdialog.moc"
