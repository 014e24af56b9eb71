#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The error list's lines, kept in ascending text order (letter case decides only between lines
// that are otherwise equal), as a model for the list view under the grid.
class ErrorList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Inserts the line at its sorted place and gives that place.
    int add(const QString& line);
    void clear();
    const QStringList& lines() const { return m_lines; }
    int count() const { return int(m_lines.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    static bool lessThan(const QString& a, const QString& b);

private:
    QStringList m_lines;
};
