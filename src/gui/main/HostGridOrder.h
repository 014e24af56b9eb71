#pragma once

#include <QAbstractProxyModel>
#include <QList>
#include <QTimer>

class HostGridModel;
class Monitor;

// The rows of the host grid as the view shows them: the grid model's rows (the monitor's hosts
// in list order) sorted by a column and, on demand, only the failing hosts. The order is a
// permutation of the monitor's indices, sorted on the host states themselves, so a view row maps
// to the host it shows (sourceRow) without a cell being built.
//
// A pass changes the states twice (at its start and at its end); the order follows them once per
// pass, when it ends, by moving rows (a layout change, rows removed or added at the end) so that
// the view keeps its scroll position and its current host. A change outside a pass (a log flag)
// is followed once control is back in the event loop. A reload of the list starts anew.
class HostGridOrder : public QAbstractProxyModel {
    Q_OBJECT
public:
    HostGridOrder(const Monitor& monitor, HostGridModel& grid, QObject* parent = nullptr);

    // The column the rows are sorted by, -1 for list order.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    // Sorted by a column (-1: list order). Ties, and rows whose column holds nothing (a host not
    // probed yet), keep list order; those come last either way. By address: IPv4 addresses by
    // number, then IPv6 addresses by their bytes, then names whatever their case; a field that is
    // none of these comes after them either way, by its text.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Only the hosts whose last probe failed, or every row.
    bool failingOnly() const { return m_failingOnly; }
    void setFailingOnly(bool on);

    // The monitor's index of a view row's host; -1 for a row beyond the hosts or outside the view.
    int sourceRow(int viewRow) const;
    // The first view row at or after `from` (wrapping round to the top) whose host's name or
    // address holds `text`, case-insensitively; -1 when none does.
    int find(const QString& text, int from) const;

    // The order follows the states now (it is also brought up to date by itself).
    void update();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    // The column titles, also over a grid that shows no row.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

private:
    QList<int> ordered() const;
    // Brings the rows to `rows` (source rows, in view order).
    void apply(const QList<int>& rows);
    void reorder(const QList<int>& rows);
    void rebuild();
    void sourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    bool dependsOnPass() const;
    // The keys that only a reload changes, made at the first sort that needs them.
    const QList<int>& nameRanks() const;
    // The keys by address: equal fields share one; from m_firstBadAddressKey on, the fields that
    // are no address nor name.
    const QList<qint64>& addressKeys() const;

    const Monitor& m_monitor;
    HostGridModel& m_grid;
    QList<int> m_rows;      // view row -> source row
    QList<int> m_viewRowOf; // source row -> view row, -1 when not shown
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_failingOnly = false;
    bool m_stale = false;
    QTimer m_later;
    mutable QList<int> m_nameRanks;
    mutable QList<qint64> m_addressKeys;
    mutable qint64 m_firstBadAddressKey = 0;
};
