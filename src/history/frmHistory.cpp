/*
 * Shows one host's probe results over a chosen span as a graph of round trips, failures and loss,
 * with 24-hour statistics beside it and an export to CSV. showHost and setSpan read raw samples or
 * per-minute roll-ups from the history store as needed, and rebuildChart turns them into points,
 * one bucket of time after another. From then on passApplied adds new results straight to the
 * graph and goes back to rebuildChart now and then. Both paths share the start and width of the
 * buckets, so rebuildChart has to run before a live sample is placed.
 */
#include "frmHistory.h"

#include "core/App.h"
#include "core/frmMain.h"
#include "core/modGeneral.h"
#include "core/modTCPIP.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"
#include "tools/CenterForm.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {
// 64-bit on purpose: the products below are computed in this type, and 30 days is 2,592,000,000
// ms, more than a 32-bit int holds.
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * kMinuteMs;
// The graph's buckets across its width: a point or two per bucket, whatever the samples.
constexpr int kBuckets = 600;
// Live points added before the graph is drawn again from its samples (it is also drawn again
// when now reaches the end of the time axis).
constexpr int kRebuildAfter = 300;
// The position here is the span number that m_span holds, so the order must match the lengths in
// spanMs.
const char* const kSpanNames[] = {"15 min", "1 h", "6 h", "24 h", "7 days", "30 days"};

// Takes a negative result and turns it back into its status code. The value is widened before the
// minus sign because the lowest 32-bit number has no positive counterpart in 32 bits.
QString failureName(qint32 result) {
    return StatusName(qint32(-qint64(result)));
}

// Local time, in a fixed format that does not follow the user's locale.
QString csvTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
} // namespace

void frmHistory::showEvent(QShowEvent* event) {
    // At its first showing: no larger than the screen's free area (frame included, as far as a
    // window manager's frame goes), and centred on it.
    if (!m_placed) {
        // Set once, so that hiding and showing the window again keeps the size and place the user
        // gave it.
        m_placed = true;
        if (const QScreen* s = screen()) {
            const QSize room = s->availableGeometry().size() - QSize(16, 48);
            // With 800 x 600 free, room is 784 x 552 and the 940 x 460 window becomes 784 x 460.
            // The minimum size hint is itself bounded by room, so it cannot push the window past
            // the screen again.
            resize(size().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
        }
        // Comes after the resize, since the centred position depends on the final size.
        CentreFrame(*this, CentreArea::Available);
    }
    QWidget::showEvent(event);
}

qint64 frmHistory::spanMs(int span) {
    static const qint64 ms[] = {15 * kMinuteMs, 60 * kMinuteMs, 6 * 60 * kMinuteMs,
                                kDayMs,         7 * kDayMs,     30 * kDayMs};
    // A number out of range gives the nearest span instead of reading past the array.
    return ms[std::clamp(span, 0, SpanCount - 1)];
}

frmHistory::frmHistory(App& app, QWidget* parent) : QWidget(parent, Qt::Window), m_app(app) {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("History"));
    resize(940, 460);

    m_cboHost = new QComboBox(this);
    m_cboHost->setObjectName(QStringLiteral("cboHost"));
    // The width follows the 30 characters set below and not the longest entry, so a long host name
    // does not widen the window.
    m_cboHost->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cboHost->setMinimumContentsLength(30);
    m_cboSpan = new QComboBox(this);
    m_cboSpan->setObjectName(QStringLiteral("cboSpan"));
    for (const char* name : kSpanNames)
        m_cboSpan->addItem(QString::fromLatin1(name));
    // Done before the signal is connected further down, so setting the first index does not call
    // setSpan on a half-built window.
    m_cboSpan->setCurrentIndex(m_span);
    m_cmdExport = new QPushButton(QStringLiteral("Export CSV..."), this);
    m_cmdExport->setObjectName(QStringLiteral("cmdExport"));
    m_lblStats = new QLabel(this);
    m_lblStats->setObjectName(QStringLiteral("lblStats"));
    m_lblStats->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_lblStats->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A fixed width keeps the graph from changing size each time the text of the statistics
    // changes.
    m_lblStats->setFixedWidth(280);
    m_lblStats->setWordWrap(true);

    // The chart, axes and series below are made without a parent where they are handed on: the
    // chart takes over what is added to it, and the chart view takes over the chart.
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_axisX = new QDateTimeAxis;
    m_axisX->setTickCount(5);
    m_axisY = new QValueAxis;
    m_axisY->setTitleText(QStringLiteral("Round trip (ms)"));
    m_axisY->setLabelFormat(QStringLiteral("%d"));
    m_axisLoss = new QValueAxis;
    // Loss has its own axis with a fixed range; only the round trip axis is scaled to the data.
    m_axisLoss->setRange(0, 100);
    m_axisLoss->setTitleText(QStringLiteral("Loss (%)"));
    m_axisLoss->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_chart->addAxis(m_axisLoss, Qt::AlignRight);

    // The loss points go into this line. The area series only fills the space below it, so updates
    // are made here and not on m_loss.
    m_lossUpper = new QLineSeries(this);
    m_loss = new QAreaSeries(m_lossUpper); // down to the axis
    m_loss->setName(QStringLiteral("Loss"));
    m_loss->setColor(QColor(255, 160, 0, 90));
    m_loss->setBorderColor(QColor(255, 140, 0, 160));
    m_rtt = new QLineSeries;
    m_rtt->setName(QStringLiteral("Round trip"));
    m_rtt->setColor(QColor(0, 110, 200));
    m_failures = new QScatterSeries;
    m_failures->setName(QStringLiteral("Failures"));
    m_failures->setColor(QColor(220, 0, 0));
    m_failures->setBorderColor(QColor(220, 0, 0));
    m_failures->setMarkerSize(7);
    for (QAbstractSeries* s :
         {static_cast<QAbstractSeries*>(m_loss), static_cast<QAbstractSeries*>(m_rtt),
          static_cast<QAbstractSeries*>(m_failures)}) {
        // A series can be attached to an axis only when both belong to the same chart, so the axes
        // were added above and the series is added first here.
        m_chart->addSeries(s);
        s->attachAxis(m_axisX);
        s->attachAxis(s == m_loss ? m_axisLoss : m_axisY);
    }
    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("chtHistory"));
    m_view->setRenderHint(QPainter::Antialiasing, false);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Host:"), this));
    top->addWidget(m_cboHost);
    top->addStretch(1);
    top->addWidget(new QLabel(QStringLiteral("Span:"), this));
    top->addWidget(m_cboSpan);
    top->addWidget(m_cmdExport);
    auto* body = new QHBoxLayout;
    body->addWidget(m_view, 1);
    body->addWidget(m_lblStats);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(body, 1);

    // The file dialog is called through a member holding a function, so another way of choosing a
    // path can be put in its place. An empty path, as from a cancelled dialog, exports nothing.
    chooseFile = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export CSV"), QString(),
                                            QStringLiteral("CSV files (*.csv)"));
    };
    connect(m_cboSpan, &QComboBox::currentIndexChanged, this, &frmHistory::setSpan);
    // activated is sent for a choice by the user only, so fillHosts can clear the list and set its
    // index without calling showHost again.
    connect(m_cboHost, &QComboBox::activated, this, [this](int index) {
        const QStringList key = m_cboHost->itemData(index).toStringList();
        if (key.size() == 3) showHost({key[0], key[1], key[2].toInt()});
    });
    connect(m_cmdExport, &QPushButton::clicked, this, [this] {
        const QString path = chooseFile(this);
        if (!path.isEmpty()) exportCsv(path);
    });
    connect(m_failures, &QScatterSeries::hovered, this, [this](const QPointF& point, bool state) {
        if (state)
            QToolTip::showText(QCursor::pos(), failureText(qint64(point.x())), m_view);
        else
            QToolTip::hideText();
    });
    // Without a main window there is no monitor to listen to, and the graph shows only what the
    // store holds.
    if (frmMain* main = m_app.main())
        connect(&main->monitor(), &Monitor::passApplied, this, &frmHistory::passApplied);
}

frmHistory::~frmHistory() = default;

// Every "now" in this class comes from the platform's clock, in ms since the epoch, the same scale
// as the sample times.
qint64 frmHistory::nowMs() const {
    return m_app.platform().clock->now().toMSecsSinceEpoch();
}

// Lists the valid hosts of the monitor's table, from row 1 on, and selects the one equal to
// m_host; showHost therefore sets m_host first.
void frmHistory::fillHosts() {
    m_cboHost->clear();
    frmMain* main = m_app.main();
    if (!main) return;
    const HostTable& table = main->monitor().table();
    for (int r = 1; r < table.rows(); ++r) {
        const HistoryHost h = HistoryHostOfRow(table, r);
        if (!h.isValid()) continue;
        QString text = QStringLiteral("%1 (%2)").arg(h.name, h.address);
        // The occurrence counts from 0 and tells apart rows with the same name and address: the
        // second such row has occurrence 1 and is shown as "#2".
        if (h.occurrence > 0) text += QStringLiteral(" #%1").arg(h.occurrence + 1);
        // The item carries name, address and occurrence as three strings, which the activated
        // handler turns back into a HistoryHost.
        m_cboHost->addItem(text, QStringList{h.name, h.address, QString::number(h.occurrence)});
        if (h == m_host) m_cboHost->setCurrentIndex(m_cboHost->count() - 1);
    }
}

void frmHistory::showHost(const HistoryHost& host) {
    m_host = host;
    setWindowTitle(host.isValid() ? QStringLiteral("History - %1 (%2)").arg(host.name, host.address)
                                  : QStringLiteral("History"));
    fillHosts();
    reload();
}

void frmHistory::setSpan(int span) {
    span = std::clamp(span, 0, SpanCount - 1);
    // The nested call made by this signal finds the index already equal, stores the span and draws
    // the graph. Back here span equals m_span, so the outer call returns without drawing a second
    // time.
    if (m_cboSpan->currentIndex() != span) m_cboSpan->setCurrentIndex(span); // comes back here
    if (span == m_span) return;
    m_span = span;
    // The last 24 hours of raw samples are at hand already; a longer span reads its roll-ups.
    m_minutes.clear();
    if (!spanIsRaw(m_span))
        if (HistoryStore* store = m_app.history(); store && m_host.isValid()) {
            const qint64 now = nowMs();
            m_minutes =
                store->rollups(m_host, (now - spanMs(m_span)) / kMinuteMs, now / kMinuteMs + 1);
        }
    rebuildChart();
}

// Reads everything for m_host afresh. The raw samples cover 24 hours whatever the span, because
// the statistics need them even when the graph is drawn from roll-ups.
void frmHistory::reload() {
    const qint64 now = nowMs();
    m_raw.clear();
    m_rawStart = 0;
    m_minutes.clear();
    m_before = {};
    if (HistoryStore* store = m_app.history(); store && m_host.isValid()) {
        m_raw = store->samples(m_host, now - kDayMs, now + 1);
        // Asked for the same instant at which the samples start, so that the statistics know
        // whether the host was up or down when the first of them came.
        m_before = store->stateBefore(m_host, now - kDayMs);
        if (!spanIsRaw(m_span))
            m_minutes =
                store->rollups(m_host, (now - spanMs(m_span)) / kMinuteMs, now / kMinuteMs + 1);
    }
    rebuildChart();
    updateStats();
}

void frmHistory::rebuildChart() {
    const qint64 now = nowMs();
    const qint64 span = spanMs(m_span);
    const qint64 from = now - span;
    // For 15 minutes a bucket is 900,000 / 600 = 1500 ms wide, for 24 hours 144 s, for 30 days 72
    // minutes. The lower bound of 1 guards the divisions by it.
    m_bucketMs = std::max<qint64>(1, span / kBuckets);
    // Kept until the next rebuild: passApplied numbers its buckets from this start, so live points
    // continue the same grid although now moves on.
    m_builtFrom = from;
    m_appended = 0;
    m_liveBucket = -1;
    m_liveProbes = m_liveAnswers = 0;
    m_liveLow = m_liveHigh = -1;
    m_liveFailed = false;
    // These two lists run in parallel, one entry for each point of m_failures; failureText relies
    // on equal indexes.
    m_failTimes.clear();
    m_failTexts.clear();
    QList<QPointF> rtt, failures, loss;
    // The starting value keeps the axis readable when answers are very fast or there are none: its
    // top is then 11 ms.
    qint32 yMax = 10;
    auto addLoss = [&](qint64 bucket, double percent) {
        const double x0 = double(from + bucket * m_bucketMs);
        // Two points at the same height give the bucket a flat step across its full width. One
        // lost probe of four draws a step at 25 %.
        loss << QPointF(x0, percent) << QPointF(x0 + double(m_bucketMs), percent);
    };
    m_lastBucket = -1;
    if (spanIsRaw(m_span)) {
        // Per bucket: its lowest and highest answer in their order, its first failure, its loss.
        struct Bucket {
            int probes = 0, answers = 0;
            HistorySample low{0, -1}, high{0, -1}, fail{0, 0};
        } b;
        qint64 current = -1;
        // Turns the finished bucket into points. The first call comes before any bucket exists and
        // returns at once; later at least one probe has been counted, so the division by b.probes
        // is sound.
        auto close = [&] {
            if (current < 0) return;
            if (b.answers > 0) {
                // The line must run forward in time, so the earlier of the two extremes goes
                // first. If one sample is both lowest and highest, it gives a single point.
                const HistorySample& first = b.low.t <= b.high.t ? b.low : b.high;
                const HistorySample& second = b.low.t <= b.high.t ? b.high : b.low;
                rtt << QPointF(double(first.t), first.result);
                if (second.t != first.t) rtt << QPointF(double(second.t), second.result);
                yMax = std::max(yMax, b.high.result);
            }
            if (b.answers < b.probes) {
                failures << QPointF(double(b.fail.t), 0);
                m_failTimes << b.fail.t;
                m_failTexts << QStringLiteral("%1  %2").arg(
                    DateTimeText(QDateTime::fromMSecsSinceEpoch(b.fail.t)),
                    failureName(b.fail.result));
            }
            addLoss(current, 100.0 * (b.probes - b.answers) / b.probes);
            m_lastBucket = current;
        };
        for (qsizetype i = m_rawStart; i < m_raw.size(); ++i) {
            const HistorySample& s = m_raw[i];
            // m_raw reaches back 24 hours, which may be far more than the span shown.
            if (s.t < from) continue;
            // With 1500 ms buckets, a sample 4000 ms after the start falls into bucket 2. The
            // samples are in time order, so a new number means the previous bucket is complete.
            const qint64 bucket = (s.t - from) / m_bucketMs;
            if (bucket != current) {
                close();
                current = bucket;
                b = {};
            }
            ++b.probes;
            if (s.result >= 0) {
                if (b.answers++ == 0) {
                    b.low = b.high = s;
                } else {
                    if (s.result < b.low.result) b.low = s;
                    if (s.result > b.high.result) b.high = s;
                }
            } else if (b.fail.t == 0) {
                b.fail = s;
            }
        }
        // The last bucket has no successor to close it.
        close();
    } else {
        struct Bucket {
            int probes = 0, answers = 0;
            qint64 sum = 0;
            qint64 firstMinute = 0;
        } b;
        qint64 current = -1;
        auto close = [&] {
            if (current < 0) return;
            // An average belongs to no single moment, so it is drawn in the middle of the bucket.
            const double x = double(from + current * m_bucketMs + m_bucketMs / 2);
            if (b.answers > 0) {
                const double avg = double(b.sum) / b.answers;
                rtt << QPointF(x, avg);
                yMax = std::max(yMax, qint32(avg) + 1);
            } else {
                // Marked as a failure only if nothing in the bucket answered; a partial loss shows
                // in the loss band alone.
                failures << QPointF(x, 0);
                m_failTimes << qint64(x);
                m_failTexts << QStringLiteral("%1  %2 of %3 probes lost")
                                   .arg(DateTimeText(
                                       QDateTime::fromMSecsSinceEpoch(b.firstMinute * kMinuteMs)))
                                   .arg(b.probes - b.answers)
                                   .arg(b.probes);
            }
            addLoss(current, 100.0 * (b.probes - b.answers) / b.probes);
            m_lastBucket = current;
        };
        for (const MinuteRollup& m : std::as_const(m_minutes)) {
            const qint64 t = m.minute * kMinuteMs;
            // The roll-ups are asked for from a whole minute, which can begin before the span
            // does; that minute is dropped. Minutes without probes are skipped so that no bucket
            // ends up dividing by zero.
            if (t < from || m.probes == 0) continue;
            const qint64 bucket = (t - from) / m_bucketMs;
            if (bucket != current) {
                close();
                current = bucket;
                b = {};
                b.firstMinute = m.minute;
            }
            b.probes += m.probes;
            b.answers += m.answers;
            // Weights each minute by its answers. Four answers averaging 10 ms and one of 20 ms
            // give (40 + 20) / 5 = 12 ms, where a plain mean of the averages would give 15.
            if (m.answers > 0) b.sum += qint64(std::llround(m.rttAvg * m.answers));
        }
        close();
    }
    // Each series swaps its whole list in one step, which is much cheaper than adding points one
    // by one with a redraw signal for each.
    m_rtt->replace(rtt);
    m_failures->replace(failures);
    m_lossUpper->replace(loss);
    m_axisX->setFormat(span <= kDayMs ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM HH:mm"));
    // The time axis reaches a little past now, so that passes need not move it (each move lays
    // the whole graph out again); the graph is drawn anew when now reaches its end.
    m_axisEnd = now + span / 100;
    m_axisX->setRange(QDateTime::fromMSecsSinceEpoch(from),
                      QDateTime::fromMSecsSinceEpoch(m_axisEnd));
    m_axisY->setRange(0, yMax * 1.1);
}

void frmHistory::updateStats() {
    const qint64 now = nowMs();
    // The statistics read the last 24 hours only; older samples leave the front.
    while (m_rawStart < m_raw.size() && m_raw[m_rawStart].t <= now - kDayMs)
        ++m_rawStart;
    // Removing from the front moves all that remains, so it waits until more than half the list is
    // stale. With 10,000 samples and m_rawStart at 5001, 4999 are moved once; until then only the
    // index advances.
    if (m_rawStart > 4096 && m_rawStart > m_raw.size() / 2) {
        m_raw.remove(0, m_rawStart);
        m_rawStart = 0;
    }
    QString text;
    if (!m_host.isValid()) {
        text = QStringLiteral("No host");
    } else if (!m_app.history()) {
        text = QStringLiteral("No history is kept");
    } else {
        // A view into m_raw without a copy, valid only as long as the list is not changed.
        const std::span<const HistorySample> last24h(m_raw.constData() + m_rawStart,
                                                     size_t(m_raw.size() - m_rawStart));
        text = QStringLiteral("%1 (%2)\n\n").arg(m_host.name, m_host.address) +
               HostStatsText(ComputeHostStats(last24h, m_before, now));
    }
    m_lblStats->setText(text);
}

// Picks this host's result out of a finished pass, stores it in m_raw, and then either rebuilds
// the graph or extends it in place. The statistics are refreshed in both cases.
void frmHistory::passApplied(const QDateTime& started, qint64, const QList<HostSample>& samples) {
    if (!m_host.isValid()) return;
    const HostSample* mine = nullptr;
    for (const HostSample& s : samples)
        if (s.occurrence == m_host.occurrence && s.address == m_host.address &&
            s.name == m_host.name) {
            mine = &s;
            break;
        }
    if (!mine) return;
    const HistorySample sample{started.toMSecsSinceEpoch(), mine->result};
    // Also keeps the times in m_raw strictly rising, which the bucket walk in rebuildChart and the
    // statistics depend on.
    if (!m_raw.isEmpty() && m_raw.back().t >= sample.t) return; // already read from the store
    m_raw.append(sample);
    const qint64 now = nowMs();
    const qint64 from = now - spanMs(m_span);
    // The graph takes the new point at its end; it is drawn again from its samples now and then,
    // so that the points that slid out of the span go and the buckets stay even.
    if (m_appended > kRebuildAfter || now >= m_axisEnd) {
        // A raw span finds the new sample in m_raw already; a longer one has to fetch its roll-ups
        // again to take in the passes since the last read.
        if (!spanIsRaw(m_span))
            if (HistoryStore* store = m_app.history())
                m_minutes = store->rollups(m_host, from / kMinuteMs, now / kMinuteMs + 1);
        rebuildChart();
    } else {
        // A bucket keeps its lowest and highest answer and its first failure, as when the graph
        // is drawn from its samples: most passes change no point. The loss band grows a bucket
        // at a time (a pixel or so).
        const qint64 bucket = (sample.t - m_builtFrom) / m_bucketMs;
        if (bucket != m_liveBucket) {
            // The live bucket's loss is known only once a later bucket begins. If rebuildChart has
            // already drawn a step for that bucket, none is added, so the band never runs back in
            // time.
            if (m_liveBucket > m_lastBucket && m_liveProbes > 0) {
                const double x0 = double(m_builtFrom + m_liveBucket * m_bucketMs);
                const double lost = 100.0 * (m_liveProbes - m_liveAnswers) / m_liveProbes;
                m_lossUpper->append({QPointF(x0, lost), QPointF(x0 + double(m_bucketMs), lost)});
                m_lastBucket = m_liveBucket;
            }
            m_liveBucket = bucket;
            m_liveProbes = m_liveAnswers = 0;
            m_liveLow = m_liveHigh = -1;
            m_liveFailed = false;
        }
        ++m_liveProbes;
        const QPointF point(double(sample.t), sample.result);
        if (sample.result >= 0) {
            ++m_liveAnswers;
            // m_liveLow and m_liveHigh are indexes into m_rtt, -1 before the first answer and
            // equal while one point serves as both. They stay valid because points are only
            // appended or replaced between rebuilds. Answers of 20, 35, 28 and 50 ms append 20,
            // append 35 as the highest, change nothing for 28, and put 50 in the place of 35.
            if (m_liveLow < 0) {
                m_rtt->append(point);
                m_liveLow = m_liveHigh = m_rtt->count() - 1;
                ++m_appended;
            } else if (sample.result < m_rtt->at(m_liveLow).y() ||
                       sample.result > m_rtt->at(m_liveHigh).y()) {
                const bool lower = sample.result < m_rtt->at(m_liveLow).y();
                // The single point must stay as the other extreme, so the new one is appended
                // beside it.
                if (m_liveLow == m_liveHigh) {
                    m_rtt->append(point);
                    (lower ? m_liveLow : m_liveHigh) = m_rtt->count() - 1;
                    ++m_appended;
                } else {
                    m_rtt->replace(lower ? m_liveLow : m_liveHigh, point);
                }
            }
            // The axis only grows here; the next rebuild fits it to the data again.
            if (sample.result * 1.1 > m_axisY->max()) m_axisY->setMax(sample.result * 1.1);
        } else if (!m_liveFailed) {
            m_liveFailed = true;
            m_failures->append(point.x(), 0);
            m_failTimes << sample.t;
            m_failTexts << QStringLiteral("%1  %2").arg(
                DateTimeText(QDateTime::fromMSecsSinceEpoch(sample.t)), failureName(sample.result));
        }
    }
    updateStats();
}

// Finds the failure nearest in time to the hovered point by walking the whole list. On a tie the
// earlier entry wins, and with no failures the text is empty.
QString frmHistory::failureText(qint64 ms) const {
    if (m_failTimes.isEmpty()) return {};
    qsizetype best = 0;
    for (qsizetype i = 1; i < m_failTimes.size(); ++i)
        if (std::abs(m_failTimes[i] - ms) < std::abs(m_failTimes[best] - ms)) best = i;
    return m_failTexts[best];
}

// Writes what the chosen span is drawn from, one row per sample or per minute, without the graph's
// buckets. The span is measured from now again, not from when the graph was built.
QString frmHistory::csvText() const {
    const qint64 now = nowMs();
    const qint64 from = now - spanMs(m_span);
    QString out;
    if (spanIsRaw(m_span)) {
        out = QStringLiteral("Time,Host,Address,Round trip (ms),Status\r\n");
        for (qsizetype i = m_rawStart; i < m_raw.size(); ++i) {
            const HistorySample& s = m_raw[i];
            if (s.t < from || s.t > now) continue;
            // All five values are put in by one call, so a "%2" inside a host name stays as it is.
            // A failed probe leaves the round trip empty and names its status.
            out += QStringLiteral("%1,%2,%3,%4,%5\r\n")
                       .arg(csvTime(s.t), CsvField(m_host.name), m_host.address,
                            s.result >= 0 ? QString::number(s.result) : QString(),
                            s.result >= 0 ? StatusName(0) : failureName(s.result));
        }
    } else {
        out = QStringLiteral("Minute,Host,Address,Probes,Answers,Loss (%),Min (ms),Avg (ms),Max "
                             "(ms)\r\n");
        for (const MinuteRollup& m : m_minutes) {
            if (m.minute * kMinuteMs < from) continue;
            // Without an answer the three round trip fields stay empty, so they cannot be mistaken
            // for measured values.
            const bool any = m.answers > 0;
            out += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9\r\n")
                       .arg(csvTime(m.minute * kMinuteMs), CsvField(m_host.name), m_host.address)
                       .arg(m.probes)
                       .arg(m.answers)
                       .arg(m.probes ? 100.0 * (m.probes - m.answers) / m.probes : 0.0, 0, 'f', 1)
                       .arg(any ? QString::number(m.rttMin) : QString(),
                            any ? QString::number(m.rttAvg, 'f', 1) : QString(),
                            any ? QString::number(m.rttMax) : QString());
        }
    }
    return out;
}

// Returns whether the file was written, as UTF-8. On failure the user is told the path and the
// reason, provided the platform has a way to show messages; the return value is false either way.
bool frmHistory::exportCsv(const QString& path) {
    QString error;
    if (WriteWholeFile(path, csvText().toUtf8(), &error)) return true;
    if (m_app.platform().messages)
        m_app.platform().messages->message(
            QStringLiteral("Korvane"),
            QStringLiteral("The history could not be exported to %1.\n\n%2")
                .arg(QDir::toNativeSeparators(path), error));
    return false;
}
