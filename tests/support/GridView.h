#pragma once

#include "gui/main/HostGridModel.h"

// The host grid read as the user sees it: row 0 holds the column titles, rows 1 to N the grid's
// rows, each cell as the grid model shows it.
class GridView {
public:
    explicit GridView(const HostGridModel& model) : m_model(model) {}

    int rows() const { return m_model.rowCount() + 1; }
    Cell cell(int row, int column) const {
        if (row == 0) return {HostGridModel::title(column), Picture::None, {}, {}};
        return m_model.cell(row - 1, column);
    }
    QString text(int row, int column) const { return cell(row, column).text; }
    // The grid shows no host when row 1's "IP Address" cell is empty.
    bool isEmptyTable() const { return rows() < 2 || text(1, HostGridModel::ColAddress).isEmpty(); }

private:
    const HostGridModel& m_model;
};
