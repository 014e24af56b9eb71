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
#include <QScreen>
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
        QTest::mouseClick(app->main()->toolButton(ToolCommand::Menu), Qt::LeftButton);
        MenuPanel* menu = app->menuPanel();
        if (menu) waitActive(menu);
        return menu;
    }
    HelpPanel* openHelp(MenuPanel* menu) {
        hover(menu->label(MenuRow::Help));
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
    static constexpr MenuRow kRows[] = {MenuRow::Config,      MenuRow::Details,  MenuRow::Beep,
                                        MenuRow::ClearErrors, MenuRow::ViewLogs, MenuRow::Help,
                                        MenuRow::Exit};
    // A control's place in its panel's client area.
    static QRect inClient(const QWidget* w) {
        const auto* panel = qobject_cast<const DropDownPanel*>(w->window());
        return QRect(w->mapTo(panel->clientArea(), QPoint(0, 0)), w->size());
    }
    static QRect onScreen(const QWidget* w) {
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    // The caption fits in its label, clear of the marker at the label's left.
    static void captionFits(const QLabel* label) {
        const QFontMetrics fm(label->font());
        QVERIFY2(fm.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        QVERIFY2(fm.height() <= label->height(), qPrintable(label->text()));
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
    // Just under the toolbar, whatever frame the window manager draws round the main window, and
    // under the "&Menu" button that opened it, which stays in sight.
    const QRect panel = menu->frameGeometry();
    const QRect toolbar = onScreen(main->findChild<QWidget*>("tbrTools"));
    const QRect menuButton = onScreen(main->toolButton(ToolCommand::Menu));
    QVERIFY2(panel.top() > toolbar.bottom() && panel.top() <= toolbar.bottom() + 2,
             qPrintable(QStringLiteral("panel top %1, toolbar bottom %2")
                            .arg(panel.top())
                            .arg(toolbar.bottom())));
    QVERIFY(panel.top() > menuButton.bottom());
    QVERIFY(panel.left() <= menuButton.center().x() && menuButton.center().x() <= panel.right());
    QVERIFY(panel.left() >= main->mapToGlobal(QPoint(0, 0)).x()); // not left of the window
    QVERIFY(menu->screen()->geometry().contains(panel));
    QCOMPARE(menu->minimumSize(), menu->maximumSize());
    // Every row's controls lie inside the client area, which the frame surrounds.
    const QRect client(QPoint(0, 0), menu->clientArea()->size());
    for (MenuRow row : kRows) {
        QVERIFY(client.contains(inClient(menu->label(row))));
        QVERIFY(client.contains(inClient(menu->icon(row))));
    }
    QVERIFY(client.contains(inClient(menu->beepCheck())));
    QCOMPARE(menu->clientArea()->geometry(),
             menu->rect().adjusted(DropDownPanel::FrameWidth, DropDownPanel::FrameWidth,
                                   -DropDownPanel::FrameWidth, -DropDownPanel::FrameWidth));
    QTRY_COMPARE(QApplication::focusWidget(), menu->beepCheck());
    QVERIFY(menu->beepCheck()->text().isEmpty());
    QVERIFY(!menu->beepCheck()->isChecked()); // nothing stored yet
    QVERIFY(menu->marker()->isHidden());
    QVERIFY(!helpOpen());
    for (MenuRow row : kRows)
        QVERIFY2(!DropDownPanel::isHighlighted(menu->label(row)),
                 qPrintable(menu->label(row)->text()));
    QVERIFY(!DropDownPanel::isHighlighted(menu->helpArrow()));

    // The marker: a raised frame, transparent inside.
    const QImage marker = menu->marker()->pixmap().toImage();
    QCOMPARE(marker.size(), QSize(19, 19));
    // As tall as a row, so that it frames the row it stands on.
    QCOMPARE(menu->marker()->height(), menu->label(MenuRow::Config)->height());
    QVERIFY(menu->marker()->width() >= marker.width());
    for (QPoint white : {QPoint(0, 0), QPoint(9, 0), QPoint(0, 9), QPoint(0, 17)})
        QCOMPARE(marker.pixelColor(white), QColor(Qt::white));
    for (QPoint black : {QPoint(18, 18), QPoint(9, 18), QPoint(18, 9), QPoint(18, 0)})
        QCOMPARE(marker.pixelColor(black), QColor(Qt::black));
    QCOMPARE(marker.pixelColor(9, 9).alpha(), 0);

    // The separator above " Exit".
    auto* line0 = menu->findChild<QWidget*>("Line1_0");
    auto* line1 = menu->findChild<QWidget*>("Line1_1");
    QVERIFY(line0 && line1);
    // Below the " Help" row and above " Exit", across the whole panel.
    QVERIFY(line0->geometry().top() > menu->label(MenuRow::Help)->geometry().bottom());
    QVERIFY(line0->geometry().top() > menu->helpArrow()->geometry().bottom());
    QVERIFY(line0->geometry().bottom() < menu->label(MenuRow::Exit)->geometry().top());
    QVERIFY(line0->geometry().bottom() < menu->icon(MenuRow::Exit)->geometry().top());
    QCOMPARE(line1->geometry().top(), line0->geometry().top());
    QVERIFY(line0->width() >= menu->clientArea()->width());
    QVERIFY(line1->width() >= menu->clientArea()->width());
    QCOMPARE(line0->height(), 2);
    QCOMPARE(line1->height(), 1);
    QCOMPARE(line1->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Base));

    // Each opening is a fresh panel.
    hover(menu->label(MenuRow::ClearErrors));
    app->closeMenuPanels();
    settle();
    QVERIFY(!app->menuPanel());
    menu = openMenu();
    QVERIFY(menu);
    QVERIFY(menu->marker()->isHidden());
    QVERIFY(!DropDownPanel::isHighlighted(menu->label(MenuRow::ClearErrors)));
}

void TestMenus::rows_data() {
    QTest::addColumn<MenuRow>("row");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("picture");
    QTest::newRow("Config") << MenuRow::Config << " Config" << false;
    QTest::newRow("Details") << MenuRow::Details << " Details" << true;
    QTest::newRow("Beep") << MenuRow::Beep << " Beep on Error" << false;
    QTest::newRow("Clear") << MenuRow::ClearErrors << " Clear Errors View" << true;
    QTest::newRow("Logs") << MenuRow::ViewLogs << " View Logs" << true;
    QTest::newRow("Help") << MenuRow::Help << " Help" << false;
    QTest::newRow("Exit") << MenuRow::Exit << " Exit" << true;
}

// A row: its caption fits, its icon stands before it and level with it, and it overlaps no
// other row; the rows come in their order top to bottom.
void TestMenus::rows() {
    QFETCH(MenuRow, row);
    QFETCH(QString, caption);
    QFETCH(bool, picture);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QLabel* l = menu->label(row);
    QCOMPARE(l->objectName(), QStringLiteral("lblMenu%1").arg(int(row) + 1));
    QCOMPARE(l->text(), caption);
    captionFits(l);
    QCOMPARE(l->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    QCOMPARE(l->palette().color(QPalette::WindowText),
             QApplication::palette().color(QPalette::ButtonText));
    QLabel* i = menu->icon(row);
    QCOMPARE(i->objectName(), QStringLiteral("Image1_%1").arg(int(row) + 1));
    const QRect label = l->geometry();
    const QRect icon = i->geometry();
    QVERIFY(icon.right() < label.left());
    QVERIFY(label.top() <= icon.center().y() && icon.center().y() <= label.bottom());
    // Clear of the marker, which stands at the row's left edge.
    QVERIFY(label.left() >= menu->marker()->width() - 1);
    for (MenuRow other : kRows) {
        if (other == row) continue;
        const QRect o = menu->label(other)->geometry();
        QVERIFY2(!o.intersects(label) && !o.intersects(icon) &&
                     !menu->icon(other)->geometry().intersects(label),
                 qPrintable(menu->label(other)->text()));
        if (other < row) QVERIFY(o.bottom() < label.top());
    }
    QCOMPARE(!i->pixmap().isNull(), picture);
    if (picture) {
        const QImage art = i->pixmap().toImage();
        int drawn = 0;
        for (int y = 0; y < art.height(); ++y)
            for (int x = 0; x < art.width(); ++x)
                drawn += art.pixelColor(x, y).alpha() > 0;
        QVERIFY2(drawn > art.width() * art.height() / 8, "the icon has visible art");
    }
    // The box stands where the icon would, on its row.
    if (row == MenuRow::Beep) {
        const QRect box = menu->beepCheck()->geometry();
        QVERIFY(box.right() < label.left());
        QVERIFY(label.top() <= box.center().y() && box.center().y() <= label.bottom());
    }
    // The arrow stands on the row, right of the caption, and is lit with it.
    if (row == MenuRow::Help) {
        const QRect arrow = menu->helpArrow()->geometry();
        QCOMPARE(arrow.top(), label.top());
        QCOMPARE(arrow.height(), label.height());
        QVERIFY(arrow.left() >= label.left() + l->fontMetrics().horizontalAdvance(caption));
        QVERIFY(arrow.left() < menu->clientArea()->width() - 10);
    }
}

void TestMenus::hover_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<MenuRow>("row"); // the row lit, the marker level with its caption
    QTest::addColumn<bool>("helpOpened");
    QTest::newRow("Config") << "lblMenu1" << MenuRow::Config << false;
    QTest::newRow("Config icon") << "Image1_1" << MenuRow::Config << false;
    QTest::newRow("Details") << "lblMenu2" << MenuRow::Details << false;
    QTest::newRow("Details icon") << "Image1_2" << MenuRow::Details << false;
    QTest::newRow("Beep") << "lblMenu3" << MenuRow::Beep << false;
    QTest::newRow("Beep box") << "chkBeep" << MenuRow::Beep << false;
    QTest::newRow("Clear") << "lblMenu4" << MenuRow::ClearErrors << false;
    QTest::newRow("Logs") << "lblMenu5" << MenuRow::ViewLogs << false;
    QTest::newRow("Logs icon") << "Image1_5" << MenuRow::ViewLogs << false;
    QTest::newRow("Help") << "lblMenu6" << MenuRow::Help << true;
    QTest::newRow("Help arrow") << "lblMenu61" << MenuRow::Help << true;
    QTest::newRow("Exit") << "lblMenu7" << MenuRow::Exit << false;
    QTest::newRow("Exit icon") << "Image1_7" << MenuRow::Exit << false;
}

// Each hover starts from the " Help" row with its cascade open.
void TestMenus::hover() {
    QFETCH(QString, target);
    QFETCH(MenuRow, row);
    QFETCH(bool, helpOpened);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    QVERIFY(openHelp(menu));
    QVERIFY(menu->marker()->isVisible());

    auto* control = menu->findChild<QWidget*>(target);
    QVERIFY(control);
    hover(control);
    settle();
    QVERIFY(menu->marker()->isVisible());
    QCOMPARE(menu->marker()->geometry().topLeft(), QPoint(0, menu->label(row)->y()));
    QCOMPARE(menu->currentRow(), std::optional(row));
    const QPalette system = QApplication::palette();
    const auto lit = [&](const QLabel* label, bool on) {
        const QPalette& p = label->palette();
        QCOMPARE(p.color(QPalette::Window),
                 on ? QColor(0, 0, 128) : system.color(QPalette::Button));
        QCOMPARE(p.color(QPalette::WindowText),
                 system.color(on ? QPalette::HighlightedText : QPalette::ButtonText));
    };
    for (MenuRow r : kRows)
        lit(menu->label(r), r == row);
    lit(menu->helpArrow(), row == MenuRow::Help);
    QCOMPARE(helpOpen(), helpOpened);
    QVERIFY(menuOpen());
    // Leaving the rows keeps the highlight.
    hover(menu->findChild<QWidget*>("Line1_0"));
    QCOMPARE(DropDownPanel::isHighlighted(menu->label(row)), true);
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
    app->settings().pings = 1;
    main->monitor().runPass();
    main->monitor().runPass();
    const int errors = main->errorListView()->model()->rowCount();
    QVERIFY(errors >= 2);
    const qsizetype passes = fake->echo->batches.size();
    MenuPanel* menu = openMenu();
    QVERIFY(menu);

    if (target.isEmpty()) {
        menu->runCommandLine();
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
    QTest::mouseClick(menu->label(MenuRow::Config), Qt::LeftButton);
    QTRY_VERIFY(seen);
    QVERIFY(timerWhileOpen); // the cycle goes on while the dialog is open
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
    // A working copy that differs from what the store says: opening the panel leaves it alone.
    const bool workingCopy = beepReadsFalse(stored.isEmpty() ? QStringLiteral("Error") : stored);
    app->settings().beep = workingCopy;
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    settle();
    QVERIFY(menuOpen());
    QCOMPARE(menu->beepCheck()->isChecked(), checked);
    QCOMPARE(app->settings().beep, workingCopy);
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
        QCOMPARE(app->settings().beep, !beepReadsFalse(o.stored));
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
        QTest::mouseClick(menu->label(MenuRow::Details), Qt::LeftButton);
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
    QTest::mouseClick(menu->label(MenuRow::Exit), Qt::LeftButton);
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
    hover(menu->label(MenuRow::Details));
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
    QTest::addColumn<MenuRow>("row");
    QTest::addColumn<bool>("pointerOnPanel");
    QTest::newRow(" Details hovered after  Help") << MenuRow::Details << true;
    QTest::newRow(" Exit hovered after  Help, sliding down to it") << MenuRow::Exit << true;
    QTest::newRow("pointer on the main window") << MenuRow::Details << false;
}

void TestMenus::focusPassedOnAsTheCascadeCloses() {
    QFETCH(MenuRow, row);
    QFETCH(bool, pointerOnPanel);
    MainWindow* main = start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    HelpPanel* help = openHelp(menu);
    QVERIFY(help);
    QVERIFY(help->isActiveWindow());

    QLabel* target = menu->label(row);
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
        QVERIFY(DropDownPanel::isHighlighted(menu->label(row)));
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
    QTest::mouseClick(menu->label(MenuRow::ViewLogs), Qt::LeftButton);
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
    // Beside the " Help" row: at the main panel's right edge, its frame over the panel's, and
    // its top level with the row; on the screen.
    const QRect cascade = help->frameGeometry();
    const QRect panel = menu->frameGeometry();
    const QRect helpRow = onScreen(menu->label(MenuRow::Help));
    QVERIFY2(cascade.left() > panel.right() - 2 * DropDownPanel::FrameWidth &&
                 cascade.left() <= panel.right() + 1,
             qPrintable(QStringLiteral("cascade left %1, panel right %2")
                            .arg(cascade.left())
                            .arg(panel.right())));
    QVERIFY(helpRow.top() <= cascade.top() && cascade.top() <= helpRow.bottom());
    QVERIFY(cascade.right() > panel.right());
    QVERIFY(help->screen()->geometry().contains(cascade));
    QVERIFY(help->marker()->isHidden());
    QCOMPARE(help->marker()->pixmap().toImage(), DropDownPanel::markerPicture().toImage());

    const QPalette system = QApplication::palette();
    QCOMPARE(help->label(HelpRow::Help)->text(), QStringLiteral(" Help"));
    QCOMPARE(help->label(HelpRow::Help)->palette().color(QPalette::WindowText),
             QApplication::palette("QMenu").color(QPalette::WindowText));
    QCOMPARE(help->label(HelpRow::About)->text(), QStringLiteral(" About"));
    QCOMPARE(help->label(HelpRow::About)->palette().color(QPalette::WindowText),
             system.color(QPalette::ButtonText));
    // Each row: the caption fits, the icon stands before it and level with it, inside the
    // client area; " Help" above " About", the two apart.
    const QRect client(QPoint(0, 0), help->clientArea()->size());
    for (HelpRow row : {HelpRow::Help, HelpRow::About}) {
        const QLabel* label = help->label(row);
        QCOMPARE(label->palette().color(QPalette::Window), system.color(QPalette::Button));
        captionFits(label);
        const QRect icon = help->icon(row)->geometry();
        QVERIFY(icon.right() < label->geometry().left());
        QVERIFY(label->y() <= icon.center().y() && icon.center().y() <= label->geometry().bottom());
        QVERIFY(client.contains(inClient(label)));
        QVERIFY(client.contains(inClient(help->icon(row))));
    }
    QVERIFY(help->label(HelpRow::Help)->geometry().bottom() < help->icon(HelpRow::About)->y());
    QVERIFY(help->icon(HelpRow::Help)->geometry().bottom() < help->label(HelpRow::About)->y());

    // Hovering the row again leaves the same cascade open.
    hover(menu->helpArrow());
    settle();
    QVERIFY(help);
    QCOMPARE(app->helpPanel(), help.data());
}

void TestMenus::helpHover_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("target");
    QTest::addColumn<HelpRow>("row");
    QTest::newRow("About") << "lblMenu0"
                           << "lblMenu1" << HelpRow::About;
    QTest::newRow("About icon") << "lblMenu0"
                                << "Image_1" << HelpRow::About;
    QTest::newRow("Help again") << "lblMenu1"
                                << "lblMenu0" << HelpRow::Help;
    QTest::newRow("Help icon") << "lblMenu1"
                               << "Image_0" << HelpRow::Help;
}

void TestMenus::helpHover() {
    QFETCH(QString, first);
    QFETCH(QString, target);
    QFETCH(HelpRow, row);
    start("");
    MenuPanel* menu = openMenu();
    QVERIFY(menu);
    HelpPanel* help = openHelp(menu);
    QVERIFY(help);
    hover(help->findChild<QWidget*>(first));
    hover(help->findChild<QWidget*>(target));
    settle();
    QVERIFY(help->marker()->isVisible());
    const HelpRow other = row == HelpRow::Help ? HelpRow::About : HelpRow::Help;
    QCOMPARE(help->marker()->geometry().topLeft(), QPoint(0, help->label(row)->y()));
    QCOMPARE(help->currentRow(), std::optional(row));
    QVERIFY(DropDownPanel::isHighlighted(help->label(row)));
    QVERIFY(!DropDownPanel::isHighlighted(help->label(other)));
    QCOMPARE(help->label(row)->palette().color(QPalette::WindowText),
             QApplication::palette().color(QPalette::HighlightedText));
    QCOMPARE(help->label(other)->palette().color(QPalette::WindowText),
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
    const QLabel* help6 = menu->label(MenuRow::Help);
    const QPoint from = globalAt(help6, QPoint(20, help6->height() - 3));
    moveTo(from);
    QLabel* about = help->label(HelpRow::About);
    const QLabel* exit = menu->label(MenuRow::Exit);
    bool crossedExit = false;
    for (const QPoint p : slide(from, globalAt(about, about->rect().center()))) {
        moveTo(p);
        crossedExit |= exit->rect().contains(exit->mapFromGlobal(p));
        QVERIFY2(help && help->isVisible(),
                 qPrintable(QStringLiteral("closed at %1,%2").arg(p.x()).arg(p.y())));
        QVERIFY(!DropDownPanel::isHighlighted(exit));
    }
    QVERIFY(crossedExit); // the slide is the one that closed the cascade
    QVERIFY(DropDownPanel::isHighlighted(about));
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
    const QLabel* help6 = menu->label(MenuRow::Help);
    const QLabel* exit = menu->label(MenuRow::Exit);
    const QPoint from = globalAt(help6, QPoint(20, help6->height() - 3));
    const QPoint onExit =
        globalAt(exit, QPoint(heading ? exit->width() - 10 : 20, exit->height() / 2));
    moveTo(from);
    for (const QPoint p : slide(from, onExit))
        moveTo(p);
    QCOMPARE(DropDownPanel::isHighlighted(exit), !heading);
    QCOMPARE(helpOpen(), heading);
    QTRY_VERIFY_WITH_TIMEOUT(DropDownPanel::isHighlighted(exit), 20 * MenuPanel::AimDelayMs);
    QTRY_VERIFY(!helpOpen());
    QVERIFY(menuOpen());
    QVERIFY(!DropDownPanel::isHighlighted(menu->label(MenuRow::Help)));
    QCOMPARE(menu->marker()->y(), exit->y());
}

// The panels by keyboard: each key to the window that has the focus, as the keyboard sends it.
void TestMenus::keys_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<std::optional<MenuRow>>("row");     // the main panel's highlighted row
    QTest::addColumn<std::optional<HelpRow>>("helpRow"); // the cascade's, none while it is shut
    QTest::addColumn<QString>("outcome");
    const int down = Qt::Key_Down, up = Qt::Key_Up, enter = Qt::Key_Return, right = Qt::Key_Right,
              left = Qt::Key_Left, esc = Qt::Key_Escape;
    const QList<int> toHelp{down, down, down, down, down, down};
    const std::optional<MenuRow> none, config = MenuRow::Config, logs = MenuRow::ViewLogs,
                                       help = MenuRow::Help, exit = MenuRow::Exit;
    const std::optional<HelpRow> shut, helpPage = HelpRow::Help, about = HelpRow::About;
    QTest::newRow("Down lights Config") << QList<int>{down} << config << shut << "";
    QTest::newRow("Up lights Exit") << QList<int>{up} << exit << shut << "";
    QTest::newRow("Down past Exit comes round") << QList<int>{up, down} << config << shut << "";
    QTest::newRow("onto Help, the cascade stays shut") << toHelp << help << shut << "";
    QTest::newRow("from Help on to Exit") << toHelp + QList<int>{down} << exit << shut << "";
    QTest::newRow("Enter on View Logs")
        << QList<int>{down, down, down, down, down, enter} << none << shut << "logs";
    QTest::newRow("Enter with no row lit") << QList<int>{enter} << none << shut << "";
    QTest::newRow("Escape closes the panel") << QList<int>{esc} << none << shut << "closed";
    QTest::newRow("Right on Help opens the cascade")
        << toHelp + QList<int>{right} << help << helpPage << "";
    QTest::newRow("Enter on Help opens the cascade")
        << toHelp + QList<int>{enter} << help << helpPage << "";
    QTest::newRow("Down in the cascade") << toHelp + QList<int>{right, down} << help << about << "";
    QTest::newRow("About by keyboard")
        << toHelp + QList<int>{right, down, enter} << none << shut << "about";
    QTest::newRow("Left leaves the cascade")
        << toHelp + QList<int>{right, left} << help << shut << "";
    QTest::newRow("Escape leaves the cascade")
        << toHelp + QList<int>{right, esc} << help << shut << "";
    QTest::newRow("then Up in the main panel")
        << toHelp + QList<int>{right, left, up} << logs << shut << "";
}

void TestMenus::keys() {
    QFETCH(QList<int>, keys);
    QFETCH(std::optional<MenuRow>, row);
    QFETCH(std::optional<HelpRow>, helpRow);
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
    QCOMPARE(menu->currentRow(), row);
    for (MenuRow r : kRows)
        QCOMPARE(DropDownPanel::isHighlighted(menu->label(r)), r == row);
    if (row)
        QCOMPARE(menu->marker()->y(), menu->label(*row)->y());
    else
        QVERIFY(menu->marker()->isHidden());
    QCOMPARE(helpOpen(), helpRow.has_value());
    if (helpRow) {
        QCOMPARE(app->helpPanel()->currentRow(), helpRow);
        QVERIFY(DropDownPanel::isHighlighted(app->helpPanel()->label(*helpRow)));
    }
    QVERIFY(!app->logViewer() && !app->aboutBox());
}

QTEST_MAIN(TestMenus)
#include "tst_menus.moc"
