#pragma once

#include "core/settings/Settings.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

struct Platform;
class TrayController;
class StandardDialogs;
class LauncherDialog;
class AboutBox;
class LogViewer;
class Monitor;
class MainWindow;
class MenuPanel;
class HelpPanel;
class HostNotifications;
class Notifier;
class HistoryWindow;
class HistoryStore;
class ModalRestore;
class QObject;
class QWidget;

// Program-wide state: the platform services, the settings working copies, the monitor, and the
// windows, each kept at most once. Windows reach each other only through here.
class App {
public:
    explicit App(Platform& platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Platform& platform() { return m_platform; }
    Settings& settings() { return m_settings; }
    // The monitor of the hosts: made with the App, it outlives every window.
    Monitor& monitor() { return *m_monitor; }

    // Builds the main window (its load step runs: settings read, grid laid out, log opened, first
    // pass) or raises the one that is open.
    MainWindow* showMain();
    MainWindow* main() const;
    // The main window as the parent of the tool windows (none before it is built).
    QWidget* mainWidget() const;
    // What a second start on the same program folder asks of the running copy: the main window
    // back from the notification area or from the taskbar, raised and active, and a modal
    // dialog open on it raised above it.
    void bringToFront();

    // Every click on the main window's controls and its gaining the focus close the drop-down
    // menu panels.
    void closeMenuPanels();
    // The main window's gaining the focus closes both panels, except when the window manager
    // only passes the focus on from a panel that closed under the pointer: when the cascade
    // closes as the pointer moves on to another row of the main panel, the window manager gives
    // the focus to the main window (it does not hand it to panels). That is told by the main
    // panel being open with the pointer on a panel; the main panel then gets the focus back.
    void mainWindowGainsFocus();
    bool focusPassedOnFromPanel() const;

    // The host dialogs as the toolbar and the host menu run them: the dialog shown modally while
    // the ping cycle goes on, then the host list reloaded and, with a host, pinged at once.
    void runAddHost();
    // Delete Host opens with the host of a list index (0-based) selected; -1: none selected.
    void runDeleteHost(int index = -1);
    // The error list's "&Log Error": the save dialog, then the list appended to the chosen file.
    void saveErrorList();
    // The main window's standard dialogs (open, save, colour, printer, font), made with the main
    // window's first use of them.
    StandardDialogs* standardDialogs();
    // The drop-down main menu panel and its help cascade; each exists at most once.
    void showMenuPanel();
    // The menu panel's " Details": the main window shows or hides its error list.
    void toggleDetails();
    void showHelpPanel();
    MenuPanel* menuPanel() const;
    HelpPanel* helpPanel() const;
    // The configuration dialog as the menu panel runs it: modal dialog, then reload and pass.
    void runConfig();
    // The modeless tools, each at most once: asking again raises the open one.
    void showLogViewer();
    void showAbout();
    LogViewer* logViewer() const;
    AboutBox* aboutBox() const;
    // The maker's web address and its help page (settings; the about box shows the address).
    static QString webAddress();
    static QString helpPageAddress();
    // Help, and the about box's link: the installed documentation (README.md) opened by the
    // desktop; the user is told when there is none or it cannot be opened.
    void openHelpPage();
    // The remote shell launcher, modeless, at most once.
    void showCommandLine();
    LauncherDialog* commandLine() const;
    // The toolbar's "Minimize": the main window to the notification area (see TrayController).
    void minimizeToTray();
    TrayController* tray() const;
    // The probe history (none when the platform keeps none) and its window, at most once, on the
    // host of a list index (0-based; -1 or no such host: the first host).
    HistoryStore* history() const { return m_store.get(); }
    void showHistory(int index);
    HistoryWindow* historyWindow() const;
    // The statistics of a host (list index) for its tooltip, read on the history's own thread:
    // `show` gets the text on this thread once they are read, unless a newer request came
    // meanwhile, the row holds another host by then or `context` is gone. False without history
    // or host: nothing is asked, and a request under way is dropped.
    bool requestHostToolTip(int index, QObject* context,
                            const std::function<void(const QString&)>& show);
    // Ends the program at once; the logs are written line by line, so nothing is left to save.
    void exitProgram();
    // A notification's "Show": the main window brought up, out of the tray if it is there.
    void bringUpFromNotification();
    // The desktop notifications about the hosts (made with the main window).
    HostNotifications* notifications() const { return m_notifications.get(); }

private:
    Platform& m_platform;
    Settings m_settings;
    std::unique_ptr<Monitor> m_monitor;
    QPointer<MainWindow> m_main;
    QPointer<MenuPanel> m_menu;
    QPointer<HelpPanel> m_help;
    QPointer<LogViewer> m_log;
    QPointer<AboutBox> m_about;
    QPointer<LauncherDialog> m_commandLine;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<StandardDialogs> m_dialogs;
    std::unique_ptr<Notifier> m_balloon;
    std::unique_ptr<HostNotifications> m_notifications;
    std::unique_ptr<HistoryStore> m_store;
    QPointer<HistoryWindow> m_history;
    // The latest tooltip request: an older one is dropped before it is read, or once it is.
    std::shared_ptr<std::atomic<quint64>> m_toolTipRequest =
        std::make_shared<std::atomic<quint64>>(0);
    // Brings a minimised modal dialog back, and the main window with it.
    std::unique_ptr<ModalRestore> m_modalRestore;

    // A modeless tool window kept at most once: made on first asking, deleted when it closes;
    // asking again raises the open one.
    template <typename Window> static void showOnce(App& app, QPointer<Window>& window);
};
