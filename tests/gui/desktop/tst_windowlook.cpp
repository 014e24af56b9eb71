/*
 * Opens the program's windows one at a time over a fake platform and checks that the visible
 * labels and buttons in each resolve to the font family that windowFont() gives. Qt Test runs
 * init() and cleanup() around each data row, so each window gets a fresh App with its main window
 * already shown. The rows carry only a name, which oneFamily() turns into a window.
 */
#include "core/settings/Settings.h"
#include "gui/App.h"
#include "gui/desktop/QtUserMessages.h"
#include "gui/desktop/WindowLook.h"
#include "gui/history/HistoryWindow.h"
#include "gui/hosts/AddHostDialog.h"
#include "gui/hosts/DeleteHostsDialog.h"
#include "gui/main/MainWindow.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/tools/AboutBox.h"
#include "gui/tools/LauncherDialog.h"
#include "gui/tools/LogViewer.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

// What the user reads in every window: one family of faces, so a label and the button beside it
// do not come in two (the windows' own Arial, or its metric twin, beside the desktop's default).
class TestWindowLook : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneFamily_data();
    void oneFamily();

private:
    // Declared before app, so that even without cleanup() the App would be destroyed first, ahead
    // of the platform it was built on.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
};

void TestWindowLook::init() {
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    fake->write("machines.dat", "web01,127.0.0.1,1\r\n");
    app = std::make_unique<App>(fake->platform);
    loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    app->showMain();
}

void TestWindowLook::cleanup() {
    // The App goes before the fake whose platform it was given.
    app.reset();
    fake.reset();
}

void TestWindowLook::oneFamily_data() {
    QTest::addColumn<QString>("window");
    for (const char* name :
         {"MainWindow", "AddHostDialog", "DeleteHostsDialog", "SettingsDialog", "LogViewer",
          "LauncherDialog", "AboutBox", "HistoryWindow", "message box"})
        QTest::newRow(name) << name;
}

void TestWindowLook::oneFamily() {
    QFETCH(QString, window);
    // Owns a window built here and destroys it on an early return too, while the main window, its
    // parent in some rows, still exists. The main window itself belongs to the App and is only
    // pointed to by shown.
    std::unique_ptr<QWidget> made;
    QWidget* shown = nullptr;
    // A new data row needs its own branch: a name that matches none ends up as the message box.
    if (window == u"MainWindow")
        shown = app->main();
    else if (window == u"AddHostDialog")
        made = std::make_unique<AddHostDialog>(*app, app->main());
    else if (window == u"DeleteHostsDialog")
        made = std::make_unique<DeleteHostsDialog>(*app, app->main());
    else if (window == u"SettingsDialog")
        made = std::make_unique<SettingsDialog>(*app, app->main());
    else if (window == u"LogViewer")
        made = std::make_unique<LogViewer>(*app);
    else if (window == u"LauncherDialog")
        made = std::make_unique<LauncherDialog>(*app);
    else if (window == u"AboutBox")
        made = std::make_unique<AboutBox>(*app);
    else if (window == u"HistoryWindow")
        made = std::make_unique<HistoryWindow>(*app);
    else
        made = QtUserMessages::makeBox(QStringLiteral("Add Host"),
                                       QStringLiteral("Invalid IP value...!"), app->main());
    if (made) shown = made.get();
    QVERIFY(shown);
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    // QFontInfo tells the face really used after font matching, where QFont would tell only the
    // one asked for.
    const QString family = QFontInfo(windowFont()).family();
    int looked = 0;
    for (QWidget* w : shown->findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
        // Leaves out widgets hidden within the window, such as those on a page not in front.
        if (!w->isVisibleTo(shown)) continue;
        // The error list's heading is fixed-pitch, so the fields stand under its words.
        if (w->objectName() == u"Label2") continue;
        ++looked;
        QVERIFY2(QFontInfo(w->font()).family() == family,
                 qPrintable(QStringLiteral("%1 %2: %3, not %4")
                                .arg(QString::fromLatin1(w->metaObject()->className()),
                                     w->objectName(), QFontInfo(w->font()).family(), family)));
    }
    // Without this, a window where the filters leave nothing would pass unchecked.
    QVERIFY(looked > 0);
    if (made) made->close();
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
