#include "App.h"

#include "frmMain.h"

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
