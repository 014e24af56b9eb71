/*
 * Drives the delete dialog and the main window over a FakePlatform and checks what a deletion does
 * to the bytes of machines.dat. A test writes the file, open() loads the settings, shows the main
 * window and then the dialog, select() marks rows by index, and the deletion runs by a direct call
 * or by real mouse and key events. The results are then read back through the file itself,
 * listed(), gridNames(), the recorded messages and reloads(). These helpers share the fixture's
 * members, so open() has to run before the others that use the dialog or the spy.
 */
#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/hosts/DeleteHostsDialog.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/GridView.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "support/Files.h"
#include <QTreeWidget>

#include <csignal>
#include <sys/resource.h>

namespace {
// Each line is 14 bytes with its CRLF, 42 in all. The flags differ between b and its neighbours,
// so a mix-up of rows shows in the listed text as well as in the names.
const QByteArray kThree = "a,10.0.0.1,1\r\nb,10.0.0.2,0\r\nc,10.0.0.3,1\r\n";

enum class Trigger {
    Click,
    EnterOnButton,
    KeypadEnterOnButton,
    EnterOnList,
    DoubleClick,
    AccessKey
};
} // namespace

// Lets a Trigger travel in a QVariant, which the data column and QFETCH rely on. It stands outside
// the unnamed namespace because the macro specialises a Qt template, which has to be done at
// global scope.
Q_DECLARE_METATYPE(Trigger)

class TestDeleteHostsDialog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for every data
    // row, so each row starts with a new App and dialog. A slot whose name ends in _data fills the
    // table for the slot of the same name without it.
    void init();
    void cleanup();
    void layout();
    void deleteHost_data();
    void deleteHost();
    void deleteKeepsHandWrittenLines_data();
    void deleteKeepsHandWrittenLines();
    void triggers_data();
    void triggers();
    void closing_data();
    void closing();
    void selectsTheGridsHost_data();
    void selectsTheGridsHost();
    void failedRewriteKeepsFileAndList();
    void unreadableFileIsNeverWritten();
    void deleteCatchesUpWithOutsideChanges_data();
    void deleteCatchesUpWithOutsideChanges();
    void deleteOfAHostGoneOutsideWritesNothing();

private:
    // The order of these members matters: they are destroyed from the last to the first, so the
    // dialog goes before the App it was built with, and the App before the platform under it.
    // cleanup() keeps the same order.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    std::unique_ptr<QSignalSpy> panels;
    std::unique_ptr<DeleteHostsDialog> dlg;

    // The file has to be in place before the other open() runs, since both the main window and the
    // dialog read it while they come up.
    DeleteHostsDialog* open(const QByteArray& machines) {
        fake->write("machines.dat", machines);
        return open();
    }

    // The main window on the program folder as it is, its timer stopped as the dialog's callers
    // do, then the dialog shown.
    DeleteHostsDialog* open() {
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        MainWindow* w = app->showMain();
        w->monitor().pause();
        // Messages from loading the settings and the main window are dropped here, so the tests
        // count only what the dialog causes, from its construction on.
        fake->messages->shown.clear();
        // The spy is made after showMain(), so the first load of the host table is not counted and
        // reloads() starts at 0. It is made before the dialog, so a reload set off by the dialog's
        // constructor would count.
        panels = std::make_unique<QSignalSpy>(&w->monitor(), &Monitor::panelChanged);
        dlg = std::make_unique<DeleteHostsDialog>(*app, w);
        dlg->show();
        return dlg.get();
    }

    // Host table reloads since open(): each sets the "Pings" panel once.
    int reloads() const {
        int n = 0;
        for (const QList<QVariant>& args : *panels)
            n += args.at(0).toInt() == 3;
        return n;
    }

    QStringList listed() const {
        QStringList out;
        for (int i = 0; i < dlg->hostList()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = dlg->hostList()->topLevelItem(i);
            out << item->text(0) + u'|' + item->text(1) + u'|' + item->text(2);
        }
        return out;
    }

    // Host names in the main window's grid; an empty host list leaves one blank row.
    QStringList gridNames() const {
        // Column 1 holds the host name. A single blank row is turned into an empty list, so a file
        // whose only host has an empty name would look the same as an empty one.
        const QAbstractItemModel* m = app->main()->grid()->model();
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 1).data().toString();
        return out == QStringList{QString()} ? QStringList() : out;
    }

    // Sets the selection through the model, without mouse or key events, so nothing but the
    // selection is touched. An empty list just clears it. The Rows flag extends each index to the
    // whole row, as a user's click would.
    void select(const QList<int>& rows) {
        QTreeWidget* lsv = dlg->hostList();
        lsv->selectionModel()->clearSelection();
        for (int r : rows)
            lsv->selectionModel()->select(lsv->model()->index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The "?*" asks for at least one more character after "machines.dat", so the host file itself
    // does not match. What does match is a file left beside it under a longer name, such as a
    // temporary or backup copy from a rewrite.
    QStringList strayFiles() const {
        return QDir(fake->folder.path()).entryList({"machines.dat?*"}, QDir::AllEntries);
    }
};

void TestDeleteHostsDialog::init() {
    fake = std::make_unique<FakePlatform>();
    // The registry is replaced before the App is built on this platform, so the App finds the
    // file-backed one from the start.
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
}

void TestDeleteHostsDialog::cleanup() {
    // Each object goes before the one it was built on: the dialog holds the App and its main
    // window, the spy watches that window's monitor, and the App uses the fake's platform.
    dlg.reset();
    panels.reset();
    app.reset();
    fake.reset();
}

void TestDeleteHostsDialog::layout() {
    DeleteHostsDialog* d = open(kThree);
    QCOMPARE(d->windowTitle(), QStringLiteral("Delete Host"));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(d->minimumSize(), d->maximumSize());
    QVERIFY(!(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(d->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(d->isModal());
    const QPoint offCentre =
        d->frameGeometry().center() - d->screen()->availableGeometry().center();
    // Allows two pixels in all, across both axes, for rounding when odd and even sizes are halved.
    // On failure the offset is printed.
    QVERIFY2(offCentre.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));

    QTreeWidget* lsv = d->findChild<QTreeWidget*>("Lsv");
    QPushButton* del = d->findChild<QPushButton*>("cmdDelete");
    QPushButton* done = d->findChild<QPushButton*>("cmdDone");
    QVERIFY(lsv && del && done);
    // Alt+D is "&Done" in every dialog; Delete takes the L.
    QCOMPARE(del->text(), QStringLiteral("De&lete"));
    QCOMPARE(done->text(), QStringLiteral("&Done"));
    // With no default and no auto-default button, Enter in the list is not turned into a click on
    // some button by QDialog. triggers() depends on this: Enter has to delete from the list and
    // from the Delete button by the dialog's own handling.
    QVERIFY(!del->autoDefault() && !done->autoDefault() && !del->isDefault() && !done->isDefault());

    QStringList order;
    QWidget* w = lsv;
    // The focus chain is a ring, so the walk ends when it comes back to the list. Every widget
    // that takes Tab focus is recorded, so an extra stop fails the comparison just as a wrong
    // order does.
    do {
        if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != lsv);
    QCOMPARE(order, (QStringList{"Lsv", "cmdDelete", "cmdDone"}));

    QVERIFY(!lsv->rootIsDecorated());
    QCOMPARE(lsv->selectionMode(), QAbstractItemView::ExtendedSelection);
    const int widths[] = {163, 103, 43};
    const QStringList titles = {"Host Name", "IP", "Log"};
    QCOMPARE(lsv->columnCount(), 3);
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(lsv->headerItem()->text(c), titles[c]);
        QCOMPARE(lsv->columnWidth(c), widths[c]);
    }
    QVERIFY(lsv->topLevelItem(0)->icon(0).isNull());

    // The list lies in its frame; the buttons below it, Delete left of Done, at the right.
    const QRect list = lsv->parentWidget()->geometry();
    // These geometries are relative to each widget's own parent, so the comparisons hold only
    // while the frame and the buttons share one parent.
    QVERIFY(qobject_cast<QFrame*>(lsv->parentWidget()));
    QVERIFY(del->geometry().top() > list.bottom() && done->geometry().top() > list.bottom());
    QVERIFY(del->geometry().right() < done->geometry().left());
    QVERIFY(done->geometry().right() >= list.right() - 2);
}

// Each row gives the file before, the rows to select, and what is expected afterwards in the file,
// the dialog's list and the main window's grid. The last two are separate columns because both
// have to follow the file.
void TestDeleteHostsDialog::deleteHost_data() {
    QTest::addColumn<QByteArray>("machines");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QStringList>("rows"); // name|ip|log of the rows left
    QTest::addColumn<QStringList>("grid"); // host names in the main window's grid

    QTest::newRow("middle of three")
        << kThree << QList<int>{1} << QByteArray("a,10.0.0.1,1\r\nc,10.0.0.3,1\r\n")
        << QStringList{"a|10.0.0.1|1", "c|10.0.0.3|1"} << QStringList{"a", "c"};
    // The first and third lines are the same byte for byte, so only the position tells which was
    // meant. Deleting row 2 has to leave x, y and deleting row 0 has to leave y, x; a search by
    // content would give the same result for both.
    const QByteArray twins = "x,10.0.0.5,0\r\ny,10.0.0.6,1\r\nx,10.0.0.5,0\r\n";
    QTest::newRow("second of two identical lines")
        << twins << QList<int>{2} << QByteArray("x,10.0.0.5,0\r\ny,10.0.0.6,1\r\n")
        << QStringList{"x|10.0.0.5|0", "y|10.0.0.6|1"} << QStringList{"x", "y"};
    QTest::newRow("first of two identical lines")
        << twins << QList<int>{0} << QByteArray("y,10.0.0.6,1\r\nx,10.0.0.5,0\r\n")
        << QStringList{"y|10.0.0.6|1", "x|10.0.0.5|0"} << QStringList{"y", "x"};
    // Nothing changes, so every byte stays, the line with a fourth field too.
    QTest::newRow("nothing selected: the file as it was")
        << QByteArray("a,10.0.0.1,1\nb,10.0.0.2,0,old\rc,10.0.0.3,0") << QList<int>{}
        << QByteArray("a,10.0.0.1,1\nb,10.0.0.2,0,old\rc,10.0.0.3,0")
        << QStringList{"a|10.0.0.1|1", "b|10.0.0.2|0", "old|c|10.0.0.3"}
        << QStringList{"a", "b", "old"};
    QTest::newRow("several selected")
        << QByteArray("a,10.0.0.1,1\r\nb,10.0.0.2,0\r\nc,10.0.0.3,1\r\nd,10.0.0.4,0\r\n")
        << QList<int>{0, 2} << QByteArray("b,10.0.0.2,0\r\nd,10.0.0.4,0\r\n")
        << QStringList{"b|10.0.0.2|0", "d|10.0.0.4|0"} << QStringList{"b", "d"};
    QTest::newRow("the only host") << QByteArray("solo,10.0.0.9,1\r\n") << QList<int>{0}
                                   << QByteArray() << QStringList{} << QStringList{};
    // The list shows the hosts as the host table reads them; the lines it cannot place stay.
    QTest::newRow("comment with two commas")
        << QByteArray(kThree + "#old,10.0.0.9,1\r\n") << QList<int>{2}
        << QByteArray("a,10.0.0.1,1\r\nb,10.0.0.2,0\r\n#old,10.0.0.9,1\r\n")
        << QStringList{"a|10.0.0.1|1", "b|10.0.0.2|0"} << QStringList{"a", "b"};
    QTest::newRow("blank lines, comments and short lines stay")
        << QByteArray("a,10.0.0.1,1\r\n\r\n   \r\n# office printers\r\nb,10.0.0.2\r\n"
                      "c,10.0.0.3,0\r\n")
        << QList<int>{0}
        << QByteArray("\r\n   \r\n# office printers\r\nb,10.0.0.2\r\nc,10.0.0.3,0\r\n")
        << QStringList{"||# office printers", "b|10.0.0.2|c"} << QStringList{"", "b"};
    // The byte \xe9 alone is not valid UTF-8, so that line is shown as Latin-1 while its
    // neighbours are read as UTF-8. The encoding is thus judged for less than the whole file, and
    // the kept line must go back as the same byte, not as \xc3\xa9.
    QTest::newRow("one Latin-1 line among UTF-8 ones")
        << QByteArray("M\xc3\xbcller,10.0.0.1,1\r\nCaf\xe9,10.0.0.2,0\r\n"
                      "\xe6\x9d\xb1\xe4\xba\xac,10.0.0.3,0\r\n")
        << QList<int>{0}
        << QByteArray("Caf\xe9,10.0.0.2,0\r\n\xe6\x9d\xb1\xe4\xba\xac,10.0.0.3,0\r\n")
        << QStringList{QString::fromUtf8("Caf\xc3\xa9|10.0.0.2|0"),
                       QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac|10.0.0.3|0")}
        << QStringList{QString::fromUtf8("Caf\xc3\xa9"),
                       QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac")};
    QTest::newRow("legacy 8-bit bytes kept")
        << QByteArray("Caf\xe9,10.0.0.1,1\r\nM\xfcller,10.0.0.2,0\r\nz,10.0.0.3,0\r\n")
        << QList<int>{2} << QByteArray("Caf\xe9,10.0.0.1,1\r\nM\xfcller,10.0.0.2,0\r\n")
        << QStringList{QString::fromLatin1("Caf\xe9") + "|10.0.0.1|1",
                       QString::fromLatin1("M\xfcller") + "|10.0.0.2|0"}
        << QStringList{QString::fromLatin1("Caf\xe9"), QString::fromLatin1("M\xfcller")};
    // Line breaks and commas inside quotes are data. The first host covers two physical lines, so
    // list row 1, host b, is the file's third line; taking the row number for a line number would
    // cut the first host in half.
    QTest::newRow("a quoted line break keeps its row whole")
        << QByteArray("\"two\r\nlines\",10.0.0.1,1\r\nb,10.0.0.2,0\r\nc,\"10.0.0.3,\nx\",1\r\n")
        << QList<int>{1} << QByteArray("\"two\r\nlines\",10.0.0.1,1\r\nc,\"10.0.0.3,\nx\",1\r\n")
        << QStringList{"two\r\nlines|10.0.0.1|1", "c|10.0.0.3,\nx|1"}
        << QStringList{"two\r\nlines", "c"};
}

void TestDeleteHostsDialog::deleteHost() {
    QFETCH(QByteArray, machines);
    QFETCH(QList<int>, selected);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, grid);
    open(machines);
    select(selected);
    dlg->deleteSelectedHosts();
    QCOMPARE(fake->read("machines.dat"), written);
    QCOMPARE(listed(), rows);
    QCOMPARE(gridNames(), grid);
    // One reload is expected for every data row, the one with nothing selected included: the host
    // table is read again even when the file keeps its bytes.
    QCOMPARE(reloads(), 1);
    // Lines the host table cannot place were told when it read them, not again.
    QVERIFY(fake->messages->shown.isEmpty());
    QVERIFY(strayFiles().isEmpty());
}

void TestDeleteHostsDialog::deleteKeepsHandWrittenLines_data() {
    QTest::addColumn<QByteArray>("machines");
    QTest::newRow("a line without its flag")
        << QByteArray("a,10.0.0.1,1\r\nnewhost,10.0.0.5\r\nprinter,10.0.0.6,0\r\n"
                      "b,10.0.0.7,1\r\n");
    QTest::newRow("a comment that holds commas")
        << QByteArray("a,10.0.0.1,1\r\n# printers, 2nd floor\r\np,10.0.0.6,0\r\n"
                      "q,10.0.0.7,1\r\n");
}

void TestDeleteHostsDialog::deleteKeepsHandWrittenLines() {
    QFETCH(QByteArray, machines);
    // The main window told of the lines it could not place when it read them.
    fake->write("machines.dat", machines);
    loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    app->showMain();
    // This is checked before open() is called, because open() clears the recorded messages.
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(fake->messages->shown[0].second.contains("Lines 2 to 4 of the host list"));
    open();
    // The list shows the hosts as the grid does.
    QCOMPARE(listed().size(), 3);
    QCOMPARE(gridNames().size(), 3);

    // A host read from the slipped lines is not deleted: the lines stay, and the user is told.
    for (const int row : {1, 2}) {
        select({row});
        dlg->deleteSelectedHosts();
        QCOMPARE(fake->read("machines.dat"), machines);
        QCOMPARE(fake->messages->shown.size(), 1);
        const QString told = fake->messages->shown[0].second;
        QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Delete Host"));
        QVERIFY2(told.startsWith("No host was deleted.") &&
                     told.contains(QDir::toNativeSeparators(fake->path("machines.dat"))) &&
                     told.contains(QStringLiteral("Line %1 of the host list").arg(row + 1)),
                 qPrintable(told));
        QCOMPARE(listed().size(), 3);
        // Cleared on each pass, so the count of 1 above holds for each refusal on its own and the
        // last check finds only what the final deletion adds.
        fake->messages->shown.clear();
    }

    // The whole host before them goes with its line alone; every line after it stays.
    select({0});
    dlg->deleteSelectedHosts();
    // The expected file is the original from just after the first line feed, byte for byte, which
    // shows that the slipped lines are not rewritten in a tidier form.
    QCOMPARE(fake->read("machines.dat"), machines.mid(machines.indexOf('\n') + 1));
    QCOMPARE(listed().size(), 2);
    QCOMPARE(gridNames().size(), 2);
    // The lines the grid cannot place are the same ones: not told again.
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestDeleteHostsDialog::triggers_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("click on Delete") << Trigger::Click;
    QTest::newRow("Enter on Delete") << Trigger::EnterOnButton;
    QTest::newRow("keypad Enter on Delete") << Trigger::KeypadEnterOnButton;
    QTest::newRow("Enter on the list") << Trigger::EnterOnList;
    QTest::newRow("double click on a row") << Trigger::DoubleClick;
    QTest::newRow("Alt+L") << Trigger::AccessKey;
}

// Every way in has to end in the same single deletion of host b. The reload count at the end
// catches a trigger that is handled twice, for instance by the list and by the dialog.
void TestDeleteHostsDialog::triggers() {
    QFETCH(Trigger, trigger);
    DeleteHostsDialog* d = open(kThree);
    QTreeWidget* lsv = d->hostList();
    // Mouse and window key events need a window that is really on screen, so the test waits for it
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(d));
    switch (trigger) {
    case Trigger::Click:
        select({1});
        QTest::mouseClick(d->deleteButton(), Qt::LeftButton);
        break;
    case Trigger::EnterOnButton:
    case Trigger::KeypadEnterOnButton:
        select({1});
        d->deleteButton()->setFocus();
        // The main Enter key is Key_Return and the one on the keypad is Key_Enter, so a handler
        // that knows only one of them fails one of these two rows.
        if (trigger == Trigger::KeypadEnterOnButton)
            QTest::keyClick(d->deleteButton(), Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(d->deleteButton(), Qt::Key_Return);
        break;
    case Trigger::EnterOnList:
        select({1});
        lsv->setFocus();
        QTest::keyClick(lsv, Qt::Key_Return);
        break;
    case Trigger::AccessKey:
        select({1});
        lsv->setFocus();
        d->activateWindow();
        // Access keys are matched only for the active window, and activation arrives
        // asynchronously, so it has to be waited for.
        QTRY_VERIFY(d->isActiveWindow());
        QTest::keyClick(d->windowHandle(), Qt::Key_L, Qt::AltModifier);
        break;
    case Trigger::DoubleClick: {
        // Another row selected first: the row under the pointer is the one that goes.
        select({0});
        // visualItemRect() gives viewport coordinates, so the events go to the viewport and not to
        // the tree widget. The plain click comes first because a user's double click starts with
        // one; were the old selection used, host a would go instead of b.
        const QPoint onB = lsv->visualItemRect(lsv->topLevelItem(1)).center();
        QTest::mouseClick(lsv->viewport(), Qt::LeftButton, {}, onB);
        QTest::mouseDClick(lsv->viewport(), Qt::LeftButton, {}, onB);
        break;
    }
    }
    // An access key clicks its button a moment later, as the button shows itself pressed.
    QTRY_COMPARE(fake->read("machines.dat"), QByteArray("a,10.0.0.1,1\r\nc,10.0.0.3,1\r\n"));
    QCOMPARE(listed(), (QStringList{"a|10.0.0.1|1", "c|10.0.0.3|1"}));
    QCOMPARE(gridNames(), (QStringList{"a", "c"}));
    QCOMPARE(reloads(), 1); // handled once
    QVERIFY(d->isVisible());
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestDeleteHostsDialog::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Done") << "Done";
    QTest::newRow("close box") << "close box";
    QTest::newRow("Alt+D") << "Alt+D";
}

void TestDeleteHostsDialog::closing() {
    QFETCH(QString, how);
    DeleteHostsDialog* d = open(kThree);
    // A row is selected on purpose: leaving the dialog in any of these ways must not delete it, so
    // the file stays the same and no reload happens.
    select({1});
    if (how == "Done") {
        QTest::mouseClick(d->doneButton(), Qt::LeftButton);
    } else if (how == "Alt+D") {
        d->activateWindow();
        QTRY_VERIFY(d->isActiveWindow());
        // Through the window, as the keyboard sends it, so the access keys see it.
        d->hostList()->setFocus();
        QTest::keyClick(d->windowHandle(), Qt::Key_D, Qt::AltModifier);
    } else {
        QVERIFY(d->close());
    }
    QTRY_VERIFY(!d->isVisible());
    QCOMPARE(fake->read("machines.dat"), kThree);
    QCOMPARE(reloads(), 0);
}

// The grid's Delete key opens the dialog on the grid's current host: the row of the file that the
// host table read it from is selected.
void TestDeleteHostsDialog::selectsTheGridsHost_data() {
    QTest::addColumn<QByteArray>("machines");
    QTest::addColumn<int>("gridRow");  // 1-based; 0: a host the file does not hold
    QTest::addColumn<int>("selected"); // the dialog's row (a host's), -1 for none
    QTest::newRow("the second host") << kThree << 2 << 1;
    QTest::newRow("the second of two alike")
        << QByteArray("b,10.0.0.2,0\r\na,10.0.0.1,1\r\nb,10.0.0.2,1\r\n") << 3 << 2;
    QTest::newRow("behind a comment line")
        << QByteArray("# the lab\r\na,10.0.0.1,1\r\nb,10.0.0.2,0\r\n") << 2 << 1;
    // The quotes around b and the blank before its address are not part of the values, so the
    // search has to compare parsed fields and not raw text.
    QTest::newRow("quoted and blank as the loader reads them")
        << QByteArray("a,10.0.0.1,1\r\n\"b\", 10.0.0.2,0\r\n") << 2 << 1;
    QTest::newRow("a host the file does not hold") << kThree << 0 << -1;
}

void TestDeleteHostsDialog::selectsTheGridsHost() {
    QFETCH(QByteArray, machines);
    QFETCH(int, gridRow);
    QFETCH(int, selected);
    DeleteHostsDialog* d = open(machines);
    const HostId host =
        gridRow > 0 ? app->monitor().hostAt(gridRow - 1) : HostId{"z", "10.0.0.9", 0};
    QVERIFY(host.isValid());
    d->selectHost(host);
    QList<int> rows;
    for (int i = 0; i < d->hostList()->topLevelItemCount(); ++i)
        if (d->hostList()->topLevelItem(i)->isSelected()) rows << i;
    QCOMPARE(rows, selected >= 0 ? QList<int>{selected} : QList<int>{});
    if (selected < 0) return;
    // Enter in the list, where the focus is, deletes that line and no other.
    QList<QByteArray> lines = machines.split('\n');
    lines.removeAt(readHostList(machines).hosts[selected].line - 1);
    d->hostList()->setFocus();
    QTest::keyClick(d->hostList(), Qt::Key_Return);
    QCOMPARE(fake->read("machines.dat"), lines.join('\n'));
}

void TestDeleteHostsDialog::failedRewriteKeepsFileAndList() {
    open(kThree);
    const QStringList before = listed();
    select({1});
    {
        // The limit makes the rewrite fail partway. It is held in its own block so that it ends
        // before the checks, and the second deletion below can succeed.
        FileSizeLimit limit(5);
        dlg->deleteSelectedHosts();
    }
    QCOMPARE(fake->read("machines.dat"), kThree);
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Delete Host"));
    QVERIFY2(fake->messages->shown[0].second.contains(
                 QDir::toNativeSeparators(fake->path("machines.dat"))),
             qPrintable(fake->messages->shown[0].second));
    QCOMPARE(listed(), before);
    QCOMPARE(gridNames(), (QStringList{"a", "b", "c"}));
    // The host table is reloaded once even though the write failed; the grid still shows all three
    // hosts because the file is unchanged.
    QCOMPARE(reloads(), 1);
    QVERIFY(strayFiles().isEmpty());

    // The row is still selected and still stands for the file's second line.
    dlg->deleteSelectedHosts();
    // Deleting again without a new selection shows that the failed attempt left row 1 selected and
    // in step with the file. The message count stays at 1, so the second attempt reports nothing.
    QCOMPARE(fake->read("machines.dat"), QByteArray("a,10.0.0.1,1\r\nc,10.0.0.3,1\r\n"));
    QCOMPARE(fake->messages->shown.size(), 1);
}

void TestDeleteHostsDialog::unreadableFileIsNeverWritten() {
    const QString path = fake->path("machines.dat");
    // A folder under the file's name makes reading fail, whatever rights the test runs with.
    QVERIFY(QDir().mkdir(path));
    open();

    // open() has already cleared what the main window reported, so this one message comes from the
    // dialog's own read.
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Delete Host"));
    QCOMPARE(fake->messages->shown[0].second, readHostFile(path).error);
    QVERIFY(listed().isEmpty());

    // Both ways of deleting are tried on the empty list. Neither may write, tell the user again or
    // reload the host table, and the folder has to survive.
    QTest::mouseClick(dlg->deleteButton(), Qt::LeftButton);
    QTest::keyClick(dlg->hostList(), Qt::Key_Return);
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(strayFiles().isEmpty());
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(reloads(), 0);
}

void TestDeleteHostsDialog::deleteCatchesUpWithOutsideChanges_data() {
    QTest::addColumn<QByteArray>("outside");  // the file as changed after the dialog read it
    QTest::addColumn<bool>("sameTime");       // with the size and time it had before
    QTest::addColumn<QList<int>>("selected"); // rows as the dialog read them
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("a host added at the end")
        << QByteArray(kThree + "d,10.0.0.4,0\r\n") << false << QList<int>{1}
        << QByteArray("a,10.0.0.1,1\r\nc,10.0.0.3,1\r\nd,10.0.0.4,0\r\n");
    QTest::newRow("lines reordered")
        << QByteArray("c,10.0.0.3,1\r\nb,10.0.0.2,0\r\na,10.0.0.1,1\r\n") << false << QList<int>{0}
        << QByteArray("c,10.0.0.3,1\r\nb,10.0.0.2,0\r\n");
    // The changed file is also 42 bytes long and keeps its time, so neither gives the change away.
    // Only reading the content again keeps a's new flag 0; writing from what the dialog remembered
    // would bring back the 1.
    QTest::newRow("a flag changed, same size and time")
        << QByteArray("a,10.0.0.1,0\r\nb,10.0.0.2,0\r\nc,10.0.0.3,1\r\n") << true << QList<int>{1}
        << QByteArray("a,10.0.0.1,0\r\nc,10.0.0.3,1\r\n");
}

void TestDeleteHostsDialog::deleteCatchesUpWithOutsideChanges() {
    QFETCH(QByteArray, outside);
    QFETCH(bool, sameTime);
    QFETCH(QList<int>, selected);
    QFETCH(QByteArray, written);
    open(kThree);
    const QString path = fake->path("machines.dat");
    // The edit comes after open(), so the dialog still shows the old rows, and the selection below
    // refers to those.
    editBehindTheBack(path, outside, sameTime);
    select(selected);
    dlg->deleteSelectedHosts();
    QCOMPARE(fake->read("machines.dat"), written);
    QVERIFY(fake->messages->shown.isEmpty());
    // The list is the file once more, and so is the host table.
    QStringList rows;
    // The expected rows come from parsing the expected bytes with readHostList(), in the same
    // "name|ip|flag" form as listed().
    for (const HostRecord& h : readHostList(written).hosts)
        rows << h.name + u'|' + h.address + u'|' + h.flag;
    QCOMPARE(listed(), rows);
    QCOMPARE(gridNames().size(), rows.size());
    QCOMPARE(reloads(), 1);
}

void TestDeleteHostsDialog::deleteOfAHostGoneOutsideWritesNothing() {
    open(kThree);
    const QByteArray outside = "a,10.0.0.1,1\r\nc,10.0.0.3,1\r\nd,10.0.0.4,0\r\n";
    fake->write("machines.dat", outside);
    select({0, 1}); // a, and b, which is gone
    dlg->deleteSelectedHosts();
    // The deletion is all or nothing: a is still in the file and could have been removed, but
    // because b is missing nothing is written.
    QCOMPARE(fake->read("machines.dat"), outside);
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Delete Host"));
    const QString told = fake->messages->shown[0].second;
    QVERIFY2(told.startsWith("No host was deleted.") &&
                 told.contains(QDir::toNativeSeparators(fake->path("machines.dat"))) &&
                 told.contains("b at 10.0.0.2"),
             qPrintable(told));
    // The list and the host table show the file as it now is; the host still there stays
    // selected.
    QCOMPARE(listed(), (QStringList{"a|10.0.0.1|1", "c|10.0.0.3|1", "d|10.0.0.4|0"}));
    QCOMPARE(gridNames(), (QStringList{"a", "c", "d"}));
    QCOMPARE(reloads(), 1);
    QVERIFY(dlg->hostList()->topLevelItem(0)->isSelected());
    // Row 1 was selected as b and is now c. The selection has to follow the host and not the row
    // number, or the next deletion would take c as well.
    QVERIFY(!dlg->hostList()->topLevelItem(1)->isSelected());

    // Only a is still selected, so repeating the command removes that one line, and no further
    // message appears.
    dlg->deleteSelectedHosts();
    QCOMPARE(fake->read("machines.dat"), QByteArray("c,10.0.0.3,1\r\nd,10.0.0.4,0\r\n"));
    QCOMPARE(fake->messages->shown.size(), 1);
    QVERIFY(strayFiles().isEmpty());
}

// Supplies a main() that creates a QApplication, which the widgets need. The moc output is
// included after it because the Q_OBJECT class is defined in this source file, and the generated
// code needs the full class before it.
QTEST_MAIN(TestDeleteHostsDialog)
#include "tst_deletehostsdialog.moc"
