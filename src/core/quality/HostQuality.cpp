/*
 * Judges from a host's probes, fed one at a time, whether it is slow or lossy, and reports each
 * begin and end as a change. Slowness rests on runs of answers above a limit, which may follow the
 * host's usual round trip; loss rests on a 64-bit history with one bit per probe. Both verdicts
 * are made in add, while an outage or a reset ends them through endAll. The text function at the
 * end describes the states in force.
 */
#include "core/quality/HostQuality.h"

#include "core/logs/LogText.h"

#include <QStringList>

#include <algorithm>
#include <bit>

namespace {
constexpr qint64 kHourMs = 3600 * 1000;

// The hour of a time, for the usual round trip; floor division, so times before the epoch
// (a clock gone wrong) still give consecutive hours.
qint32 hourOf(qint64 ms) {
    // Plain division rounds toward zero and would put -1 ms into hour 0; here (-1 - 3600000 + 1) /
    // 3600000 gives -1.
    return qint32(ms >= 0 ? ms / kHourMs : (ms - kHourMs + 1) / kHourMs);
}
} // namespace

static_assert(sizeof(HostQuality) <= 48, "the per-host state stays a few dozen bytes");

int HostQuality::lost(int n) const {
    // The newest probe is bit 0, so n = 3 gives the mask 0b111, the last three probes. Shifting a
    // 64-bit value by 64 is undefined, so a full window gets its mask apart.
    const quint64 mask = n >= 64 ? ~quint64(0) : (quint64(1) << n) - 1;
    return std::popcount(m_lost & mask);
}

int HostQuality::lossPct(int window) const {
    const int n = std::min<int>(window, m_filled);
    return n > 0 ? lost(n) * 100 / n : 0;
}

qint32 HostQuality::usualUs() const {
    // The usual value is the lowest round trip of this hour and the one before. A host that goes
    // from 10 ms to 100 ms in the middle of hour 10 is thus measured against 10 ms through hour
    // 11, and against 100 ms from hour 12 on. The minimum works only while kNone is above any real
    // round trip.
    const quint32 usual = std::min(m_minNow, m_minBefore);
    return usual == kNone ? -1 : qint32(usual);
}

qint32 HostQuality::limitUs(const QualitySettings& settings) const {
    const qint32 margin = settings.slowMs * 1000;
    switch (settings.slowMode) {
    case SlowMode::Off:
        return -1;
    case SlowMode::Fixed:
        return margin;
    case SlowMode::Dynamic:
        break;
    }
    const qint32 usual = usualUs();
    // With a usual 12000 us and slowMs 50 the limit is 62000 us. The sum is made in 64 bits and
    // capped, so it cannot wrap to a negative number, which would read as no limit.
    return usual < 0 ? -1 : qint32(std::min<qint64>(qint64(usual) + margin, INT32_MAX));
}

void HostQuality::startHour(qint64 atMs) {
    const qint32 hour = hourOf(atMs);
    if (hour == m_hour) return;
    // The hour before is the one just over only when it is the one right before this.
    m_minBefore = hour == m_hour + 1 ? m_minNow : kNone;
    m_minNow = kNone;
    m_hour = hour;
}

// The start and worst value come from the members, so those must be set before a begin is built.
// The field probes is left to the caller.
QualityChange HostQuality::slowChange(QualityChange::End why, qint64 atMs, qint32 us,
                                      qint32 limit) const {
    QualityChange c;
    c.kind = why == QualityChange::End::None ? QualityChange::Kind::SlowBegan
                                             : QualityChange::Kind::SlowEnded;
    c.end = why;
    c.sinceMs = m_slowSince;
    c.atMs = atMs;
    c.value = us;
    c.limit = limit;
    c.usualUs = usualUs();
    c.worst = qint32(m_slowWorst);
    return c;
}

// The value is computed from the loss history as it stands, so the call must come before that
// history is cleared.
QualityChange HostQuality::lossyChange(qint64 atMs, QualityChange::End why,
                                       const QualitySettings& settings) const {
    const int window = settings.lossWindow;
    QualityChange c;
    c.kind = why == QualityChange::End::None ? QualityChange::Kind::LossyBegan
                                             : QualityChange::Kind::LossyEnded;
    c.end = why;
    c.sinceMs = m_lossySince;
    c.atMs = atMs;
    c.value = lossPct(window);
    c.limit = settings.lossPct;
    c.worst = m_lossWorst;
    c.probes = window;
    return c;
}

QualityChanges HostQuality::add(ProbeResult result, qint64 atMs, bool down,
                                const QualitySettings& settings) {
    QualityChanges out;
    using End = QualityChange::End;
    // A down host is not judged: this probe enters neither the run nor the window, and the states
    // end here.
    if (down) return endAll(End::Down, atMs, settings);

    // Slow: answers only; a lost probe leaves the run as it is. An answer is judged against the
    // usual value of the hours before it, and then taken into it.
    if (result.answered()) startHour(atMs);
    // The hourly minimum is kept up even while slowness is off, so a dynamic limit can have a
    // usual value as soon as it is switched on.
    if (!settings.slowOn()) {
        if (m_slow) out.append(slowChange(End::Restarted, atMs, 0, -1));
        m_slow = false;
        m_run = 0;
    } else if (result.answered()) {
        const qint32 us = result.roundTripUs();
        const qint32 limit = limitUs(settings);
        const bool above = limit >= 0 && us > limit;
        // m_run counts answers above the limit while the host is not slow, and answers within it
        // while it is slow. With slowPings 3 and a limit of 62000 us, answers of 70000, 80000 and
        // 65000 make it slow at the third, with worst 80000; a 50000 in between starts the count
        // again.
        if (!m_slow) {
            if (!above) {
                m_run = 0;
            } else {
                if (m_run == 0) {
                    // The state is dated from the first answer of the run, not from the one that
                    // completes it.
                    m_slowSince = atMs;
                    m_slowWorst = 0;
                }
                m_slowWorst = std::max(m_slowWorst, quint32(us));
                if (++m_run >= settings.slowPings) {
                    m_slow = true;
                    m_run = 0;
                    QualityChange c = slowChange(End::None, atMs, us, limit);
                    c.probes = settings.slowPings;
                    out.append(c);
                }
            }
        } else if (above) {
            m_run = 0;
            m_slowWorst = std::max(m_slowWorst, quint32(us));
        } else if (++m_run >= settings.slowPings) {
            out.append(slowChange(End::Recovered, atMs, us, limit));
            m_slow = false;
            m_run = 0;
        }
    }
    // The answer is taken in after its judgement, so a change reports the limit and usual value it
    // was measured against.
    if (result.answered()) m_minNow = std::min(m_minNow, quint32(result.roundTripUs()));

    // Lossy: every probe goes into the window.
    m_lost = (m_lost << 1) | quint64(!result.answered());
    if (m_filled < 64) ++m_filled;
    const int window = settings.lossWindow;
    if (!settings.lossOn()) {
        if (m_lossy) out.append(lossyChange(atMs, End::Restarted, settings));
        m_lossy = false;
    } else if (m_filled >= window) {
        // lost / window against lossPct / 100, in whole numbers.
        const qint64 lostTimes100 = qint64(lost(window)) * 100;
        // Loss ends below half the limit, so that a host near it does not flip at each probe. With
        // window 50 and lossPct 10 the limit is 500: 5 lost probes begin the state, 3 keep it
        // (600), 2 end it (400).
        const qint64 limit = qint64(settings.lossPct) * window;
        if (!m_lossy && lostTimes100 >= limit) {
            m_lossy = true;
            m_lossySince = atMs;
            m_lossWorst = quint8(lossPct(window));
            out.append(lossyChange(atMs, End::None, settings));
        } else if (m_lossy) {
            m_lossWorst = std::max<quint8>(m_lossWorst, quint8(lossPct(window)));
            if (lostTimes100 * 2 < limit) {
                out.append(lossyChange(atMs, End::Recovered, settings));
                m_lossy = false;
            }
        }
    }
    return out;
}

QualityChanges HostQuality::reset(qint64 atMs, const QualitySettings& settings) {
    return endAll(QualityChange::End::Restarted, atMs, settings);
}

QualityChanges HostQuality::endAll(QualityChange::End why, qint64 atMs,
                                   const QualitySettings& settings) {
    QualityChanges out;
    // The changes are built before the fields are cleared. With neither state in force the list is
    // empty, so further down probes report no second end. The hourly minimums stay, but the loss
    // window must fill anew before loss is judged again.
    if (m_slow) out.append(slowChange(why, atMs, 0, limitUs(settings)));
    if (m_lossy) out.append(lossyChange(atMs, why, settings));
    m_slow = m_lossy = false;
    m_run = 0;
    m_lost = 0;
    m_filled = 0;
    return out;
}

QString wholeMsText(qint32 us) {
    // Parts of a millisecond are dropped: 1999 us reads as 1 ms.
    return QString::number(us / 1000) + QStringLiteral(" ms");
}

QString qualityText(const HostQuality& quality, const QualitySettings& settings) {
    QStringList lines;
    if (quality.slow()) {
        // The limit is the present one; in dynamic mode it moves with the usual value and may
        // differ from the one that began the state.
        QString why = QStringLiteral("Slow since %1: answers above %2 for %3 probes, worst %4")
                          .arg(formatDateTimeMs(quality.slowSinceMs()),
                               wholeMsText(quality.limitUs(settings)))
                          .arg(settings.slowPings)
                          .arg(wholeMsText(quality.slowWorstUs()));
        if (settings.slowMode == SlowMode::Dynamic && quality.usualUs() >= 0)
            why += QStringLiteral(" (usually %1)").arg(wholeMsText(quality.usualUs()));
        lines << why;
    }
    if (quality.lossy())
        lines << QStringLiteral("Lossy since %1: %2 % of the last %3 probes lost, worst %4 %")
                     .arg(formatDateTimeMs(quality.lossySinceMs()))
                     .arg(quality.lossPct(settings.lossWindow))
                     .arg(settings.lossWindow)
                     .arg(quality.lossyWorstPct());
    return lines.join(u'\n');
}
