#pragma once

#include "core/pass/Monitor.h"
#include "gui/main/HostGridModel.h"

#include <QWidget>

class App;
class QKeyEvent;
class QLabel;
class QListView;
class QMenu;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;

// The commands of the main window's toolbar, left to right.
enum class ToolCommand { Menu, RunPass, AddHost, DeleteHost, Minimize, Exit };

// The main window: toolbar, host grid, error count, status bar, and the error list below the
// visible part. The monitor behind it (the App's) does the work; the grid is a view of its hosts.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(App& app, Monitor& monitor, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Window load: ping cycle stopped, global log and banner, counters, Beep, the window shown and
    // drawn, then the first reload and pass.
    void load();

    Monitor& monitor() { return m_monitor; }
    HostGridModel& gridModel() { return m_gridModel; }
    QTableView* grid() const { return m_grid; }
    QLabel* errorCountLabel() const { return m_errorCountLabel; }
    QListView* errorListView() const { return m_errorListView; }
    QLabel* statusPanel(int panel) const { return m_panels[panel - 1]; }
    // The host menu ("&Add Host", "&Delete Host") and the error list's menu ("&Log Error",
    // "&Clear List"), shown at the pointer.
    QMenu* hostMenu() const { return m_hostMenu; }
    QMenu* errorMenu() const { return m_errorMenu; }
    // The toolbar's button of a command.
    QToolButton* toolButton(ToolCommand command) const;
    // The host menu at a point of the screen, for a host (0-based list index; -1: none under the
    // mouse).
    void popupHostMenu(const QPoint& at, int index = -1);
    // Runs the command of a toolbar button, after closing the menu panels.
    void runToolbarButton(ToolCommand command);

    // The client area's height as the layout gives it: the compact height, which keeps the error
    // list below the visible part. In twips, and in pixels on the window's screen.
    static constexpr int CompactHeightTwips = 5310;
    // Details: the window grows from its height to show the error list, or shrinks back to the
    // compact height, in steps that let events run in between.
    void toggleDetails();
    int compactHeight() const;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutControls();
    void buildToolbar();
    void buildMenus();
    // The grid's keys, on its current row: Space switches the host's log flag as a click does, H
    // opens its history, Delete opens the Delete Host dialog with the host selected. True when the
    // key was one of them.
    bool gridKeyPress(const QKeyEvent* key);

    App& m_app;
    Monitor& m_monitor;
    HostGridModel m_gridModel;
    QToolBar* m_toolbar;
    QToolButton* m_toolButtons[int(ToolCommand::Exit) + 1] = {};
    QTableView* m_grid;
    QLabel* m_errorsCaption;
    QLabel* m_errorCountLabel;
    QLabel* m_errorHeading;
    QListView* m_errorListView;
    QStatusBar* m_statusBar;
    QLabel* m_panels[3];
    QMenu* m_hostMenu = nullptr;
    QMenu* m_errorMenu = nullptr;
    int m_popupIndex = -1; // the host the host menu was opened on
};
