/*
 * Turns a host's probe results into loss, round trip, jitter and outage figures, and those figures
 * into text. The figures are worked out in two ways that must stay in step: computeHostStats walks
 * the whole list, while RunningHostStats keeps running sums per sample and per answer, so that a
 * window's figure is the difference of two sums. append and dropBefore keep those sums, and at
 * only reads them. Lowest and highest values cannot be subtracted, so they are kept for blocks of
 * answers instead.
 */
#include "core/history/HostStats.h"

#include "core/logs/LogText.h"
#include "core/pass/Probe.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// No probes give -1 and not 0, which would read as no loss. With 20 probes and 19 answers it is
// 100.0 * 1 / 20 = 5.0.
double lossOf(int probes, int answers) {
    return probes > 0 ? 100.0 * (probes - answers) / probes : -1;
}

QString percentText(double loss) {
    return loss < 0 ? QStringLiteral("-") : QString::number(loss, 'f', 1) + QStringLiteral(" %");
}

} // namespace

HostState stateAfter(const HostState& before, std::span<const HistorySample> samples) {
    HostState state = before;
    for (const HistorySample& s : samples) {
        const HostState::Kind kind =
            s.result.answered() ? HostState::Kind::Up : HostState::Kind::Down;
        // The time moves only when the kind changes, so a run of failures keeps the time of its
        // first one. An Unknown state gives way to the first sample.
        if (kind != state.kind) state = {kind, s.t};
    }
    return state;
}

HostStatistics computeHostStats(std::span<const HistorySample> samples, const HostState& before,
                                qint64 nowMs) {
    HostStatistics st;
    // The state is taken from all the samples, even those the loop below passes over, since an
    // outage may have begun more than a day ago.
    st.state = stateAfter(before, samples);
    if (!samples.empty()) st.lastResult = samples.back().result;
    int p5 = 0, a5 = 0, p1 = 0, a1 = 0;
    qint64 sum = 0, jitterSum = 0;
    int jitterCount = 0;
    qint32 previousAnswer = -1;
    for (const HistorySample& s : samples) {
        const qint64 age = nowMs - s.t;
        // A sample exactly 24 hours old is out, one taken at nowMs is in, and one later than nowMs
        // has a negative age.
        if (age >= kDay || age < 0) continue;
        const bool answered = s.result.answered();
        ++st.probes;
        st.answers += answered;
        if (age < kHour) {
            ++p1;
            a1 += answered;
            if (age < 5 * kMinute) {
                ++p5;
                a5 += answered;
            }
        }
        if (!answered) continue;
        const qint32 ms = s.result.roundTripMs();
        sum += ms;
        st.rttMin = st.rttMin < 0 ? ms : std::min(st.rttMin, ms);
        st.rttMax = std::max(st.rttMax, ms);
        // A lost probe does not break the chain: answers of 10 ms and 14 ms with a loss between
        // them add a difference of 4. The first answer within the day has none.
        if (previousAnswer >= 0) {
            jitterSum += std::abs(ms - previousAnswer);
            ++jitterCount;
        }
        previousAnswer = ms;
    }
    st.loss5m = lossOf(p5, a5);
    st.loss1h = lossOf(p1, a1);
    st.loss24h = lossOf(st.probes, st.answers);
    if (st.answers > 0) st.rttAvg = double(sum) / st.answers;
    if (jitterCount > 0) st.jitter = double(jitterSum) / jitterCount;
    if (st.state.kind == HostState::Kind::Down)
        st.outageMs = std::max<qint64>(0, nowMs - st.state.since);
    return st;
}

void RunningHostStats::reset(std::span<const HistorySample> samples, const HostState& before) {
    *this = {};
    m_state = m_before = before;
    for (const HistorySample& s : samples)
        append(s);
}

bool RunningHostStats::append(const HistorySample& s) {
    // Times must rise strictly, because after() finds its position in m_samples by binary search.
    if (m_any && s.t <= m_lastT) return false;
    m_any = true;
    m_lastT = s.t;
    m_lastResult = s.result;
    m_samples.push_back(s);
    // Stored before this sample's own answer is counted, so the difference of two entries is the
    // number of answers from the first position up to, but not with, the second.
    m_answersBefore.push_back(m_answerCount);
    const HostState::Kind kind = s.result.answered() ? HostState::Kind::Up : HostState::Kind::Down;
    if (kind != m_state.kind) m_state = {kind, s.t};
    if (!s.result.answered()) return true;
    const qint32 ms = s.result.roundTripMs();
    // For round trips of 10, 14 and 11 the entries are 0, 4 and 7. Only differences of entries are
    // used, so starting at 0 again after every answer was dropped changes no figure.
    const qint64 jitter =
        m_answers.empty() ? 0 : m_answers.back().jitterSum + std::abs(ms - m_answers.back().rtt);
    m_answers.push_back({ms, m_rttTotal, jitter});
    m_rttTotal += ms;
    if (m_answerCount % kBlock == 0)
        m_blocks.emplace_back(ms, ms);
    else
        m_blocks.back() = {std::min(m_blocks.back().first, ms),
                           std::max(m_blocks.back().second, ms)};
    ++m_answerCount;
    return true;
}

void RunningHostStats::dropBefore(qint64 t) {
    while (!m_samples.empty() && m_samples.front().t < t) {
        // The state is carried forward before the sample goes, so m_before stays the state ahead
        // of the first sample kept.
        m_before = stateAfter(m_before, std::span(&m_samples.front(), 1));
        if (m_samples.front().result.answered()) {
            m_answers.pop_front();
            ++m_answerBase;
        }
        m_samples.pop_front();
        m_answersBefore.pop_front();
    }
    // A block goes only once its last answer is gone: with m_answerBase at 300, block 0 (answers 0
    // to 255) is dropped, and block 1 stays although 44 of its answers are no longer kept.
    while ((m_blockBase + 1) * kBlock <= m_answerBase) {
        m_blocks.pop_front();
        ++m_blockBase;
    }
}

qsizetype RunningHostStats::after(qint64 t) const {
    return std::upper_bound(m_samples.begin(), m_samples.end(), t,
                            [](qint64 v, const HistorySample& s) { return v < s.t; }) -
           m_samples.begin();
}

qint64 RunningHostStats::answersBefore(qsizetype position) const {
    return position < qsizetype(m_samples.size()) ? m_answersBefore[size_t(position)]
                                                  : m_answerCount;
}

qint64 RunningHostStats::sumBefore(qint64 answer) const {
    return answer < m_answerCount ? m_answers[size_t(answer - m_answerBase)].sumBefore : m_rttTotal;
}

// Steps singly to the first block border, takes whole blocks, then steps singly through the rest:
// [100, 700) is 156 answers, block 1 and 188 answers. A block that has lost answers is not read,
// as from is never before the first answer kept. An empty range gives the largest qint32, so at()
// asks only when there are answers.
qint32 RunningHostStats::lowest(qint64 from, qint64 to) const {
    qint32 low = std::numeric_limits<qint32>::max();
    while (from < to && from % kBlock)
        low = std::min(low, m_answers[size_t(from++ - m_answerBase)].rtt);
    for (; from + kBlock <= to; from += kBlock)
        low = std::min(low, m_blocks[size_t(from / kBlock - m_blockBase)].first);
    while (from < to)
        low = std::min(low, m_answers[size_t(from++ - m_answerBase)].rtt);
    return low;
}

qint32 RunningHostStats::highest(qint64 from, qint64 to) const {
    qint32 high = -1;
    while (from < to && from % kBlock)
        high = std::max(high, m_answers[size_t(from++ - m_answerBase)].rtt);
    for (; from + kBlock <= to; from += kBlock)
        high = std::max(high, m_blocks[size_t(from / kBlock - m_blockBase)].second);
    while (from < to)
        high = std::max(high, m_answers[size_t(from++ - m_answerBase)].rtt);
    return high;
}

HostStatistics RunningHostStats::at(qint64 nowMs, qint64 windowMs) const {
    HostStatistics st;
    st.windowMs = windowMs;
    st.windowName = formatSpan(windowMs);
    st.state = m_state;
    st.lastResult = m_lastResult;
    // The samples of a window are those with an age in [0, its length).
    const qsizetype end = after(nowMs);
    // after() passes over samples at its very time, so one exactly length old stays out, as in
    // computeHostStats. The pair returned holds answer numbers, which the sums and blocks are
    // looked up by.
    auto count = [&](qint64 length, int& probes, int& answers) {
        const qsizetype begin = std::min(after(nowMs - length), end);
        probes = int(end - begin);
        answers = int(answersBefore(end) - answersBefore(begin));
        return std::pair(answersBefore(begin), answersBefore(end));
    };
    int p5 = 0, a5 = 0, p1 = 0, a1 = 0;
    count(5 * kMinute, p5, a5);
    count(kHour, p1, a1);
    int p24 = 0, a24 = 0;
    count(kDay, p24, a24);
    const auto [from, to] = count(windowMs, st.probes, st.answers);
    st.loss5m = lossOf(p5, a5);
    st.loss1h = lossOf(p1, a1);
    st.loss24h = lossOf(p24, a24);
    if (to > from) {
        st.rttAvg = double(sumBefore(to) - sumBefore(from)) / double(to - from);
        st.rttMin = lowest(from, to);
        st.rttMax = highest(from, to);
    }
    // The first answer's entry includes its difference to an answer outside the window, and
    // subtracting that entry takes it out. Three answers have two differences: entries of 4 at the
    // first and 9 at the last give 5 / 2 = 2.5.
    if (to - from >= 2)
        st.jitter = double(m_answers[size_t(to - 1 - m_answerBase)].jitterSum -
                           m_answers[size_t(from - m_answerBase)].jitterSum) /
                    double(to - from - 1);
    if (st.state.kind == HostState::Kind::Down)
        st.outageMs = std::max<qint64>(0, nowMs - st.state.since);
    return st;
}

// Fractions are cut off and at most two units are shown: 125 s gives "2 min 05 s", and 90000 s
// gives "1 d 1 h".
QString formatDuration(qint64 ms) {
    const qint64 s = ms / 1000;
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
    if (s < 86400)
        return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1 d %2 h").arg(s / 86400).arg(s / 3600 % 24);
}

QString formatSpan(qint64 ms) {
    if (ms > kDay && ms % kDay == 0) return QStringLiteral("%1 days").arg(ms / kDay);
    if (ms % kHour == 0) return QStringLiteral("%1 h").arg(ms / kHour);
    return QStringLiteral("%1 min").arg(ms / kMinute);
}

QString hostStatsText(const HostStatistics& st) {
    QStringList lines;
    lines << QStringLiteral("Probes (%1): %2, answered: %3")
                 .arg(st.windowName)
                 .arg(st.probes)
                 .arg(st.answers);
    QStringList losses;
    // A shorter span is told only when the window is longer than it, so a window of 1 h shows 5
    // min and itself, not 1 h twice.
    if (st.windowMs > 5 * kMinute) losses << percentText(st.loss5m) + QStringLiteral(" (5 min)");
    if (st.windowMs > kHour) losses << percentText(st.loss1h) + QStringLiteral(" (1 h)");
    losses << QStringLiteral("%1 (%2)").arg(percentText(lossOf(st.probes, st.answers)),
                                            st.windowName);
    lines << QStringLiteral("Loss: ") + losses.join(QStringLiteral(", "));
    if (st.rttAvg >= 0)
        lines << QStringLiteral("Round trip: min %1 ms, avg %2 ms, max %3 ms")
                     .arg(st.rttMin)
                     .arg(st.rttAvg, 0, 'f', 1)
                     .arg(st.rttMax);
    else
        lines << QStringLiteral("Round trip: no answer");
    const QString jitter = st.jitterWindowName.isEmpty()
                               ? QStringLiteral("Jitter")
                               : QStringLiteral("Jitter (%1)").arg(st.jitterWindowName);
    lines << (st.jitter >= 0 ? QStringLiteral("%1: %2 ms").arg(jitter).arg(st.jitter, 0, 'f', 1)
                             : jitter + QStringLiteral(": -"));
    // Without a known uptime the outages are left out as well, so that no "0" is told where
    // nothing is known.
    if (st.uptime >= 0) {
        // Cut down, never rounded up: 99.996 % is not "100.00 %".
        lines << QStringLiteral("Uptime (%1): %2 %")
                     .arg(st.windowName)
                     .arg(std::floor(st.uptime * 100) / 100, 0, 'f', 2);
        lines << (st.outages > 0 ? QStringLiteral("Outages (%1): %2, for %3")
                                       .arg(st.windowName)
                                       .arg(st.outages)
                                       .arg(formatDuration(st.downMs))
                                 : QStringLiteral("Outages (%1): 0").arg(st.windowName));
    }
    if (st.slowMs >= 0 || st.lossyMs >= 0)
        lines << QStringLiteral("Slow for %1, lossy for %2 (%3)")
                     .arg(formatDuration(std::max<qint64>(0, st.slowMs)),
                          formatDuration(std::max<qint64>(0, st.lossyMs)), st.windowName);
    switch (st.state.kind) {
    case HostState::Kind::Unknown:
        lines << QStringLiteral("No probe yet");
        break;
    case HostState::Kind::Up:
        lines << QStringLiteral("Answering since %1").arg(formatDateTimeMs(st.state.since));
        break;
    case HostState::Kind::Down:
        lines << QStringLiteral("Down since %1 (%2)\nLast failure: %3")
                     .arg(formatDateTimeMs(st.state.since), formatDuration(st.outageMs),
                          resultStatusName(st.lastResult));
        break;
    }
    if (!st.resolved.address.isEmpty())
        lines << QStringLiteral("Resolved to %1 since %2")
                     .arg(st.resolved.address, formatDateTimeMs(st.resolved.sinceMs));
    return lines.join(u'\n');
}
