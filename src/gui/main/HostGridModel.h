#pragma once

#include "core/pass/WatchedHost.h"

#include <QAbstractTableModel>
#include <QString>
#include <optional>

class Monitor;

// A colour as its red, green and blue components (the grid's own colours apply where unset).
struct Rgb {
    quint8 r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The four pictures the grid shows. A cell holds one of them or none; a Log cell is "on"
// exactly when it holds LogOn.
enum class Picture { None, Failure, Success, LogOn, LogOff };

// What one cell of the grid shows.
struct Cell {
    QString text;
    Picture picture = Picture::None;
    std::optional<Rgb> background;
    std::optional<Rgb> foreground;
};

// The host grid: a view of the monitor's host states, one row per host, as text, colours and
// pictures. The column titles are its horizontal header. With no host it keeps the rows it
// showed, blank (one at the start), as the grid of the first read did.
class HostGridModel : public QAbstractTableModel {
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

    explicit HostGridModel(const Monitor& monitor, QObject* parent = nullptr);

    // What a host's cell shows; the cells of a row beyond the hosts are blank.
    Cell cell(int row, int column) const;
    // lossWindow: the probes a lossy host's loss is counted over (its Response cell shows it).
    static Cell cellOf(const WatchedHost& host, int column, const QString& lastPingText,
                       int lossWindow);
    static QString title(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void reset();
    QString lastPingText(const QDateTime& when) const;

    const Monitor& m_monitor;
    int m_rows = 1;
    // The text of the last time formatted: every host of a pass shares it.
    mutable QDateTime m_textTime;
    mutable QString m_timeText;
};
