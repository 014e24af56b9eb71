/*
 * Keeps the lines sorted as they arrive and tells attached views of each change around the change
 * itself.
 */
#include "ErrorList.h"

#include <algorithm>

bool ErrorList::lessThan(const QString& a, const QString& b) {
    // "b" and "B" tie here, so the case-sensitive comparison below puts "B" (66) before "b" (98).
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

int ErrorList::add(const QString& line) {
    // A repeated line lands after its equals.
    const auto at = std::upper_bound(m_lines.begin(), m_lines.end(), line, lessThan);
    const int row = int(at - m_lines.begin());
    beginInsertRows({}, row, row);
    m_lines.insert(row, line);
    endInsertRows();
    return row;
}

void ErrorList::clear() {
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

int ErrorList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ErrorList::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count()) return {};
    return m_lines[index.row()];
}
