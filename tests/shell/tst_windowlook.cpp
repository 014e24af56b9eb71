/*
 * Opens one window per data row and checks that its visible labels and buttons are drawn in the
 * family that windowFont() resolves to. init starts an App with its main window over a fake
 * platform, and oneFamily turns the row's name into a window, shows it and walks its child
 * widgets. The main window comes from the App, while the others are built for the row and
 * destroyed at its end.
 */
#include "core/App.h"
#include "core/frmMain.h"
#include "history/frmHistory.h"
#include "hostedit/frmAdd.h"
#include "hostedit/frmDelete.h"
#include "platform/FileRegistryStore.h"
#include "settings/Settings.h"
#include "settings/frmConfig.h"
#include "shell/QtUserMessages.h"
#include "shell/WindowLook.h"
#include "support/Fakes.h"
#include "tools/frmAbout.h"
#include "tools/frmCommandLine.h"
#include "tools/frmLog.h"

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
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
};

void TestWindowLook::init() {
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    // One host line is in place before the App and its windows are built.
    fake->write("machines.dat", "web01,127.0.0.1,1\r\n");
    app = std::make_unique<App>(fake->platform);
    LoadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    app->showMain();
}

// The App was built on the platform inside fake, so it goes first. Resetting fake then removes the
// temporary folder.
void TestWindowLook::cleanup() {
    app.reset();
    fake.reset();
}

void TestWindowLook::oneFamily_data() {
    QTest::addColumn<QString>("window");
    // These names are the keys of the if chain in oneFamily. A new one needs its own branch there,
    // because the final else builds the message box for whatever name is left.
    for (const char* name : {"frmMain", "frmAdd", "frmDelete", "frmConfig", "frmLog",
                             "frmCommandLine", "frmAbout", "frmHistory", "message box"})
        QTest::newRow(name) << name;
}

void TestWindowLook::oneFamily() {
    QFETCH(QString, window);
    // Owns the window when this test builds it. It stays empty for frmMain, which the App hands
    // out and which must not be deleted here.
    std::unique_ptr<QWidget> made;
    QWidget* shown = nullptr;
    if (window == u"frmMain")
        shown = app->main();
    else if (window == u"frmAdd")
        made = std::make_unique<frmAdd>(*app, app->main());
    else if (window == u"frmDelete")
        made = std::make_unique<frmDelete>(*app, app->main());
    else if (window == u"frmConfig")
        made = std::make_unique<frmConfig>(*app, app->main());
    else if (window == u"frmLog")
        made = std::make_unique<frmLog>(*app);
    else if (window == u"frmCommandLine")
        made = std::make_unique<frmCommandLine>(*app);
    else if (window == u"frmAbout")
        made = std::make_unique<frmAbout>(*app);
    else if (window == u"frmHistory")
        made = std::make_unique<frmHistory>(*app);
    else
        made = QtUserMessages::makeBox(QStringLiteral("Add Host"),
                                       QStringLiteral("Invalid IP value...!"), app->main());
    if (made) shown = made.get();
    QVERIFY(shown);
    shown->show();
    // Showing a window polishes its widgets, which can still change their fonts, so these are read
    // only once it is up.
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    // QFontInfo gives the family really used, not the one asked for. If Arial is missing and a
    // substitute is drawn, both sides of the comparison name the substitute.
    const QString family = QFontInfo(windowFont()).family();
    int looked = 0;
    for (QWidget* w : shown->findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
        // Skips what would stay hidden even with the window shown, as the user never reads it.
        if (!w->isVisibleTo(shown)) continue;
        // The error list's heading is fixed-pitch, so the fields stand under its words.
        if (w->objectName() == u"Label2") continue;
        ++looked;
        QVERIFY2(QFontInfo(w->font()).family() == family,
                 qPrintable(QStringLiteral("%1 %2: %3, not %4")
                                .arg(QString::fromLatin1(w->metaObject()->className()),
                                     w->objectName(), QFontInfo(w->font()).family(), family)));
    }
    // Without this a window whose widgets were all skipped would pass with nothing compared.
    QVERIFY(looked > 0);
    if (made) made->close();
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
