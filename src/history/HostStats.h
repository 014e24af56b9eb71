#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <span>

// One probe of a host as the history keeps it: when its pass started (ms since the epoch) and
// its result (the round trip in ms, >= 0, or minus the failure's status code).
struct HistorySample {
    qint64 t = 0;
    qint32 result = 0;
    friend bool operator==(const HistorySample&, const HistorySample&) = default;
};

// What was known of a host before its first sample in a list: answering or failing, and since
// when. Unknown for a host never seen before.
struct HostState {
    enum class Kind { Unknown, Up, Down };
    Kind kind = Kind::Unknown;
    qint64 since = 0; // ms since the epoch
    friend bool operator==(const HostState&, const HostState&) = default;
};

// The statistics of one host over the last 24 hours before `now`.
struct HostStatistics {
    int probes = 0; // over 24 h
    int answers = 0;
    // Lost probes in percent over the last 5 minutes, hour and 24 hours; negative where no probe
    // fell in the window.
    double loss5m = -1, loss1h = -1, loss24h = -1;
    // Round trip of the answers over 24 h; negative without an answer.
    int rttMin = -1, rttMax = -1;
    double rttAvg = -1;
    // Mean absolute difference of consecutive answers' round trips; negative with fewer than two.
    double jitter = -1;
    // The host's state after its last probe, and since when it has been in it (its last change).
    HostState state;
    qint32 lastResult = 0;
    // While failing: how long the outage has lasted at `now`.
    qint64 outageMs = 0;
};

// Statistics from a host's samples in time order (older ones than 24 h are passed over) and the
// state known before the first of them. Pure: the same input gives the same figures.
HostStatistics ComputeHostStats(std::span<const HistorySample> samples, const HostState& before,
                                qint64 nowMs);

// The state after a list of samples: the state before them, changed by each probe that answers
// where the last failed or fails where the last answered.
HostState StateAfter(const HostState& before, std::span<const HistorySample> samples);

// "2 h 05 min", "45 s", "3 d 4 h".
QString DurationText(qint64 ms);

// The statistics as lines of text for a tooltip or a side panel.
QString HostStatsText(const HostStatistics& stats);
