#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <optional>

// A colour as its red, green and blue components (the grid's own colours apply where unset).
struct Rgb {
    quint8 r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The four pictures the grid shows. A cell holds one of them or none; a Log cell is "on"
// exactly when it holds LogOn.
enum class Picture { None, Failure, Success, LogOn, LogOff };

struct Cell {
    QString text;
    Picture picture = Picture::None;
    std::optional<Rgb> background;
    std::optional<Rgb> foreground;
};

// A host as the failure counts, the history and the metrics tell it from others: its name, its
// address and which row of that name and address it is (0 for the first).
struct HostId {
    QString name;
    QString address;
    int occurrence = 0;
    bool isValid() const { return !address.isEmpty() || !name.isEmpty(); }
    QString text() const { return name + u'\n' + address + u'\n' + QString::number(occurrence); }
    friend bool operator==(const HostId&, const HostId&) = default;
    friend size_t qHash(const HostId& h, size_t seed) {
        return qHashMulti(seed, h.name, h.address, h.occurrence);
    }
};

// The host table: the grid's rows and cells. Row 0 holds the column titles, rows 1 to N the
// hosts. As an item model it shows the host rows (model row i is grid row i + 1) and gives the
// titles as its horizontal header.
class HostTable : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColStatus = 0,
        ColName = 1,
        ColAddress = 2,
        ColResponse = 3,
        ColLastPing = 4,
        ColLog = 5,
        ColumnCount = 6
    };
    enum Role { PictureRole = Qt::UserRole + 1, BackgroundRgbRole, ForegroundRgbRole };

    explicit HostTable(QObject* parent = nullptr);

    // Grid rows, the title row included. The grid starts with 2.
    int rows() const { return int(m_cells.size()); }
    void setRows(int rows);

    const Cell& cell(int row, int column) const { return m_cells[row][column]; }
    QString text(int row, int column) const { return m_cells[row][column].text; }
    // The host of a host row (an empty one outside them), the row of a host (0 if none), and
    // the hosts of rows 1 to N in their order.
    HostId hostAt(int row) const;
    int rowOf(const HostId& host) const;
    QList<HostId> hostIds() const;
    void setText(int row, int column, const QString& text);
    void setPicture(int row, int column, Picture picture);
    void setColors(int row, int column, Rgb background, Rgb foreground);
    // Text, picture and colours of one cell in one change.
    void setCell(int row, int column, const Cell& cell);

    // Removes every cell's text, picture and colours, the title row's included; the number of
    // rows stays.
    void clearAll();
    void writeTitles();

    // The table holds no host when row 1's "IP Address" cell is empty.
    bool isEmptyTable() const;

    // From holdChanges() to releaseChanges(), cell changes are not signalled one by one:
    // releaseChanges() signals them as one change of the range of cells they span. A pass that
    // changes every row thus gives views one update instead of several per row.
    void holdChanges();
    void releaseChanges();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void changed(int row, int column);

    QList<QList<Cell>> m_cells;
    bool m_holding = false;
    // The cells changed while held, rows and columns from first to last; none when first > last.
    int m_heldFirstRow = 0, m_heldLastRow = -1, m_heldFirstColumn = 0, m_heldLastColumn = -1;
};
