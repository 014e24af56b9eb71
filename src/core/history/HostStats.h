#pragma once

#include "platform/ProbeResult.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <deque>
#include <span>

// One probe of a host as the history keeps it: when its pass started (ms since the epoch) and
// its result. The statistics and the graph take an answer's round trip in whole ms.
struct HistorySample {
    qint64 t = 0;
    ProbeResult result;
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

// Since when a host given by name was probed at an address (its text).
struct ResolvedAddress {
    qint64 sinceMs = 0;
    QString address;
    friend bool operator==(const ResolvedAddress&, const ResolvedAddress&) = default;
};

// The statistics of one host over a span before `now` (the last 24 hours unless chosen).
struct HostStatistics {
    // The span the probes, answers and round trips count over, and its name ("24 h").
    qint64 windowMs = 24 * 3600 * 1000;
    QString windowName = QStringLiteral("24 h");
    int probes = 0; // over the window
    int answers = 0;
    // Lost probes in percent over the last 5 minutes, hour and 24 hours; negative where no probe
    // fell in the window.
    double loss5m = -1, loss1h = -1, loss24h = -1;
    // Round trip of the answers over the window; negative without an answer.
    int rttMin = -1, rttMax = -1;
    double rttAvg = -1;
    // Mean absolute difference of consecutive answers' round trips; negative with fewer than two.
    // Over the window, or the span named (where the window's figures do not tell it).
    double jitter = -1;
    QString jitterWindowName;
    // Over the window, where known: the share of the time the host was not down, in percent
    // (negative: not known), its outages and their time.
    double uptime = -1;
    int outages = 0;
    qint64 downMs = 0;
    // How long the host was slow and lossy within the span (negative: not known).
    qint64 slowMs = -1;
    qint64 lossyMs = -1;
    // The host's state after its last probe, and since when it has been in it (its last change).
    HostState state;
    ProbeResult lastResult;
    // While failing: how long the outage has lasted at `now`.
    qint64 outageMs = 0;
    // A host given by name: the address it is probed at and since when (empty address: none
    // known).
    ResolvedAddress resolved;
};

// Statistics from a host's samples in time order (older ones than 24 h are passed over) and the
// state known before the first of them. Pure: the same input gives the same figures.
HostStatistics computeHostStats(std::span<const HistorySample> samples, const HostState& before,
                                qint64 nowMs);

// The same statistics kept at hand for a window that shows them after every pass: a sample is
// added and the figures read in a few microseconds, not a pass over the day's samples. It gives
// exactly what computeHostStats gives for the samples added so far (in time order) and the state
// before them.
class RunningHostStats {
public:
    // Starts again from samples in time order and the state before the first of them.
    void reset(std::span<const HistorySample> samples, const HostState& before);
    // A sample later than the last one; an earlier or equal one is passed over (false).
    bool append(const HistorySample& sample);
    // The statistics at `nowMs`, as computeHostStats over all samples added; the probes, answers
    // and round trips over the last `windowMs` (24 h at most: older samples are not kept).
    HostStatistics at(qint64 nowMs, qint64 windowMs = 24 * 3600 * 1000) const;
    // The state before the first sample kept.
    HostState stateBefore() const { return m_before; }
    // Lets go of the samples before `t` (they no longer count for any `nowMs` before t + 24 h;
    // the state after them is kept).
    void dropBefore(qint64 t);
    // The samples kept, in time order.
    const std::deque<HistorySample>& samples() const { return m_samples; }

private:
    // Position of the first kept sample later than t.
    qsizetype after(qint64 t) const;
    // The answers before a sample's position (counted over all answers ever added).
    qint64 answersBefore(qsizetype position) const;
    qint64 sumBefore(qint64 answer) const;
    qint32 lowest(qint64 from, qint64 to) const; // over answers [from, to)
    qint32 highest(qint64 from, qint64 to) const;

    // Double-ended queues: a sample added or let go never moves the others, so no pass pays
    // for copying the day's samples.
    std::deque<HistorySample> m_samples;
    std::deque<qint64> m_answersBefore; // per sample
    // Per answer, counted from m_answerBase: its round trip, the sum of the round trips before
    // it and the sum of the differences to the answer before, up to and with it.
    struct Answer {
        qint32 rtt;
        qint64 sumBefore;
        qint64 jitterSum;
    };
    std::deque<Answer> m_answers;
    qint64 m_answerBase = 0, m_answerCount = 0, m_rttTotal = 0;
    // The lowest and highest round trip of each block of kBlock answers, from m_blockBase.
    static constexpr qint64 kBlock = 256;
    std::deque<std::pair<qint32, qint32>> m_blocks;
    qint64 m_blockBase = 0;
    HostState m_state;
    HostState m_before;
    qint64 m_lastT = 0;
    ProbeResult m_lastResult;
    bool m_any = false;
};

// The state after a list of samples: the state before them, changed by each probe that answers
// where the last failed or fails where the last answered.
HostState stateAfter(const HostState& before, std::span<const HistorySample> samples);

// A span's name: "15 min", "6 h", "7 days".
QString formatSpan(qint64 ms);

// "2 h 05 min", "45 s", "3 d 4 h".
QString formatDuration(qint64 ms);

// The statistics as lines of text for a tooltip or a side panel. The loss is told over 5 min,
// 1 h and the window (those of them shorter than it, and it).
QString hostStatsText(const HostStatistics& stats);
