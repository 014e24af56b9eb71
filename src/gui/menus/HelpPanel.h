#pragma once

#include "gui/menus/DropDownPanel.h"

#include <optional>

// The rows of the help cascade, top to bottom.
enum class HelpRow { Help, About };

// The help cascade of the main menu panel's " Help" row: a borderless panel beside it with
// " Help" (the help page in the default browser) and " About" (the about box). It looks and
// hovers like the main panel. App makes it while the main panel is open; it is deleted when it
// closes, which its commands, its focus loss and the main panel's other rows do.
class HelpPanel : public DropDownPanel {
    Q_OBJECT
public:
    explicit HelpPanel(App& app, QWidget* parent = nullptr);
    ~HelpPanel() override;

    // The marker on the row and the row highlighted, the other plain.
    void highlight(HelpRow row);
    // Both panels closed, pending events run, then the row's command.
    void run(HelpRow row);

    // The highlighted row, none while no row is.
    std::optional<HelpRow> currentRow() const;

    QLabel* label(HelpRow row) const { return rowLabel(int(row)); }
    QLabel* icon(HelpRow row) const { return rowIcon(int(row)); }

protected:
    void rowHovered(int row, QPointF global) override;
    void runRow(int row) override;
    // Up and Down move between the rows, Enter runs the highlighted one, Left and Escape close the
    // cascade and give the main panel its keys back.
    bool panelKey(int key) override;
    void focusLost() override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
