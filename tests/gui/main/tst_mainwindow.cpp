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

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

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

private:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    MainWindow* start(const QByteArray* machines) {
        if (machines) fake->write("machines.dat", *machines);
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        return app->showMain();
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
    for (const char* c :
         {"lbl", "lblErrors", "Label2", "lstErrors", "staStatus", "grdDetails", "tbrTools"})
        QTest::newRow(c) << QString::fromLatin1(c);
}

void TestMainWindow::clicksOnTheWindowCloseThePanels() {
    QFETCH(QString, control);
    const QByteArray machines = "a,127.0.0.1,1\r\n";
    MainWindow* w = start(&machines);
    w->setFixedHeight(w->height() + 200); // the heading and the list in sight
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
    if (opens == "Delete Host")
        QTimer::singleShot(0, this, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                modal = dialog->windowTitle();
                if (auto* del = qobject_cast<DeleteHostsDialog*>(dialog))
                    for (const QTreeWidgetItem* item : del->hostList()->selectedItems())
                        selected << item->text(0);
                dialog->close();
            }
        });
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

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
