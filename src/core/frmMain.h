#pragma once

#include "Monitor.h"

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

// The main window: toolbar, host grid, error count, status bar, and the error list below the
// visible part. The monitor behind it does the work.
class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(App& app, QWidget* parent = nullptr);
    ~frmMain() override;

    // Window load: timer stopped, grid columns, global log and banner, counters, Beep, the window
    // shown and drawn, then the first reload and pass.
    void load();

    void ReadDatFile() { m_monitor.ReadDatFile(); }
    void ReloadAndPing() { m_monitor.ReloadAndPing(); }
    void do_ping() { m_monitor.do_ping(); }

    Monitor& monitor() { return m_monitor; }
    QTableView* grdDetails() const { return m_grid; }
    QLabel* lblErrors() const { return m_lblErrors; }
    QListView* lstErrors() const { return m_lstErrors; }
    QLabel* statusPanel(int panel) const { return m_panels[panel - 1]; }
    // The host menu ("&Add Host", "&Delete Host") and the error list's menu ("&Log Error",
    // "&Clear List"), shown at the pointer.
    QMenu* mnuPopup() const { return m_mnuPopup; }
    QMenu* mnuError() const { return m_mnuError; }
    // The toolbar's button of a 1-based index (none for the separators 1, 4 and 8).
    QToolButton* toolButton(int index) const;
    // The host menu at a point of the screen, for a grid row (1-based; 0: none under the mouse).
    void popupHostMenu(const QPoint& at, int row = 0);
    // Runs the command of a toolbar button, after closing the menu panels.
    void tbrTools_ButtonClick(int index);

    // The client area's height as the layout gives it: the compact height, which keeps the error
    // list below the visible part. In twips, and in pixels on the window's screen.
    static constexpr int CompactHeightTwips = 5310;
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
    Monitor m_monitor;
    QToolBar* m_tbrTools;
    QToolButton* m_toolButtons[10] = {};
    QTableView* m_grid;
    QLabel* m_lbl;
    QLabel* m_lblErrors;
    QLabel* m_label2;
    QListView* m_lstErrors;
    QStatusBar* m_staStatus;
    QLabel* m_panels[3];
    QMenu* m_mnuPopup = nullptr;
    QMenu* m_mnuError = nullptr;
    int m_popupRow = 0; // the grid row the host menu was opened on
};
