#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/history/HistoryWindow.h"
#include "gui/hosts/AddHostDialog.h"
#include "gui/hosts/DeleteHostsDialog.h"
#include "gui/main/MainWindow.h"
#include "gui/menus/HelpPanel.h"
#include "gui/menus/MenuPanel.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"
#include "support/GridView.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <numeric>

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRunWithoutHostList();
    void loadLaysOutAndPings();
    void reportsReachTheWindow();
    void beepIsReadAtLoad();
    void minimizedCaptionCountsDown();
    void toolbarButtons_data();
    void toolbarButtons();
    void pingHalfwayThroughAnInterval();
    void pingWithEmptyHostList();
    void addThenDoneReloadsAndPings();
    void deletingTheLastHostStopsTheTimer();
    void minimisedModalDialogComesBack_data();
    void minimisedModalDialogComesBack();
    void clicksOnTheWindowCloseThePanels_data();
    void clicksOnTheWindowCloseThePanels();
    void gridClicksAndRightPress();
    void gridKeys_data();
    void gridKeys();
    void rowClickWithThePanelsOpen_data();
    void rowClickWithThePanelsOpen();
    void errorListMenu();
    void statusPanelsShowTheirWholeText_data();
    void statusPanelsShowTheirWholeText();
    void sortByColumn_data();
    void sortByColumn();
    void sortByName_data();
    void sortByName();
    void sortByAddress_data();
    void sortByAddress();
    void rowActionsReachTheHostShown_data();
    void rowActionsReachTheHostShown();
    void failingOnlyFollowsThePasses();
    void failingRowsLeaveAndComeInOnePass_data();
    void failingRowsLeaveAndComeInOnePass();
    void findBox();
    void resizing();
    void detailsChosenAgainHalfWay_data();
    void detailsChosenAgainHalfWay();
    void detailsAcrossMaximising_data();
    void detailsAcrossMaximising();

private:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    MainWindow* start(const QByteArray* machines) {
        if (machines) fake->write("machines.dat", *machines);
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        return app->showMain();
    }
    // Once control is back in the event loop: the title of the modal dialog then open and, for
    // Delete Host, the hosts it has selected; then the dialog is closed.
    void readModalOnceOpen(QString& title, QStringList& selected) {
        QTimer::singleShot(0, this, [&title, &selected] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                title = dialog->windowTitle();
                if (auto* del = qobject_cast<DeleteHostsDialog*>(dialog))
                    for (const QTreeWidgetItem* item : del->hostList()->selectedItems())
                        selected << item->text(0);
                dialog->close();
            }
        });
    }
    // A click on a column title of the grid.
    static void clickTitle(MainWindow* w, int column) {
        QHeaderView* header = w->grid()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // The machine names of the grid's rows, top to bottom.
    static QStringList shownNames(const MainWindow* w) {
        const QAbstractItemModel* m = w->grid()->model();
        QStringList names;
        for (int r = 0; r < m->rowCount(); ++r)
            names << m->index(r, HostGridModel::ColName).data().toString();
        return names;
    }
};

void TestMainWindow::init() {
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
}

void TestMainWindow::cleanup() {
    app.reset();
    fake.reset();
}

void TestMainWindow::firstRunWithoutHostList() {
    MainWindow* w = start(nullptr);
    QVERIFY(QFile::exists(fake->path("machines.dat")));
    QCOMPARE(w->windowTitle(), QStringLiteral("Korvane"));
    QCOMPARE(w->grid()->model()->rowCount(), 1); // the titles and one blank row
    QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Ping Time: 0"));
    QCOMPARE(w->statusPanel(2)->text(), QStringLiteral("Delay: 30 Secs"));
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("Pings: 10"));
    QVERIFY(!w->monitor().isRunning());
    QVERIFY(fake->echo->batches.isEmpty());
    QCOMPARE(app->showMain(), w); // one main window
}

void TestMainWindow::loadLaysOutAndPings() {
    const QByteArray machines = "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n";
    MainWindow* w = start(&machines);
    QVERIFY(w->isVisible());
    QCOMPARE(w->size(), QSize(twipsToPixelsX(8655, w), twipsToPixelsY(5310, w)));
    QCOMPARE(w->grid()->geometry(), twipsRect(120, 840, 8415, 3855, w));
    const int widths[] = {460, 1700, 1500, 2000, 2000, 472};
    const QStringList titles = {"", "Machine Name", "IP Address", "Response", "Last Ping", "Log"};
    for (int c = 0; c < 6; ++c) {
        QCOMPARE(w->grid()->columnWidth(c), twipsToPixelsX(widths[c], w));
        QCOMPARE(w->grid()->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
    }
    QCOMPARE(w->grid()->model()->rowCount(), 2);
    QCOMPARE(fake->echo->batches.size(), 1); // the first pass ran at load
    QVERIFY(w->monitor().isRunning());
    QCOMPARE(w->grid()->model()->index(0, 3).data().toString(), QStringLiteral("< 10ms"));
    QCOMPARE(fake->lines("pinglog.txt").size(), 3); // the banner

    // "Errors:" and its count stay visible; the heading and the list lie below.
    const int visibleBottom = w->height() - twipsToPixelsY(300, w);
    QVERIFY(w->errorCountLabel()->geometry().bottom() < visibleBottom);
    QVERIFY(w->errorListView()->geometry().top() >= visibleBottom);
    const QLabel* heading = w->findChild<QLabel*>("Label2");
    QVERIFY(heading);
    QCOMPARE(heading->text().size(), 47);
}

void TestMainWindow::reportsReachTheWindow() {
    const QByteArray machines = "ok,127.0.0.1,0\r\ndown,127.0.0.2,0\r\n";
    fake->echo->script("127.0.0.2", -11010);
    MainWindow* w = start(&machines);
    app->settings().pings = 1;
    w->monitor().runPass();
    QCOMPARE(w->errorCountLabel()->text(), QStringLiteral("1"));
    QCOMPARE(w->errorListView()->model()->rowCount(), 1);
    QVERIFY(
        w->errorListView()->model()->index(0, 0).data().toString().endsWith("REQUEST_TIMED_OUT"));
    QCOMPARE(w->grid()->model()->index(1, 3).data().toString(),
             QStringLiteral("request_timed_out"));
}

void TestMainWindow::beepIsReadAtLoad() {
    FileRegistryStore store(fake->path("registry.reg"));
    RegistryAccess reg(store, *fake->messages);
    reg.createKey(RegistryAccess::SettingsKey);
    reg.setBinaryValue(RegistryAccess::SettingsKey, "Installed", "True");
    reg.setBinaryValue(RegistryAccess::SettingsKey, "Pings", "3");
    reg.setBinaryValue(RegistryAccess::SettingsKey, "Delay", "7");
    reg.setStringValue(RegistryAccess::SettingsKey, "Beep", "0");
    const QByteArray machines = "down,127.0.0.2,0\r\n";
    fake->echo->defaultResult = -11010;
    MainWindow* w = start(&machines);
    QCOMPARE(app->settings().beep, false);
    QCOMPARE(w->statusPanel(2)->text(), QStringLiteral("Delay: 7 Secs"));
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("Pings: 3"));
    QVERIFY(fake->beeper->beeps.isEmpty());
}

void TestMainWindow::minimizedCaptionCountsDown() {
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    w->showMinimized();
    QTRY_VERIFY(w->isMinimized());
    w->monitor().tick();
    QCOMPARE(w->windowTitle(), QStringLiteral("Korvane: 29"));
    w->showNormal();
    QTRY_VERIFY(!w->isMinimized());
    w->monitor().tick();
    QCOMPARE(w->windowTitle(), QStringLiteral("Korvane"));
    QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Ping Time: 28"));
}

void TestMainWindow::toolbarButtons_data() {
    QTest::addColumn<ToolCommand>("command");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("place"); // on the bar, 1-based, the separators counted
    QTest::addColumn<bool>("separatorBefore");
    QTest::newRow("Menu") << ToolCommand::Menu << "&Menu"
                          << "Menu" << 2 << true;
    QTest::newRow("Ping") << ToolCommand::RunPass << "&Ping"
                          << "Start Pinging" << 3 << false;
    QTest::newRow("Add") << ToolCommand::AddHost << "&Add"
                         << "Add Host" << 5 << true;
    QTest::newRow("Delete") << ToolCommand::DeleteHost << "Delete"
                            << "Delete Host" << 6 << false;
    QTest::newRow("Minimize") << ToolCommand::Minimize << "Minimize"
                              << "Minimize" << 7 << false;
    QTest::newRow("Exit") << ToolCommand::Exit << "E&xit"
                          << "Exit !" << 9 << true;
}

// Each button in its place on the bar, with the separators 1, 4 and 8 between the groups.
void TestMainWindow::toolbarButtons() {
    QFETCH(ToolCommand, command);
    QFETCH(QString, caption);
    QFETCH(QString, tip);
    QFETCH(int, place);
    QFETCH(bool, separatorBefore);
    MainWindow* w = start(nullptr);
    QToolButton* b = w->toolButton(command);
    QVERIFY(b);
    QCOMPARE(b->text(), caption);
    QCOMPARE(b->toolTip(), tip);
    QVERIFY(!b->icon().isNull());
    QCOMPARE(b->objectName(), QStringLiteral("tbrTools%1").arg(place));
    auto* bar = w->findChild<QToolBar*>(QStringLiteral("tbrTools"));
    QVERIFY(bar);
    const QList<QAction*> actions = bar->actions();
    QCOMPARE(actions.size(), 9);
    QCOMPARE(bar->widgetForAction(actions[place - 1]), b);
    QCOMPARE(actions[place - 2]->isSeparator(), separatorBefore);
}

void TestMainWindow::pingHalfwayThroughAnInterval() {
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    for (int i = 0; i < 10; ++i)
        w->monitor().tick();
    QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Ping Time: 20"));
    QCOMPARE(fake->echo->batches.size(), 1);
    QTest::mouseClick(w->toolButton(ToolCommand::RunPass), Qt::LeftButton);
    QCOMPARE(fake->echo->batches.size(), 2); // the pass ran at once
    QCOMPARE(w->monitor().secondsCounter(), 0);
    QVERIFY(w->monitor().isRunning());
    w->monitor().tick();
    QCOMPARE(w->statusPanel(1)->text(), QStringLiteral("Ping Time: 29")); // a full Delay again
}

void TestMainWindow::pingWithEmptyHostList() {
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    w->monitor().tick();
    fake->write("machines.dat", "");
    w->runToolbarButton(ToolCommand::RunPass);
    QCOMPARE(fake->echo->batches.size(), 1);
    QVERIFY(!w->monitor().isRunning());
    QCOMPARE(w->monitor().secondsCounter(), 0);
    QVERIFY(GridView(w->gridModel()).isEmptyTable());
}

void TestMainWindow::addThenDoneReloadsAndPings() {
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    for (int i = 0; i < 5; ++i)
        w->monitor().tick();
    // The cycle goes on while the dialog is open: a Delay that runs out brings a pass.
    app->settings().delay = 6;
    bool cycleRanDuringDialog = false;
    qsizetype passesDuringDialog = 0;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<AddHostDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        cycleRanDuringDialog = w->monitor().isRunning();
        w->monitor().tick(); // the sixth second
        passesDuringDialog = fake->echo->batches.size() - 1;
        QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w->toolButton(ToolCommand::AddHost), Qt::LeftButton);
    QVERIFY(cycleRanDuringDialog);
    QCOMPARE(passesDuringDialog, 1);
    QCOMPARE(fake->echo->batches.size(), 3); // and one pass at once after the dialog
    QCOMPARE(w->monitor().secondsCounter(), 0);
    QVERIFY(w->monitor().isRunning());
    QCOMPARE(fake->read("machines.dat"), machines);
}

void TestMainWindow::deletingTheLastHostStopsTheTimer() {
    const QByteArray machines = "only,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<DeleteHostsDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->hostList()->topLevelItem(0)->setSelected(true);
        QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
    });
    w->runToolbarButton(ToolCommand::DeleteHost);
    QCOMPARE(fake->read("machines.dat"), QByteArray());
    QVERIFY(GridView(w->gridModel()).isEmptyTable());
    QVERIFY(!w->monitor().isRunning());
    QCOMPARE(fake->echo->batches.size(), 1);
}

// A modal dialog minimised (and the main window with it, as window managers that iconify a
// dialog's family do) comes back at once with the main window: the screen is never left empty
// while the passes wait for the dialog.
void TestMainWindow::minimisedModalDialogComesBack_data() {
    QTest::addColumn<ToolCommand>("button"); // the toolbar's, unless config
    QTest::addColumn<bool>("config");        // the menu panel's " Config"
    QTest::addColumn<bool>("withMain");
    QTest::newRow("Add Host") << ToolCommand::AddHost << false << false;
    QTest::newRow("Add Host, the main window too") << ToolCommand::AddHost << false << true;
    QTest::newRow("Delete Host, the main window too") << ToolCommand::DeleteHost << false << true;
    QTest::newRow("Configuration, the main window too") << ToolCommand::Menu << true << true;
}

void TestMainWindow::minimisedModalDialogComesBack() {
    QFETCH(ToolCommand, button);
    QFETCH(bool, config);
    QFETCH(bool, withMain);
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    bool minimised = false, cameBack = false, active = false;
    QTimer::singleShot(0, this, [&] {
        QPointer<QWidget> dialog = QApplication::activeModalWidget();
        const auto closeIt = qScopeGuard([&] {
            if (dialog) dialog->close();
        });
        if (!dialog || !QTest::qWaitForWindowExposed(dialog)) return;
        dialog->showMinimized();
        if (withMain) w->showMinimized();
        minimised = dialog->isMinimized() && w->isMinimized() == withMain;
        cameBack = QTest::qWaitFor([&] {
            return dialog && !dialog->isMinimized() && !w->isMinimized() && dialog->isVisible();
        });
        active = QTest::qWaitFor([&] { return dialog && dialog->isActiveWindow(); });
    });
    if (config)
        app->runConfig();
    else
        w->runToolbarButton(button);
    QVERIFY(minimised);
    QVERIFY(cameBack);
    QVERIFY(active);
    QVERIFY(w->isVisible());
    QVERIFY(w->monitor().isRunning()); // the cycle goes on once the dialog is closed
}

void TestMainWindow::clicksOnTheWindowCloseThePanels_data() {
    QTest::addColumn<QString>("control");
    for (const char* c : {"lbl", "lblErrors", "Label2", "lstErrors", "staStatus", "grdDetails",
                          "tbrTools", "chkFailing"})
        QTest::newRow(c) << QString::fromLatin1(c);
}

void TestMainWindow::clicksOnTheWindowCloseThePanels() {
    QFETCH(QString, control);
    const QByteArray machines = "a,127.0.0.1,1\r\n";
    MainWindow* w = start(&machines);
    const int compact = w->height();
    w->toggleDetails(); // the heading and the list in sight
    QTRY_VERIFY(w->height() > compact + 90 && !w->findChild<QObject*>("DetailsResize"));
    w->runToolbarButton(ToolCommand::Menu);
    QVERIFY(app->menuPanel() && app->menuPanel()->isVisible());
    QWidget* target = w->findChild<QWidget*>(control);
    QVERIFY(target);
    if (auto* view = qobject_cast<QAbstractScrollArea*>(target)) target = view->viewport();
    // Away from the grid's rows, so the click switches no flag.
    QTest::mouseClick(target, Qt::LeftButton, {},
                      QPoint(target->width() - 3, target->height() - 3));
    QTRY_VERIFY(!app->menuPanel() || !app->menuPanel()->isVisible());
    QCOMPARE(fake->read("machines.dat"), machines);
}

void TestMainWindow::gridClicksAndRightPress() {
    const QByteArray machines = "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n";
    MainWindow* w = start(&machines);
    QTableView* grid = w->grid();
    const QPoint onB = grid->visualRect(grid->model()->index(1, 1)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, onB);
    QCOMPARE(fake->read("machines.dat"), QByteArray("a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n"));

    QTest::mousePress(grid->viewport(), Qt::RightButton, {}, onB);
    QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, onB);
    QTRY_VERIFY(w->hostMenu()->isVisible());
    QCOMPARE(fake->read("machines.dat"), QByteArray("a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n"));
    QStringList items;
    for (QAction* a : w->hostMenu()->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(items, (QStringList{"&Add Host", "&Delete Host", "-", "&Command Line...",
                                 "&History...", "-", "&Notifications"}));
    w->hostMenu()->close();
}

// Tab brings the focus to the grid, the arrows pick a host, and the keys act on it.
void TestMainWindow::gridKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("after"); // machines.dat
    QTest::addColumn<QString>("opens");    // the window's caption
    const QByteArray before = "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n";
    QTest::newRow("Space switches the flag")
        << int(Qt::Key_Space) << QByteArray("a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n") << "";
    QTest::newRow("H opens the history") << int(Qt::Key_H) << before << "History - b (127.0.0.2)";
    QTest::newRow("Delete opens Delete Host on the host")
        << int(Qt::Key_Delete) << before << "Delete Host";
    QTest::newRow("another letter does nothing") << int(Qt::Key_X) << before << "";
}

void TestMainWindow::gridKeys() {
    QFETCH(int, key);
    QFETCH(QByteArray, after);
    QFETCH(QString, opens);
    const QByteArray machines = "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n";
    fake->platform.historyFile = fake->path("history.db");
    MainWindow* w = start(&machines);
    w->activateWindow();
    QTRY_VERIFY(w->isActiveWindow());
    QTableView* grid = w->grid();
    w->toolButton(ToolCommand::Exit)->setFocus(Qt::TabFocusReason);
    for (int tabs = 0; tabs < 20 && QApplication::focusWidget() != grid; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), grid);
    for (int keys = 0; keys < 3 && grid->currentIndex().row() != 1; ++keys)
        QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(grid->currentIndex().row(), 1);
    // The current host's row shows that the keys act on it, and only while the grid has them.
    const auto rowImage = [grid](int row) {
        QRect r = grid->visualRect(grid->model()->index(row, 0));
        r.setRight(grid->viewport()->width() - 1);
        return grid->viewport()->grab(r).toImage();
    };
    const QImage current = rowImage(1);
    w->toolButton(ToolCommand::Exit)->setFocus(Qt::TabFocusReason);
    QVERIFY(rowImage(1) != current);
    grid->setFocus(Qt::TabFocusReason);
    QCOMPARE(rowImage(1), current);

    QString modal;
    QStringList selected;
    if (opens == "Delete Host") readModalOnceOpen(modal, selected);
    QTest::keyClick(grid, Qt::Key(key));
    QCoreApplication::processEvents();
    QCOMPARE(fake->read("machines.dat"), after);
    if (opens == "Delete Host") {
        QCOMPARE(modal, opens);
        QCOMPARE(selected, QStringList{"b"}); // the grid's current host
    } else {
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(app->historyWindow() != nullptr, !opens.isEmpty());
        if (app->historyWindow()) QCOMPARE(app->historyWindow()->windowTitle(), opens);
    }
}

// A click on a host row while the menu panels are open closes them and switches the row's flag
// all the same. A window manager that focuses on click activates the main window first and then
// passes the click on.
void TestMainWindow::rowClickWithThePanelsOpen_data() {
    QTest::addColumn<bool>("cascade");
    QTest::addColumn<bool>("activatedFirst");
    QTest::newRow("main panel") << false << false;
    QTest::newRow("main panel, activated by the click") << false << true;
    QTest::newRow("both panels, activated by the click") << true << true;
}

void TestMainWindow::rowClickWithThePanelsOpen() {
    QFETCH(bool, cascade);
    QFETCH(bool, activatedFirst);
    const QByteArray machines = "a,127.0.0.1,1\r\nb,127.0.0.2,0\r\n";
    MainWindow* w = start(&machines);
    w->runToolbarButton(ToolCommand::Menu);
    QTRY_VERIFY(app->menuPanel() && app->menuPanel()->isActiveWindow());
    if (cascade) {
        app->showHelpPanel();
        QTRY_VERIFY(app->helpPanel() && app->helpPanel()->isActiveWindow());
    }
    QTableView* grid = w->grid();
    const QPoint onB = grid->visualRect(grid->model()->index(1, 3)).center();
    QCursor::setPos(grid->viewport()->mapToGlobal(onB));
    if (activatedFirst) {
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
    }
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, onB);
    QTRY_VERIFY(!app->menuPanel() || !app->menuPanel()->isVisible());
    QVERIFY(!app->helpPanel() || !app->helpPanel()->isVisible());
    QCOMPARE(fake->read("machines.dat"), QByteArray("a,127.0.0.1,1\r\nb,127.0.0.2,1\r\n"));
}

void TestMainWindow::errorListMenu() {
    const QByteArray machines = "down,127.0.0.2,0\r\n";
    fake->echo->defaultResult = -11010;
    MainWindow* w = start(&machines);
    app->settings().pings = 1;
    w->monitor().runPass();
    w->monitor().runPass();
    QCOMPARE(w->errorCountLabel()->text(), QStringLiteral("2"));
    QTest::mousePress(w->errorListView()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    QTRY_VERIFY(w->errorMenu()->isVisible());
    QAction* clear = w->errorMenu()->findChild<QAction*>("mnuClear");
    QVERIFY(clear);
    QCOMPARE(clear->text(), QStringLiteral("&Clear List"));
    clear->trigger();
    QCOMPARE(w->errorCountLabel()->text(), QStringLiteral("0"));
    QCOMPARE(w->errorListView()->model()->rowCount(), 0);
    w->errorMenu()->close();
}

void TestMainWindow::statusPanelsShowTheirWholeText_data() {
    // Desktops set the programs' font: 9 to 11 points is common, larger for poor eyesight.
    QTest::addColumn<qreal>("points");
    QTest::addColumn<int>("pings");
    QTest::newRow("9 pt") << 9.0 << 10;
    QTest::newRow("11 pt") << 11.0 << 10;
    QTest::newRow("11 pt, 100 pings") << 11.0 << 100;
    QTest::newRow("14 pt, 100 pings") << 14.0 << 100;
}

void TestMainWindow::statusPanelsShowTheirWholeText() {
    QFETCH(qreal, points);
    QFETCH(int, pings);
    const QFont saved = QApplication::font();
    QFont font = saved;
    font.setPointSizeF(points);
    QApplication::setFont(font);
    const auto restore = qScopeGuard([&] { QApplication::setFont(saved); });
    MainWindow* w = start(nullptr);
    app->settings().pings = pings;
    w->monitor().reloadHostList(); // the panels show the settings anew
    w->monitor().tick();
    for (int panel = 1; panel <= 3; ++panel) {
        const QLabel* p = w->statusPanel(panel);
        const QRect inWindow(p->mapTo(w, QPoint(0, 0)), p->size());
        QVERIFY2(w->rect().contains(inWindow),
                 qPrintable(QStringLiteral("panel %1 at %2,%3 %4x%5 in a window of %6x%7")
                                .arg(panel)
                                .arg(inWindow.x())
                                .arg(inWindow.y())
                                .arg(inWindow.width())
                                .arg(inWindow.height())
                                .arg(w->width())
                                .arg(w->height())));
        QVERIFY2(p->fontMetrics().horizontalAdvance(p->text()) <= p->contentsRect().width(),
                 qPrintable(p->text()));
    }
    // The panels stand off the window's edges alike: the last one's frame is not cut by the
    // right edge.
    const int left = w->statusPanel(1)->mapTo(w, QPoint(0, 0)).x();
    const QLabel* last = w->statusPanel(3);
    const int right = w->width() - (last->mapTo(w, QPoint(0, 0)).x() + last->width());
    QVERIFY(left > 0);
    QCOMPARE(right, left);
}

// Five hosts, two of them failing, one with its log flag on: each column's title sorts the grid by
// it, a second click the other way, a third back to list order. Ties keep list order both ways,
// and a column's blanks come last both ways.
void TestMainWindow::sortByColumn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QStringList>("descending");
    QTest::newRow("status: answers, then failures by status")
        << int(HostGridModel::ColStatus) << QStringList{"B-web", "c-mail", "e-gw", "D-dns", "a-db"}
        << QStringList{"a-db", "D-dns", "B-web", "c-mail", "e-gw"};
    QTest::newRow("name, whatever the case")
        << int(HostGridModel::ColName) << QStringList{"a-db", "B-web", "c-mail", "D-dns", "e-gw"}
        << QStringList{"e-gw", "D-dns", "c-mail", "B-web", "a-db"};
    QTest::newRow("address, by number")
        << int(HostGridModel::ColAddress) << QStringList{"a-db", "e-gw", "B-web", "c-mail", "D-dns"}
        << QStringList{"D-dns", "c-mail", "B-web", "e-gw", "a-db"};
    QTest::newRow("response: round trips, then failures by status")
        << int(HostGridModel::ColResponse)
        << QStringList{"c-mail", "e-gw", "B-web", "D-dns", "a-db"}
        << QStringList{"a-db", "D-dns", "B-web", "e-gw", "c-mail"};
    QTest::newRow("last ping: one pass, list order")
        << int(HostGridModel::ColLastPing)
        << QStringList{"B-web", "a-db", "c-mail", "D-dns", "e-gw"}
        << QStringList{"B-web", "a-db", "c-mail", "D-dns", "e-gw"};
    QTest::newRow("log flag: off, then on")
        << int(HostGridModel::ColLog) << QStringList{"B-web", "c-mail", "D-dns", "e-gw", "a-db"}
        << QStringList{"a-db", "B-web", "c-mail", "D-dns", "e-gw"};
}

void TestMainWindow::sortByColumn() {
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    QFETCH(QStringList, descending);
    const QByteArray machines = "B-web,127.0.0.20,0\r\na-db,127.0.0.3,1\r\nc-mail,127.0.0.100,0\r\n"
                                "D-dns,127.9.9.9,0\r\ne-gw,127.0.0.4,0\r\n";
    fake->echo->script("127.0.0.20", 30);
    fake->echo->script("127.0.0.3", -11010);
    fake->echo->script("127.0.0.100", 5);
    fake->echo->script("127.9.9.9", -11003);
    fake->echo->script("127.0.0.4", 12);
    MainWindow* w = start(&machines);
    const QStringList listOrder = {"B-web", "a-db", "c-mail", "D-dns", "e-gw"};
    QCOMPARE(shownNames(w), listOrder); // unsorted at first
    const QHeaderView* header = w->grid()->horizontalHeader();
    QVERIFY(!header->isSortIndicatorShown());

    clickTitle(w, column);
    QCOMPARE(shownNames(w), ascending);
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The rows show their own hosts' cells: the response beside the name.
    const QAbstractItemModel* m = w->grid()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        const int host = w->gridOrder().sourceRow(r);
        QCOMPARE(m->index(r, HostGridModel::ColName).data().toString(),
                 w->monitor().hosts()[host].id.name);
        QCOMPARE(m->index(r, HostGridModel::ColResponse).data(),
                 w->gridModel().index(host, HostGridModel::ColResponse).data());
    }

    clickTitle(w, column);
    QCOMPARE(shownNames(w), descending);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // A pass that changes nothing keeps the order and moves no row: while its probes are out the
    // rows show "Testing" where they stood, and nothing follows but the new cells.
    QStringList whileTesting;
    QStringList responsesWhileTesting;
    const QMetaObject::Connection probing = connect(&w->monitor(), &Monitor::probing, this, [&] {
        whileTesting = shownNames(w);
        for (int r = 0; r < m->rowCount(); ++r)
            responsesWhileTesting << m->index(r, HostGridModel::ColResponse).data().toString();
    });
    QSignalSpy moved(m, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(m, &QAbstractItemModel::modelReset);
    w->monitor().runPass();
    QCoreApplication::processEvents();
    disconnect(probing);
    QCOMPARE(whileTesting, descending);
    QCOMPARE(responsesWhileTesting, QStringList(descending.size(), QStringLiteral("Testing")));
    QCOMPARE(shownNames(w), descending);
    QCOMPARE(moved.size() + removed.size() + inserted.size() + reset.size(), 0);

    clickTitle(w, column);
    QCOMPARE(shownNames(w), listOrder);
    QVERIFY(!header->isSortIndicatorShown());
}

// By name, whatever the case: names that differ only in case keep list order both ways, and a
// name that is another's beginning comes first.
void TestMainWindow::sortByName_data() {
    QTest::addColumn<QStringList>("names"); // in list order
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QStringList>("descending");
    QTest::newRow("case twins") << QStringList{"web", "Alpha", "WEB", "alpha", "Web"}
                                << QStringList{"Alpha", "alpha", "web", "WEB", "Web"}
                                << QStringList{"web", "WEB", "Web", "Alpha", "alpha"};
    QTest::newRow("beginnings, digits as characters")
        << QStringList{"host10", "Host1", "host9", "host", "HOST2"}
        << QStringList{"host", "Host1", "host10", "HOST2", "host9"}
        << QStringList{"host9", "HOST2", "host10", "Host1", "host"};
}

void TestMainWindow::sortByName() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, ascending);
    QFETCH(QStringList, descending);
    QByteArray machines;
    for (int i = 0; i < names.size(); ++i)
        machines += names[i].toUtf8() + ",127.0.0." + QByteArray::number(i + 1) + ",0\r\n";
    MainWindow* w = start(&machines);
    QCOMPARE(shownNames(w), names);
    clickTitle(w, HostGridModel::ColName);
    QCOMPARE(shownNames(w), ascending);
    clickTitle(w, HostGridModel::ColName);
    QCOMPARE(shownNames(w), descending);
}

// By address: IPv4 addresses by number, then IPv6 addresses by their bytes, then names whatever
// their case, each group the other way round on a second click; the fields that are none of these
// come after them both ways, by their text. Equal ones keep list order both ways.
void TestMainWindow::sortByAddress_data() {
    QTest::addColumn<QStringList>("addresses"); // in list order; host i is named "h<i>", from 1
    QTest::addColumn<QList<int>>("ascending");
    QTest::addColumn<QList<int>>("descending");
    QTest::newRow("the four kinds")
        << QStringList{"router.lan", "bad address", "2001:db8::1", "10.0.0.7", "[::1]", "Alpha"}
        << QList<int>{4, 5, 3, 6, 1, 2} << QList<int>{1, 6, 3, 5, 4, 2};
    QTest::newRow("IPv4 by number, not by text, parts modulo 256")
        << QStringList{"10.0.0.20", "10.0.0.3", "9.255.0.1", "10.0.0.300", "10.0.1.0"}
        << QList<int>{3, 2, 1, 4, 5} << QList<int>{5, 4, 1, 2, 3};
    QTest::newRow("IPv6 by bytes, not by text")
        << QStringList{"2001:db8::10", "2001:db8::9", "fe80::1%lo", "::ffff:10.0.0.1",
                       "2001:DB8::A"}
        << QList<int>{4, 2, 5, 1, 3} << QList<int>{3, 1, 5, 2, 4};
    QTest::newRow("equal addresses keep list order")
        << QStringList{"::1", "10.0.0.1", "0:0::1", "[::1]", "10.0.0.1"}
        << QList<int>{2, 5, 1, 3, 4} << QList<int>{1, 3, 4, 2, 5};
    QTest::newRow("names whatever the case, family flag and trailing dot aside")
        << QStringList{"web.lan", "-6 DB.lan", "Web.lan.", "db.lan", "-4 app.lan"}
        << QList<int>{5, 2, 4, 1, 3} << QList<int>{1, 3, 2, 4, 5};
    QTest::newRow("what is none of these: by text, last both ways")
        << QStringList{"zz z", "10.0.0", "10.0.0.1", "", "0.0.0.0", "host"}
        << QList<int>{3, 6, 4, 5, 2, 1} << QList<int>{6, 3, 1, 2, 5, 4};
}

void TestMainWindow::sortByAddress() {
    QFETCH(QStringList, addresses);
    QFETCH(QList<int>, ascending);
    QFETCH(QList<int>, descending);
    QByteArray machines;
    for (int i = 0; i < addresses.size(); ++i)
        machines += "h" + QByteArray::number(i + 1) + ',' + addresses[i].toUtf8() + ",0\r\n";
    const auto named = [](const QList<int>& hosts) {
        QStringList out;
        for (int i : hosts)
            out << QStringLiteral("h%1").arg(i);
        return out;
    };
    QList<int> listOrder(addresses.size());
    std::iota(listOrder.begin(), listOrder.end(), 1);
    MainWindow* w = start(&machines);
    QCOMPARE(shownNames(w), named(listOrder));
    clickTitle(w, HostGridModel::ColAddress);
    QCOMPARE(shownNames(w), named(ascending));
    clickTitle(w, HostGridModel::ColAddress);
    QCOMPARE(shownNames(w), named(descending));
    clickTitle(w, HostGridModel::ColAddress);
    QCOMPARE(shownNames(w), named(listOrder));
}

// What a grid row offers acts on the host the row shows, sorted or filtered: a click on the row
// or on its Log cell and Space switch that host's flag; H and the host menu's History open its
// history; Delete opens Delete Host with it selected; its tooltip names it.
void TestMainWindow::rowActionsReachTheHostShown_data() {
    QTest::addColumn<bool>("filtered"); // "Failing only", else sorted by name the other way
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("host");        // on the top row
    QTest::addColumn<QByteArray>("switched"); // machines.dat with its flag switched
    for (const bool filtered : {false, true}) {
        const QString host = filtered ? "b" : "c";
        const QByteArray switched = filtered
                                        ? "a,127.0.0.1,0\r\nb,127.0.0.2,1\r\nc,127.0.0.3,0\r\n"
                                        : "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\nc,127.0.0.3,1\r\n";
        const char* how = filtered ? "failing only" : "sorted";
        for (const char* action :
             {"click", "click on Log", "Space", "H", "menu History", "Delete", "tooltip"})
            QTest::addRow("%s, %s", how, action)
                << filtered << QString::fromLatin1(action) << host << switched;
    }
}

void TestMainWindow::rowActionsReachTheHostShown() {
    QFETCH(bool, filtered);
    QFETCH(QString, action);
    QFETCH(QString, host);
    QFETCH(QByteArray, switched);
    const QByteArray machines = "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n";
    const QString address = QStringLiteral("127.0.0.%1").arg(host.at(0).unicode() - 'a' + 1);
    fake->platform.historyFile = fake->path("history.db");
    fake->echo->script("127.0.0.2", -11010);
    MainWindow* w = start(&machines);
    if (filtered) {
        QTest::mouseClick(w->failingOnlyBox(), Qt::LeftButton);
        QVERIFY(w->failingOnlyBox()->isChecked());
    } else {
        clickTitle(w, HostGridModel::ColName);
        clickTitle(w, HostGridModel::ColName);
    }
    QTableView* grid = w->grid();
    QCOMPARE(shownNames(w).value(0), host);
    const auto onTop = [grid](int column) {
        return grid->visualRect(grid->model()->index(0, column)).center();
    };
    QString modal;
    QStringList selected;
    if (action == "click" || action == "click on Log") {
        QTest::mouseClick(
            grid->viewport(), Qt::LeftButton, {},
            onTop(action == "click" ? HostGridModel::ColAddress : HostGridModel::ColLog));
    } else if (action == "menu History") {
        QTest::mousePress(grid->viewport(), Qt::RightButton, {}, onTop(HostGridModel::ColName));
        QTRY_VERIFY(w->hostMenu()->isVisible());
        w->hostMenu()->findChild<QAction*>("mnuHistory")->trigger();
        w->hostMenu()->close();
        QTRY_VERIFY(app->historyWindow());
    } else if (action == "tooltip") {
        const QPoint on = onTop(HostGridModel::ColResponse);
        // The tip shows once its statistics are read, while the pointer is still on the row.
        QCursor::setPos(grid->viewport()->mapToGlobal(on));
        QHelpEvent help(QEvent::ToolTip, on, grid->viewport()->mapToGlobal(on));
        QApplication::sendEvent(grid->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        const QString tip = QToolTip::text();
        QToolTip::hideText();
        QVERIFY2(tip.startsWith(QStringLiteral("%1 (%2)\n").arg(host, address)), qPrintable(tip));
    } else {
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        grid->setFocus(Qt::TabFocusReason);
        grid->setCurrentIndex(grid->model()->index(0, HostGridModel::ColName));
        if (action == "Delete") readModalOnceOpen(modal, selected);
        const Qt::Key key = action == "H"        ? Qt::Key_H
                            : action == "Delete" ? Qt::Key_Delete
                                                 : Qt::Key_Space;
        QTest::keyClick(grid, key);
        QCoreApplication::processEvents();
    }
    if (action == "H" || action == "menu History") {
        QCOMPARE(fake->read("machines.dat"), machines);
        QVERIFY(app->historyWindow());
        QCOMPARE(app->historyWindow()->windowTitle(),
                 QStringLiteral("History - %1 (%2)").arg(host, address));
        return;
    }
    if (action == "Delete") {
        QCOMPARE(modal, QStringLiteral("Delete Host"));
        QCOMPARE(selected, QStringList{host});
        QCOMPARE(fake->read("machines.dat"), machines);
        return;
    }
    if (action == "tooltip") {
        QCOMPARE(fake->read("machines.dat"), machines);
        return;
    }
    QCOMPARE(fake->read("machines.dat"), switched);
    // The row shows the switched flag of its host.
    QCOMPARE(shownNames(w).value(0), host);
    QCOMPARE(Picture(grid->model()
                         ->index(0, HostGridModel::ColLog)
                         .data(HostGridModel::PictureRole)
                         .toInt()),
             Picture::LogOn);
}

// "Failing only" follows each pass: a host that starts failing comes in, one that answers again
// leaves. The passes move rows: no reset, the scroll position and the current host stay.
void TestMainWindow::failingOnlyFollowsThePasses() {
    QByteArray machines;
    for (int i = 1; i <= 200; ++i)
        machines += "h" + QByteArray::number(i) + ",127.0.1." + QByteArray::number(i) + ",0\r\n";
    for (int i = 1; i <= 200; i += 2)
        fake->echo->script(QStringLiteral("127.0.1.%1").arg(i), -11010);
    MainWindow* w = start(&machines);
    QTableView* grid = w->grid();
    QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
    w->failingOnlyBox()->setChecked(true);
    QCOMPARE(grid->model()->rowCount(), 100);
    QCOMPARE(shownNames(w).mid(0, 3), (QStringList{"h1", "h3", "h5"}));
    grid->setCurrentIndex(grid->model()->index(60, HostGridModel::ColName)); // h121
    grid->scrollTo(grid->currentIndex(), QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    const int scrolled = grid->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);

    // h2 starts failing, h1 answers again.
    fake->echo->script("127.0.1.2", -11003);
    fake->echo->script("127.0.1.1", 3);
    w->monitor().runPass();
    QCOMPARE(grid->model()->rowCount(), 100);
    QCOMPARE(shownNames(w).mid(0, 3), (QStringList{"h2", "h3", "h5"}));
    QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("h121"));
    QCoreApplication::processEvents();
    QCOMPARE(grid->verticalScrollBar()->value(), scrolled);

    // Sorted by response as well: the failures by their status; ten more hosts fail.
    clickTitle(w, HostGridModel::ColResponse);
    QCOMPARE(shownNames(w).value(0), QStringLiteral("h2")); // 11003 before 11010
    for (int i = 150; i < 160; i += 2)
        fake->echo->script(QStringLiteral("127.0.1.%1").arg(i), -11003);
    w->monitor().runPass();
    QCOMPARE(grid->model()->rowCount(), 105);
    QCOMPARE(shownNames(w).mid(0, 6), (QStringList{"h2", "h150", "h152", "h154", "h156", "h158"}));
    QCOMPARE(grid->currentIndex().data().toString(), QStringLiteral("h121"));

    // Every host answers: the grid empties, the current host with it; then all come back.
    fake->echo->defaultResult = 2;
    for (int i = 1; i <= 200; ++i)
        fake->echo->script(QStringLiteral("127.0.1.%1").arg(i), 2);
    w->monitor().runPass();
    QCOMPARE(grid->model()->rowCount(), 0);
    QVERIFY(!grid->currentIndex().isValid());
    QCOMPARE(grid->model()->headerData(HostGridModel::ColName, Qt::Horizontal).toString(),
             QStringLiteral("Machine Name")); // the titles stay over an empty grid
    w->failingOnlyBox()->setChecked(false);
    QCOMPARE(grid->model()->rowCount(), 200);
    QCOMPARE(resets.size(), 0);
}

// A pass in which some failing hosts answer again and others start failing, as many or not: the
// grid's rows stay a true view of the hosts (rows announced as they come and go, each row mapped
// to its own host), the host the keys act on stays current while it is shown, and the next pass
// back to the first failures brings the first rows back.
void TestMainWindow::failingRowsLeaveAndComeInOnePass_data() {
    QTest::addColumn<QList<int>>("before"); // the failing hosts (h1 to h8)
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<int>("current"); // the current host, kept while it fails
    QTest::addColumn<bool>("byName"); // sorted by name the other way as well
    QTest::newRow("fewer: three leave, two come")
        << QList<int>{1, 2, 3, 4} << QList<int>{4, 5, 6} << 4 << false;
    QTest::newRow("more: two leave, three come")
        << QList<int>{1, 2, 4} << QList<int>{4, 5, 6, 7} << 4 << false;
    QTest::newRow("as many: all leave, others come")
        << QList<int>{1, 2} << QList<int>{7, 8} << 1 << false;
    QTest::newRow("fewer, sorted") << QList<int>{1, 2, 3, 4} << QList<int>{4, 5, 6} << 4 << true;
    QTest::newRow("more, sorted") << QList<int>{1, 2, 4} << QList<int>{4, 5, 6, 7} << 2 << true;
}

void TestMainWindow::failingRowsLeaveAndComeInOnePass() {
    QFETCH(QList<int>, before);
    QFETCH(QList<int>, after);
    QFETCH(int, current);
    QFETCH(bool, byName);
    QByteArray machines;
    for (int i = 1; i <= 8; ++i)
        machines += "h" + QByteArray::number(i) + ",127.0.1." + QByteArray::number(i) + ",0\r\n";
    const auto failOnly = [this](const QList<int>& failing) {
        for (int i = 1; i <= 8; ++i)
            fake->echo->script(QStringLiteral("127.0.1.%1").arg(i),
                               failing.contains(i) ? -11010 : 2);
    };
    const auto names = [byName](const QList<int>& hosts) {
        QStringList out;
        for (int i : hosts)
            out << QStringLiteral("h%1").arg(i);
        if (byName) std::sort(out.begin(), out.end(), std::greater<>());
        return out;
    };
    failOnly(before);
    MainWindow* w = start(&machines);
    QTableView* grid = w->grid();
    const HostGridOrder& order = w->gridOrder();
    QAbstractItemModelTester tester(grid->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    w->failingOnlyBox()->setChecked(true);
    if (byName) {
        clickTitle(w, HostGridModel::ColName);
        clickTitle(w, HostGridModel::ColName);
    }
    QCOMPARE(shownNames(w), names(before));
    const QString currentName = QStringLiteral("h%1").arg(current);
    grid->setCurrentIndex(
        grid->model()->index(int(names(before).indexOf(currentName)), HostGridModel::ColName));
    const auto rowsShowTheirHosts = [&](const QList<int>& failing) {
        QCOMPARE(shownNames(w), names(failing));
        QCOMPARE(grid->verticalHeader()->count(), grid->model()->rowCount());
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            QCOMPARE(w->monitor().hosts()[order.sourceRow(r)].id.name, names(failing)[r]);
        for (int s = 0; s < 8; ++s) {
            const QModelIndex shown = order.mapFromSource(w->gridModel().index(s, 0));
            QCOMPARE(shown.isValid(), failing.contains(s + 1));
            if (shown.isValid()) QCOMPARE(order.sourceRow(shown.row()), s);
        }
    };

    failOnly(after);
    w->monitor().runPass();
    rowsShowTheirHosts(after);
    // A host that left takes the current row with it (to none or to a neighbour).
    if (after.contains(current))
        QCOMPARE(grid->currentIndex().data().toString(), currentName);
    else
        QVERIFY(grid->currentIndex().data().toString() != currentName);

    failOnly(before);
    w->monitor().runPass();
    rowsShowTheirHosts(before);
}

// Ctrl+F opens the find box; typing finds the first host from the current row on whose name or
// address holds the text, whatever the case; Enter the next one, round to the top; a text that
// matches nothing leaves the row and turns the box red; Escape closes it.
void TestMainWindow::findBox() {
    const QByteArray machines = "alpha,127.0.0.1,0\r\nbeta,127.0.0.2,0\r\ngamma,127.0.0.13,0\r\n"
                                "ALPHABET,127.0.0.4,0\r\n";
    MainWindow* w = start(&machines);
    w->activateWindow();
    QTRY_VERIFY(w->isActiveWindow());
    QTableView* grid = w->grid();
    grid->setFocus(Qt::TabFocusReason);
    QLineEdit* box = w->findBox();
    QVERIFY(!box->isVisible());
    QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(box->isVisible() && box->hasFocus());
    const auto current = [grid] { return grid->currentIndex().data().toString(); };

    QTest::keyClicks(box, "ALPH");
    QCOMPARE(current(), QStringLiteral("alpha"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(current(), QStringLiteral("ALPHABET"));
    QTest::keyClick(box, Qt::Key_Return); // round to the top
    QCOMPARE(current(), QStringLiteral("alpha"));
    // By address: "13" is only in gamma's.
    box->clear();
    QTest::keyClicks(box, "0.13");
    QCOMPARE(current(), QStringLiteral("gamma"));
    // The row found is framed while the find box has the keys, and only then.
    const auto rowImage = [grid] {
        QRect r = grid->visualRect(grid->currentIndex());
        r.setLeft(0);
        r.setRight(grid->viewport()->width() - 1);
        return grid->viewport()->grab(r).toImage();
    };
    const QImage framed = rowImage();
    w->errorListView()->setFocus(Qt::TabFocusReason);
    QVERIFY(box->isVisible());
    QVERIFY(rowImage() != framed);
    box->setFocus(Qt::TabFocusReason);
    QCOMPARE(rowImage(), framed);
    const QColor normal = QPalette().color(QPalette::Base);
    QCOMPARE(box->palette().color(QPalette::Base), normal);
    QTest::keyClicks(box, "x");
    QCOMPARE(current(), QStringLiteral("gamma"));
    QVERIFY(box->palette().color(QPalette::Base) != normal);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(current(), QStringLiteral("gamma"));

    // The next one in the grid's order: sorted by name the other way, after gamma comes beta.
    clickTitle(w, HostGridModel::ColName);
    clickTitle(w, HostGridModel::ColName);
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, "a");
    QCOMPARE(current(), QStringLiteral("gamma"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(current(), QStringLiteral("beta"));

    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!box->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(current(), QStringLiteral("beta"));
    QCOMPARE(fake->read("machines.dat"), machines); // Enter switched no flag
}

// The window opens at its start size and may be resized: the grid takes the height, grid and
// error list the width, the status bar stays docked; Details grows the window by its step from
// the height it has and shrinks it back.
void TestMainWindow::resizing() {
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    const QSize startSize(twipsToPixelsX(8655, w), twipsToPixelsY(5310, w));
    QCOMPARE(w->size(), startSize);
    QVERIFY(w->minimumSize() != w->maximumSize());
    QVERIFY(w->maximumWidth() > startSize.width() && w->maximumHeight() > startSize.height());
    QVERIFY(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect grid = w->grid()->geometry();
    const QRect list = w->errorListView()->geometry();
    const QRect count = w->errorCountLabel()->geometry();
    const QWidget* status = w->findChild<QWidget*>("staStatus");
    QVERIFY(status);

    const QSize resized = startSize + QSize(160, 120);
    w->resize(resized);
    QTRY_COMPARE(w->size(), resized);
    QCOMPARE(w->grid()->geometry(), grid.adjusted(0, 0, 160, 120));
    QCOMPARE(w->errorCountLabel()->geometry(), count.translated(0, 120));
    QCOMPARE(w->errorListView()->geometry(), list.adjusted(0, 120, 160, 120));
    QCOMPARE(status->geometry(),
             QRect(0, resized.height() - status->height(), resized.width(), status->height()));
    QVERIFY(w->errorListView()->geometry().top() >= status->geometry().top()); // below, hidden
    // "Failing only" stays clear of the toolbar's buttons, at the right.
    QVERIFY(w->failingOnlyBox()->geometry().left() >
            w->toolButton(ToolCommand::Exit)->mapTo(w, QPoint(0, 0)).x() +
                w->toolButton(ToolCommand::Exit)->width());
    QVERIFY(w->rect().contains(w->failingOnlyBox()->geometry()));
    // A column widens by dragging its title's right edge, the others keep their widths, and the
    // grid stays in list order; the width stays when the window changes its size.
    QHeaderView* header = w->grid()->horizontalHeader();
    const int nameWidth = header->sectionSize(HostGridModel::ColName);
    const int addressWidth = header->sectionSize(HostGridModel::ColAddress);
    const QPoint edge(header->sectionViewportPosition(HostGridModel::ColName) + nameWidth - 1,
                      header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(header->viewport(), edge + QPoint(20, 0));
    QTest::mouseMove(header->viewport(), edge + QPoint(40, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, edge + QPoint(40, 0));
    QCOMPARE(header->sectionSize(HostGridModel::ColName), nameWidth + 40);
    QCOMPARE(header->sectionSize(HostGridModel::ColAddress), addressWidth);
    QVERIFY(!header->isSortIndicatorShown());
    QCOMPARE(fake->read("machines.dat"), machines); // no row was clicked

    const auto detailsDone = [w] { return !w->findChild<QObject*>("DetailsResize"); };
    w->toggleDetails();
    const int grown = resized.height() + twipsToPixelsY(1520, w);
    QTRY_COMPARE(w->height(), grown);
    QTRY_VERIFY(detailsDone());
    QCOMPARE(w->grid()->geometry(), grid.adjusted(0, 0, 160, 120)); // the list gets the growth
    QVERIFY(w->errorListView()->geometry().bottom() < status->geometry().top());
    QCOMPARE(w->width(), resized.width());
    // Resized again with the list shown, the grid takes the change and the list stays in sight.
    w->resize(w->width(), grown + 40);
    QTRY_COMPARE(w->grid()->height(), grid.height() + 160);
    QVERIFY(w->errorListView()->geometry().bottom() < status->geometry().top());
    w->toggleDetails();
    QTRY_COMPARE(w->height(), resized.height() + 40);
    QTRY_VERIFY(detailsDone());
    QCOMPARE(w->grid()->height(), grid.height() + 160);
    QVERIFY(w->errorListView()->geometry().top() >= status->geometry().top());
    QCOMPARE(header->sectionSize(HostGridModel::ColName), nameWidth + 40);

    // Maximised, the window keeps its height: the grid makes the list's room.
    w->showMaximized();
    if (!QTest::qWaitFor([w] { return w->isMaximized(); }))
        QSKIP("the platform does not maximise windows");
    QTRY_COMPARE(w->frameGeometry(), w->screen()->availableGeometry());
    const int maximised = w->height();
    const int gridMaximised = w->grid()->height();
    w->toggleDetails();
    QTRY_VERIFY(detailsDone());
    QCOMPARE(w->height(), maximised);
    QCOMPARE(w->grid()->height(), gridMaximised - twipsToPixelsY(1520, w));
    QVERIFY(w->errorListView()->geometry().bottom() < status->geometry().top());
    w->toggleDetails();
    QTRY_VERIFY(detailsDone());
    QCOMPARE(w->grid()->height(), gridMaximised);
    QCOMPARE(header->sectionSize(HostGridModel::ColName), nameWidth + 40);
}

// " Details" chosen again while the window still grows or shrinks turns back from where it is, to
// the height the first choice started from; chosen once more, it goes the whole way.
void TestMainWindow::detailsChosenAgainHalfWay_data() {
    QTest::addColumn<int>("extra"); // the height the user gave the window beyond its start
    QTest::newRow("start size") << 0;
    QTest::newRow("resized") << 75;
}

void TestMainWindow::detailsChosenAgainHalfWay() {
    QFETCH(int, extra);
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    w->resize(w->width(), w->height() + extra);
    QTRY_COMPARE(w->height(), w->startSize().height() + extra);
    const int from = w->height();
    const int grid = w->grid()->height();
    const int step = twipsToPixelsY(1520, w);
    const auto done = [w] { return !w->findChild<QObject*>("DetailsResize"); };

    w->toggleDetails();
    QTRY_VERIFY(w->height() > from + step / 3);
    w->toggleDetails(); // back, half-way
    QTRY_VERIFY(done());
    QCOMPARE(w->height(), from);
    QCOMPARE(w->grid()->height(), grid);
    w->toggleDetails();
    QTRY_VERIFY(done());
    QCOMPARE(w->height(), from + step);
    QCOMPARE(w->grid()->height(), grid);
    QVERIFY(w->errorListView()->geometry().bottom() < w->findChild<QWidget*>("staStatus")->y());
    w->toggleDetails();
    QTRY_VERIFY(w->height() < from + step - step / 3);
    w->toggleDetails(); // forth again, half-way
    QTRY_VERIFY(done());
    QCOMPARE(w->height(), from + step);
    w->toggleDetails();
    QTRY_VERIFY(done());
    QCOMPARE(w->height(), from);
    QCOMPARE(w->grid()->height(), grid);
}

// " Details" chosen while the window is maximised shows or hides the error list in place; brought
// back from maximised, the window is as it was before, the list shown or not as it was then, and
// " Details" goes on from there.
void TestMainWindow::detailsAcrossMaximising_data() {
    QTest::addColumn<bool>("shownBefore"); // the list shown before maximising
    QTest::newRow("shown while maximised") << false;
    QTest::newRow("hidden while maximised") << true;
}

void TestMainWindow::detailsAcrossMaximising() {
    QFETCH(bool, shownBefore);
    const QByteArray machines = "a,127.0.0.1,0\r\n";
    MainWindow* w = start(&machines);
    const QWidget* status = w->findChild<QWidget*>("staStatus");
    const auto done = [w] { return !w->findChild<QObject*>("DetailsResize"); };
    const auto listShown = [w, status] {
        return w->errorListView()->geometry().bottom() < status->geometry().top();
    };
    const int step = twipsToPixelsY(1520, w);
    const QRect grid = w->grid()->geometry();
    if (shownBefore) {
        w->toggleDetails();
        QTRY_VERIFY(done());
    }
    const QSize normal = w->size();
    QCOMPARE(normal.height(), w->startSize().height() + (shownBefore ? step : 0));
    QCOMPARE(listShown(), shownBefore);

    w->showMaximized();
    if (!QTest::qWaitFor([w] { return w->isMaximized(); }))
        QSKIP("the platform does not maximise windows");
    QTRY_COMPARE(w->frameGeometry(), w->screen()->availableGeometry());
    w->toggleDetails();
    QTRY_VERIFY(done());
    QCOMPARE(listShown(), !shownBefore);

    w->showNormal();
    QTRY_VERIFY(!w->isMaximized());
    QTRY_COMPARE(w->size(), normal);
    QTRY_COMPARE(w->grid()->geometry(), grid);
    QCOMPARE(listShown(), shownBefore);
    w->toggleDetails();
    QTRY_VERIFY(done());
    QCOMPARE(w->height(), normal.height() + (shownBefore ? -step : step));
    QCOMPARE(w->grid()->geometry(), grid);
    QCOMPARE(listShown(), !shownBefore);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
