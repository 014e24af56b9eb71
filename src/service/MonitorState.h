#pragma once

#include "core/pass/Monitor.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

struct Platform;
struct Settings;

// What korvane-monitor keeps of its hosts' outages between two runs: every failing host's run of
// failures (by name, address and occurrence), when it was written and under which Pings.
struct MonitorState {
    QDateTime written; // when the state was taken (just after a pass)
    qint32 pings = 0;  // the Pings setting its counts were made under
    QHash<HostId, HostOutage> outages;
};

// The state file's text: JSON, one object per failing host, in the order of their names,
// addresses and occurrences.
QByteArray monitorStateText(const MonitorState& state);
// The same for the failing hosts of a host list, in the list's order.
QByteArray monitorStateText(const QDateTime& written, qint32 pings,
                            const QList<WatchedHost>& hosts);
// The state a file's text holds; nullopt, with *why (the end of a sentence), when it is damaged,
// belongs to something else or to a later version of the format.
std::optional<MonitorState> parseMonitorState(const QByteArray& text, QString* why = nullptr);

// How old a state may be for its outages to go on: ten report periods (Pings x Delay), at least
// a minute and at most an hour. A restart, an upgrade or a reboot fits easily; a monitor that was
// away longer knows nothing of what its hosts did meanwhile.
qint64 monitorStateMaxAgeSeconds(qint32 pings, qint32 delaySeconds);

// Carries the monitor's outages across a restart (kill -9 included): restore() at the start hands
// a recent state file's outages to the monitor; after each pass in which an outage changed the
// file is written anew as one step. A damaged or foreign file is kept aside as .bad (.bad.1, ...)
// and never deleted; a state too old is not continued. Each of these is told once.
class MonitorStateKeeper : public QObject {
    Q_OBJECT
public:
    static inline const QString FileName = QStringLiteral("monitor-state.json");

    MonitorStateKeeper(Monitor& monitor, Platform& platform, const Settings& settings,
                       QObject* parent = nullptr);
    QString path() const { return m_path; }

    // Reads the state file and hands its outages to the monitor, which continues them for the
    // hosts its next read of the host list finds. The outages handed over (none: nothing to go
    // on with).
    QHash<HostId, HostOutage> restore();
    // Writes the state when an outage changed since the last write, or at the first pass when
    // restore() found a file (one not continued is replaced). Called at the end of each pass.
    void save();

private:
    void tell(const QString& text);

    Monitor& m_monitor;
    Platform& m_platform;
    const Settings& m_settings;
    QString m_path;
    std::optional<quint64> m_savedChanges; // outageChanges() at the last write
    bool m_writable = true;                // false: a file that could not be kept aside is there
    bool m_toldWriteFailure = false;
};
