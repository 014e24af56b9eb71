#pragma once

#include "platform/ProbeResult.h"

#include <QString>
#include <QtGlobal>
#include <array>

// How a host that answers can still be bad: slow (its round trips above a limit) or lossy (it
// loses many of its probes without being down). The settings store holds them as the string
// values SlowMode, SlowMs, SlowPings, LossPct and LossWindow (core/settings/Settings.h reads
// them).
enum class SlowMode : quint8 {
    Off,     // no host is ever slow
    Fixed,   // the limit is SlowMs
    Dynamic, // the limit is the host's usual round trip (HostQuality::usualUs) plus SlowMs
};

struct QualitySettings {
    // Latency alerts on with a fixed limit, as users of other monitors expect them: 100 ms is
    // well above a LAN (under 1 ms) or a continental path (20 to 60 ms) and half the echo's
    // 200 ms time-out, so a host shows as slow well before it times out. Five probes in a row
    // (two and a half minutes at the default Delay of 30 s) keep a single late answer quiet.
    // A loss of 20 % over the last 20 probes (4 of them, ten minutes at Delay 30) is felt by
    // every user of the path; fewer probes would flag a host for two unlucky answers.
    static constexpr SlowMode DefaultSlowMode = SlowMode::Fixed;
    static constexpr qint32 DefaultSlowMs = 100;
    static constexpr qint32 DefaultSlowPings = 5;
    static constexpr qint32 DefaultLossPct = 20;
    static constexpr qint32 DefaultLossWindow = 20;
    // The ranges a stored value is taken into. A round trip at or above the echo's 200 ms
    // time-out is a failure, so a fixed limit of 200 ms or more could never be passed. The loss
    // window is a ring of 64 bits; a window of one probe would make every failure a loss of
    // 100 %. A run of up to 100 probes, as for Pings.
    static constexpr qint32 MinSlowMs = 1;
    static constexpr qint32 MaxSlowMs = 199;
    static constexpr qint32 MinSlowPings = 1;
    static constexpr qint32 MaxSlowPings = 100;
    static constexpr qint32 MinLossPct = 0; // 0: no host is ever lossy
    static constexpr qint32 MaxLossPct = 100;
    static constexpr qint32 MinLossWindow = 2;
    static constexpr qint32 MaxLossWindow = 64;

    SlowMode slowMode = DefaultSlowMode;
    qint32 slowMs = DefaultSlowMs;         // the fixed limit, or the margin above the usual value
    qint32 slowPings = DefaultSlowPings;   // slow answers in a row to begin, good ones to end
    qint32 lossPct = DefaultLossPct;       // the loss that makes a host lossy, in %; 0 = off
    qint32 lossWindow = DefaultLossWindow; // the probes the loss is counted over

    bool slowOn() const { return slowMode != SlowMode::Off; }
    bool lossOn() const { return lossPct > 0; }
    friend bool operator==(const QualitySettings&, const QualitySettings&) = default;
};

// One change of a host's quality state, with what a message about it needs. Times are ms since
// the epoch, round trips microseconds.
struct QualityChange {
    enum class Kind : quint8 { SlowBegan, SlowEnded, LossyBegan, LossyEnded };
    // Why a state ended.
    enum class End : quint8 {
        None,      // it began
        Recovered, // SlowPings good answers in a row, or the loss fell below half its limit
        Down,      // the host went down: its outage tells the rest (no "back to" notice)
        Restarted, // the count restarted (HostQuality::reset: a reload with other settings), or
                   // the state was switched off
    };
    Kind kind = Kind::SlowBegan;
    End end = End::None;
    qint64 sinceMs = 0; // when the state began: the first slow answer of the run that made it
                        // slow, or the probe whose loss reached the limit
    qint64 atMs = 0;    // the probe that made this change
    // Slow: the round trip of the probe that made the change (0 for an end by a failure or a
    // restart). Lossy: the loss over the window now, in whole %.
    qint32 value = 0;
    // Slow: the limit in force (us; -1 when none), and the host's usual round trip (us; -1 while
    // it has none). Lossy: LossPct, and -1.
    qint32 limit = -1;
    qint32 usualUs = -1;
    // The worst value while the state lasted: the highest round trip (us) or loss (%).
    qint32 worst = 0;
    // The probes the value is over: SlowPings for a slow host, LossWindow for a lossy one.
    qint32 probes = 0;

    bool began() const { return end == End::None; }
    bool isSlow() const { return kind == Kind::SlowBegan || kind == Kind::SlowEnded; }
    qint64 durationMs() const { return atMs - sinceMs; }
    friend bool operator==(const QualityChange&, const QualityChange&) = default;
};

// The changes one probe made: none, one, or two (each state changes at most once a probe).
struct QualityChanges {
    std::array<QualityChange, 2> items;
    int count = 0;

    bool isEmpty() const { return count == 0; }
    const QualityChange* begin() const { return items.data(); }
    const QualityChange* end() const { return items.data() + count; }
    void append(const QualityChange& change) { items[size_t(count++)] = change; }
};

// Whether a host is slow or lossy, decided probe by probe. Pure and small (48 bytes): the loss
// window is a ring of 64 bits, the usual round trip two minima.
//
// Each probe comes with its time and whether the host is down at it: its failures in a row have
// reached a report (from the reporting probe until it answers again, as the monitor's outage
// says). A failure that is not down is a lost probe.
//
// - Slow: SlowPings answers in a row above the limit make a host slow; SlowPings answers in a
//   row at or under it end that (an answer above the limit restarts that count). The limit is
//   SlowMs (Fixed) or the usual round trip plus SlowMs (Dynamic; no answer is slow before the
//   host has a usual value). A lost probe neither counts toward the run nor breaks it. A host
//   that goes down is not slow any more (End::Down), and starts a new run once it answers.
// - Lossy: the loss over the last LossWindow probes at or above LossPct makes a host lossy, once
//   the window is full (a host just added or back from an outage is not judged on its first
//   few probes); a loss below half of LossPct ends it. A host that goes down is not lossy any
//   more (End::Down): the down state says more. Its window empties, and the probes while it is
//   down do not go in: a host back from an outage is not lossy for the outage's failures.
// - The usual round trip is the smallest answer of the current and the previous hour (by the
//   clock, so it always covers the last one to two hours). The minimum is the path's own delay,
//   which queues and overloads only add to, so it is the value a slow host is slow against; it
//   costs two numbers and a compare per answer, where a median would need the answers kept.
//   A host whose path grew longer for good has the new value within two hours.
// - SlowMode Off or LossPct 0 ends the state it switches off at the next probe (End::Restarted).
class HostQuality {
public:
    // The probe at atMs (ms since the epoch) gave result; down: the host is down at it.
    QualityChanges add(ProbeResult result, qint64 atMs, bool down, const QualitySettings& settings);
    // The count starts again: no run, an empty loss window, neither state (the states in force
    // end with End::Restarted at atMs, told by the settings they were counted with). The usual
    // round trip is kept: it is the path's, not the count's.
    QualityChanges reset(qint64 atMs, const QualitySettings& settings);

    bool slow() const { return m_slow; }
    bool lossy() const { return m_lossy; }
    // When the state in force began (ms since the epoch); 0 while not in it.
    qint64 slowSinceMs() const { return m_slow ? m_slowSince : 0; }
    qint64 lossySinceMs() const { return m_lossy ? m_lossySince : 0; }
    // The worst value of the state in force: the highest round trip (us), the highest loss (%).
    qint32 slowWorstUs() const { return m_slow ? qint32(m_slowWorst) : 0; }
    qint32 lossyWorstPct() const { return m_lossy ? m_lossWorst : 0; }
    // The smallest round trip of the current and previous hour (us); -1 while there is none.
    qint32 usualUs() const;
    // The round trip above which an answer is slow (us); -1 when there is none (SlowMode Off, or
    // Dynamic before the host has a usual value).
    qint32 limitUs(const QualitySettings& settings) const;
    // The loss over the last `window` probes (fewer while the window fills), in whole %; 0
    // before any probe.
    int lossPct(int window) const;
    // Probes in the loss window (up to 64).
    int filled() const { return m_filled; }

    friend bool operator==(const HostQuality&, const HostQuality&) = default;

private:
    static constexpr quint32 kNone = 0xffffffffu;
    // Lost probes in the last n of the window.
    int lost(int n) const;
    // The usual value's minima follow the clock to the hour of atMs.
    void startHour(qint64 atMs);
    // A slow state that began (why None) or ended at atMs.
    QualityChange slowChange(QualityChange::End why, qint64 atMs, qint32 us, qint32 limit) const;
    // A lossy state that began (why None) or ended at atMs.
    QualityChange lossyChange(qint64 atMs, QualityChange::End why,
                              const QualitySettings& settings) const;
    // Ends both states for why and starts both counts again.
    QualityChanges endAll(QualityChange::End why, qint64 atMs, const QualitySettings& settings);

    quint64 m_lost = 0;          // the loss window: bit 0 the last probe, a 1 for a lost one
    qint64 m_slowSince = 0;      // the first slow answer of the run (while counting or slow)
    qint64 m_lossySince = 0;     // when the host became lossy
    quint32 m_minNow = kNone;    // the smallest answer of the hour m_hour
    quint32 m_minBefore = kNone; // and of the hour before it
    qint32 m_hour = 0;           // hours since the epoch of m_minNow
    quint32 m_slowWorst = 0;     // the highest round trip while slow
    quint8 m_run = 0;            // slow answers in a row (not slow), good ones in a row (slow)
    quint8 m_filled = 0;         // probes in the loss window
    quint8 m_lossWorst = 0;      // the highest loss while lossy, in %
    bool m_slow = false;
    bool m_lossy = false;
};

// A round trip in whole ms, as the quality texts give it: "180 ms".
QString wholeMsText(qint32 us);

// What the grid's tooltip says of a host's quality: a line for each state in force, since when
// and why ("Slow since 21/12/2026 10:42:05: answers above 100 ms for 5 probes, worst 180 ms");
// empty while it is in neither.
QString qualityText(const HostQuality& quality, const QualitySettings& settings);
