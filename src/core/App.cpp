/*
 * Creates the main window on first request, raises it on later ones, and runs the host dialogs
 * against it. The window is held by a QPointer, which turns null when the window is destroyed
 * elsewhere, so the next showMain builds a new one.
 */
#include "App.h"

#include "frmMain.h"
// TEMPORARY while the dialogs are written
#if __has_include("hostedit/frmAdd.h") && __has_include("hostedit/frmDelete.h")
#define KORVANE_HAVE_DIALOGS 1
#include "hostedit/frmAdd.h"
#include "hostedit/frmDelete.h"
#endif

#include <QApplication>

App::App(Platform& platform) : m_platform(platform) {}

App::~App() {
    delete m_main;
}

frmMain* App::showMain() {
    if (m_main) {
        m_main->show();
        m_main->raise();
        m_main->activateWindow();
        return m_main;
    }
    m_main = new frmMain(*this);
    m_main->load();
    return m_main;
}

void App::closeMenuPanels() {}

void App::showMenuPanel() {}

void App::saveErrorList() {}

void App::minimizeToTray() {}

template <typename Dialog> static void runHostDialog(App& app, frmMain* main) {
    if (!main) return;
    main->monitor().tmrPing().stop();
    {
        // The inner block destroys the dialog before the host table is reloaded; exec returns only
        // once it closes.
        Dialog dialog(app, main);
        dialog.exec();
    }
    main->ReloadAndPing();
}

#ifdef KORVANE_HAVE_DIALOGS
void App::runAddHost() {
    runHostDialog<frmAdd>(*this, m_main);
}

void App::runDeleteHost() {
    runHostDialog<frmDelete>(*this, m_main);
}
#else
void App::runAddHost() {}
void App::runDeleteHost() {}
#endif

void App::exitProgram() {
    if (m_main) m_main->monitor().shutDown();
    QApplication::quit();
}
