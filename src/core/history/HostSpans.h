#pragma once

#include "core/history/HistoryStore.h"
#include "core/history/HostStats.h"
#include "core/quality/HostQuality.h"

#include <QList>
#include <QString>
#include <deque>
#include <span>

// A stretch of a host's history worth listing: an outage (a run of failed probes), a slow period
// (answers above the host's limit) or a lossy one (too many probes lost while answering).
struct HostSpan {
    enum class Kind { Outage, Slow, Lossy };
    Kind kind = Kind::Outage;
    qint64 from = 0; // ms since the epoch: its first probe
    // Its end: the probe that ended it (the first answer after an outage); ignored while ongoing.
    qint64 to = 0;
    bool ongoing = false;
    int probes = 0; // the probes it counts: for an outage, those lost
    // The worst value: an outage's failure status (the most frequent of its failures; Success
    // where only roll-ups are known), a slow period's highest round trip in microseconds, a lossy
    // period's highest loss in percent.
    IpStatus status = IpStatus::Success;
    qint32 worstUs = -1;
    double worstLossPct = -1;
    // Known from per-minute roll-ups only: its times are whole minutes (see outagesOf).
    bool coarse = false;
    // Its length at `nowMs` (an ongoing one lasts until then).
    qint64 lengthAt(qint64 nowMs) const { return (ongoing ? nowMs : to) - from; }
    friend bool operator==(const HostSpan&, const HostSpan&) = default;
};

// The outages of a host: first from its per-minute roll-ups before `rawFromMs` (a run of minutes
// without an answer), then from its raw samples at or after it (a run of failed probes), joined
// where a run goes on across that time; in time order. `before` is the state known before the
// first of them: an outage under way then began at its `since`.
//
// What roll-ups can tell is coarser: a minute counts its probes and answers, not their order,
// so an outage shows there only as whole minutes in which nothing answered. It begins at the
// first such minute's start (it may have begun up to a minute earlier) and ends at the start of
// the next minute with an answer (it may have ended up to a minute later); an outage shorter
// than a minute, or one of a host that answered now and then within each minute, shows only as
// loss. Its status is not known (Success) and its probes are those of its minutes.
QList<HostSpan> outagesOf(std::span<const MinuteRollup> minutes,
                          const std::deque<HistorySample>& samples, const HostState& before,
                          qint64 rawFromMs);

// The slow and lossy periods of a host, as the monitor decides them (HostQuality), from its raw
// samples in time order: a host counts as down once `pings` failures in a row stand. A period
// still in force at the last sample is ongoing. The first probes of the samples count from
// nothing (the monitor's own count may have begun earlier), so a period there begins a little
// late.
QList<HostSpan> qualitySpansOf(const std::deque<HistorySample>& samples,
                               const QualitySettings& settings, int pings);
// How long spans of a kind lie within [fromMs, nowMs].
qint64 timeWithin(const QList<HostSpan>& spans, HostSpan::Kind kind, qint64 fromMs, qint64 nowMs);

// The spans that overlap [fromMs, toMs], the newest (latest start) first.
QList<HostSpan> spansWithin(const QList<HostSpan>& spans, qint64 fromMs, qint64 toMs);

// Uptime over [fromMs, nowMs]: the share of the time watched that no outage covers, in percent
// (negative when nothing was watched). The time watched starts at `watchedFromMs` where that is
// later than fromMs (the host's first probe known).
struct Uptime {
    double percent = -1;
    int outages = 0; // those that overlap the span
    qint64 downMs = 0;
};
Uptime uptimeOf(const QList<HostSpan>& outages, qint64 fromMs, qint64 nowMs, qint64 watchedFromMs);

// Statistics over raw samples (at or after a time) and the older roll-ups joined: the probes,
// answers and round trips of the roll-ups join those of `raw`; the loss windows of `raw` stay.
HostStatistics withRollups(HostStatistics raw, std::span<const MinuteRollup> older);

// A round trip for reading: "0.35 ms", "4.12 ms", "42.5 ms", "180 ms".
QString roundTripText(qint32 us);

// The texts of a span's row: its kind ("Down", "Slow", "Lossy"), start, end ("ongoing"), length
// and worst value ("REQUEST_TIMED_OUT, 12 probes lost", "180 ms", "35 % lost").
QStringList hostSpanTexts(const HostSpan& span, qint64 nowMs);
