/*
 * Turns the monitor's host states into text, colours and pictures for a table view, building cells
 * on request instead of storing them. A role request goes through data to cell, which finds the
 * row's host, and on to cellOf, which decides by column. The monitor's signals drive the refresh:
 * a reset rebuilds the row count, a change reports whole rows. The row count is kept apart from
 * the host list, so a row may have no host behind it.
 */
#include "gui/main/HostGridModel.h"

#include "core/logs/LogText.h"
#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "core/settings/Settings.h"

namespace {
constexpr Rgb kBlue{0, 0, 255}, kGreen{0, 255, 0}, kRed{255, 0, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};
// A host that answers, but slowly or losing probes.
constexpr Rgb kAmber{255, 191, 0};

// An unset colour gives an invalid variant, which a reader can tell from black, a valid 0. Set
// ones are packed as 0xRRGGBB: kAmber becomes 0xFFBF00.
QVariant rgbVariant(const std::optional<Rgb>& c) {
    if (!c) return {};
    return QVariant::fromValue(quint32(c->r) << 16 | quint32(c->g) << 8 | c->b);
}
} // namespace

HostGridModel::HostGridModel(const Monitor& monitor, QObject* parent)
    : QAbstractTableModel(parent), m_monitor(monitor) {
    connect(&monitor, &Monitor::hostsReset, this, &HostGridModel::reset);
    connect(&monitor, &Monitor::hostsChanged, this, [this](int first, int last) {
        // Names no roles, so views fetch text, picture and colours again.
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    });
    m_rows = std::max<int>(1, int(monitor.hosts().size()));
}

void HostGridModel::reset() {
    beginResetModel();
    const int hosts = int(m_monitor.hosts().size());
    // After 12 hosts, a reload to none leaves 12 here.
    if (hosts > 0) m_rows = hosts;
    endResetModel();
}

QString HostGridModel::title(int column) {
    // Indexed by the Column values and bounded by ColumnCount, so a new column needs its title
    // here too.
    static const char* const titles[] = {"",         "Machine Name", "IP Address",
                                         "Response", "Last Ping",    "Log"};
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(titles[column]) : QString();
}

QString HostGridModel::lastPingText(const QDateTime& when) const {
    if (!when.isValid()) return {};
    // Formats again only when the time differs from the previous call's, so rows with equal times
    // cost one formatting.
    if (when != m_textTime || m_timeText.isEmpty()) {
        m_textTime = when;
        m_timeText = formatDateTime(when);
    }
    return m_timeText;
}

// Static, so the caller must supply what depends on the model: the formatted time and the loss
// window.
Cell HostGridModel::cellOf(const WatchedHost& host, int column, const QString& lastPingText,
                           int lossWindow) {
    switch (column) {
    case ColStatus:
        if (!host.probed) return {};
        return {{}, host.lastResult.answered() ? Picture::Success : Picture::Failure, {}, {}};
    case ColName:
        return {host.id.name, Picture::None, {}, {}};
    case ColAddress:
        return {host.id.address, Picture::None, {}, {}};
    case ColResponse:
        // Tested before probed, so a host in its first probe shows this and not a blank.
        if (host.testing) return {QStringLiteral("Testing"), Picture::None, kBlue, kWhite};
        if (!host.probed) return {};
        // Whole ms, the microseconds cut down.
        if (const qint32 ms = host.lastResult.roundTripMs(); host.lastResult.answered()) {
            const QString text =
                ms < 11 ? QStringLiteral("< 10ms") : QString::number(ms) + QStringLiteral("ms");
            // Slow: the round trip on amber. Lossy: the loss beside it.
            if (host.quality.lossy())
                return {QStringLiteral("%1 ms, %2 % lost")
                            .arg(ms)
                            .arg(host.quality.lossPct(lossWindow)),
                        Picture::None, kAmber, kBlack};
            // Reached only when not lossy: a host both slow and lossy shows its loss.
            if (host.quality.slow()) return {text, Picture::None, kAmber, kBlack};
            return {text, Picture::None, kGreen, kBlack};
        }
        return {resultStatusName(host.lastResult).toLower(), Picture::None, kRed, kWhite};
    case ColLastPing: {
        Cell c{lastPingText, Picture::None, {}, {}};
        // A host reported since the list was read keeps the mark of its report.
        if (host.reportedSinceRead) {
            c.background = kWhite;
            c.foreground = kBlack;
        }
        return c;
    }
    case ColLog:
        return {{}, host.logOn ? Picture::LogOn : Picture::LogOff, {}, {}};
    default:
        return {};
    }
}

Cell HostGridModel::cell(int row, int column) const {
    const QList<WatchedHost>& hosts = m_monitor.hosts();
    // Covers the rows kept beyond the hosts, which data lets through.
    if (row < 0 || row >= hosts.size()) return {};
    const WatchedHost& h = hosts[row];
    // The time is formatted for its own column only.
    return cellOf(h, column, column == ColLastPing ? lastPingText(h.lastPing) : QString(),
                  m_monitor.settings().quality.lossWindow);
}

int HostGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int HostGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HostGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows || index.column() >= ColumnCount) return {};
    switch (role) {
    case Qt::DisplayRole: {
        const Cell c = cell(index.row(), index.column());
        return c.text.isEmpty() ? QVariant() : QVariant(c.text);
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case PictureRole:
        return int(cell(index.row(), index.column()).picture);
    // Colours go out under the model's own roles; Qt::BackgroundRole gets an invalid variant.
    case BackgroundRgbRole:
        return rgbVariant(cell(index.row(), index.column()).background);
    case ForegroundRgbRole:
        return rgbVariant(cell(index.row(), index.column()).foreground);
    default:
        return {};
    }
}

QVariant HostGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return title(section);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}
