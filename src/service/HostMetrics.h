#pragma once

#include "core/names/NameCache.h"
#include "core/pass/Monitor.h"
#include "core/quality/HostQuality.h"
#include "platform/ProcessStats.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <array>
#include <optional>

// The round-trip histogram's upper bounds by default, in seconds: 0.1 ms doubling up to 102.4 ms,
// then the echo's time-out (an answer later than that counts as a failure). Each bucket is twice
// as wide as the one before, so a LAN host under 1 ms and a WAN host at 100 ms are both told to
// within a factor of two, in 12 buckets (the exposition adds +Inf).
inline constexpr char kDefaultRoundTripBuckets[] =
    "0.0001,0.0002,0.0004,0.0008,0.0016,0.0032,0.0064,0.0128,0.0256,0.0512,0.1024,0.2";

// The bounds of a bucket list such as kDefaultRoundTripBuckets: seconds separated by commas,
// each positive and finite, each above the one before. nullopt with the reason when the text is
// not such a list.
std::optional<QList<double>> parseRoundTripBuckets(const QString& text, QString* why);
// kDefaultRoundTripBuckets as bounds.
const QList<double>& defaultRoundTripBuckets();

// What the endpoint tells about one host row (name, address, and which row of that pair).
struct HostMetrics {
    QString name;
    QString address;
    int occurrence = 0;
    bool up = false;             // the last probe was answered
    qint32 lastRoundTripUs = -1; // the round trip of the last answer in microseconds (-1: none)
    quint64 probes = 0;          // probes sent (one a pass)
    quint64 failures = 0;        // probes not answered
    quint64 reports = 0;         // reports made (failures in a row reached Pings)
    quint64 failuresInRow = 0;   // the current streak of failures, not restarted by a report
    quint64 roundTripSumUs = 0;  // over the answered probes
    // Answers per bucket of the snapshot's roundTripBuckets, not summed (beyond the last bound
    // only in +Inf). Kept in place for up to 16 bounds: a pass copies every host's counters.
    QVarLengthArray<quint64, 16> bucketCounts;
    QList<QPair<IpStatus, quint64>> failuresByStatus; // status, count; in first-seen order
    // A host given by name: the address its newest answer gave (resolvedKnown), that it was
    // probed at in the last pass.
    bool resolvedKnown = false;
    IpAddress resolved;
    // Its quality after the last pass: slow, lossy, the loss over the loss window (whole %), and
    // the round trip above which an answer is slow (us; -1: none).
    bool slow = false;
    bool lossy = false;
    int lossPct = 0;
    qint32 slowLimitUs = -1;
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

// What the program tells about itself beside its hosts.
struct SelfMetrics {
    QString version;  // of this build
    QString revision; // the source revision it was built from ("unknown" when not known)
    std::optional<ProcessStats> process; // nothing where it cannot be read
    int hostsRead = -1;                // host rows at the last read of machines.dat (-1: none yet)
    std::optional<bool> icmpAvailable; // whether the last pass had an ICMP socket (none yet)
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
    QualitySettings quality; // when a host is slow or lossy
    SelfMetrics self;
    QList<double> roundTripBuckets = defaultRoundTripBuckets(); // upper bounds, seconds
    // The name lookups of the hosts given by name (none: the program looks up no names).
    std::optional<NameCache::Stats> names;
};

// The per-host counters, fed one pass at a time. Hosts are told apart by name, address and
// occurrence; a host that left the list leaves with its counters.
class HostMetricsTable {
public:
    // A pass's samples: each host's counters go on (a host new to the list starts at zero).
    // Cheap for a list that did not change since the pass before: the hosts are taken in place.
    void applyPass(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);
    // The last pass's duration measured again, once everything that heard of it has run.
    void setPassDuration(qint64 durationMs) { m_snapshot.pass.durationMs = durationMs; }
    // The settings a scrape shows beside the hosts.
    void setSettings(qint32 pings, qint32 delaySeconds);
    void setQualitySettings(const QualitySettings& quality) { m_snapshot.quality = quality; }
    // A reload of the host list: successful or not, at that time.
    void setHostFileReload(bool successful, const QDateTime& at);
    // machines.dat was read and gave so many host rows. With none, no pass follows, so the hosts
    // of the last pass leave now: they are no longer watched.
    void setHostsRead(int rows);
    void setIcmpAvailable(bool available) { m_snapshot.self.icmpAvailable = available; }
    void setBuild(const QString& version, const QString& revision);
    void setNameStats(std::optional<NameCache::Stats> stats) {
        m_snapshot.names = std::move(stats);
    }
    void setProcess(const std::optional<ProcessStats>& process) {
        m_snapshot.self.process = process;
    }
    // Other histogram bounds (seconds, increasing), set before the first pass: a later change
    // starts the hosts' bucket counts again, but not their sums and counts.
    void setRoundTripBuckets(const QList<double>& bounds);
    // A read of the settings: successful or not, at that time.
    void setSettingsReload(bool successful, const QDateTime& at);
    // Before the first pass of a restarted monitor: the hosts whose outages go on, with their
    // failures in a row, so that a scrape made before that pass finds them still failing (none:
    // no host shown, for a start that watches none). The first pass drops those that are no
    // longer listed; after it, nothing is done.
    void continueStreaks(const QHash<HostId, HostOutage>& outages);
    const MetricsSnapshot& snapshot() const { return m_snapshot; }

private:
    void finishPass(const QDateTime& started, qint64 durationMs, int hosts, int answered);
    MetricsSnapshot m_snapshot;
};
