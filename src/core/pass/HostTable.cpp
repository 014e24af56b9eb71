/*
 * Keeps titles and hosts in one array of rows, with the titles in row 0, and translates to the
 * model's numbering, which is one lower. The single-cell setters pass their position to changed(),
 * which signals at once or, during a hold, widens a range that releaseChanges() signals later.
 * Resizing, clearAll() and writeTitles() signal directly, held or not. Rows sharing a name and
 * address are told apart by counting from the top, so a host's identity can shift when rows above
 * it change.
 */
#include "core/pass/HostTable.h"

#include <algorithm>

namespace {
QList<Cell> blankRow() {
    return QList<Cell>(HostTable::ColumnCount);
}

QVariant rgbVariant(const std::optional<Rgb>& c) {
    if (!c) return {};
    // Packs as 0xRRGGBB: 255, 128, 0 gives 0xFF8000. An unset colour stays an invalid variant,
    // distinct from black, which is 0.
    return QVariant::fromValue(quint32(c->r) << 16 | quint32(c->g) << 8 | c->b);
}
} // namespace

HostTable::HostTable(QObject* parent) : QAbstractTableModel(parent) {
    m_cells = {blankRow(), blankRow()};
}

void HostTable::setRows(int rows) {
    // The title row stays whatever is asked for, so 0 leaves a model without rows.
    rows = std::max(rows, 1);
    const int old = this->rows();
    if (rows == old) return;
    if (rows > old) {
        // Model rows, announced before the array grows: from 2 to 5 grid rows, grid rows 2 to 4
        // are new, which are model rows 1 to 3.
        beginInsertRows({}, old - 1, rows - 2);
        while (m_cells.size() < rows)
            m_cells.append(blankRow());
        endInsertRows();
    } else {
        beginRemoveRows({}, rows - 1, old - 2);
        m_cells.resize(rows);
        endRemoveRows();
    }
}

void HostTable::changed(int row, int column) {
    if (m_holding) {
        // First above last means nothing is held yet. Both columns must be set here, since
        // releaseChanges() resets only the rows.
        if (m_heldFirstRow > m_heldLastRow) {
            m_heldFirstRow = m_heldLastRow = row;
            m_heldFirstColumn = m_heldLastColumn = column;
        } else {
            // The range is a bounding box: changes at row 2, column 1 and row 5, column 4 also
            // cover the untouched cells between.
            m_heldFirstRow = std::min(m_heldFirstRow, row);
            m_heldLastRow = std::max(m_heldLastRow, row);
            m_heldFirstColumn = std::min(m_heldFirstColumn, column);
            m_heldLastColumn = std::max(m_heldLastColumn, column);
        }
        return;
    }
    if (row == 0) {
        emit headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    const QModelIndex i = index(row - 1, column);
    emit dataChanged(i, i);
}

void HostTable::setText(int row, int column, const QString& text) {
    m_cells[row][column].text = text;
    changed(row, column);
}

void HostTable::setPicture(int row, int column, Picture picture) {
    m_cells[row][column].picture = picture;
    changed(row, column);
}

void HostTable::setColors(int row, int column, Rgb background, Rgb foreground) {
    Cell& c = m_cells[row][column];
    c.background = background;
    c.foreground = foreground;
    changed(row, column);
}

void HostTable::setCell(int row, int column, const Cell& cell) {
    m_cells[row][column] = cell;
    changed(row, column);
}

void HostTable::clearAll() {
    for (auto& row : m_cells)
        for (auto& c : row)
            c = Cell{};
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // With only the title row left there is no valid model index to signal.
    if (rows() > 1) emit dataChanged(index(0, 0), index(rows() - 2, ColumnCount - 1));
}

void HostTable::writeTitles() {
    static const char* const titles[] = {"Machine Name", "IP Address", "Response", "Last Ping",
                                         "Log"};
    // Column 0 keeps its text, so titles[0] belongs to column 1.
    for (int c = 1; c < ColumnCount; ++c)
        m_cells[0][c].text = QString::fromLatin1(titles[c - 1]);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void HostTable::holdChanges() {
    m_holding = true;
}

void HostTable::releaseChanges() {
    if (!m_holding) return;
    // The hold ends and the range is emptied before any signal, so a listener that changes cells
    // starts from a clean state. Holds don't nest: one release ends them all.
    m_holding = false;
    // Rows may have gone during the hold. If rows 6 to 8 were held and 5 remain, last becomes 4
    // and nothing is signalled.
    const int firstRow = m_heldFirstRow, lastRow = std::min(m_heldLastRow, rows() - 1);
    const int firstColumn = m_heldFirstColumn, lastColumn = m_heldLastColumn;
    m_heldFirstRow = 0;
    m_heldLastRow = -1;
    if (firstRow > lastRow) return;
    if (firstRow == 0) emit headerDataChanged(Qt::Horizontal, firstColumn, lastColumn);
    // A range across titles and hosts needs both signals: grid rows 0 to 3 give the header and
    // model rows 0 to 2.
    if (lastRow >= 1)
        emit dataChanged(index(std::max(firstRow, 1) - 1, firstColumn),
                         index(lastRow - 1, lastColumn));
}

bool HostTable::isEmptyTable() const {
    return rows() < 2 || m_cells[1][ColAddress].text.isEmpty();
}

int HostTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows() - 1;
}

int HostTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HostTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() + 1 >= rows() || index.column() >= ColumnCount) return {};
    const Cell& c = m_cells[index.row() + 1][index.column()];
    switch (role) {
    case Qt::DisplayRole:
        return c.text.isEmpty() ? QVariant() : QVariant(c.text);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case PictureRole:
        return int(c.picture);
    case BackgroundRgbRole:
        return rgbVariant(c.background);
    case ForegroundRgbRole:
        return rgbVariant(c.foreground);
    default:
        return {};
    }
}

QVariant HostTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return m_cells[0][section].text;
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

HostId HostTable::hostAt(int row) const {
    if (row < 1 || row >= rows()) return {};
    const QString& name = m_cells[row][ColName].text;
    const QString& address = m_cells[row][ColAddress].text;
    int occurrence = 0;
    // The third row with the same name and address gets occurrence 2.
    for (int r = 1; r < row; ++r)
        occurrence += m_cells[r][ColName].text == name && m_cells[r][ColAddress].text == address;
    return {name, address, occurrence};
}

int HostTable::rowOf(const HostId& host) const {
    int occurrence = 0;
    // The count advances only on a match, as && stops earlier otherwise. For occurrence 1 with
    // matches in rows 2 and 5, row 2 compares 0 and row 5 compares 1, so 5 is returned.
    for (int r = 1; r < rows(); ++r)
        if (m_cells[r][ColName].text == host.name && m_cells[r][ColAddress].text == host.address &&
            occurrence++ == host.occurrence)
            return r;
    return 0;
}

QList<HostId> HostTable::hostIds() const {
    QList<HostId> hosts;
    QHash<QPair<QString, QString>, int> seen;
    hosts.reserve(rows());
    seen.reserve(rows());
    for (int r = 1; r < rows(); ++r) {
        const QString& name = m_cells[r][ColName].text;
        const QString& address = m_cells[r][ColAddress].text;
        // A pair not seen before starts at 0, so this numbers rows as hostAt() does, but in one
        // pass rather than a rescan per row.
        hosts.append({name, address, seen[{name, address}]++});
    }
    return hosts;
}
