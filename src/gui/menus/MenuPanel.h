#pragma once

#include "gui/menus/DropDownPanel.h"

#include <QTimer>
#include <optional>

class QCheckBox;

// The rows of the main menu panel, top to bottom.
enum class MenuRow { Config, Details, Beep, ClearErrors, ViewLogs, Help, Exit };

// The main menu panel: a borderless drop-down window under the main window's "&Menu" button with
// seven rows (icon and caption), a hover marker, and the help cascade on the " Help" row. Every
// opening is a fresh window: App makes it, shows it, and it is deleted when it closes.
//
// Row commands run from the event loop after the click that chose them, since most of them close
// (and so delete) the panel first and then let pending events run.
class MenuPanel : public DropDownPanel {
    Q_OBJECT
public:
    explicit MenuPanel(App& app, QWidget* parent = nullptr);
    ~MenuPanel() override;

    // The hover highlight of a row: the marker on the row, the row's label (both labels of the
    // " Help" row, its caption and its arrow) highlighted, the help cascade opened for " Help"
    // and closed for every other row.
    void highlight(MenuRow row);
    // The command of a row (see the table in the source).
    void run(MenuRow row);
    // The remote shell launcher, which no row carries: both panels closed, the launcher shown.
    void runCommandLine();

    // While the pointer heads from the " Help" row towards the open cascade, the rows it crosses
    // on the way do not take the highlight (which would close the cascade under it); a row the
    // pointer rests on for this long takes it over.
    static constexpr int AimDelayMs = 350;
    // The pointer has reached the cascade: the rows it crossed on the way take nothing over.
    void pointerInCascade();
    // Whether a row the pointer crossed on its way to the cascade waits to take over.
    bool aimPending() const { return m_aimTimer.isActive(); }
    // The highlighted row, none while no row is.
    std::optional<MenuRow> currentRow() const;

    // A row's caption label and its icon.
    QLabel* label(MenuRow row) const { return rowLabel(int(row)); }
    QLabel* icon(MenuRow row) const { return rowIcon(int(row)); }
    // The cascade arrow at the right end of the " Help" row: lit with the row, it opens the
    // cascade when hovered, and a click on it does nothing.
    QLabel* helpArrow() const { return m_helpArrow; }
    QCheckBox* beepCheck() const { return m_beepCheck; }

protected:
    void rowHovered(int row, QPointF global) override;
    void rowClicked(int row, QObject* control) override;
    void runRow(int row) override;
    // Up and Down move the highlight from row to row (onto " Help" without opening the cascade),
    // Enter runs the highlighted row, Right or Enter on " Help" opens the cascade with its first
    // row highlighted, Escape closes both panels.
    bool panelKey(int key) override;
    // Losing the focus closes the panel, unless the focus went to its help cascade, or the window
    // manager passed it on to the main window as the cascade closed.
    void focusLost() override;
    void leaveEvent(QEvent* event) override;

private:
    void load();
    void beepClicked();
    void openCascadeByKey();
    bool headsForCascade(QPointF from, QPointF to) const;
    void callOffAim();

    QLabel* m_helpArrow = nullptr;
    QCheckBox* m_beepCheck = nullptr;
    // True while the load sets the box from the store, which is no click.
    bool m_settingBeepFromStore = false;
    // The pointer's last place on a row, and the row it crossed while heading for the cascade.
    std::optional<QPointF> m_lastPointer;
    std::optional<MenuRow> m_aimRow;
    QTimer m_aimTimer;
};
