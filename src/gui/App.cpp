/*
 * Builds the program's windows on demand, connects them to the monitor, the settings and the
 * platform services, and takes them down in a set order. The main window comes first: showMain
 * makes the notifications and the history store before the load step, and the tray, the standard
 * dialogs, the host dialogs and the history window do nothing until it exists. Modeless tools pass
 * through showOnce, modal host dialogs through runHostDialog, which ends in a reload and a pass.
 * The windows are held in QPointers, which turn null by themselves when Qt deletes a window.
 */
#include "gui/App.h"

#include "core/quality/HostQuality.h"
#include "core/settings/Settings.h"

#include "core/history/HistoryStore.h"
#include "core/pass/Monitor.h"
#include "gui/history/HistoryWindow.h"
#include "gui/hosts/AddHostDialog.h"
#include "gui/hosts/DeleteHostsDialog.h"
#include "gui/main/MainWindow.h"
#include "platform/Clock.h"

#include "core/notify/HostNotifications.h"
#include "gui/desktop/ModalRestore.h"
#include "gui/desktop/StandardDialogs.h"
#include "gui/desktop/WindowLook.h"
#include "gui/main/TrayBalloonNotifier.h"
#include "gui/main/TrayController.h"
#include "gui/menus/HelpPanel.h"
#include "gui/menus/MenuPanel.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/tools/AboutBox.h"
#include "gui/tools/LauncherDialog.h"
#include "gui/tools/LogViewer.h"
#include "platform/Notifier.h"
#include "platform/Platform.h"
#include "platform/UrlOpener.h"
#include "platform/UserMessages.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <functional>
#include <optional>

// m_settings is declared before m_monitor, so it is already constructed when the monitor receives
// it; keep that order in the class.
App::App(Platform& platform)
    : m_platform(platform), m_monitor(std::make_unique<Monitor>(platform, m_settings)) {
    // One face for every window, dialog and message box: the windows' Arial (or its metric twin
    // Liberation Sans), not the desktop's default beside it in the windows that set no font.
    QApplication::setFont(windowFont());
    // ModalRestore installs its event filter on qApp unconditionally, so it is made only where an
    // application object exists. The lambda reads m_main at each call because no main window
    // exists yet.
    if (qApp)
        m_modalRestore = std::make_unique<ModalRestore>([this]() -> QWidget* { return m_main; });
}

// The order matters: the notifier belongs to the platform, so its callback, which holds this App,
// is cleared first. The notifications go before the monitor and the notifiers they were given, and
// the monitor goes last, after the windows and the store that work with it. Deleting a QPointer
// whose window is already gone deletes null, which does nothing.
App::~App() {
    if (m_platform.notifier) m_platform.notifier->onShow = nullptr;
    m_notifications.reset();
    delete m_history;
    m_tray.reset();
    m_dialogs.reset();
    delete m_commandLine;
    delete m_menu;
    delete m_help;
    delete m_log;
    delete m_about;
    delete m_main;
    m_store.reset();
    m_modalRestore.reset();
    m_monitor.reset();
}

MainWindow* App::main() const {
    return m_main;
}
QWidget* App::mainWidget() const {
    return m_main;
}
MenuPanel* App::menuPanel() const {
    return m_menu;
}
HelpPanel* App::helpPanel() const {
    return m_help;
}
LogViewer* App::logViewer() const {
    return m_log;
}
AboutBox* App::aboutBox() const {
    return m_about;
}
TrayController* App::tray() const {
    return m_tray.get();
}

MainWindow* App::showMain() {
    if (m_main) {
        m_main->show();
        m_main->raise();
        m_main->activateWindow();
        return m_main;
    }
    m_main = new MainWindow(*this, *m_monitor);
    // Before the load step, whose first pass may already report.
    if (!m_balloon) m_balloon = std::make_unique<TrayBalloonNotifier>(*this);
    // The callback captures this App, which is why the destructor clears it.
    if (m_platform.notifier) m_platform.notifier->onShow = [this] { bringUpFromNotification(); };
    // The lambda reads the working copy at each call, so switching Notify takes effect without
    // building this object again.
    m_notifications = std::make_unique<HostNotifications>(
        *m_monitor, *m_platform.clock, [this] { return m_settings.notify; },
        QList<Notifier*>{m_platform.notifier.get(), m_balloon.get()});
    // An empty historyFile means no history is kept: m_store stays null, and tooltip requests then
    // return false.
    if (!m_store && !m_platform.historyFile.isEmpty())
        m_store = std::make_unique<HistoryStore>(m_platform.historyFile, m_platform.messages.get());
    if (m_store) m_store->follow(*m_monitor);
    m_main->load();
    return m_main;
}

void App::bringToFront() {
    if (!m_main) return;
    if (m_tray && m_tray->inTray()) m_tray->restoreFromTray();
    if (m_main->isMinimized()) m_main->showNormal();
    showMain();
    // Raised last, since showMain has just put the main window on top and would otherwise leave
    // the modal dialog, which blocks it, underneath.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

template <typename Window> void App::showOnce(App& app, QPointer<Window>& window) {
    // A window that has closed but is not deleted yet no longer carries WA_DeleteOnClose (Qt
    // clears it when it schedules the deletion): it is gone already, so make a new one.
    if (window && !window->testAttribute(Qt::WA_DeleteOnClose)) window = nullptr;
    if (!window) {
        window = new Window(app);
        // The attribute does two jobs: it frees the window on closing, and its presence is the
        // mark tested above. Without it each call would make another window.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void App::closeMenuPanels() {
    if (m_help) m_help->close();
    if (m_menu) m_menu->close();
}

// True only while the menu panel is open, the main window is active and the pointer lies over a
// visible panel. With the pointer elsewhere, as after a click beside the panels, it is false and
// the panels close.
bool App::focusPassedOnFromPanel() const {
    if (!m_menu || !m_menu->isVisible() || !m_main || QApplication::activeWindow() != m_main)
        return false;
    const QPoint pointer = QCursor::pos(m_menu->screen());
    return m_menu->frameGeometry().contains(pointer) ||
           (m_help && m_help->isVisible() && m_help->frameGeometry().contains(pointer));
}

void App::mainWindowGainsFocus() {
    // A true result implies that m_menu is set, so it is used here without a check.
    if (focusPassedOnFromPanel())
        m_menu->activateWindow();
    else
        closeMenuPanels();
}

void App::showMenuPanel() {
    showOnce(*this, m_menu);
}

void App::toggleDetails() {
    if (m_main) m_main->toggleDetails();
}

void App::showHelpPanel() {
    showOnce(*this, m_help);
}

void App::showLogViewer() {
    showOnce(*this, m_log);
}

void App::showAbout() {
    showOnce(*this, m_about);
}

QString App::webAddress() {
    return QStringLiteral(KORVANE_WEB_ADDRESS);
}

QString App::helpPageAddress() {
    return webAddress() + QStringLiteral("/korvane_help.asp");
}

// The help page on the maker's site is not there to open; the documentation that goes with the
// program is.
void App::openHelpPage() {
    const QString caption = QStringLiteral("Korvane");
    // The failure handler below copies this pointer, the caption and the path, but not this App,
    // because it may run after the function has returned.
    UserMessages* messages = m_platform.messages.get();
    const QString path = m_platform.documentationFile;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        if (messages)
            messages->message(caption,
                              QStringLiteral("No documentation was found (README.md in "
                                             "/usr/share/doc/korvane or beside the program).\n\n"
                                             "Where the manual page is installed: man korvane"));
        return;
    }
    // Told later when the desktop finds nothing to show it with; nothing here waits for that.
    const auto failed = [messages, caption, path](const QString& reason) {
        if (messages)
            messages->message(caption,
                              QStringLiteral("%1\n\nThe documentation could not be opened: %2.")
                                  .arg(QDir::toNativeSeparators(path), reason));
    };
    // The path becomes a file URL, which is how DesktopUrlOpener recognises a local file to hand
    // to xdg-open.
    if (m_platform.urls)
        m_platform.urls->openUrl(QUrl::fromLocalFile(path).toString(), failed);
    else
        failed(QStringLiteral("the desktop cannot open it"));
}

// Returns null before the main window is built, so callers check the result as saveErrorList does.
StandardDialogs* App::standardDialogs() {
    if (!m_dialogs && m_main)
        m_dialogs = std::make_unique<StandardDialogs>(m_platform, m_monitor->errors(), m_main);
    return m_dialogs.get();
}

void App::saveErrorList() {
    if (StandardDialogs* dialogs = standardDialogs()) dialogs->show(QStringLiteral("save"));
}

void App::minimizeToTray() {
    if (!m_main) return;
    // Made at the first minimise, so tray() is null until then and the code that restores the
    // window checks m_tray first.
    if (!m_tray) m_tray = std::make_unique<TrayController>(*this);
    m_tray->minimize();
}

void App::showCommandLine() {
    showOnce(*this, m_commandLine);
}

LauncherDialog* App::commandLine() const {
    return m_commandLine;
}

// A modal dialog that may change the hosts or the settings. The ping cycle goes on while it is
// open (its passes run between the dialog's own events, never inside one of its steps), so no
// outage goes unseen; what it changed applies when it closes: the host list is reloaded and
// pinged at once.
template <typename Dialog>
static void runHostDialog(App& app, MainWindow* main,
                          const std::function<void(Dialog&)>& prepare = nullptr) {
    if (!main) return;
    {
        // The inner block destroys the dialog before the reload below begins.
        Dialog dialog(app, main);
        if (prepare) prepare(dialog);
        dialog.exec();
    }
    // Runs whatever way the dialog was closed, so cancelling also brings a reload and a pass.
    app.monitor().reloadAndRunPass();
}

void App::runConfig() {
    runHostDialog<SettingsDialog>(*this, m_main);
}

void App::runAddHost() {
    runHostDialog<AddHostDialog>(*this, m_main);
}

void App::runDeleteHost(int index) {
    // The row is turned into a host before the dialog opens. The lambda may hold it by reference
    // because prepare is called before exec, while this function is still running.
    const HostId host = m_monitor->hostAt(index);
    runHostDialog<DeleteHostsDialog>(*this, m_main, [&host](DeleteHostsDialog& dialog) {
        if (host.isValid()) dialog.selectHost(host);
    });
}

void App::bringUpFromNotification() {
    if (m_tray && m_tray->inTray()) {
        m_tray->restoreFromTray();
        return;
    }
    if (!m_main) return;
    if (m_main->isMinimized()) m_main->showNormal();
    showMain();
}

HistoryWindow* App::historyWindow() const {
    return m_history;
}

void App::showHistory(int index) {
    if (!m_main) return;
    HistoryHost host = m_monitor->hostAt(index);
    // An index without a host, such as -1, falls back to the first row.
    if (!host.isValid()) host = m_monitor->hostAt(0);
    showOnce(*this, m_history);
    m_history->showHost(host);
}

bool App::requestHostToolTip(int index, QObject* context,
                             const std::function<void(const QString&)>& show) {
    // Counted up before the checks, so even a call that returns false drops the request under way.
    // If request 5 is waiting and a new call makes the counter 6, both callbacks of request 5 see
    // 6 and give up.
    const quint64 request = ++*m_toolTipRequest;
    if (!m_store || !m_main) return false;
    const HistoryHost host = m_monitor->hostAt(index);
    if (!host.isValid()) return false;
    const qint64 now = m_platform.clock->now().toMSecsSinceEpoch();
    // A shared copy keeps the counter alive for the reading callback independently of this App; it
    // is atomic because that callback runs on the history's thread.
    const auto latest = m_toolTipRequest;
    m_store->read(
        context,
        [latest, request, host, now](const HistoryReads& reads) -> std::optional<HostStatistics> {
            if (latest->load() != request) return std::nullopt; // a newer one came before
            return reads.statistics(host, now);
        },
        [this, latest, request, index, host, show](const std::optional<HostStatistics>& stats) {
            // The list may have changed during the read. Since host is valid, finding it again at
            // index also shows that the row exists, which the hosts()[index] below relies on.
            if (!stats || latest->load() != request || m_monitor->hostAt(index) != host) return;
            QString text =
                QStringLiteral("%1 (%2)\n").arg(host.name, host.address) + hostStatsText(*stats);
            const QString quality =
                qualityText(m_monitor->hosts()[index].quality, m_monitor->settings().quality);
            if (!quality.isEmpty()) text += u'\n' + quality;
            show(text);
        });
    return true;
}

void App::exitProgram() {
    // Done before quit, which only tells the event loop to end and then returns here; the
    // destructor runs later.
    m_monitor->shutDown();
    QApplication::quit();
}
