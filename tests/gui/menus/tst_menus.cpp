#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/main/MainWindow.h"
#include "gui/menus/HelpPanel.h"
#include "gui/menus/MenuPanel.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/tools/AboutBox.h"
#include "gui/tools/LogViewer.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <functional>

// The main window's client heights as the " Details" animation sets them, and its outer top
// edge at each.
class HeightLog : public QObject {
public:
    explicit HeightLog(QWidget* window) : m_window(window) { window->installEventFilter(this); }
    QList<int> heights;
    QList<int> tops;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const int height = m_window->height();
        if (event->type() == QEvent::Resize && (heights.isEmpty() || heights.back() != height)) {
            heights.append(height);
            tops.append(m_window->frameGeometry().top());
        }
        return false;
    }

private:
    QWidget* m_window;
};

class TestMenus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void panelOpens();
    void rows_data();
    void rows();
    void hover_data();
    void hover();
    void commands_data();
    void commands();
    void config_data();
    void config();
    void beepAtLoad_data();
    void beepAtLoad();
    void beepInTwoOpenings_data();
    void beepInTwoOpenings();
    void detailsGrowsAndShrinks();
    void exitEndsTheProgram();
    void focusLoss();
    void focusPassedOnAsTheCascadeCloses_data();
    void focusPassedOnAsTheCascadeCloses();
    void logViewerBelongsToTheMainWindow();
    void helpPanelOpens();
    void helpHover_data();
    void helpHover();
    void helpCommands_data();
    void helpCommands();
    void slideTowardsTheCascade();
    void rowTheSlideRestsOn_data();
    void rowTheSlideRestsOn();
    void keys_data();
    void keys();

private:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    // Activation arrives from the window system; a test that needs it checks it itself.
    static void waitActive(QWidget* window) {
        if (!QTest::qWaitFor([window] { return window->isActiveWindow(); }))
            qWarning("%s did not become the active window", window->metaObject()->className());
    }
    MainWindow* start(const QByteArray& machines) {
        fake->write("machines.dat", machines);
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        MainWindow* main = app->showMain();
        waitActive(main);
        return main;
    }
    // The toolbar's "&Menu", as the user opens the panel.
    MenuPanel* openMenu() {
        QTest::mouseClick(app->main()->toolButton(2), Qt::LeftButton);
        MenuPanel* menu = app->menuPanel();
        if (menu) waitActive(menu);
        return menu;
    }
    HelpPanel* openHelp(MenuPanel* menu) {
        hover(menu->lblMenu(6));
        HelpPanel* help = app->helpPanel();
        if (help) waitActive(help);
        return help;
    }
    // The pointer moved onto a control, through its window as a real move arrives. It comes
    // from the window's corner (the frame), so that every hover is a move.
    static void hover(QWidget* control) {
        QWindow* window = control->window()->windowHandle();
        QTest::mouseMove(window, QPoint(1, 1));
        QTest::mouseMove(window,
                         window->mapFromGlobal(control->mapToGlobal(control->rect().center())));
    }
    // Queued commands, the closing they do, and the deletions after it.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The pointer moved to a point of the screen, through the panel under it: the cascade where
    // the two overlap, as it lies above the main panel.
    void moveTo(QPoint global) {
        HelpPanel* help = app->helpPanel();
        QWidget* panel = help && help->isVisible() && help->frameGeometry().contains(global)
                             ? static_cast<QWidget*>(help)
                             : app->menuPanel();
        QWindow* window = panel->windowHandle();
        QTest::mouseMove(window, window->mapFromGlobal(global));
    }
    // The points of a straight slide, a few pixels apart, the last one included.
    static QList<QPoint> slide(QPoint from, QPoint to) {
        const int steps = std::max(1, int(QLineF(from, to).length() / 4));
        QList<QPoint> points;
        for (int i = 1; i <= steps; ++i)
            points << from + (to - from) * i / steps;
        return points;
    }
    static QPoint globalAt(const QWidget* w, QPoint local) { return w->mapToGlobal(local); }
    bool menuOpen() const { return app->menuPanel() && app->menuPanel()->isVisible(); }
    bool helpOpen() const { return app->helpPanel() && app->helpPanel()->isVisible(); }
    QString storedBeep() {
        return RegistryAccess(*fake->platform.registry, *fake->messages)
            .getStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep"));
    }
    static QPoint twips(int x, int y, const QWidget* w) {
        return {twipsToPixelsX(x, w), twipsToPixelsY(y, w)};
    }
};

void TestMenus::init() {
    QCursor::setPos(0, 0);
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
}

void TestMenus::cleanup() {
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w != app->main() && w->isVisible()) w->close();
    settle();
    app.reset();
    fake.reset();
}

void TestMenus::panelOpens() {
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    QVERIFY(menu->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(menu->windowType(), Qt::Tool); // no taskbar entry
    // 150, 1108 twips from the main window's outer corner on Windows, whose frame is 45 twips
    // wide and 330 tall above the client area: taken from the client area, whatever the frame.
    QCOMPARE(menu->frameGeometry().topLeft(), main->mapToGlobal(twips(105, 778, main)));
    // That is just under the toolbar: the "&Menu" button stays in sight.
    const QToolButton* menuButton = main->toolButton(2);
    QVERIFY(menu->frameGeometry().top() >=
            menuButton->mapToGlobal(QPoint(0, menuButton->height())).y());
    QCOMPARE(menu->clientArea()->size(),
             QSize(twipsToPixelsX(1965, menu), twipsToPixelsY(2595, menu)));
    QCOMPARE(menu->minimumSize(), menu->maximumSize());
    QTRY_COMPARE(QApplication::focusWidget(), menu->beepCheck());
    QVERIFY(menu->beepCheck()->text().isEmpty());
    QVERIFY(!menu->beepCheck()->isChecked()); // nothing stored yet
    QVERIFY(menu->upArrow()->isHidden());
    QVERIFY(!helpOpen());
    for (int item : {1, 2, 3, 4, 5, 6, 7, 61})
        QVERIFY2(!MenuLook::isHighlighted(menu->lblMenu(item)), qPrintable(QString::number(item)));

    // The marker: a raised frame, transparent inside.
    const QImage marker = menu->upArrow()->pixmap().toImage();
    QCOMPARE(marker.size(), QSize(19, 19));
    QCOMPARE(menu->upArrow()->size(), QSize(twipsToPixelsX(285, menu), twipsToPixelsY(285, menu)));
    for (QPoint white : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 9), QPoint(0, 17)})
        QCOMPARE(marker.pixelColor(white), QColor(Qt::white));
    for (QPoint black : {QPoint(18, 18), QPoint(9, 18), QPoint(18, 9), QPoint(18, 0)})
        QCOMPARE(marker.pixelColor(black), QColor(Qt::black));
    QCOMPARE(marker.pixelColor(9, 9).alpha(), 0);

    // The separator above " Exit".
    auto* line0 = menu->findChild<QWidget*>("Line1_0");
    auto* line1 = menu->findChild<QWidget*>("Line1_1");
    QVERIFY(line0 && line1);
    QCOMPARE(line0->geometry().top(), twipsToPixelsY(2160, menu));
    QCOMPARE(line0->height(), 2);
    QCOMPARE(line1->height(), 1);
    QCOMPARE(line1->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Base));

    // Each opening is a fresh panel.
    hover(menu->lblMenu(4));
    app->closeMenuPanels();
    settle();
    QVERIFY(!app->menuPanel());
    menu = openMenu();
    QVERIFY(menu);
    QVERIFY(menu->upArrow()->isHidden());
    QVERIFY(!MenuLook::isHighlighted(menu->lblMenu(4)));
}

void TestMenus::rows_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QPoint>("label");
    QTest::addColumn<QPoint>("icon");
    QTest::addColumn<bool>("picture");
    QTest::newRow("Config") << 1 << " Config" << QPoint(300, 0) << QPoint(15, 15) << false;
    QTest::newRow("Details") << 2 << " Details" << QPoint(300, 360) << QPoint(15, 375) << true;
    QTest::newRow("Beep") << 3 << " Beep on Error" << QPoint(300, 720) << QPoint(0, 720) << false;
    QTest::newRow("Clear") << 4 << " Clear Errors View" << QPoint(300, 1080) << QPoint(30, 1095)
                           << true;
    QTest::newRow("Logs") << 5 << " View Logs" << QPoint(285, 1440) << QPoint(15, 1455) << true;
    QTest::newRow("Help") << 6 << " Help" << QPoint(285, 1800) << QPoint(15, 1800) << false;
    QTest::newRow("Exit") << 7 << " Exit" << QPoint(300, 2280) << QPoint(15, 2295) << true;
}

void TestMenus::rows() {
    QFETCH(int, item);
    QFETCH(QString, caption);
    QFETCH(QPoint, label);
    QFETCH(QPoint, icon);
    QFETCH(bool, picture);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QLabel* l = menu->lblMenu(item);
    QCOMPARE(l->objectName(), QStringLiteral("lblMenu%1").arg(item));
    QCOMPARE(l->text(), caption);
    QCOMPARE(l->geometry(), twipsRect(label.x(), label.y(), 1635, 285, menu));
    QCOMPARE(l->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    QCOMPARE(l->palette().color(QPalette::WindowText),
             QApplication::palette().color(QPalette::ButtonText));
    QLabel* i = menu->iconLabel(item);
    QCOMPARE(i->objectName(), QStringLiteral("Image1_%1").arg(item));
    QCOMPARE(i->geometry(), twipsRect(icon.x(), icon.y(), 240, 240, menu));
    QCOMPARE(!i->pixmap().isNull(), picture);
    if (picture) {
        const QImage art = i->pixmap().toImage();
        int drawn = 0;
        for (int y = 0; y < art.height(); ++y)
            for (int x = 0; x < art.width(); ++x)
                drawn += art.pixelColor(x, y).alpha() > 0;
        QVERIFY2(drawn > art.width() * art.height() / 8, "the icon has visible art");
    }
    if (item == 3) QCOMPARE(menu->beepCheck()->geometry(), twipsRect(40, 765, 200, 200, menu));
    if (item == 6) QCOMPARE(menu->lblMenu(61)->geometry(), twipsRect(1440, 1800, 600, 285, menu));
}

void TestMenus::hover_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("markerTop");
    QTest::addColumn<QList<int>>("highlighted");
    QTest::addColumn<bool>("helpOpened");
    QTest::newRow("Config") << "lblMenu1" << 0 << QList<int>{1} << false;
    QTest::newRow("Config icon") << "Image1_1" << 0 << QList<int>{1} << false;
    QTest::newRow("Details") << "lblMenu2" << 360 << QList<int>{2} << false;
    QTest::newRow("Details icon") << "Image1_2" << 360 << QList<int>{2} << false;
    QTest::newRow("Beep") << "lblMenu3" << 720 << QList<int>{3} << false;
    QTest::newRow("Beep box") << "chkBeep" << 720 << QList<int>{3} << false;
    QTest::newRow("Clear") << "lblMenu4" << 1080 << QList<int>{4} << false;
    QTest::newRow("Logs") << "lblMenu5" << 1440 << QList<int>{5} << false;
    QTest::newRow("Logs icon") << "Image1_5" << 1440 << QList<int>{5} << false;
    QTest::newRow("Help") << "lblMenu6" << 1800 << QList<int>{6, 61} << true;
    QTest::newRow("Help arrow") << "lblMenu61" << 1800 << QList<int>{6, 61} << true;
    QTest::newRow("Exit") << "lblMenu7" << 2280 << QList<int>{7} << false;
    QTest::newRow("Exit icon") << "Image1_7" << 2280 << QList<int>{7} << false;
}

// Each hover starts from the " Help" row with its cascade open.
void TestMenus::hover() {
    QFETCH(QString, target);
    QFETCH(int, markerTop);
    QFETCH(QList<int>, highlighted);
    QFETCH(bool, helpOpened);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QVERIFY(openHelp(menu));
    QVERIFY(menu->upArrow()->isVisible());

    auto* control = menu->findChild<QWidget*>(target);
    QVERIFY(control);
    hover(control);
    settle();
    QVERIFY(menu->upArrow()->isVisible());
    QCOMPARE(menu->upArrow()->geometry().topLeft(), QPoint(0, twipsToPixelsY(markerTop, menu)));
    const QPalette system = QApplication::palette();
    for (int item : {1, 2, 3, 4, 5, 6, 7, 61}) {
        const bool on = highlighted.contains(item);
        const QPalette p = menu->lblMenu(item)->palette();
        QCOMPARE(p.color(QPalette::Window),
                 on ? QColor(0, 0, 128) : system.color(QPalette::Button));
        QCOMPARE(p.color(QPalette::WindowText),
                 system.color(on ? QPalette::HighlightedText : QPalette::ButtonText));
    }
    QCOMPARE(helpOpen(), helpOpened);
    QVERIFY(menuOpen());
    // Leaving the rows keeps the highlight.
    hover(menu->findChild<QWidget*>("Line1_0"));
    QCOMPARE(MenuLook::isHighlighted(menu->lblMenu(highlighted.first())), true);
}

void TestMenus::commands_data() {
    QTest::addColumn<QString>("target"); // empty: the command without a row
    QTest::addColumn<bool>("menuStays");
    QTest::addColumn<bool>("helpOpened");
    QTest::addColumn<bool>("logViewer");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("Clear Errors View") << "lblMenu4" << false << false << false << true;
    QTest::newRow("Clear Errors View icon") << "Image1_4" << false << false << false << true;
    QTest::newRow("View Logs") << "lblMenu5" << false << false << true << false;
    QTest::newRow("View Logs icon") << "Image1_5" << false << false << true << false;
    QTest::newRow("Help") << "lblMenu6" << true << true << false << false;
    QTest::newRow("Help icon") << "Image1_6" << true << true << false << false;
    QTest::newRow("arrow") << "lblMenu61" << true << false << false << false;
    QTest::newRow("number 0") << "" << false << false << false << false;
}

void TestMenus::commands() {
    QFETCH(QString, target);
    QFETCH(bool, menuStays);
    QFETCH(bool, helpOpened);
    QFETCH(bool, logViewer);
    QFETCH(bool, cleared);
    fake->echo->defaultResult = -11010;
    MainWindow* main = start("down,127.0.0.2,0\r\n");
    app->settings().Pings = 1;
    main->monitor().runPass();
    main->monitor().runPass();
    const int errors = main->errorListView()->model()->rowCount();
    QVERIFY(errors >= 2);
    const qsizetype passes = fake->echo->batches.size();
    MenuPanel* menu = openMenu();
    QVERIFY(menu);

    if (target.isEmpty()) {
        menu->runItem(0);
    } else {
        auto* control = menu->findChild<QWidget*>(target);
        QVERIFY(control);
        QTest::mouseClick(control, Qt::LeftButton);
    }
    settle();
    QTRY_COMPARE(menuOpen(), menuStays);
    QTRY_COMPARE(helpOpen(), helpOpened);
    QCOMPARE(app->logViewer() != nullptr, logViewer);
    QCOMPARE(main->errorListView()->model()->rowCount(), cleared ? 0 : errors);
    QCOMPARE(main->errorCountLabel()->text(), QString::number(cleared ? 0 : errors));
    // None of these touches the ping cycle or the store.
    QVERIFY(main->monitor().isRunning());
    QCOMPARE(fake->echo->batches.size(), passes);
    QCOMPARE(storedBeep(), QStringLiteral("Error"));
}

void TestMenus::config_data() {
    QTest::addColumn<QByteArray>("afterwards"); // machines.dat while the dialog is open
    QTest::addColumn<int>("passes");
    QTest::addColumn<bool>("timerRuns");
    QTest::newRow("hosts") << QByteArray("a,127.0.0.1,0\r\n") << 1 << true;
    QTest::newRow("empty host list") << QByteArray() << 0 << false;
}

void TestMenus::config() {
    QFETCH(QByteArray, afterwards);
    QFETCH(int, passes);
    QFETCH(bool, timerRuns);
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    QVERIFY(main->monitor().isRunning());
    const qsizetype before = fake->echo->batches.size();
    MenuPanel* menu = openMenu();
    QVERIFY(menu);

    // The modal dialog is closed from the event loop it runs.
    bool seen = false;
    bool timerWhileOpen = true;
    bool menuWhileOpen = true;
    int tries = 0;
    std::function<void()> closer = [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = qobject_cast<SettingsDialog*>(dialog) != nullptr;
            timerWhileOpen = main->monitor().isRunning();
            menuWhileOpen = menuOpen();
            fake->write("machines.dat", afterwards);
            dialog->reject();
        } else if (++tries < 500) {
            QTimer::singleShot(10, closer);
        }
    };
    QTimer::singleShot(10, closer);
    QTest::mouseClick(menu->lblMenu(1), Qt::LeftButton);
    QTRY_VERIFY(seen);
    QVERIFY(!timerWhileOpen);
    QVERIFY(!menuWhileOpen);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    settle();
    QCOMPARE(fake->echo->batches.size() - before, passes);
    QCOMPARE(main->monitor().isRunning(), timerRuns);
    QCOMPARE(storedBeep(), QStringLiteral("Error"));
}

void TestMenus::beepAtLoad_data() {
    QTest::addColumn<QString>("stored"); // empty: no value
    QTest::addColumn<bool>("checked");
    QTest::newRow("on") << "1" << true;
    QTest::newRow("off") << "0" << false;
    QTest::newRow("other text") << "yes" << false;
    QTest::newRow("missing") << "" << false;
}

// The load sets the box from the store; that is no click: nothing is stored or applied and the
// panel stays open.
void TestMenus::beepAtLoad() {
    QFETCH(QString, stored);
    QFETCH(bool, checked);
    start("");
    if (!stored.isEmpty())
        RegistryAccess(*fake->platform.registry, *fake->messages)
            .setStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep"), stored);
    app->settings().Beep = QStringLiteral("working copy");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    settle();
    QVERIFY(menuOpen());
    QCOMPARE(menu->beepCheck()->isChecked(), checked);
    QCOMPARE(app->settings().Beep, QStringLiteral("working copy"));
    QCOMPARE(storedBeep(), stored.isEmpty() ? QStringLiteral("Error") : stored);
}

void TestMenus::beepInTwoOpenings_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("box") << "chkBeep";
    QTest::newRow("row") << "lblMenu3";
    QTest::newRow("row icon") << "Image1_3";
}

void TestMenus::beepInTwoOpenings() {
    QFETCH(QString, target);
    fake->echo->defaultResult = -11010;
    MainWindow* main = start("down,127.0.0.2,0\r\n");
    QCOMPARE(storedBeep(), QStringLiteral("Error"));

    const struct {
        bool shownBefore;
        QString stored;
        bool beeps;
    } openings[] = {{false, "1", true}, {true, "0", false}};
    for (const auto& o : openings) {
        MenuPanel* menu = openMenu();
        QVERIFY(menu);
        settle();
        QVERIFY(menuOpen()); // setting the box at load is no click
        QCOMPARE(menu->beepCheck()->isChecked(), o.shownBefore);
        QCOMPARE(storedBeep(), o.shownBefore ? QStringLiteral("1") : QStringLiteral("Error"));
        QTest::mouseClick(menu->findChild<QWidget*>(target), Qt::LeftButton);
        settle();
        QTRY_VERIFY(!app->menuPanel());
        QCOMPARE(storedBeep(), o.stored);
        QCOMPARE(app->settings().Beep, o.stored);
        const qsizetype beeps = fake->beeper->beeps.size();
        main->monitor().runPass();
        QCOMPARE(fake->beeper->beeps.size() > beeps, o.beeps);
    }
}

void TestMenus::detailsGrowsAndShrinks() {
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    const int top = main->frameGeometry().top();
    const int width = main->frameGeometry().width();
    const int compact = main->height();
    QCOMPARE(compact, twipsToPixelsY(5310, main));
    const int step = twipsToPixelsY(40, main);
    const QLabel* lbl = main->findChild<QLabel*>("lbl");
    const QWidget* status = main->findChild<QWidget*>("staStatus");
    QVERIFY(lbl && status);

    // The limits are Windows' outer heights, 375 twips of frame above the client area's: the
    // window grows until its client area is taller than 6825 twips, and shrinks until it is
    // below 5320, which is where it started.
    const struct {
        int limit;
        bool grow;
    } choices[] = {{7200 - 375, true}, {5695 - 375, false}};
    for (const auto& c : choices) {
        MenuPanel* menu = openMenu();
        QVERIFY(menu);
        const int startHeight = main->height();
        HeightLog log(main);
        QTest::mouseClick(menu->lblMenu(2), Qt::LeftButton);
        const int limit = twipsToPixelsY(c.limit, main);
        if (c.grow)
            QTRY_VERIFY(main->height() >= limit);
        else
            QTRY_COMPARE(main->height(), compact);
        QTest::qWait(60);
        QVERIFY(!app->menuPanel());
        // It stopped at the first height past the limit (in whole pixels), in steps of 40 twips.
        QVERIFY(log.heights.size() >= 2);
        const int last = log.heights.back();
        QCOMPARE(main->height(), last);
        const int previous = log.heights[log.heights.size() - 2];
        QVERIFY(c.grow ? previous < limit : previous >= limit);
        int from = startHeight;
        for (int h : log.heights) {
            const int moved = c.grow ? h - from : from - h;
            QVERIFY2(moved >= 1 && moved <= step + 1, qPrintable(QString::number(moved)));
            from = h;
        }
        QVERIFY(log.heights.size() >= qAbs(limit - startHeight) / (step + 1));
        for (int t : log.tops)
            QCOMPARE(t, top);
        QCOMPARE(main->frameGeometry().width(), width);
        // "Errors:" and the count beside it stay above the status bar.
        QVERIFY(lbl->geometry().bottom() < status->geometry().top());
        QVERIFY(main->errorCountLabel()->geometry().bottom() < status->geometry().top());
    }
}

void TestMenus::exitEndsTheProgram() {
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    QVERIFY(main->monitor().isRunning());
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QTest::mouseClick(menu->lblMenu(7), Qt::LeftButton);
    settle();
    QVERIFY(!main->monitor().isRunning());
}

void TestMenus::focusLoss() {
    start("");
    QWidget other;
    other.setWindowTitle(QStringLiteral("another window"));
    other.resize(100, 100);

    // The cascade taking the focus keeps the panel open.
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    HelpPanel* help = openHelp(menu);
    QVERIFY(help);
    QVERIFY(help->isActiveWindow());
    settle();
    QVERIFY(menuOpen());

    // Another row closes the cascade and the panel has the focus again; losing it closes it.
    hover(menu->lblMenu(2));
    QTRY_VERIFY(!app->helpPanel());
    QTRY_VERIFY(menu->isActiveWindow());
    other.show();
    other.activateWindow();
    QTRY_VERIFY(!app->menuPanel());

    // The cascade losing the focus closes itself; the panel behind it stays.
    menu = openMenu();
    QVERIFY(menu);
    help = openHelp(menu);
    QVERIFY(help);
    other.activateWindow();
    QTRY_VERIFY(!app->helpPanel());
    settle();
    QVERIFY(menuOpen());
}

// A window manager gives the focus of a closing window to a normal window, not to a panel: as the
// cascade closes under the pointer (another row of the main panel hovered), the main window gains
// the focus. That must not close the main panel; it takes the focus back. The main window's
// gaining the focus with the pointer elsewhere still closes both panels.
void TestMenus::focusPassedOnAsTheCascadeCloses_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("pointerOnPanel");
    QTest::newRow(" Details hovered after  Help") << 2 << true;
    QTest::newRow(" Exit hovered after  Help, sliding down to it") << 7 << true;
    QTest::newRow("pointer on the main window") << 2 << false;
}

void TestMenus::focusPassedOnAsTheCascadeCloses() {
    QFETCH(int, row);
    QFETCH(bool, pointerOnPanel);
    MainWindow* main = start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    HelpPanel* help = openHelp(menu);
    QVERIFY(help);
    QVERIFY(help->isActiveWindow());

    QLabel* target = menu->lblMenu(row);
    hover(target);
    QTRY_VERIFY(!app->helpPanel());
    // Where the pointer is when the main window gains the focus.
    QCursor::setPos(pointerOnPanel ? target->mapToGlobal(target->rect().center())
                                   : main->mapToGlobal(main->rect().center()));
    main->activateWindow();
    if (pointerOnPanel) {
        QTRY_VERIFY(menu->isActiveWindow());
        settle();
        QVERIFY(menuOpen());
        QVERIFY(MenuLook::isHighlighted(menu->lblMenu(row)));
    } else {
        QTRY_VERIFY(!app->menuPanel());
    }
}

// " View Logs": the log viewer is the main window's own tool window, so that the window manager
// keeps it above the main window; it does not block the main window, and the main window gaining
// the focus leaves it open.
void TestMenus::logViewerBelongsToTheMainWindow() {
    MainWindow* main = start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QTest::mouseClick(menu->lblMenu(5), Qt::LeftButton);
    QTRY_VERIFY(app->logViewer() && app->logViewer()->isVisible());
    LogViewer* log = app->logViewer();
    QVERIFY(QTest::qWaitForWindowExposed(log));
    QCOMPARE(log->parentWidget(), main);
    QCOMPARE(log->windowHandle()->transientParent(), main->windowHandle());
    QCOMPARE(log->windowType(), Qt::Tool);
    QVERIFY(!log->isModal());
    main->activateWindow();
    QTRY_VERIFY(main->isActiveWindow());
    settle();
    QVERIFY(app->logViewer() && app->logViewer()->isVisible());
}

void TestMenus::helpPanelOpens() {
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QPointer<HelpPanel> help = openHelp(menu);
    QVERIFY(help);
    QVERIFY(help->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(help->windowType(), Qt::Tool);
    QCOMPARE(help->frameGeometry().topLeft(),
             menu->frameGeometry().topLeft() + twips(1990, 1850, menu));
    QCOMPARE(help->clientArea()->size(),
             QSize(twipsToPixelsX(1410, help), twipsToPixelsY(780, help)));
    QVERIFY(help->upArrow()->isHidden());
    QCOMPARE(help->upArrow()->pixmap().toImage(), MenuLook::markerPicture().toImage());

    const QPalette system = QApplication::palette();
    QCOMPARE(help->lblMenu(0)->text(), QStringLiteral(" Help"));
    QCOMPARE(help->lblMenu(0)->geometry(), twipsRect(300, 30, 1095, 280, help));
    QCOMPARE(help->lblMenu(0)->palette().color(QPalette::WindowText),
             QApplication::palette("QMenu").color(QPalette::WindowText));
    QCOMPARE(help->lblMenu(1)->text(), QStringLiteral(" About"));
    QCOMPARE(help->lblMenu(1)->geometry(), twipsRect(300, 480, 1095, 285, help));
    QCOMPARE(help->lblMenu(1)->palette().color(QPalette::WindowText),
             system.color(QPalette::ButtonText));
    for (int i : {0, 1})
        QCOMPARE(help->lblMenu(i)->palette().color(QPalette::Window),
                 system.color(QPalette::Button));
    QCOMPARE(help->iconLabel(0)->geometry(), twipsRect(20, 20, 240, 240, help));
    QCOMPARE(help->iconLabel(1)->geometry(), twipsRect(10, 480, 240, 240, help));

    // Hovering the row again leaves the same cascade open.
    hover(menu->lblMenu(61));
    settle();
    QVERIFY(help);
    QCOMPARE(app->helpPanel(), help.data());
}

void TestMenus::helpHover_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("markerTop");
    QTest::newRow("About") << "lblMenu0"
                           << "lblMenu1" << 1 << 480;
    QTest::newRow("About icon") << "lblMenu0"
                                << "Image_1" << 1 << 480;
    QTest::newRow("Help again") << "lblMenu1"
                                << "lblMenu0" << 0 << 30;
    QTest::newRow("Help icon") << "lblMenu1"
                               << "Image_0" << 0 << 30;
}

void TestMenus::helpHover() {
    QFETCH(QString, first);
    QFETCH(QString, target);
    QFETCH(int, row);
    QFETCH(int, markerTop);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    HelpPanel* help = openHelp(menu);
    QVERIFY(help);
    hover(help->findChild<QWidget*>(first));
    hover(help->findChild<QWidget*>(target));
    settle();
    QVERIFY(help->upArrow()->isVisible());
    QCOMPARE(help->upArrow()->geometry().topLeft(), QPoint(0, twipsToPixelsY(markerTop, help)));
    QVERIFY(MenuLook::isHighlighted(help->lblMenu(row)));
    QVERIFY(!MenuLook::isHighlighted(help->lblMenu(1 - row)));
    QCOMPARE(help->lblMenu(row)->palette().color(QPalette::WindowText),
             QApplication::palette().color(QPalette::HighlightedText));
    QCOMPARE(help->lblMenu(1 - row)->palette().color(QPalette::WindowText),
             QApplication::palette().color(QPalette::ButtonText));
    // The cascade's hover opens and closes nothing.
    QVERIFY(menuOpen());
    QCOMPARE(app->helpPanel(), help);
    QVERIFY(!app->aboutBox());
}

void TestMenus::helpCommands_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("about");
    QTest::newRow("Help") << "lblMenu0" << false;
    QTest::newRow("Help icon") << "Image_0" << false;
    QTest::newRow("About") << "lblMenu1" << true;
    QTest::newRow("About icon") << "Image_1" << true;
}

// Chosen twice: both panels close each time; the about box stays one.
void TestMenus::helpCommands() {
    QFETCH(QString, target);
    QFETCH(bool, about);
    fake->write("README.md", "# Korvane\n");
    fake->platform.documentationFile = fake->path("README.md");
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    QPointer<AboutBox> first;
    for (int round = 1; round <= 2; ++round) {
        MenuPanel* menu = openMenu();
        QVERIFY(menu);
        HelpPanel* help = openHelp(menu);
        QVERIFY(help);
        QTest::mouseClick(help->findChild<QWidget*>(target), Qt::LeftButton);
        settle();
        QTRY_VERIFY(!app->helpPanel());
        QTRY_VERIFY(!app->menuPanel());
        QCOMPARE(fake->urls->opened.size(), about ? 0 : round);
        if (!about)
            QCOMPARE(fake->urls->opened.back(),
                     QUrl::fromLocalFile(fake->platform.documentationFile).toString());
        QCOMPARE(app->aboutBox() != nullptr, about);
        if (about) {
            if (round == 1) first = app->aboutBox();
            QCOMPARE(app->aboutBox(), first.data());
            QVERIFY(app->aboutBox()->isVisible());
        }
    }
    QVERIFY(App::helpPageAddress().endsWith("/korvane_help.asp"));
    QVERIFY(main->monitor().isRunning());
    int aboutBoxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        aboutBoxes += qobject_cast<AboutBox*>(w) != nullptr;
    QCOMPARE(aboutBoxes, about ? 1 : 0);
}

// A slide from the " Help" row down and across to the cascade's " About" crosses " Exit" on the
// way: " Exit" stays dark, the cascade stays open, and the click lands on " About".
void TestMenus::slideTowardsTheCascade() {
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QPointer<HelpPanel> help = openHelp(menu);
    QVERIFY(help);
    const QLabel* help6 = menu->lblMenu(6);
    const QPoint from = globalAt(help6, QPoint(20, help6->height() - 3));
    moveTo(from);
    QLabel* about = help->lblMenu(1);
    const QLabel* exit = menu->lblMenu(7);
    bool crossedExit = false;
    for (const QPoint p : slide(from, globalAt(about, about->rect().center()))) {
        moveTo(p);
        crossedExit |= exit->rect().contains(exit->mapFromGlobal(p));
        QVERIFY2(help && help->isVisible(),
                 qPrintable(QStringLiteral("closed at %1,%2").arg(p.x()).arg(p.y())));
        QVERIFY(!MenuLook::isHighlighted(exit));
    }
    QVERIFY(crossedExit); // the slide is the one that closed the cascade
    QVERIFY(MenuLook::isHighlighted(about));
    // The wait for a resting pointer has been called off: " Exit" does not light later.
    QVERIFY(!menu->aimPending());
    QTest::mouseClick(about, Qt::LeftButton);
    QTRY_VERIFY(app->aboutBox() && app->aboutBox()->isVisible());
    QTRY_VERIFY(!app->menuPanel());
    QVERIFY(main->isVisible());
}

// Where the slide ends on " Exit": heading for the cascade, " Exit" lights only once the pointer
// has rested there, and the cascade closes then; straight down, it lights at once.
void TestMenus::rowTheSlideRestsOn_data() {
    QTest::addColumn<bool>("heading");
    QTest::newRow("towards the cascade") << true;
    QTest::newRow("straight down") << false;
}

void TestMenus::rowTheSlideRestsOn() {
    QFETCH(bool, heading);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QVERIFY(openHelp(menu));
    const QLabel* help6 = menu->lblMenu(6);
    const QLabel* exit = menu->lblMenu(7);
    const QPoint from = globalAt(help6, QPoint(20, help6->height() - 3));
    const QPoint onExit =
        globalAt(exit, QPoint(heading ? exit->width() - 10 : 20, exit->height() / 2));
    moveTo(from);
    for (const QPoint p : slide(from, onExit))
        moveTo(p);
    QCOMPARE(MenuLook::isHighlighted(exit), !heading);
    QCOMPARE(helpOpen(), heading);
    QTRY_VERIFY_WITH_TIMEOUT(MenuLook::isHighlighted(exit), 20 * MenuPanel::AimDelayMs);
    QTRY_VERIFY(!helpOpen());
    QVERIFY(menuOpen());
    QVERIFY(!MenuLook::isHighlighted(menu->lblMenu(6)));
    QCOMPARE(menu->upArrow()->y(), exit->y());
}

// The panels by keyboard: each key to the window that has the focus, as the keyboard sends it.
void TestMenus::keys_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("row");     // the main panel's highlighted row, 0 for none
    QTest::addColumn<int>("helpRow"); // the cascade's, -1 while it is shut
    QTest::addColumn<QString>("outcome");
    const int down = Qt::Key_Down, up = Qt::Key_Up, enter = Qt::Key_Return, right = Qt::Key_Right,
              left = Qt::Key_Left, esc = Qt::Key_Escape;
    const QList<int> toHelp{down, down, down, down, down, down};
    QTest::newRow("Down lights Config") << QList<int>{down} << 1 << -1 << "";
    QTest::newRow("Up lights Exit") << QList<int>{up} << 7 << -1 << "";
    QTest::newRow("Down past Exit comes round") << QList<int>{up, down} << 1 << -1 << "";
    QTest::newRow("onto Help, the cascade stays shut") << toHelp << 6 << -1 << "";
    QTest::newRow("from Help on to Exit") << toHelp + QList<int>{down} << 7 << -1 << "";
    QTest::newRow("Enter on View Logs")
        << QList<int>{down, down, down, down, down, enter} << 0 << -1 << "logs";
    QTest::newRow("Enter with no row lit") << QList<int>{enter} << 0 << -1 << "";
    QTest::newRow("Escape closes the panel") << QList<int>{esc} << 0 << -1 << "closed";
    QTest::newRow("Right on Help opens the cascade") << toHelp + QList<int>{right} << 6 << 0 << "";
    QTest::newRow("Enter on Help opens the cascade") << toHelp + QList<int>{enter} << 6 << 0 << "";
    QTest::newRow("Down in the cascade") << toHelp + QList<int>{right, down} << 6 << 1 << "";
    QTest::newRow("About by keyboard")
        << toHelp + QList<int>{right, down, enter} << 0 << -1 << "about";
    QTest::newRow("Left leaves the cascade") << toHelp + QList<int>{right, left} << 6 << -1 << "";
    QTest::newRow("Escape leaves the cascade") << toHelp + QList<int>{right, esc} << 6 << -1 << "";
    QTest::newRow("then Up in the main panel")
        << toHelp + QList<int>{right, left, up} << 5 << -1 << "";
}

void TestMenus::keys() {
    QFETCH(QList<int>, keys);
    QFETCH(int, row);
    QFETCH(int, helpRow);
    QFETCH(QString, outcome);
    MainWindow* main = start("a,127.0.0.1,0\r\n");
    QPointer<MenuPanel> menu = openMenu();
    QVERIFY(menu);
    for (int key : keys) {
        QWindow* focus = QGuiApplication::focusWindow();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key(key));
        settle();
        // A panel that opened or came back has the keys once it is active.
        if (helpOpen())
            QTRY_VERIFY(app->helpPanel()->isActiveWindow());
        else if (menuOpen())
            QTRY_VERIFY(app->menuPanel()->isActiveWindow());
    }
    if (outcome == "logs") {
        QTRY_VERIFY(app->logViewer() && app->logViewer()->isVisible());
    } else if (outcome == "about") {
        QTRY_VERIFY(app->aboutBox() && app->aboutBox()->isVisible());
    } else if (outcome == "closed") {
        QTRY_VERIFY(main->isActiveWindow());
    }
    if (!outcome.isEmpty()) {
        QTRY_VERIFY(!menuOpen());
        QVERIFY(!helpOpen());
        return;
    }
    QVERIFY(menu && menuOpen());
    QCOMPARE(int(menu->currentItem()), row);
    for (int item = 1; item <= 7; ++item)
        QCOMPARE(MenuLook::isHighlighted(menu->lblMenu(item)), item == row);
    if (row > 0)
        QCOMPARE(menu->upArrow()->y(), menu->lblMenu(row)->y());
    else
        QVERIFY(menu->upArrow()->isHidden());
    QCOMPARE(helpOpen(), helpRow >= 0);
    if (helpRow >= 0) {
        QCOMPARE(app->helpPanel()->currentItem(), helpRow);
        QVERIFY(MenuLook::isHighlighted(app->helpPanel()->lblMenu(helpRow)));
    }
    QVERIFY(!app->logViewer() && !app->aboutBox());
}

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
