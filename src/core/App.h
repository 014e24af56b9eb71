#pragma once

#include "settings/Settings.h"

#include <QPointer>

struct Platform;
class frmMain;

// Program-wide state: the platform services, the settings working copies, and the windows,
// each kept at most once. Windows reach each other only through here.
class App {
public:
    explicit App(Platform& platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Platform& platform() { return m_platform; }
    Settings& settings() { return m_settings; }

    // Builds the main window (its load step runs: settings read, grid laid out, log opened, first
    // pass) or raises the one that is open.
    frmMain* showMain();
    frmMain* main() const { return m_main; }

    // Every click on the main window's controls and its gaining the focus close the drop-down
    // menu panels.
    void closeMenuPanels();

    // The host dialogs as the toolbar and the host menu run them: the ping timer stopped, the
    // dialog shown modally, then the host table reloaded and, with a host, pinged at once.
    void runAddHost();
    void runDeleteHost();
    // The error list's "&Log Error": the save dialog, then the list appended to the chosen file.
    void saveErrorList();
    // The drop-down main menu panel and the notification-area icon.
    void showMenuPanel();
    void minimizeToTray();
    // Ends the program at once; the logs are written line by line, so nothing is left to save.
    void exitProgram();

private:
    Platform& m_platform;
    Settings m_settings;
    QPointer<frmMain> m_main;
};
