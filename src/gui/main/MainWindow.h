#pragma once

#include "core/pass/Monitor.h"
#include "gui/main/HostGridModel.h"
#include "gui/main/HostGridOrder.h"

#include <QWidget>

class App;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;

// The commands of the main window's toolbar, left to right.
enum class ToolCommand { Menu, RunPass, AddHost, DeleteHost, Minimize, Exit };

// The main window: toolbar, host grid, error count, status bar, and the error list below the
// visible part. The monitor behind it (the App's) does the work; the grid is a view of its hosts,
// in the order the user sorts it by (list order at first), every host or only the failing ones.
// It opens at its start size and may be resized and maximised: the grid takes the height and both
// the grid and the error list the width.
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
    // The grid's rows as shown: sorted, filtered; a view row's host is gridOrder().sourceRow(row).
    HostGridOrder& gridOrder() { return m_gridOrder; }
    QTableView* grid() const { return m_grid; }
    // "Failing only": the grid shows only the hosts whose last probe failed.
    QCheckBox* failingOnlyBox() const { return m_failingOnly; }
    // The find box (Ctrl+F): the grid's current row jumps to the next host whose name or address
    // holds its text; Enter finds the next one, Escape closes it.
    QLineEdit* findBox() const { return m_findBox; }
    void openFind();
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
    // Details: the window grows from its height to show the error list, or shrinks back by as
    // much, in steps that let events run in between (a maximised window keeps its height: the
    // grid makes the room).
    void toggleDetails();
    int compactHeight() const;
    // The client area's size when the window opens.
    QSize startSize() const;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class DetailsResize;
    // The room Details gives the error list: the height it grows the window by.
    int detailsHeight() const;
    void layoutControls();
    void buildFilterAndFind();
    // A click on a column title: sorted by it, then the other way, then back to list order.
    void sortByHeader(int column);
    // The grid's current row jumps to the next host that the find box's text matches, from
    // `from` on.
    void findFrom(int from);
    void closeFind();
    // The monitor's index of the host on a grid row (-1: none).
    int hostAt(int viewRow) const;
    void buildToolbar();
    void buildMenus();
    // The grid's keys, on its current row: Space switches the host's log flag as a click does, H
    // opens its history, Delete opens the Delete Host dialog with the host selected. True when the
    // key was one of them.
    bool gridKeyPress(const QKeyEvent* key);

    App& m_app;
    Monitor& m_monitor;
    HostGridModel m_gridModel;
    HostGridOrder m_gridOrder;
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
    QCheckBox* m_failingOnly = nullptr;
    QLineEdit* m_findBox = nullptr;
    // The height the grid is laid out for: the window's height less the room Details gave the
    // error list. The grid grows and shrinks with it; the list shows below it.
    int m_gridBase = 0;
    bool m_detailsShown = false; // Details shows the error list (or grows the window toward it)
    int m_detailsTwips = 0;      // how far Details has grown the window, 0 to its whole step
    // Whether the window's height, when it does not fill the screen, holds the list's room:
    // Details last grew it (rather than showing the list in place in a maximised window).
    bool m_roomInNormal = false;
};
