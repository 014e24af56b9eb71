/*
 * Drives a whole App on fake platform services and checks how its main window moves between the
 * screen, the notification area and the taskbar. A test writes a host list, starts the App,
 * minimizes through the toolbar, then acts as the user by firing clicks on the fake icon and reads
 * back what that icon recorded. Passes are run by hand through the window's monitor with scripted
 * echo results, so badge, tip and error count can be predicted. Two tests, gestures and
 * badgePictures, exercise QtNotifyIcon itself instead of the fake. Each test needs the fake built
 * before the App and destroyed after it.
 */
#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/desktop/ProgramIcon.h"
#include "gui/desktop/QtNotifyIcon.h"
#include "gui/main/MainWindow.h"
#include "gui/main/TrayController.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"
#include "support/GridView.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPropertyAnimation>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using State = NotifyIcon::State;
// Lets State travel through QVariant, which addColumn and QFETCH use to carry test data.
Q_DECLARE_METATYPE(State)

class TestTray : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around every data row, not just every function, so no row
    // inherits an icon, window or setting from the one before.
    void init();
    void cleanup();
    void minimizeAndRestore();
    void minimizeTwice();
    void gestures_data();
    void gestures();
    void rightPressShowsHostMenu();
    void trayMenuShowAndExit_data();
    void trayMenuShowAndExit();
    void tipCountsFailingHosts();
    void hostDialogFromTrayMenu_data();
    void hostDialogFromTrayMenu();
    void noNotificationArea_data();
    void noNotificationArea();
    void badgeAfterPasses_data();
    void badgeAfterPasses();
    void badgePictures_data();
    void badgePictures();
    void animation_data();
    void animation();
    void bringToFront_data();
    void bringToFront();

private:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    // Not owned here: init() takes it afresh from the fake, and it must not be used after
    // cleanup().
    FakeNotifyIcon* icon = nullptr;

    // Writes the host list, loads the settings and only then shows the window, so the window
    // starts from this test's data. Each host is one CRLF-ended line; an empty array means no
    // hosts.
    MainWindow* start(const QByteArray& machines) {
        fake->write("machines.dat", machines);
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        MainWindow* w = app->showMain();
        // A fixed position gives the later pos() comparisons a definite place to return to.
        w->move(120, 90);
        return w;
    }
    // Clicks the real toolbar button rather than calling App::minimizeToTray(), so the button's
    // wiring is tested as well.
    void minimize(MainWindow* w) {
        QTest::mouseClick(w->toolButton(ToolCommand::Minimize), Qt::LeftButton);
    }
    // Closes the next modal dialog as soon as it runs, so a dialog the code under test execs
    // returns without a user; its title goes to *title.
    void closeNextModal(QString* title) {
        // The timer repeats because no dialog is open yet when this is called. A dialog's exec()
        // runs its own event loop, and the timer fires inside that. *title must stay alive until a
        // modal has been closed.
        auto* timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [timer, title] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                *title = modal->windowTitle();
                modal->close();
                // The timer is in its own timeout handler here, so it is deleted later from the
                // event loop, not on the spot.
                timer->deleteLater();
            }
        });
        timer->start();
    }
};

void TestTray::init() {
    fake = std::make_unique<FakePlatform>();
    // The file-backed registry has to be in place before the App is built on this platform.
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    icon = fake->notifyIcon;
    app = std::make_unique<App>(fake->platform);
}

void TestTray::cleanup() {
    // The App goes first because it was built on the platform that the fake holds.
    app.reset();
    fake.reset();
}

void TestTray::minimizeAndRestore() {
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    const QPoint where = w->pos();
    minimize(w);
    QCOMPARE(icon->adds, 1);
    QCOMPARE(icon->tips, QStringList{"Korvane"});
    QVERIFY(icon->shown);
    QVERIFY(!w->isVisible());
    // Hidden and not minimized is what tells the tray apart from the taskbar fallback that
    // noNotificationArea() checks.
    QVERIFY(!w->isMinimized());
    QVERIFY(app->tray()->inTray());
    // The cycle runs on, and its reports reach the hidden window.
    fake->echo->defaultResult = -11010;
    app->settings().pings = 1;
    // Start-up may already have run passes, so only the increase over this count is compared.
    const qsizetype passes = fake->echo->batches.size();
    // One full delay's worth of ticks must produce exactly one pass: with a delay of 5, five ticks
    // and one new batch.
    for (int i = 0; i < app->settings().delay; ++i)
        w->monitor().tick();
    QCOMPARE(fake->echo->batches.size(), passes + 1);
    QCOMPARE(w->errorCountLabel()->text(), QStringLiteral("1"));
    QCOMPARE(w->errorListView()->model()->rowCount(), 1);
    QVERIFY(!w->isVisible());

    icon->doubleClick();
    QCOMPARE(icon->removes, 1);
    QVERIFY(!icon->shown);
    QVERIFY(w->isVisible());
    QCOMPARE(w->pos(), where);
    QVERIFY(!app->tray()->inTray());
    // The toolbar works again.
    QTest::mouseClick(w->toolButton(ToolCommand::RunPass), Qt::LeftButton);
    // One batch came from the ticks above and one from this click.
    QCOMPARE(fake->echo->batches.size(), passes + 2);
    // A second double click finds nothing in the tray.
    icon->doubleClick();
    QCOMPARE(icon->removes, 1);
    QVERIFY(w->isVisible());
}

void TestTray::minimizeTwice() {
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    // Each round asks for the tray twice but may add only one icon, so after round 2 there are two
    // adds and two removes, not four.
    for (int round = 1; round <= 2; ++round) {
        minimize(w);
        app->minimizeToTray(); // already in the tray: no second icon
        QCOMPARE(icon->adds, round);
        QVERIFY(!w->isVisible());
        icon->doubleClick();
        QCOMPARE(icon->removes, round);
        QVERIFY(w->isVisible());
    }
}

void TestTray::gestures_data() {
    // Reasons are stored as int and cast back to ActivationReason in gestures(). Only the double
    // click and the right press may reach a callback.
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("doubleClicks");
    QTest::addColumn<int>("rightPresses");
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << 0 << 0;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 1 << 0;
    QTest::newRow("right press") << int(QSystemTrayIcon::Context) << 0 << 1;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0 << 0;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0 << 0;
}

void TestTray::gestures() {
    QFETCH(int, reason);
    QFETCH(int, doubleClicks);
    QFETCH(int, rightPresses);
    QtNotifyIcon qtIcon;
    int doubles = 0, rights = 0;
    // The signal is emitted directly, so the counters are up to date when emit returns and no
    // desktop tray is needed.
    qtIcon.onLeftDoubleClick = [&] { ++doubles; };
    qtIcon.onRightPress = [&] { ++rights; };
    // As the tray reports it.
    emit qtIcon.trayIcon().activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(doubles, doubleClicks);
    QCOMPARE(rights, rightPresses);
    // With a context menu set, Qt would open it by itself on a right click; here the menu is left
    // to onRightPress.
    QVERIFY(!qtIcon.trayIcon().contextMenu());
}

void TestTray::rightPressShowsHostMenu() {
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    QMenu* menu = w->hostMenu();
    minimize(w);
    // The menu is expected to open at the cursor, so the cursor is put at a known point first.
    QCursor::setPos(200, 150);
    icon->rightPress();
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), QPoint(200, 150));
    QVERIFY(!w->isVisible());
    QCOMPARE(icon->adds, 1);
    QCOMPARE(icon->removes, 0);
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are listed as "-", which makes seven entries. In the tray a separator, Show and
    // Exit follow, giving ten, and the order is compared too.
    const QStringList hostMenu{"&Add Host", "&Delete Host",  "-", "&Command Line...", "&History...",
                               "-",         "&Notifications"};
    QCOMPARE(items, (hostMenu + QStringList{"-", "Show", "Exit"}));
    menu->close();
    // The grid's host menu has neither.
    QTRY_COMPARE(menu->actions().size(), hostMenu.size());

    // Once the window is back, a stale right press opens nothing.
    icon->doubleClick();
    icon->rightPress();
    // The menu may open on a later turn of the event loop, so checking at once could pass just
    // before it appeared.
    QTest::qWait(20);
    QVERIFY(!menu->isVisible());
}

void TestTray::trayMenuShowAndExit_data() {
    QTest::addColumn<QString>("item");
    QTest::newRow("Show") << "mnuTrayShow";
    QTest::newRow("Exit") << "mnuTrayExit";
}

// "Show" brings the window back as the double click does; "Exit" ends the program as the
// toolbar's "E&xit" does: no further pass.
void TestTray::trayMenuShowAndExit() {
    QFETCH(QString, item);
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    const QPoint where = w->pos();
    minimize(w);
    icon->rightPress();
    QMenu* menu = w->hostMenu();
    QTRY_VERIFY(menu->isVisible());
    // The item is looked up while the menu is open, because Show and Exit are taken out of it
    // again after it closes.
    QAction* action = nullptr;
    for (QAction* a : menu->actions())
        if (a->objectName() == item) action = a;
    QVERIFY(action);
    menu->close();
    action->trigger();
    if (item == u"mnuTrayShow") {
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(w->pos(), where);
        QVERIFY(!app->tray()->inTray());
        QCOMPARE(icon->removes, 1);
        QVERIFY(w->monitor().isRunning());
    } else {
        QVERIFY(!w->monitor().isRunning());
        QVERIFY(!w->isVisible());
    }
}

// "Korvane" stays the tip's first line; below it, how many hosts failed the last pass.
void TestTray::tipCountsFailingHosts() {
    MainWindow* w = start("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n");
    // In these scripts a negative result counts as a failure and a positive one as an answer.
    fake->echo->script("127.0.0.2", -11010);
    // Running the pass before minimizing means the icon must already be added with the count in
    // its tip.
    w->monitor().runPass();
    minimize(w);
    QCOMPARE(icon->tips, QStringList{"Korvane\n1 host failing"});
    // The count belongs to the last pass and does not add up: two failures give "2 hosts", two
    // answers drop the second line, and then c failing alone gives the singular "1 host".
    const struct {
        qint32 b, c;
        const char* tip;
    } passes[] = {{-11010, -11003, "Korvane\n2 hosts failing"},
                  {4, 4, "Korvane"},
                  {4, -11010, "Korvane\n1 host failing"}};
    for (const auto& pass : passes) {
        fake->echo->script("127.0.0.2", pass.b);
        fake->echo->script("127.0.0.3", pass.c);
        w->monitor().runPass();
        QCOMPARE(icon->tip, QString::fromLatin1(pass.tip));
    }
    // The tip changed on the icon already there; it was not added anew for each text.
    QCOMPARE(icon->adds, 1);
}

void TestTray::hostDialogFromTrayMenu_data() {
    // The first column is the action's object name, used by findChild; the second is the title
    // expected on the dialog.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("add") << "mnuAdd"
                         << "Add Host";
    QTest::newRow("delete") << "mnuDelete"
                            << "Delete Host";
}

void TestTray::hostDialogFromTrayMenu() {
    QFETCH(QString, action);
    QFETCH(QString, dialog);
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    minimize(w);
    icon->rightPress();
    QTRY_VERIFY(w->hostMenu()->isVisible());
    // The file changed behind the monitor's back; the reload after the dialog must show it.
    fake->write("machines.dat", "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n");
    const qsizetype passes = fake->echo->batches.size();
    QString shown;
    // Must be armed before the trigger, since the dialog blocks in exec() until something closes
    // it.
    closeNextModal(&shown);
    QAction* item = w->hostMenu()->findChild<QAction*>(action);
    QVERIFY(item);
    item->trigger();
    w->hostMenu()->close();
    QTRY_COMPARE(fake->echo->batches.size(), passes + 1);
    QCOMPARE(shown, dialog);
    // rows() comes to one more than the number of hosts, so the two hosts now in the file give 3.
    // The batch below has one entry per host, so 2.
    QCOMPARE(GridView(w->gridModel()).rows(), 3);
    QCOMPARE(fake->echo->batches.last().size(), 2);
    QVERIFY(!w->isVisible());
    QVERIFY(app->tray()->inTray());
    QCOMPARE(icon->adds, 1);
    QCOMPARE(icon->removes, 0);
}

void TestTray::noNotificationArea_data() {
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("addSucceeds");
    QTest::addColumn<bool>("haveService");
    QTest::addColumn<int>("adds");
    // The last column tells the cases apart: without a notification area or an icon service no add
    // is tried, while an icon that cannot be shown is tried once and refused.
    QTest::newRow("no notification area") << false << true << true << 0;
    QTest::newRow("icon cannot be shown") << true << false << true << 1;
    QTest::newRow("no icon service") << true << true << false << 0;
}

void TestTray::noNotificationArea() {
    QFETCH(bool, available);
    QFETCH(bool, addSucceeds);
    QFETCH(bool, haveService);
    QFETCH(int, adds);
    icon->available = available;
    icon->addSucceeds = addSucceeds;
    // Kept, so the unused fake icon outlives the test.
    const auto factory = fake->platform.makeNotifyIcon;
    // The App already exists, so this works only because it asks the same platform object for the
    // factory later.
    if (!haveService) fake->platform.makeNotifyIcon = nullptr;
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    minimize(w);
    // Still reachable: on the taskbar.
    QTRY_VERIFY(w->isMinimized());
    QVERIFY(!app->tray()->inTray());
    QCOMPARE(icon->adds, adds);
    QVERIFY(!icon->shown);
    // An icon that is not shown must not bring the window back, even if a double click arrives.
    icon->doubleClick();
    QVERIFY(w->isMinimized());
}

void TestTray::badgeAfterPasses_data() {
    QTest::addColumn<QByteArray>("machines");
    QTest::addColumn<qint32>("secondResult"); // of 127.0.0.2 in the pass run in the tray
    QTest::addColumn<State>("atMinimize");
    QTest::addColumn<State>("afterPass");
    QTest::addColumn<int>("reports");
    // The test runs no pass of its own before minimizing, so AllAnswered at that point comes from
    // the pass made at start-up.
    QTest::newRow("all answer") << QByteArray("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n") << 4
                                << State::AllAnswered << State::AllAnswered << 0;
    QTest::newRow("one starts failing") << QByteArray("a,127.0.0.1,0\r\nb,127.0.0.2,0\r\n")
                                        << -11010 << State::AllAnswered << State::SomeFailing << 1;
    // With no hosts no pass is run, so the scripted result goes unused and the badge stays at
    // NotPinged.
    QTest::newRow("no host") << QByteArray() << 4 << State::NotPinged << State::NotPinged << 0;
}

void TestTray::badgeAfterPasses() {
    QFETCH(QByteArray, machines);
    QFETCH(qint32, secondResult);
    QFETCH(State, atMinimize);
    QFETCH(State, afterPass);
    QFETCH(int, reports);
    MainWindow* w = start(machines);
    minimize(w);
    QVERIFY(!icon->states.isEmpty());
    QCOMPARE(icon->states.last(), atMinimize);
    fake->echo->script("127.0.0.2", secondResult);
    app->settings().pings = 1;
    if (!GridView(w->gridModel()).isEmptyTable()) w->monitor().runPass();
    QCOMPARE(icon->states.last(), afterPass);
    QCOMPARE(w->errorCountLabel()->text(), QString::number(reports));
    // tips holds the text given when the icon was added; later changes show in tip. A failing pass
    // therefore leaves this list at its single entry.
    QCOMPARE(icon->tips, QStringList{"Korvane"});

    // Back on answers, the badge goes green again; still in the tray.
    if (reports) {
        fake->echo->script("127.0.0.2", 3);
        w->monitor().runPass();
        QCOMPARE(icon->states.last(), State::AllAnswered);
        QVERIFY(!w->isVisible());
    }
}

void TestTray::badgePictures_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("not pinged") << State::NotPinged << QColor(150, 150, 150);
    QTest::newRow("all answered") << State::AllAnswered << QColor(0, 200, 0);
    QTest::newRow("some failing") << State::SomeFailing << QColor(230, 0, 0);
}

void TestTray::badgePictures() {
    QFETCH(State, state);
    QFETCH(QColor, colour);
    QtNotifyIcon qtIcon;
    qtIcon.setIcon(state);
    // QIcon may hand back a smaller pixmap than asked for, so the size check shows that a picture
    // exists at each size before its badge pixel is read.
    for (int size : {16, 22, 32}) {
        const QImage image = qtIcon.trayIcon().icon().pixmap(size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(image.pixelColor(badgeCentre(size).toPoint()), colour);
    }
    // The window icon has no badge where the tray icon has one.
    const QImage plain = programIcon().pixmap(32).toImage();
    QVERIFY(plain.pixelColor(badgeCentre(32).toPoint()) != colour);
    QCOMPARE(plain.pixelColor(2, 12), QColor(55, 71, 79)); // the casing
}

void TestTray::animation_data() {
    QTest::addColumn<QRect>("place");
    QTest::newRow("place known") << QRect(760, 576, 22, 22);
    // An empty rectangle stands for an icon whose place cannot be told; the window then hides and
    // returns without a flight.
    QTest::newRow("place unknown") << QRect();
}

void TestTray::animation() {
    QFETCH(QRect, place);
    icon->place = place;
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    // Taken while the window is still visible, and with its frame, since the flight must start
    // from and return to the whole outline.
    const QRect frame = w->frameGeometry();
    minimize(w);
    QVERIFY(!w->isVisible()); // hidden at once, the flight goes on by itself
    QPropertyAnimation* flight = app->tray()->animation();
    QCOMPARE(flight != nullptr, !place.isEmpty());
    if (flight) {
        QCOMPARE(flight->startValue().toRect(), frame);
        QCOMPARE(flight->endValue().toRect(), place);
        QVERIFY(flight->duration() <= 250);
        // animation() turns null once the flight has ended. Waiting for that ensures the flight
        // seen after the double click is a new one; 2000 ms leaves ample slack over the 250 ms
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(!app->tray()->animation(), 2000);
    }
    icon->doubleClick();
    QVERIFY(w->isVisible());
    flight = app->tray()->animation();
    QCOMPARE(flight != nullptr, !place.isEmpty());
    if (flight) {
        // The way back runs the same flight in reverse, from the icon to the window's old frame.
        QCOMPARE(flight->startValue().toRect(), place);
        QCOMPARE(flight->endValue().toRect(), frame);
    }
}

void TestTray::bringToFront_data() {
    QTest::addColumn<bool>("minimize");
    QTest::addColumn<bool>("notificationArea");
    QTest::newRow("shown") << false << true;
    QTest::newRow("in the tray") << true << true;
    QTest::newRow("on the taskbar") << true << false;
}

// A second start on the program folder asks for the window: it comes back from wherever it is,
// where it was, and the tray icon goes.
void TestTray::bringToFront() {
    QFETCH(bool, minimize);
    QFETCH(bool, notificationArea);
    icon->available = notificationArea;
    MainWindow* w = start("a,127.0.0.1,0\r\n");
    // The window system may still adjust the position while showing the window, so pos() is read
    // only once it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QPoint where = w->pos();
    if (minimize) {
        // The fetched bool hides the method of the same name, hence this->.
        this->minimize(w);
        // Covers both ways of leaving the screen: hidden in the tray or minimized on the taskbar,
        // where the state may change with a delay.
        QTRY_VERIFY(!w->isVisible() || w->isMinimized());
    }
    app->bringToFront();
    QTRY_VERIFY(w->isVisible() && !w->isMinimized());
    QCOMPARE(w->pos(), where);
    QVERIFY(!app->tray() || !app->tray()->inTray());
    // Holds for every row: 1 and 1 from the tray, 0 and 0 when no icon was ever added.
    QCOMPARE(icon->removes, icon->adds);
    QVERIFY(!icon->shown);
    // The existing window is reused; no second one is created.
    QCOMPARE(app->main(), w);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestTray)
#include "tst_tray.moc"
