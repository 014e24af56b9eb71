/*
 * Gathers samples and minute roll-ups into a sorted list of time buckets and paints that list as a
 * round-trip line, loss bands and failure markers. reset() fixes the bucket length, the add
 * functions fill the buckets, and setRange() drops those that fell behind the start. What is drawn
 * is worked out again from the buckets at each painting and each mouse move, so the tips under the
 * pointer match the picture. The members that change what is shown only store it and ask for an
 * update; paintEvent() does the drawing.
 */
#include "gui/history/HistoryGraph.h"

#include "core/history/HostSpans.h"
#include "core/logs/LogText.h"
#include "core/pass/Probe.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

namespace {
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;
const QColor kRoundTrip(0, 110, 200);
const QColor kFailure(220, 0, 0);
// The fills are partly transparent, so the grid and the layers painted before them show through.
const QColor kLossFill(255, 160, 0, 90);
const QColor kLossEdge(255, 140, 0, 160);
const QColor kGrid(225, 225, 225);
const QColor kHighlight(60, 60, 220, 45);
const QColor kHighlightEdge(60, 60, 220, 160);
const QColor kQualityMark(255, 191, 0); // the grid's amber of a slow or lossy host
constexpr double kMarker = 7;           // the failure markers' size in pixels
// The round-trip axis' bottom lies this far above the time axis, where the failures are marked:
// no round trip is drawn on the frame.
constexpr double kInset = kMarker + 2;

qint64 floorDiv(qint64 a, qint64 b) {
    // C++ division cuts towards zero, so one is taken off when there is a remainder and the signs
    // differ: floorDiv(-1, 60000) is -1, not 0. timeTicks() relies on this for times before a
    // day's start.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double niceStep(double raw) {
    // `raw` must be above zero for the logarithm. For 0.22 the power is 0.1 and f is 2.2, which
    // goes up to 5, so the step is 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}
// A round trip drawn, as (ms since the epoch, ms): "12:04:05  0.35 ms".
QString roundTripTipOf(const QPointF& point) {
    // The point holds milliseconds as a fraction; rounding, not cutting, gives back the whole
    // microseconds it was made from.
    return QStringLiteral("%1  %2").arg(formatDateTimeMs(qint64(point.x())),
                                        roundTripText(qint32(std::llround(point.y() * 1000))));
}
} // namespace

HistoryGraph::HistoryGraph(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is held, and the tips would not follow
    // the pointer.
    setMouseTracking(true);
    // Qt does not clear the widget before painting, so paintEvent() has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The highlight and the marks are kept; only the buckets go, since their indexes mean nothing
// under another bucket length.
void HistoryGraph::reset(Kind kind, qint64 from, qint64 to, qint64 bucketMs) {
    m_kind = kind;
    // At least 1, as every bucket index is a division by it. In a Minutes graph the length is then
    // cut to whole minutes, one at the least: 150000 ms becomes 120000.
    m_bucketMs = std::max<qint64>(1, bucketMs);
    // Whole minutes: a minute's samples fall where its roll-up goes.
    if (kind == Kind::Minutes) m_bucketMs = std::max(kMinuteMs, m_bucketMs / kMinuteMs * kMinuteMs);
    m_buckets.clear();
    m_from = from;
    // The end stays after the start, so that xOf() never divides by zero.
    m_to = std::max(from + 1, to);
    update();
}

qint64 HistoryGraph::bucketStart(qint64 t) const {
    return floorDiv(t, m_bucketMs) * m_bucketMs;
}

// Finds the bucket of a time or makes it, keeping the list sorted by index without duplicates. The
// reference is good only until the list next changes.
HistoryGraph::Bucket& HistoryGraph::bucketOf(qint64 t) {
    const qint64 index = floorDiv(t, m_bucketMs);
    // The usual case, a time later than all before it, is a plain append; only late arrivals need
    // the search and perhaps an insertion in the middle.
    if (m_buckets.isEmpty() || m_buckets.back().index < index) {
        m_buckets.append(Bucket{});
        m_buckets.back().index = index;
        return m_buckets.back();
    }
    auto at = std::lower_bound(m_buckets.begin(), m_buckets.end(), index,
                               [](const Bucket& b, qint64 i) { return b.index < i; });
    if (at == m_buckets.end() || at->index != index) {
        at = m_buckets.insert(at, Bucket{});
        at->index = index;
    }
    return *at;
}

bool HistoryGraph::add(const HistorySample& s) {
    // Refuses what setRange() would drop: a bucket that ends at or before the span's start. One
    // that straddles the start is still filled, and a time after the span's end is accepted too.
    if (bucketStart(s.t) + m_bucketMs <= m_from) return false;
    Bucket& b = bucketOf(s.t);
    ++b.probes;
    b.first = b.first < 0 ? s.t : std::min(b.first, s.t);
    if (s.result.answered()) {
        const qint32 us = s.result.roundTripUs();
        b.sum += us;
        // The first answer is both the lowest and the highest; later ones replace either. These
        // two are read only in a Samples graph, as a Minutes graph draws the mean from `sum`.
        if (b.answers++ == 0) {
            b.low = b.high = {s.t, us};
        } else {
            // The earlier of equal round trips stays.
            if (us < b.low.us || (us == b.low.us && s.t < b.low.t)) b.low = {s.t, us};
            if (us > b.high.us || (us == b.high.us && s.t < b.high.t)) b.high = {s.t, us};
        }
    } else if (!b.failed || s.t < b.fail.t) {
        // Of several failures the earliest is kept, even when samples come out of order; its time
        // places the marker and its status fills the tip.
        b.failed = true;
        b.fail = s;
    }
    return true;
}

bool HistoryGraph::add(const MinuteRollup& m) {
    // A roll-up has no single answers to give a Samples bucket its low and high, so it is turned
    // away there. One without probes would only make an empty bucket.
    if (m_kind != Kind::Minutes || m.probes <= 0) return false;
    const qint64 t = m.minute * kMinuteMs;
    if (bucketStart(t) + m_bucketMs <= m_from) return false;
    Bucket& b = bucketOf(t);
    b.probes += m.probes;
    b.answers += m.answers;
    // The roll-ups count whole ms.
    if (m.answers > 0) b.sum += qint64(std::llround(m.rttAvg * m.answers)) * 1000;
    b.first = b.first < 0 ? t : std::min(b.first, t);
    return true;
}

void HistoryGraph::addSample(const HistorySample& sample) {
    if (add(sample)) update();
}

void HistoryGraph::addMinute(const MinuteRollup& minute) {
    if (add(minute)) update();
}

void HistoryGraph::addSamples(const std::deque<HistorySample>& samples, qint64 fromT) {
    for (const HistorySample& s : samples)
        if (s.t >= fromT) add(s);
    update();
}

void HistoryGraph::addMinutes(const QList<MinuteRollup>& minutes, qint64 fromMinute,
                              qint64 toMinute) {
    for (const MinuteRollup& m : minutes)
        if (m.minute >= fromMinute && m.minute < toMinute) add(m);
    update();
}

// Moving the start back does not bring dropped buckets back; their samples have to be added again.
void HistoryGraph::setRange(qint64 from, qint64 to) {
    m_from = from;
    m_to = std::max(from + 1, to);
    qsizetype gone = 0;
    // The list is in time order, so the buckets to drop are all at the front and the count can
    // stop at the first that reaches past the new start.
    while (gone < m_buckets.size() && (m_buckets[gone].index + 1) * m_bucketMs <= from)
        ++gone;
    m_buckets.remove(0, gone);
    update();
}

bool HistoryGraph::hasMarker(const Bucket& b) const {
    // In a Samples graph one failed probe is enough for a marker, and `fail` is then set, because
    // only add() of a sample fills such buckets.
    return m_kind == Kind::Samples ? b.answers < b.probes : b.probes > 0 && b.answers == 0;
}

qint64 HistoryGraph::markerTime(const Bucket& b) const {
    // A Samples marker stands at the failure's own time, a Minutes marker in the middle of its
    // bucket.
    return m_kind == Kind::Samples ? b.fail.t : b.index * m_bucketMs + m_bucketMs / 2;
}

QList<QPointF> HistoryGraph::roundTripPoints() const {
    QList<QPointF> out;
    out.reserve(m_buckets.size() * 2);
    for (const Bucket& b : m_buckets) {
        if (b.answers == 0) continue;
        if (m_kind == Kind::Minutes) {
            // The mean stands in the middle of the bucket, turned from microseconds into
            // milliseconds.
            out << QPointF(double(b.index * m_bucketMs) + double(m_bucketMs) / 2,
                           double(b.sum) / b.answers / 1000);
            continue;
        }
        // The low and the high are put in time order, so that the line never runs backwards. If
        // both are the same answer, or fall on the same millisecond, only one point comes out.
        const Answer& first = b.low.t <= b.high.t ? b.low : b.high;
        const Answer& second = b.low.t <= b.high.t ? b.high : b.low;
        out << QPointF(double(first.t), first.us / 1000.0);
        if (second.t != first.t) out << QPointF(double(second.t), second.us / 1000.0);
    }
    return out;
}

QList<QPointF> HistoryGraph::failurePoints() const {
    QList<QPointF> out;
    // The y of 0 only fills the pair; the drawing and the pointer test use just the x.
    for (const Bucket& b : m_buckets)
        if (hasMarker(b)) out << QPointF(double(markerTime(b)), 0);
    return out;
}

QList<HistoryGraph::Loss> HistoryGraph::lossBands() const {
    QList<Loss> out;
    out.reserve(m_buckets.size());
    for (qsizetype i = 0; i < m_buckets.size(); ++i) {
        const Bucket& b = m_buckets[i];
        if (b.probes <= 0) continue;
        int probes = 0, answers = 0;
        // Walks back from the bucket itself and adds whole buckets until 20 probes are counted.
        // With 5 probes in each it takes four, and one loss among them gives 5 %. The limit is on
        // the index, not on the number of buckets found, so gaps count as well: from index 100 it
        // reaches back to 71 at the furthest.
        for (qsizetype j = i; j >= 0 && m_buckets[j].index > b.index - kLossBuckets; --j) {
            probes += m_buckets[j].probes;
            answers += m_buckets[j].answers;
            if (probes >= kLossProbes) break;
        }
        out << Loss{b.index * m_bucketMs, (b.index + 1) * m_bucketMs,
                    100.0 * (probes - answers) / probes};
    }
    return out;
}

QString HistoryGraph::failureText(qint64 ms) const {
    const Bucket* best = nullptr;
    for (const Bucket& b : m_buckets)
        if (hasMarker(b) &&
            (!best || std::abs(markerTime(b) - ms) < std::abs(markerTime(*best) - ms)))
            best = &b;
    if (!best) return {};
    if (m_kind == Kind::Samples)
        return QStringLiteral("%1  %2").arg(formatDateTimeMs(best->fail.t),
                                            resultStatusName(best->fail.result));
    // The earliest probe's time is cut to its minute, since a roll-up knows no finer time.
    const qint64 minute = floorDiv(best->first, kMinuteMs) * kMinuteMs;
    return QStringLiteral("%1  %2 of %3 probes lost")
        .arg(formatDateTimeMs(minute))
        .arg(best->probes - best->answers)
        .arg(best->probes);
}

HistoryGraph::Axis HistoryGraph::roundTripAxis() const {
    // -1 stands for "nothing taken yet", as round trips are not negative. If it is still there
    // after the loop, a fixed axis from 0 to 10 in steps of 2 is returned.
    double lo = -1, hi = -1;
    auto take = [&](double ms) {
        lo = lo < 0 ? ms : std::min(lo, ms);
        hi = std::max(hi, ms);
    };
    for (const Bucket& b : m_buckets) {
        if (b.answers == 0) continue;
        if (m_kind == Kind::Minutes) {
            take(double(b.sum) / b.answers / 1000);
        } else {
            take(b.low.us / 1000.0);
            take(b.high.us / 1000.0);
        }
    }
    if (hi < 0) return {0, 10, 2};
    // Five steps or so over the values (a tenth of a microsecond at the least), from a whole step
    // at or below the lowest.
    const double step = niceStep(std::max({hi - lo, hi / 20, 0.001}) * 1.1 / 5);
    const double bottom = std::max(0.0, std::floor(lo / step) * step);
    // A twentieth is left free above the highest value, then the top goes up to a whole step: for
    // 10 to 14 ms, 4.2 steps become 5 and the top is 15. At least one step is kept, so yOf() never
    // divides by zero.
    return {bottom, bottom + std::max(1.0, std::ceil((hi - bottom) * 1.05 / step)) * step, step};
}

double HistoryGraph::yOf(const QRectF& plot, const Axis& axis, double rtt) const {
    // The room is at least one pixel, so that in a very low widget higher values are still not
    // drawn below lower ones.
    const double room = std::max(1.0, plot.height() - kInset);
    return plot.bottom() - kInset - (rtt - axis.bottom) * room / (axis.top - axis.bottom);
}

void HistoryGraph::setMarks(QList<std::pair<qint64, qint64>> marks) {
    // An unchanged list costs no repaint, so the marks may be set again as often as is handy.
    if (marks == m_marks) return;
    m_marks = std::move(marks);
    update();
}

void HistoryGraph::setHighlight(qint64 from, qint64 to) {
    m_highlight = {from, to};
    update();
}

QString HistoryGraph::roundTripTip(qint64 ms) const {
    const QList<QPointF> points = roundTripPoints();
    const QPointF* best = nullptr;
    for (const QPointF& p : points)
        if (!best || std::abs(p.x() - double(ms)) < std::abs(best->x() - double(ms))) best = &p;
    // `best` points into `points`, which therefore has to live until the text is made.
    return best ? roundTripTipOf(*best) : QString();
}

QList<qint64> HistoryGraph::timeTicks(qint64 step) const {
    // Whole steps of local time, day by day, so that a change of the clock's offset (summer
    // time) leaves them on their hours and days.
    QList<qint64> ticks;
    for (QDate day = QDateTime::fromMSecsSinceEpoch(m_from).date();; day = day.addDays(1)) {
        const QDateTime start = day.startOfDay();
        const qint64 startMs = start.toMSecsSinceEpoch();
        if (startMs > m_to) break;
        auto add = [&](qint64 t) {
            // Only times inside the span are taken, and only rising ones: should a clock change
            // map two local times to the same or an earlier instant, the second is left out.
            if (t >= m_from && t <= m_to && (ticks.isEmpty() || t > ticks.back())) ticks << t;
        };
        if (step >= kDayMs) {
            // Days are counted by their Julian day number, not from the span's start, so the ticks
            // of a 5-day step stay on the same dates while the span moves.
            if (day.toJulianDay() % (step / kDayMs) == 0) add(startMs);
            continue;
        }
        // The steps of this day that can fall in the span (an hour to spare for the offset).
        const qint64 last = kDayMs / step - 1;
        // With hourly steps and a span that starts at 09:30, the first step tried is 8; add() then
        // drops 08:00 and 09:00. On later days the difference is negative and is clamped to 0.
        // Below a day, the step has to divide the day evenly for `last` to be its final step.
        const qint64 from = std::clamp(floorDiv(m_from - startMs - kHourMs, step), qint64(0), last);
        const qint64 to = std::clamp(floorDiv(m_to - startMs + kHourMs, step) + 1, qint64(0), last);
        for (qint64 k = from; k <= to; ++k)
            add(QDateTime(day, QTime::fromMSecsSinceStartOfDay(int(k * step))).toMSecsSinceEpoch());
    }
    return ticks;
}

// The margins follow the font: on each side one text height for the turned title and the width of
// the longest expected label, and above, half a label's height. Width and height never fall below
// 1.
QRectF HistoryGraph::plotArea() const {
    const QFontMetrics fm = fontMetrics();
    const double left = fm.height() + fm.horizontalAdvance(QStringLiteral("00000")) + 10;
    const double right = fm.height() + fm.horizontalAdvance(QStringLiteral("100")) + 12;
    const double top = fm.height() / 2.0 + 4;
    const double bottom = fm.height() + 8;
    return QRectF(left, top, std::max(1.0, width() - left - right),
                  std::max(1.0, height() - top - bottom));
}

double HistoryGraph::xOf(const QRectF& plot, double t) const {
    // Times outside the span give an x outside the plot; paintEvent() clips them.
    return plot.left() + (t - double(m_from)) * plot.width() / double(m_to - m_from);
}

QPointF HistoryGraph::pointAt(qint64 t, double rtt) const {
    const QRectF plot = plotArea();
    // The axis is worked out from all buckets at each call, so loops over many points fetch the
    // plot and the axis once and call xOf() and yOf() directly.
    return {xOf(plot, double(t)), yOf(plot, roundTripAxis(), rtt)};
}

QPointF HistoryGraph::markerAt(qint64 t) const {
    return {pointAt(t, 0).x(), plotArea().bottom()};
}

void HistoryGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QRectF plot = plotArea();
    const QFontMetrics fm = fontMetrics();
    const Axis axis = roundTripAxis();
    const double span = double(m_to - m_from);
    // These two hide the members of the same name and bind the plot and axis of this painting, so
    // that all layers share one scale.
    auto xOf = [&](double t) { return this->xOf(plot, t); };
    auto yOf = [&](double rtt) { return this->yOf(plot, axis, rtt); };
    const QColor text = palette().color(QPalette::Text);

    // The round-trip ticks on the left with their grid lines, the loss on the right.
    p.setPen(text);
    // Rounded, because the quotient of two fractions may land just under the whole number and the
    // topmost tick would be lost.
    const int ticks = int(std::lround((axis.top - axis.bottom) / axis.step));
    for (int k = 0; k <= ticks; ++k) {
        const double v = axis.bottom + k * axis.step;
        const double y = yOf(v);
        p.setPen(kGrid);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(text);
        p.drawText(QRectF(fm.height() + 2, y - fm.height(), plot.left() - fm.height() - 8,
                          2 * fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'g', 6));
    }
    for (int loss = 0; loss <= 100; loss += 25) {
        // The loss scale uses the plot's full height, without the inset that the round trips keep,
        // so 0 % lies on the time axis itself.
        const double y = plot.bottom() - loss * plot.height() / 100;
        p.drawText(QRectF(plot.right() + 5, y - fm.height(), fm.horizontalAdvance("100") + 2,
                          2 * fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(loss));
    }
    // The time ticks: a step of whole minutes, hours or days (in local time) that leaves room
    // for each label.
    static const qint64 steps[] = {kMinuteMs,      2 * kMinuteMs,  5 * kMinuteMs, 10 * kMinuteMs,
                                   15 * kMinuteMs, 30 * kMinuteMs, kHourMs,       2 * kHourMs,
                                   3 * kHourMs,    6 * kHourMs,    12 * kHourMs,  kDayMs,
                                   2 * kDayMs,     5 * kDayMs,     10 * kDayMs,   30 * kDayMs};
    // Spans up to 26 hours 24 minutes still count as one day and get labels without a date.
    const bool longSpan = m_to - m_from > kDayMs + kDayMs / 10;
    const double labelRoom =
        fm.horizontalAdvance(longSpan ? QStringLiteral("00.00 00:00") : QStringLiteral("00:00")) *
        1.6;
    // The longest step stands if none is wide enough. Otherwise the first that fits wins: an hour
    // over 600 pixels with 48 pixels of label room gives 5 minutes, which is 50 pixels, as 2
    // minutes are only 20.
    qint64 tick = steps[std::size(steps) - 1];
    for (qint64 s : steps)
        if (double(s) / span * plot.width() >= labelRoom) {
            tick = s;
            break;
        }
    const QString format = tick >= kDayMs ? QStringLiteral("dd.MM")
                           : longSpan     ? QStringLiteral("dd.MM HH:mm")
                                          : QStringLiteral("HH:mm");
    for (const qint64 t : timeTicks(tick)) {
        const double x = xOf(double(t));
        p.setPen(kGrid);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(text);
        p.drawText(QRectF(x - labelRoom, plot.bottom() + 3, 2 * labelRoom, fm.height() + 2),
                   Qt::AlignHCenter | Qt::AlignTop,
                   QDateTime::fromMSecsSinceEpoch(t).toString(format));
    }
    // The axes' titles.
    p.save();
    // The origin goes to the widget's edge at the plot's middle before the turn, so the text
    // rectangle can be centred on 0. The saved state is restored, or all later drawing would be
    // turned too.
    p.translate(2, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, 0, plot.height(), fm.height()), Qt::AlignCenter,
               QStringLiteral("Round trip (ms)"));
    p.restore();
    p.save();
    p.translate(width() - 2, plot.center().y());
    p.rotate(90);
    p.drawText(QRectF(-plot.height() / 2, 0, plot.height(), fm.height()), Qt::AlignCenter,
               QStringLiteral("Loss (%)"));
    p.restore();

    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot);
    // The clip reaches a marker's size above and below the plot, so the markers on the time axis
    // are not cut in half, while buckets that overhang the span are cut at the sides. It holds for
    // everything drawn from here on.
    p.setClipRect(plot.adjusted(0, -kMarker, 0, kMarker));
    // The span chosen in the list, under the rest.
    if (m_highlight.second >= m_highlight.first) {
        const double x0 = xOf(double(m_highlight.first));
        // At least 2 pixels wide, so that a very short span, or one whose ends are equal, can
        // still be seen.
        const double x1 = std::max(x0 + 2, xOf(double(m_highlight.second)));
        p.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), kHighlight);
        p.setPen(kHighlightEdge);
        p.drawLine(QPointF(x0, plot.top()), QPointF(x0, plot.bottom()));
        p.drawLine(QPointF(x1, plot.top()), QPointF(x1, plot.bottom()));
    }
    // Slow and lossy periods: a strip along the top.
    for (const auto& [from, to] : std::as_const(m_marks)) {
        const double x0 = xOf(double(from));
        const double x1 = std::max(x0 + 2, xOf(double(to)));
        p.fillRect(QRectF(x0, plot.top() + 1, x1 - x0, 4), kQualityMark);
    }
    // The loss band, a bucket wide each.
    for (const Loss& band : lossBands()) {
        // Without loss nothing is drawn; the edge line would otherwise run along the time axis.
        if (band.percent <= 0) continue;
        const double x0 = xOf(double(band.from)), x1 = xOf(double(band.to));
        const double y = plot.bottom() - band.percent * plot.height() / 100;
        p.fillRect(QRectF(x0, y, x1 - x0, plot.bottom() - y), kLossFill);
        p.setPen(kLossEdge);
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
    }
    // The round trip.
    const QList<QPointF> points = roundTripPoints();
    QPolygonF line;
    line.reserve(points.size());
    for (const QPointF& pt : points)
        line << QPointF(xOf(pt.x()), yOf(pt.y()));
    p.setPen(QPen(kRoundTrip, 1)); // one pixel: the raster engine draws it without a stroke
    // One line through all points: a stretch without answers is bridged by a straight piece, not
    // left open.
    p.drawPolyline(line);
    // The failures, on the time axis: one marker drawn once and copied (hundreds of smoothed
    // circles a drawing cost milliseconds).
    const qreal ratio = devicePixelRatioF();
    // The picture is made anew when the pixel ratio changes, as when the window moves to a screen
    // with another scale.
    if (m_marker.isNull() || m_marker.devicePixelRatio() != ratio) {
        // A circle of 7 pixels in a square of 8, which leaves its smoothed rim half a pixel on
        // each side. At a ratio of 2 the pixmap is 16 device pixels wide, but the painter still
        // works in the 8 logical ones, since the ratio is set before it is opened.
        const int side = int(std::ceil(kMarker + 1));
        m_marker = QPixmap(QSize(side, side) * ratio);
        m_marker.setDevicePixelRatio(ratio);
        m_marker.fill(Qt::transparent);
        QPainter mp(&m_marker);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.setPen(kFailure);
        mp.setBrush(kFailure);
        mp.drawEllipse(QPointF(side / 2.0, side / 2.0), kMarker / 2, kMarker / 2);
    }
    // width() counts device pixels, so it is divided by the ratio first: 16 / 2 / 2 is 4. The
    // corners are rounded to whole pixels, so the copies are not smeared between two.
    const double half = m_marker.width() / ratio / 2;
    for (const QPointF& f : failurePoints())
        p.drawPixmap(QPointF(std::round(xOf(f.x()) - half), std::round(plot.bottom() - half)),
                     m_marker);
}

void HistoryGraph::mouseMoveEvent(QMouseEvent* event) {
    // The status of a failure marker under the pointer.
    const QPointF at = event->position();
    const QRectF plot = plotArea();
    qint64 nearest = -1;
    double best = kMarker;
    // Failures are looked for first, and only near the time axis; there the horizontal distance
    // alone decides.
    if (std::abs(at.y() - plot.bottom()) <= kMarker)
        for (const QPointF& f : failurePoints()) {
            const double x = xOf(plot, f.x());
            const double d = std::abs(x - at.x());
            if (d <= best) {
                best = d;
                // A double holds such a millisecond count exactly, so failureText() finds this
                // same marker again by its time.
                nearest = qint64(f.x());
            }
        }
    QString tip = nearest >= 0 ? failureText(nearest) : QString();
    if (tip.isEmpty()) {
        // Else the round trip under the pointer, as it is ("0.35 ms").
        best = kMarker;
        const Axis axis = roundTripAxis();
        const QPointF* under = nullptr;
        const QList<QPointF> points = roundTripPoints();
        for (const QPointF& r : points) {
            const double x = xOf(plot, r.x());
            // Here the straight distance in pixels counts, so the pointer has to be close to the
            // point in height as well as in time.
            const double d = std::hypot(x - at.x(), yOf(plot, axis, r.y()) - at.y());
            if (d <= best) {
                best = d;
                under = &r;
            }
        }
        if (under) tip = roundTripTipOf(*under);
    }
    if (!tip.isEmpty()) {
        QToolTip::showText(event->globalPosition().toPoint(), tip, this);
        m_tipShown = true;
    } else if (m_tipShown) {
        // Hidden only if this graph put a tip up, so that tips from elsewhere are left alone and
        // not every move calls the tooltip code.
        QToolTip::hideText();
        m_tipShown = false;
    }
    QWidget::mouseMoveEvent(event);
}

void HistoryGraph::leaveEvent(QEvent* event) {
    if (m_tipShown) QToolTip::hideText();
    m_tipShown = false;
    QWidget::leaveEvent(event);
}
