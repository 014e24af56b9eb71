#pragma once

#include "core/history/HistoryStore.h"

#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <deque>

// The graph of the history window: a host's round trip over a span of time, its failures marked
// in red on the time axis and its loss as an orange band (a rate: see lossBands()). The round-trip
// axis starts below the lowest value shown, and a round trip under a millisecond is drawn as it
// is (in microseconds). The span is cut into buckets of even
// length, counted from the epoch so that the same samples always fall into the same buckets,
// and each bucket is drawn as a point or two whatever the number of its samples. A new sample
// changes one bucket and a move of the span drops the buckets it left, so a pass costs the graph
// next to nothing; the drawing works from the buckets each time.
class HistoryGraph : public QWidget {
    Q_OBJECT
public:
    // Samples: a bucket shows its lowest and highest answer in their order and its first
    // failure. Minutes: a bucket is a whole number of minutes and shows its mean round trip,
    // and a failure marker where nothing in it answered.
    enum class Kind { Samples, Minutes };
    struct Loss {
        qint64 from, to; // ms since the epoch
        double percent;
        friend bool operator==(const Loss&, const Loss&) = default;
    };

    explicit HistoryGraph(QWidget* parent = nullptr);

    // Empties the graph and sets its span [from, to] (ms since the epoch) and bucket length.
    void reset(Kind kind, qint64 from, qint64 to, qint64 bucketMs);
    Kind kind() const { return m_kind; }
    qint64 bucketMs() const { return m_bucketMs; }
    // The start of the bucket a time falls in.
    qint64 bucketStart(qint64 t) const;
    // A sample or a roll-up joins its bucket (roll-ups in a Minutes graph only).
    void addSample(const HistorySample& sample);
    void addMinute(const MinuteRollup& minute);
    // The samples from `fromT` on, and the roll-ups of [fromMinute, toMinute), at once: the graph
    // is drawn again once for all of them.
    void addSamples(const std::deque<HistorySample>& samples, qint64 fromT);
    void addMinutes(const QList<MinuteRollup>& minutes, qint64 fromMinute, qint64 toMinute);
    // Moves the span; the buckets that end at or before its start go.
    void setRange(qint64 from, qint64 to);
    qint64 from() const { return m_from; }
    qint64 to() const { return m_to; }

    // What is drawn: round trips and failures as (ms since the epoch, ms with its fraction), the
    // loss bands. Each bucket's band is the loss over it and the buckets just before it, as many
    // as it takes to count kLossProbes probes (at most kLossBuckets of them): a rate however few
    // probes a bucket holds, rather than marks of 0, 50 or 100 %.
    static constexpr int kLossProbes = 20, kLossBuckets = 30;
    QList<QPointF> roundTripPoints() const;
    QList<QPointF> failurePoints() const;
    QList<Loss> lossBands() const;
    // The round-trip axis: its bottom and top value (ms) and the step of its ticks.
    struct Axis {
        double bottom, top, step;
    };
    Axis roundTripAxis() const;
    // A time range marked on the graph (a span chosen in the window's list); none when to < from.
    void setHighlight(qint64 from, qint64 to);
    std::pair<qint64, qint64> highlight() const { return m_highlight; }
    // The slow and lossy periods, marked as an amber strip along the plot's top edge (an ongoing
    // one up to now).
    void setMarks(QList<std::pair<qint64, qint64>> marks);
    const QList<std::pair<qint64, qint64>>& marks() const { return m_marks; }
    // The round trip nearest to a time: when and how long ("0.35 ms"), empty without one.
    QString roundTripTip(qint64 ms) const;
    // The failure nearest to a time: when and what (its status, or the probes lost).
    QString failureText(qint64 ms) const;
    // The times of the time axis' ticks in the span: whole steps of local time.
    QList<qint64> timeTicks(qint64 step) const;
    // Where a time and a round trip are drawn, in the widget's pixels, and where a failure at a
    // time is marked (on the time axis, below the round trips).
    QPointF pointAt(qint64 t, double rtt) const;
    QPointF markerAt(qint64 t) const;

    QSize sizeHint() const override { return {600, 380}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // An answer as a bucket keeps it: when, and its round trip in microseconds.
    struct Answer {
        qint64 t = 0;
        qint32 us = -1;
    };
    struct Bucket {
        qint64 index = 0; // its start over the bucket length
        int probes = 0, answers = 0;
        qint64 sum = 0;    // of the answers' round trips, in microseconds
        qint64 first = -1; // its earliest probe
        Answer low, high;
        HistorySample fail;
        bool failed = false;
    };
    Bucket& bucketOf(qint64 t);
    // A sample or a roll-up into its bucket; whether it went into one (else it is before the span).
    bool add(const HistorySample& sample);
    bool add(const MinuteRollup& minute);
    bool hasMarker(const Bucket& b) const;
    qint64 markerTime(const Bucket& b) const;
    QRectF plotArea() const;
    // The x of a time (ms since the epoch) and the y of a round trip (ms) in the plot area.
    double xOf(const QRectF& plot, double t) const;
    double yOf(const QRectF& plot, const Axis& axis, double rtt) const;

    Kind m_kind = Kind::Samples;
    qint64 m_from = 0, m_to = 1, m_bucketMs = 1;
    QList<Bucket> m_buckets; // in time order
    std::pair<qint64, qint64> m_highlight{0, -1};
    QList<std::pair<qint64, qint64>> m_marks;
    bool m_tipShown = false;
    QPixmap m_marker;
};
