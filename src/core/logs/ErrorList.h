#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <vector>

// The error list's lines, kept in ascending text order (letter case decides only between lines
// that are otherwise equal), as a model for the list view under the grid.
//
// The list grows by a line per report and is never trimmed, so it is kept in chunks of a few
// hundred lines, adding a line moves at most one chunk whatever the list's size, and the lines
// are held as UTF-8, half the memory of UTF-16 for these mostly ASCII texts.
class ErrorList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Inserts the line at its sorted place (after equal lines) and gives that place.
    int add(const QString& line);
    void clear();
    // Every line, first to last.
    QStringList lines() const;
    QString line(int row) const;
    int count() const { return m_count; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    static bool lessThan(const QString& a, const QString& b);

private:
    static bool lessThanUtf8(const QByteArray& a, const QByteArray& b);

    std::vector<QList<QByteArray>> m_chunks;
    std::vector<int> m_starts; // the row of each chunk's first line
    int m_count = 0;
};
