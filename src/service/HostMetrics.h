#pragma once

#include "core/Monitor.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <optional>

// The round-trip histogram's upper bounds in whole milliseconds (the echo engine's unit); the
// exposition gives them in seconds and adds +Inf. An answer later than the echo's time-out
// (200 ms) counts as a failure, so no bound lies beyond it.
inline constexpr std::array<qint32, 8> kRoundTripBucketsMs = {1, 2, 5, 10, 20, 50, 100, 200};

// What the endpoint tells about one host row (name, address, and which row of that pair).
struct HostMetrics {
    QString name;
    QString address;
    int occurrence = 0;
    bool up = false;             // the last probe was answered
    qint32 lastRoundTripMs = -1; // the round trip of the last answer (-1: none yet)
    quint64 probes = 0;          // probes sent (one a pass)
    quint64 failures = 0;        // probes not answered
    quint64 reports = 0;         // reports made (failures in a row reached Pings)
    quint64 failuresInRow = 0;   // the current streak of failures, not restarted by a report
    quint64 roundTripSumMs = 0;  // over the answered probes
    std::array<quint64, kRoundTripBucketsMs.size()> bucketCounts = {}; // per bucket, not summed
    QList<QPair<qint32, quint64>> failuresByStatus; // status code, count; in first-seen order
};

// The last pass as a whole.
struct PassMetrics {
    quint64 passes = 0;      // passes seen since start
    qint64 startedMsUtc = 0; // when the last pass started, ms since the epoch
    qint64 durationMs = 0;   // how long it took
    int answered = 0;        // hosts that answered in it
    int failing = 0;         // hosts that did not
};

// The last reload of machines.dat, in a program that keeps the hosts of the last good read when a
// reload fails (korvane-monitor).
struct HostFileReloadMetrics {
    bool successful = false;
    qint64 lastSuccessMsUtc = -1; // when the last good read was, ms since the epoch; -1: none yet
};

// The last read of the settings (Pings, Delay) in a program that keeps the last good values when
// a reload cannot read them (korvane-monitor).
struct SettingsReloadMetrics {
    bool successful = false;
    qint64 lastSuccessMsUtc = -1; // when the settings were last read whole; -1: never
};

// Everything one scrape shows: the hosts of the last pass in grid order, the pass, the settings.
struct MetricsSnapshot {
    QList<HostMetrics> hosts;
    PassMetrics pass;
    std::optional<HostFileReloadMetrics> hostFile; // none: not shown
    std::optional<SettingsReloadMetrics> settings; // none: not shown
    qint32 pings = 0; // failures in a row after which a host is reported
    qint32 delaySeconds = 0;
};

// The per-host counters, fed one pass at a time. Hosts are told apart by name, address and
// occurrence; a host that left the list leaves with its counters.
class HostMetricsTable {
public:
    void applyPass(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);
    // The settings a scrape shows beside the hosts.
    void setSettings(qint32 pings, qint32 delaySeconds);
    // A reload of the host list: successful or not, at that time.
    void setHostFileReload(bool successful, const QDateTime& at);
    // A read of the settings: successful or not, at that time.
    void setSettingsReload(bool successful, const QDateTime& at);
    // Before the first pass of a restarted monitor: the hosts whose outages go on, with their
    // failures in a row, so that a scrape made before that pass finds them still failing (none:
    // no host shown, for a start that watches none). The first pass drops those that are no
    // longer listed; after it, nothing is done.
    void continueStreaks(const QHash<HostId, HostOutage>& outages);
    const MetricsSnapshot& snapshot() const { return m_snapshot; }

private:
    MetricsSnapshot m_snapshot;
};
