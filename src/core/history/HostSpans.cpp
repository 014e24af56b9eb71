/*
 * Turns a host's samples and per-minute roll-ups into spans, then measures, filters and words
 * those spans. Outages come from one pass over roll-ups and then raw samples through a small run
 * builder, while slow and lossy periods come from replaying the samples through HostQuality. The
 * resulting lists feed the uptime, time-within and row-text functions. Nothing is kept between
 * calls, and the input must already be in time order, as no function here sorts it.
 */
#include "core/history/HostSpans.h"

#include "core/logs/LogText.h"
#include "platform/IpStatus.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {
constexpr qint64 kMinuteMs = 60 * 1000;

// Outages built from failures and answers in time order.
class OutageRuns {
public:
    // The first failure fixes the run's start and whether it is coarse; later ones only add probes
    // and statuses. A run that opens in the roll-ups and goes on into raw samples therefore stays
    // coarse.
    void fail(qint64 t, IpStatus status, int probes, bool coarse) {
        if (!m_open) {
            m_open = true;
            m_current = {};
            m_current.from = t;
            m_current.coarse = coarse;
            m_statuses.clear();
        }
        m_current.probes += probes;
        if (status == IpStatus::Success) return; // a roll-up's: its statuses are not known
        const auto at = std::find_if(m_statuses.begin(), m_statuses.end(),
                                     [status](const auto& s) { return s.first == status; });
        if (at == m_statuses.end())
            m_statuses.emplace_back(status, 1);
        else
            ++at->second;
    }
    // A run that began before what is known: it began at `since`.
    void beganAt(qint64 since) {
        // Only ever moves the start back, and does nothing without an open run, so fail() has to
        // come first.
        if (m_open) m_current.from = std::min(m_current.from, since);
    }
    void answer(qint64 t) {
        if (!m_open) return;
        m_current.to = t;
        close();
    }
    QList<HostSpan> finish() {
        if (m_open) {
            m_current.ongoing = true;
            close();
        }
        // Gives the list away, so a builder serves for one finish().
        return std::move(m_out);
    }

private:
    void close() {
        // The most frequent status; of equal counts the first seen.
        const auto most =
            std::max_element(m_statuses.begin(), m_statuses.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        // A run made of roll-ups alone has no statuses and keeps the default Success.
        if (most != m_statuses.end()) m_current.status = most->first;
        m_out.append(m_current);
        m_open = false;
    }

    bool m_open = false;
    HostSpan m_current;
    std::vector<std::pair<IpStatus, int>> m_statuses;
    QList<HostSpan> m_out;
};

} // namespace

QList<HostSpan> outagesOf(std::span<const MinuteRollup> minutes,
                          const std::deque<HistorySample>& samples, const HostState& before,
                          qint64 rawFromMs) {
    OutageRuns runs;
    bool first = true;
    const auto known = [&](bool failed) {
        // The state before the first of them: an outage that goes on began earlier.
        if (first && failed && before.kind == HostState::Kind::Down) runs.beganAt(before.since);
        first = false;
    };
    for (const MinuteRollup& m : minutes) {
        const qint64 t = m.minute * kMinuteMs;
        // A minute without probes says nothing about the host, so it neither extends nor ends a
        // run.
        if (t >= rawFromMs || m.probes <= 0) continue;
        // One answer is enough to end the run at the minute's start: minutes 10 and 11 silent and
        // 12 answering give an outage from 600000 to 720000.
        if (m.answers > 0) {
            runs.answer(t);
            known(false);
        } else {
            runs.fail(t, IpStatus::Success, m.probes, true);
            known(true);
        }
    }
    for (const HistorySample& s : samples) {
        if (s.t < rawFromMs) continue;
        if (s.result.answered()) {
            runs.answer(s.t);
            known(false);
        } else {
            runs.fail(s.t, s.result.status(), 1, false);
            known(true);
        }
    }
    return runs.finish();
}

QList<HostSpan> spansWithin(const QList<HostSpan>& spans, qint64 fromMs, qint64 toMs) {
    QList<HostSpan> out;
    // A span that ended exactly at fromMs is left out. An ongoing one is tested first because its
    // `to` holds no end.
    for (const HostSpan& s : spans)
        if (s.from <= toMs && (s.ongoing || s.to > fromMs)) out.append(s);
    std::stable_sort(out.begin(), out.end(),
                     [](const HostSpan& a, const HostSpan& b) { return a.from > b.from; });
    return out;
}

QList<HostSpan> qualitySpansOf(const std::deque<HistorySample>& samples,
                               const QualitySettings& settings, int pings) {
    QList<HostSpan> out;
    HostQuality quality;
    int failuresInRow = 0;
    qsizetype openSlow = -1;
    qsizetype openLossy = -1;
    for (const HistorySample& s : samples) {
        failuresInRow = s.result.answered() ? 0 : failuresInRow + 1;
        // The count includes this sample, so with pings = 3 the third failure in a row is already
        // down. Without the lower bound of 1, a setting of 0 would make even answered samples
        // count as down.
        const bool down = failuresInRow >= std::max(1, pings);
        for (const QualityChange& c : quality.add(s.result, s.t, down, settings)) {
            // A slow and a lossy period can be open together, so each has its own slot. It holds
            // an index, since a pointer into `out` could dangle after an append.
            qsizetype& open = c.isSlow() ? openSlow : openLossy;
            if (c.began()) {
                HostSpan span;
                span.kind = c.isSlow() ? HostSpan::Kind::Slow : HostSpan::Kind::Lossy;
                span.from = c.sinceMs;
                span.ongoing = true;
                span.probes = c.probes;
                open = out.size();
                out.append(span);
                continue;
            }
            if (open < 0) continue;
            HostSpan& span = out[open];
            span.ongoing = false;
            span.to = c.atMs;
            if (c.isSlow())
                span.worstUs = c.worst;
            else
                span.worstLossPct = c.worst;
            open = -1;
        }
    }
    // A period still open has had no ending change to bring its worst value, so it is read from
    // the running quality state.
    if (openSlow >= 0) out[openSlow].worstUs = quality.slowWorstUs();
    if (openLossy >= 0) out[openLossy].worstLossPct = quality.lossyWorstPct();
    return out;
}

qint64 timeWithin(const QList<HostSpan>& spans, HostSpan::Kind kind, qint64 fromMs, qint64 nowMs) {
    qint64 total = 0;
    for (const HostSpan& s : spans) {
        if (s.kind != kind) continue;
        const qint64 end = s.ongoing ? nowMs : s.to;
        // Clips the span to the window; the floor of 0 keeps a span wholly outside from
        // subtracting time. For a window of 1000 to 5000, a span from 500 to 2000 adds 1000.
        total += std::max<qint64>(0, std::min(end, nowMs) - std::max(s.from, fromMs));
    }
    return total;
}

Uptime uptimeOf(const QList<HostSpan>& outages, qint64 fromMs, qint64 nowMs, qint64 watchedFromMs) {
    Uptime up;
    const qint64 start = std::max(fromMs, watchedFromMs);
    for (const HostSpan& s : outages) {
        if (s.kind != HostSpan::Kind::Outage) continue;
        const qint64 end = s.ongoing ? nowMs : s.to;
        // Whether an outage counts is decided against fromMs, but its downtime is clipped to
        // `start`, so one that ended before the watch began adds to the count and not to downMs.
        if (s.from > nowMs || end <= fromMs) continue;
        ++up.outages;
        up.downMs += std::max<qint64>(0, std::min(end, nowMs) - std::max(s.from, start));
    }
    // With nothing watched, percent stays -1 and the division by zero is avoided. 25000 ms down in
    // 100000 watched gives 75.
    if (nowMs > start)
        up.percent =
            100.0 * double(std::max<qint64>(0, nowMs - start - up.downMs)) / double(nowMs - start);
    return up;
}

HostStatistics withRollups(HostStatistics st, std::span<const MinuteRollup> older) {
    // The average is turned back into a sum so that each part weighs by its answers: 10 answers at
    // 20 and 30 at 40 give 1400 / 40 = 35.
    double sum = st.answers > 0 ? st.rttAvg * st.answers : 0;
    for (const MinuteRollup& m : older) {
        if (m.probes <= 0) continue;
        st.probes += m.probes;
        st.answers += m.answers;
        // A minute without answers still adds its probes, but its round trips are -1 and must not
        // enter the sum or the minimum.
        if (m.answers <= 0) continue;
        sum += m.rttAvg * m.answers;
        // A negative minimum means none yet and would otherwise win; the maximum needs no such
        // check.
        st.rttMin = st.rttMin < 0 ? m.rttMin : std::min(st.rttMin, m.rttMin);
        st.rttMax = std::max(st.rttMax, m.rttMax);
    }
    if (st.answers > 0) st.rttAvg = sum / st.answers;
    return st;
}

QString roundTripText(qint32 us) {
    const double ms = us / 1000.0;
    if (us < 10000) return QStringLiteral("%1 ms").arg(ms, 0, 'f', 2);
    if (us < 100000) return QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
    // Integer division cuts rather than rounds: 180900 reads "180 ms".
    return QStringLiteral("%1 ms").arg(us / 1000);
}

QStringList hostSpanTexts(const HostSpan& span, qint64 nowMs) {
    QString kind, worst;
    switch (span.kind) {
    case HostSpan::Kind::Outage:
        kind = QStringLiteral("Down");
        // A coarse outage reads "no answer" even if its raw part supplied a status.
        worst = (span.coarse ? QStringLiteral("no answer") : ipStatusName(span.status)) +
                (span.probes == 1 ? QStringLiteral(", 1 probe lost")
                                  : QStringLiteral(", %1 probes lost").arg(span.probes));
        break;
    case HostSpan::Kind::Slow:
        kind = QStringLiteral("Slow");
        worst = roundTripText(span.worstUs);
        break;
    case HostSpan::Kind::Lossy:
        kind = QStringLiteral("Lossy");
        worst = QStringLiteral("%1 % lost").arg(span.worstLossPct, 0, 'f', 0);
        break;
    }
    return {kind, formatDateTimeMs(span.from),
            span.ongoing ? QStringLiteral("ongoing") : formatDateTimeMs(span.to),
            formatDuration(span.lengthAt(nowMs)), worst};
}
