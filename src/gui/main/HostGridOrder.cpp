#include "gui/main/HostGridOrder.h"

#include "core/hosts/HostAddress.h"
#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "gui/main/HostGridModel.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace {
// The keys by address: IPv4 addresses below kFirstOtherKey, the other fields from it on.
constexpr qint64 kFirstOtherKey = qint64(1) << 32;
// Above every key of an address or a name, either way.
constexpr qint64 kAfterAddresses = qint64(1) << 40;

bool failing(const WatchedHost& h) {
    return h.probed && !h.lastResult.answered();
}

struct Keyed {
    qint64 key;
    int row;
};
} // namespace

HostGridOrder::HostGridOrder(const Monitor& monitor, HostGridModel& grid, QObject* parent)
    : QAbstractProxyModel(parent), m_monitor(monitor), m_grid(grid) {
    QAbstractProxyModel::setSourceModel(&grid);
    connect(&grid, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&grid, &QAbstractItemModel::modelReset, this, [this] {
        m_nameRanks.clear();
        m_addressKeys.clear();
        rebuild();
        endResetModel();
    });
    connect(&grid, &QAbstractItemModel::dataChanged, this, &HostGridOrder::sourceChanged);
    connect(&grid, &QAbstractItemModel::headerDataChanged, this,
            &QAbstractItemModel::headerDataChanged);
    // A pass's states are all in once it is over: the order follows them then, once.
    connect(&monitor, &Monitor::passFinished, this, [this] {
        if (m_stale) update();
    });
    m_later.setSingleShot(true);
    m_later.setInterval(0);
    connect(&m_later, &QTimer::timeout, this, [this] {
        if (m_stale) update();
    });
    rebuild();
}

void HostGridOrder::rebuild() {
    m_stale = false;
    m_later.stop();
    m_rows = ordered();
    m_viewRowOf.fill(-1, m_grid.rowCount());
    for (int r = 0; r < m_rows.size(); ++r)
        m_viewRowOf[m_rows[r]] = r;
}

bool HostGridOrder::dependsOnPass() const {
    return m_failingOnly || (m_sortColumn != -1 && m_sortColumn != HostGridModel::ColName &&
                             m_sortColumn != HostGridModel::ColAddress);
}

void HostGridOrder::sourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    const int first = topLeft.row(), last = bottomRight.row();
    if (first <= 0 && last >= m_grid.rowCount() - 1) {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, topLeft.column()),
                             index(int(m_rows.size()) - 1, bottomRight.column()));
    } else {
        for (int s = first; s <= last && s < m_viewRowOf.size(); ++s)
            if (const int r = m_viewRowOf[s]; r >= 0)
                emit dataChanged(index(r, topLeft.column()), index(r, bottomRight.column()));
    }
    if (dependsOnPass()) {
        m_stale = true;
        m_later.start();
    }
}

const QList<int>& HostGridOrder::nameRanks() const {
    const QList<WatchedHost>& hosts = m_monitor.hosts();
    if (m_nameRanks.size() == hosts.size()) return m_nameRanks;
    // The names case-folded, as UTF-8 (whose bytes order as the characters do), beside their
    // rows: byte strings compare fastest, and most names are short enough to be kept in place.
    struct Named {
        std::string name;
        int row;
    };
    std::vector<Named> byName;
    byName.reserve(hosts.size());
    for (int i = 0; i < hosts.size(); ++i)
        byName.push_back({hosts[i].id.name.toCaseFolded().toStdString(), i});
    std::sort(byName.begin(), byName.end(), [](const Named& a, const Named& b) {
        const int c = a.name.compare(b.name);
        return c != 0 ? c < 0 : a.row < b.row;
    });
    // Names that differ only in case share a rank, so that they keep list order either way.
    m_nameRanks.resize(hosts.size());
    int rank = 0;
    for (size_t i = 0; i < byName.size(); ++i) {
        if (i > 0 && byName[i].name != byName[i - 1].name) ++rank;
        m_nameRanks[byName[i].row] = rank;
    }
    return m_nameRanks;
}

const QList<qint64>& HostGridOrder::addressKeys() const {
    const QList<WatchedHost>& hosts = m_monitor.hosts();
    if (m_addressKeys.size() == hosts.size()) return m_addressKeys;
    m_addressKeys.resize(hosts.size());
    // An IPv4 address is its own key. Every other field is ranked after them: IPv6 addresses by
    // their bytes (and their link), then names case-folded, as UTF-8, then the fields that are
    // none of these by their text. Only those fields are sorted, so that a list of IPv4
    // addresses costs no more than reading them.
    enum Group : quint8 { V6, Name, Bad };
    struct Other {
        Group group;
        std::array<quint8, 16> bytes{}; // the IPv6 address, its first byte highest
        quint32 scope = 0;
        std::string text;
        int row;
        auto rank() const { return std::tie(group, bytes, scope, text); }
    };
    std::vector<Other> others;
    for (int i = 0; i < hosts.size(); ++i) {
        const HostTarget& target = hosts[i].target;
        switch (target.kind) {
        case HostTarget::Kind::Ipv4:
            // The first octet is the address's lowest byte: numeric order wants it highest.
            m_addressKeys[i] = qbswap(target.address.v4);
            continue;
        case HostTarget::Kind::Ipv6:
            others.push_back({V6, target.address.v6.bytes, target.address.v6.scopeId, {}, i});
            break;
        case HostTarget::Kind::Name:
            others.push_back({Name, {}, 0, target.name.toCaseFolded().toStdString(), i});
            break;
        case HostTarget::Kind::Bad:
            others.push_back({Bad, {}, 0, hosts[i].id.address.toStdString(), i});
            break;
        }
    }
    std::sort(others.begin(), others.end(),
              [](const Other& a, const Other& b) { return a.rank() < b.rank(); });
    // Equal fields share a key, so that they keep list order either way.
    m_firstBadAddressKey = kFirstOtherKey + qint64(others.size());
    qint64 key = kFirstOtherKey;
    for (size_t i = 0; i < others.size(); ++i) {
        if (i > 0 && others[i].rank() != others[i - 1].rank()) ++key;
        if (others[i].group == Bad) m_firstBadAddressKey = std::min(m_firstBadAddressKey, key);
        m_addressKeys[others[i].row] = key;
    }
    return m_addressKeys;
}

QList<int> HostGridOrder::ordered() const {
    const QList<WatchedHost>& hosts = m_monitor.hosts();
    const int rows = m_grid.rowCount();
    const int hostRows = std::min<int>(rows, int(hosts.size()));
    QList<int> out;
    out.reserve(m_failingOnly ? 0 : rows);
    if (m_sortColumn < 0) {
        for (int s = 0; s < hostRows; ++s)
            if (!m_failingOnly || failing(hosts[s])) out.append(s);
    } else {
        std::vector<Keyed> keyed;
        keyed.reserve(hostRows);
        QList<int> blank; // rows whose column holds nothing: last, in list order
        const bool descending = m_sortOrder == Qt::DescendingOrder;
        const QList<int>* names = m_sortColumn == HostGridModel::ColName ? &nameRanks() : nullptr;
        const QList<qint64>* addresses =
            m_sortColumn == HostGridModel::ColAddress ? &addressKeys() : nullptr;
        for (int s = 0; s < hostRows; ++s) {
            const WatchedHost& h = hosts[s];
            if (m_failingOnly && !failing(h)) continue;
            const ProbeResult& r = h.lastResult;
            std::optional<qint64> key;
            switch (m_sortColumn) {
            case HostGridModel::ColStatus:
                // Answers, then failures by their status.
                if (h.probed) key = r.answered() ? 0 : (qint64(1) << 33) + qint64(r.status());
                break;
            case HostGridModel::ColName:
                key = (*names)[s];
                break;
            case HostGridModel::ColAddress:
                key = (*addresses)[s];
                // Fields that are no address nor name come after those that are, either way.
                if (*key >= m_firstBadAddressKey) {
                    keyed.push_back({kAfterAddresses + (descending ? -*key : *key), s});
                    continue;
                }
                break;
            case HostGridModel::ColResponse:
                // Answers by their round trip, then failures by their status.
                if (h.probed)
                    key = r.answered() ? qint64(r.roundTripUs())
                                       : (qint64(1) << 40) + qint64(r.status());
                break;
            case HostGridModel::ColLastPing:
                // The time as the cell shows it: the date and the time of day read off without
                // a time-zone conversion for each host.
                if (h.lastPing.isValid())
                    key = h.lastPing.date().toJulianDay() * 86'400'000 +
                          h.lastPing.time().msecsSinceStartOfDay();
                break;
            case HostGridModel::ColLog:
                key = h.logOn ? 1 : 0;
                break;
            default:
                key = 0;
                break;
            }
            if (key)
                keyed.push_back({descending ? -*key : *key, s});
            else
                blank.append(s);
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : a.row < b.row;
        });
        for (const Keyed& k : keyed)
            out.append(k.row);
        out.append(blank);
    }
    // The grid's blank rows beyond the hosts (an empty list keeps its rows) stay at the end.
    if (!m_failingOnly)
        for (int s = hostRows; s < rows; ++s)
            out.append(s);
    return out;
}

void HostGridOrder::update() {
    m_stale = false;
    m_later.stop();
    apply(ordered());
}

void HostGridOrder::reorder(const QList<int>& rows) {
    // (Empty lists compare by their sizes alone: one of them may hold no data at all.)
    if (rows.size() == m_rows.size() && (rows.isEmpty() || rows == m_rows)) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<int> viewRowOf(m_grid.rowCount(), -1);
    for (int r = 0; r < rows.size(); ++r)
        viewRowOf[rows[r]] = r;
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& p : from) {
        const int s = p.row() < m_rows.size() ? m_rows[p.row()] : -1;
        const int r = s >= 0 ? viewRowOf[s] : -1;
        to.append(r >= 0 ? createIndex(r, p.column()) : QModelIndex());
    }
    m_rows = rows;
    m_viewRowOf = std::move(viewRowOf);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Rows that leave are first moved behind those that stay and then removed at the end; rows that
// come are then added at the end and moved to their places. The view's rows follow their hosts,
// and each step keeps the count of rows it announces.
void HostGridOrder::apply(const QList<int>& rows) {
    QList<bool> shown(m_grid.rowCount(), false);
    for (int s : rows)
        shown[s] = true;
    QList<int> staying;
    QList<int> leaving;
    staying.reserve(std::min(m_rows.size(), rows.size()));
    for (int s : std::as_const(m_rows))
        (shown[s] ? staying : leaving).append(s);
    if (!leaving.isEmpty()) {
        reorder(staying + leaving);
        const int first = int(staying.size());
        beginRemoveRows({}, first, int(m_rows.size()) - 1);
        for (int s : std::as_const(leaving))
            m_viewRowOf[s] = -1;
        m_rows.resize(first);
        endRemoveRows();
    }
    if (rows.size() > m_rows.size()) {
        const int first = int(m_rows.size());
        beginInsertRows({}, first, int(rows.size()) - 1);
        for (int s : rows)
            if (m_viewRowOf[s] < 0) {
                m_viewRowOf[s] = int(m_rows.size());
                m_rows.append(s);
            }
        endInsertRows();
    }
    reorder(rows);
}

void HostGridOrder::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= HostGridModel::ColumnCount) column = -1;
    m_sortColumn = column;
    m_sortOrder = order;
    update();
}

void HostGridOrder::setFailingOnly(bool on) {
    if (on == m_failingOnly) return;
    m_failingOnly = on;
    update();
}

int HostGridOrder::sourceRow(int viewRow) const {
    if (viewRow < 0 || viewRow >= m_rows.size()) return -1;
    const int s = m_rows[viewRow];
    return s < m_monitor.hosts().size() ? s : -1;
}

int HostGridOrder::find(const QString& text, int from) const {
    const int n = int(m_rows.size());
    if (text.isEmpty() || n == 0) return -1;
    const QList<WatchedHost>& hosts = m_monitor.hosts();
    from = from < 0 ? 0 : from % n;
    for (int i = 0; i < n; ++i) {
        const int r = (from + i) % n;
        const int s = m_rows[r];
        if (s >= hosts.size()) continue;
        const HostId& id = hosts[s].id;
        if (id.name.contains(text, Qt::CaseInsensitive) ||
            id.address.contains(text, Qt::CaseInsensitive))
            return r;
    }
    return -1;
}

QModelIndex HostGridOrder::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 ||
        column >= HostGridModel::ColumnCount)
        return {};
    return createIndex(row, column);
}

QModelIndex HostGridOrder::parent(const QModelIndex&) const {
    return {};
}

int HostGridOrder::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HostGridOrder::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : HostGridModel::ColumnCount;
}

bool HostGridOrder::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && !m_rows.isEmpty();
}

QVariant HostGridOrder::headerData(int section, Qt::Orientation orientation, int role) const {
    return orientation == Qt::Horizontal ? m_grid.headerData(section, orientation, role)
                                         : QVariant();
}

QModelIndex HostGridOrder::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || proxyIndex.row() >= m_rows.size()) return {};
    return m_grid.index(m_rows[proxyIndex.row()], proxyIndex.column());
}

QModelIndex HostGridOrder::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.row() >= m_viewRowOf.size()) return {};
    const int r = m_viewRowOf[sourceIndex.row()];
    return r >= 0 ? createIndex(r, sourceIndex.column()) : QModelIndex();
}
