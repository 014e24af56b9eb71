#include "gui/history/HistoryWindow.h"

#include "core/settings/Settings.h"

#include "core/logs/LogText.h"
#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "gui/App.h"
#include "gui/desktop/WindowCentring.h"
#include "gui/history/HistoryGraph.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>
#include <optional>
#include <utility>

namespace {
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * kMinuteMs;
// The graph's buckets across its width: a point or two per bucket, whatever the samples.
constexpr int kBuckets = 600;
// The raw samples kept: the last 24 hours and the bucket of the 24-hour span they begin in.
constexpr qint64 kRawKeptMs = kDayMs + kDayMs / kBuckets;
const char* const kSpanNames[] = {"15 min", "1 h", "6 h", "24 h", "7 days", "30 days"};

// The span on the time axis: it ends a little past now, so that the newest marker shows whole.
std::pair<qint64, qint64> spanRange(qint64 now, qint64 span) {
    return {now - span, now + span / 100};
}

// The statistics wrap to the side panel's width, but never inside a value: a number keeps its
// unit ("71 ms", "5 min", "0.0 %"), a label its number ("max 71"), a date its time, a duration
// its parts ("1 h 05 min").
QString keepValuesWhole(QString text) {
    static const QRegularExpression joins[] = {
        QRegularExpression(QStringLiteral("(\\d) (?=ms\\b|s\\b|min\\b|h\\b|d\\b|%|AM\\b|PM\\b)")),
        QRegularExpression(QStringLiteral("\\b(min|avg|max|ms|s|h|d) (?=\\d)")),
        QRegularExpression(QStringLiteral("(\\d) (?=\\d)")),
        // A date with a month name: "20 Dec 2026".
        QRegularExpression(QStringLiteral("(\\d) (?=\\p{L}{3,} \\d)")),
        QRegularExpression(QStringLiteral("\\b(\\p{L}{3,}) (?=\\d{4}\\b)")),
    };
    for (const QRegularExpression& join : joins)
        text.replace(join, QStringLiteral("\\1\u00a0"));
    return text;
}

QString csvTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// One CSV line, each field quoted where it needs to be. The fields are joined, not put through
// arg(): a host name that holds "%1" would take the next field's place.
QString csvLine(const QStringList& fields) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& field : fields)
        quoted << csvField(field);
    return quoted.join(u',') + QStringLiteral("\r\n");
}

// The save dialog of "Export CSV...". Whether an existing file is replaced is asked here for the
// name the export writes, ".csv" added, rather than for the name as typed.
class CsvFileDialog final : public QFileDialog {
public:
    CsvFileDialog(QWidget* owner, const QString& proposed)
        : QFileDialog(owner, QStringLiteral("Export CSV")) {
        setObjectName(QStringLiteral("dlgExportCsv"));
        setAcceptMode(AcceptSave);
        setFileMode(AnyFile);
        setNameFilter(QStringLiteral("CSV files (*.csv)"));
        setDefaultSuffix(QStringLiteral("csv"));
        // Qt's own dialog: a native one would not ask through accept().
        setOption(DontUseNativeDialog);
        setOption(DontConfirmOverwrite);
        const QFileInfo start(proposed);
        setDirectory(start.absolutePath());
        selectFile(start.fileName());
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && !chosen.front().isEmpty()) {
            const QFileInfo target(HistoryWindow::withCsvSuffix(chosen.front()));
            if (target.exists() && !target.isDir() &&
                QMessageBox::question(this, windowTitle(),
                                      QStringLiteral("%1 already exists.\nDo you want to replace "
                                                     "it?")
                                          .arg(target.fileName()),
                                      QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::No) != QMessageBox::Yes)
                return;
        }
        QFileDialog::accept();
    }
};
} // namespace

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoryWindow::showEvent(QShowEvent* event) {
    // At its first showing: no larger than the screen's free area (frame included, as far as a
    // window manager's frame goes), and centred on it.
    if (!m_placed) {
        m_placed = true;
        if (const QScreen* s = screen()) {
            const QSize room = s->availableGeometry().size() - QSize(16, 48);
            resize(size().boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
        }
        centreFrame(*this, CentreArea::Available);
    }
    QWidget::showEvent(event);
}

qint64 HistoryWindow::spanMs(int span) {
    static const qint64 ms[] = {15 * kMinuteMs, 60 * kMinuteMs, 6 * 60 * kMinuteMs,
                                kDayMs,         7 * kDayMs,     30 * kDayMs};
    return ms[std::clamp(span, 0, SpanCount - 1)];
}

HistoryWindow::HistoryWindow(App& app, QWidget* parent) : QWidget(parent, Qt::Window), m_app(app) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    resize(940, 560);

    m_hostCombo = new QComboBox(this);
    m_hostCombo->setObjectName(QStringLiteral("cboHost"));
    m_hostCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_hostCombo->setMinimumContentsLength(30);
    m_spanCombo = new QComboBox(this);
    m_spanCombo->setObjectName(QStringLiteral("cboSpan"));
    for (const char* name : kSpanNames)
        m_spanCombo->addItem(QString::fromLatin1(name));
    m_spanCombo->setCurrentIndex(m_span);
    m_exportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    m_exportButton->setObjectName(QStringLiteral("cmdExport"));
    m_statsLabel = new QLabel(this);
    m_statsLabel->setObjectName(QStringLiteral("lblStats"));
    m_statsLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_statsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statsLabel->setFixedWidth(280);
    m_statsLabel->setWordWrap(true);

    m_graph = new HistoryGraph(this);
    m_graph->setObjectName(QStringLiteral("grfHistory"));
    m_spanList = new QTreeWidget(this);
    m_spanList->setObjectName(QStringLiteral("lstSpans"));
    m_spanList->setHeaderLabels({QStringLiteral("State"), QStringLiteral("Start"),
                                 QStringLiteral("End"), QStringLiteral("Length"),
                                 QStringLiteral("Worst")});
    m_spanList->setRootIsDecorated(false);
    m_spanList->setUniformRowHeights(true);
    m_spanList->setAllColumnsShowFocus(true);
    m_spanList->header()->setStretchLastSection(true);
    m_spanList->setMinimumHeight(60);
    m_spansNote = new QLabel(
        QStringLiteral("Older than 24 h only per-minute counts are kept: an outage shows there as "
                       "whole minutes without an answer (its times to the minute); shorter ones "
                       "show only as loss."),
        this);
    m_spansNote->setObjectName(QStringLiteral("lblSpansNote"));
    m_spansNote->setWordWrap(true);
    m_spansNote->setVisible(false);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Host:"), this));
    top->addWidget(m_hostCombo);
    top->addStretch(1);
    top->addWidget(new QLabel(QStringLiteral("Span:"), this));
    top->addWidget(m_spanCombo);
    top->addWidget(m_exportButton);
    // The graph over the list of spans, the list as high as a few rows and either resizable.
    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addWidget(m_spanList, 1);
    lowerLayout->addWidget(m_spansNote);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("splHistory"));
    split->setChildrenCollapsible(false);
    split->addWidget(m_graph);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({360, 130});
    auto* body = new QHBoxLayout;
    body->addWidget(split, 1);
    body->addWidget(m_statsLabel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(body, 1);

    chooseFile = [](QWidget* parent, const QString& proposed) {
        CsvFileDialog dialog(parent, proposed);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().front();
    };
    connect(m_spanCombo, &QComboBox::currentIndexChanged, this, &HistoryWindow::setSpan);
    connect(m_hostCombo, &QComboBox::activated, this, [this](int index) {
        const QStringList key = m_hostCombo->itemData(index).toStringList();
        if (key.size() == 3) showHost({key[0], key[1], key[2].toInt()});
    });
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        const QString chosen = chooseFile(this, proposedExportPath());
        if (chosen.isEmpty()) return;
        const QString path = withCsvSuffix(chosen);
        if (exportCsv(path)) m_exportFolder = QFileInfo(path).absolutePath();
    });
    connect(m_spanList, &QTreeWidget::itemSelectionChanged, this, &HistoryWindow::spanChosen);
    connect(&m_app.monitor(), &Monitor::passApplied, this, &HistoryWindow::passApplied);
}

HistoryWindow::~HistoryWindow() = default;

qint64 HistoryWindow::nowMs() const {
    return m_app.platform().clock->now().toMSecsSinceEpoch();
}

void HistoryWindow::fillHosts() {
    m_hostCombo->clear();
    for (const WatchedHost& state : m_app.monitor().hosts()) {
        const HistoryHost& h = state.id;
        if (!h.isValid()) continue;
        QString text = QStringLiteral("%1 (%2)").arg(h.name, h.address);
        if (h.occurrence > 0) text += QStringLiteral(" #%1").arg(h.occurrence + 1);
        m_hostCombo->addItem(text, QStringList{h.name, h.address, QString::number(h.occurrence)});
        if (h == m_host) m_hostCombo->setCurrentIndex(m_hostCombo->count() - 1);
    }
}

void HistoryWindow::showHost(const HistoryHost& host) {
    if (host != m_host) {
        // Nothing of the host shown before stays while the new one is read.
        m_arrived.clear();
        m_stats.reset({}, {});
        m_minutes.clear();
        rebuildGraph();
        m_statsText.clear();
        m_statsLabel->clear();
        m_spans.clear();
        m_spanList->clear();
    }
    m_host = host;
    setWindowTitle(host.isValid() ? QStringLiteral("History - %1 (%2)").arg(host.name, host.address)
                                  : QStringLiteral("History"));
    fillHosts();
    reload();
}

void HistoryWindow::setSpan(int span) {
    span = std::clamp(span, 0, SpanCount - 1);
    if (m_spanCombo->currentIndex() != span) m_spanCombo->setCurrentIndex(span); // comes back here
    if (span == m_span) return;
    m_span = span;
    // The raw spans draw from the samples at hand; the roll-ups of a longer span are read.
    if (!spanIsRaw(span) && m_app.history() && m_host.isValid())
        reload();
    else if (!loading()) { // else the read's end draws the span
        rebuildGraph();
        updateStats();
    }
}

// What a read of the store gives the window.
struct HistoryWindow::Loaded {
    qint64 now = 0;
    QList<HistorySample> raw;
    HostState before;
    QList<MinuteRollup> minutes;
    // The raw samples up to `now`, counted on the reader thread (a day of them takes a while).
    RunningHostStats stats;
    ResolvedAddress resolved;
};

namespace {
// The first of the samples later than t.
QList<HistorySample>::const_iterator firstAfter(const QList<HistorySample>& samples, qint64 t) {
    return std::upper_bound(samples.begin(), samples.end(), t,
                            [](qint64 at, const HistorySample& s) { return at < s.t; });
}
} // namespace

void HistoryWindow::reload() {
    const qint64 now = nowMs();
    HistoryStore* store = m_app.history();
    if (!store || !m_host.isValid()) {
        m_load = 0;
        Loaded none;
        none.now = now;
        apply(std::move(none));
        return;
    }
    const quint64 load = ++m_loads;
    m_load = load;
    m_resolved = {}; // of this host: from the read, or a pass during it
    const HistoryHost host = m_host;
    const qint64 span = spanMs(m_span);
    const bool minutes = !spanIsRaw(m_span);
    store->read(
        this,
        [host, now, span, minutes](const HistoryReads& reads) {
            Loaded out;
            out.now = now;
            // Samples ahead of the clock (it was set back) are read once it has passed them.
            out.raw = reads.samples(host, now - kRawKeptMs, now + kRawKeptMs);
            out.before = reads.stateBefore(host, now - kRawKeptMs);
            out.stats.reset(std::span(out.raw.cbegin(), firstAfter(out.raw, now)), out.before);
            if (const QList<ResolvedAddress> r = reads.resolvedAddresses(host, now, now + 1);
                !r.isEmpty())
                out.resolved = r.constLast();
            // From the start of the span's first bucket (a bucket before the span at most).
            if (minutes)
                out.minutes =
                    reads.rollups(host, (spanRange(now, span).first - span / kBuckets) / kMinuteMs,
                                  now / kMinuteMs + 1);
            return out;
        },
        [this, load](Loaded&& loaded) {
            if (load == m_load) apply(std::move(loaded)); // else a later read replaces it
        });
}

void HistoryWindow::apply(Loaded&& loaded) {
    m_load = 0;
    // What lies ahead of the clock is left out; the passes that came during the read are not.
    m_loadedAt = m_arrived.isEmpty() ? loaded.now : std::max(loaded.now, m_arrived.back().t);
    const QList<HistorySample>& raw = loaded.raw;
    const auto ahead = firstAfter(raw, m_loadedAt);
    m_reloadAfter = ahead != raw.end() ? raw.back().t : 0;
    if (loaded.resolved.sinceMs >= m_resolved.sinceMs) m_resolved = loaded.resolved;
    if (firstAfter(raw, loaded.now) == ahead)
        m_stats = std::move(loaded.stats);
    else // the read holds passes that came after it was asked
        m_stats.reset(std::span(raw.cbegin(), ahead), loaded.before);
    m_minutes = std::move(loaded.minutes);
    m_statsText.clear();
    rebuildGraph();
    updateStats();
    // The passes that came meanwhile, each once: those the read found already are left out.
    const QList<HistorySample> arrived = std::exchange(m_arrived, {});
    for (const HistorySample& s : arrived)
        take(s, true);
}

void HistoryWindow::rebuildGraph() {
    const qint64 now = nowMs();
    const qint64 span = spanMs(m_span);
    const auto [from, to] = spanRange(now, span);
    if (spanIsRaw(m_span)) {
        m_graph->reset(HistoryGraph::Kind::Samples, from, to, span / kBuckets);
        m_graph->addSamples(m_stats.samples(), std::numeric_limits<qint64>::min());
        return;
    }
    // The minutes the raw samples at hand hold whole come from them (as the passes to come
    // will), the older ones from their roll-ups. A roll-up of a recent minute may count only a
    // part of it (written at the end of a run that a later one went on with).
    m_graph->reset(HistoryGraph::Kind::Minutes, from, to, span / kBuckets);
    const qint64 rawStart = rawFrom();
    m_graph->addMinutes(m_minutes, m_graph->bucketStart(from) / kMinuteMs, rawStart / kMinuteMs);
    m_graph->addSamples(m_stats.samples(), rawStart);
}

qint64 HistoryWindow::rawFrom() const {
    if (spanIsRaw(m_span)) return std::numeric_limits<qint64>::min();
    const auto& raw = m_stats.samples();
    return raw.empty() ? nowMs() + 1 : (raw.front().t / kMinuteMs + 1) * kMinuteMs; // whole minutes
}

QList<HostSpan> HistoryWindow::spansOfShownSpan(qint64 now) const {
    // Slow and lossy periods join the outages, each of its own kind (from the raw samples: the
    // roll-ups do not tell them).
    QList<HostSpan> spans =
        outagesOf(m_minutes, m_stats.samples(),
                  spanIsRaw(m_span) ? m_stats.stateBefore() : HostState{}, rawFrom());
    spans += qualitySpansOf(m_stats.samples(), m_app.settings().quality, m_app.settings().pings);
    return spansWithin(spans, now - spanMs(m_span), now);
}

void HistoryWindow::updateSpans(qint64 now, QList<HostSpan> spans) {
    m_spansNote->setVisible(!spanIsRaw(m_span));
    // The slow and lossy periods on the graph, an ongoing one up to now.
    QList<std::pair<qint64, qint64>> marks;
    for (const HostSpan& span : std::as_const(spans))
        if (span.kind != HostSpan::Kind::Outage)
            marks.append({span.from, span.ongoing ? now : span.to});
    m_graph->setMarks(std::move(marks));
    if (spans == m_spans) {
        // The same spans: an ongoing one's length goes on.
        for (int i = 0; i < m_spans.size(); ++i)
            if (m_spans[i].ongoing)
                m_spanList->topLevelItem(i)->setText(3, formatDuration(m_spans[i].lengthAt(now)));
        spanChosen();
        return;
    }
    // The span chosen stays chosen (by its start and kind) while it is listed.
    const QList<QTreeWidgetItem*> selected = m_spanList->selectedItems();
    const int chosen = selected.isEmpty() ? -1 : m_spanList->indexOfTopLevelItem(selected.front());
    const std::optional<HostSpan> was =
        chosen >= 0 && chosen < m_spans.size() ? std::optional(m_spans[chosen]) : std::nullopt;
    m_spans = std::move(spans);
    const QSignalBlocker quiet(m_spanList);
    m_spanList->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(m_spans.size());
    QTreeWidgetItem* again = nullptr;
    for (const HostSpan& span : std::as_const(m_spans)) {
        items << new QTreeWidgetItem(hostSpanTexts(span, now));
        if (was && was->from == span.from && was->kind == span.kind) again = items.back();
    }
    m_spanList->addTopLevelItems(items);
    for (int column = 0; column < 4; ++column)
        m_spanList->resizeColumnToContents(column);
    if (again) again->setSelected(true);
    spanChosen();
}

void HistoryWindow::spanChosen() {
    const QList<QTreeWidgetItem*> selected = m_spanList->selectedItems();
    const int at = selected.isEmpty() ? -1 : m_spanList->indexOfTopLevelItem(selected.front());
    if (at < 0 || at >= m_spans.size()) {
        m_graph->setHighlight(0, -1);
        return;
    }
    const HostSpan& span = m_spans[at];
    m_graph->setHighlight(span.from, span.ongoing ? nowMs() : span.to);
}

void HistoryWindow::updateStats() {
    const qint64 now = nowMs();
    m_stats.dropBefore(now - kRawKeptMs);
    QString text;
    QList<HostSpan> spans;
    if (!m_host.isValid())
        text = QStringLiteral("No host");
    else if (!m_app.history())
        text = QStringLiteral("No history is kept");
    else {
        const qint64 span = spanMs(m_span);
        const qint64 from = now - span;
        HostStatistics stats;
        if (spanIsRaw(m_span)) {
            stats = m_stats.at(now, span);
        } else {
            // The raw samples of the last day and the roll-ups of the whole minutes before them.
            const qint64 rawStart = rawFrom();
            stats = m_stats.at(now, std::max<qint64>(0, now - rawStart + 1));
            QList<MinuteRollup> older;
            for (const MinuteRollup& m : std::as_const(m_minutes))
                if (m.minute * kMinuteMs >= from && m.minute * kMinuteMs < rawStart) older << m;
            stats = withRollups(stats, older);
            stats.jitterWindowName = formatSpan(kDayMs);
            stats.windowMs = span;
            stats.windowName = formatSpan(span);
        }
        spans = spansOfShownSpan(now);
        // Watched since the span's start, or since the first probe known in it.
        qint64 watchedFrom = std::numeric_limits<qint64>::min();
        if (m_stats.stateBefore().kind == HostState::Kind::Unknown) {
            watchedFrom = m_stats.samples().empty() ? now : m_stats.samples().front().t;
            if (!spanIsRaw(m_span))
                for (const MinuteRollup& m : std::as_const(m_minutes))
                    if (m.probes > 0) {
                        watchedFrom = std::min(watchedFrom, m.minute * kMinuteMs);
                        break;
                    }
        }
        const Uptime up = uptimeOf(spans, from, now, watchedFrom);
        stats.uptime = up.percent;
        stats.outages = up.outages;
        stats.downMs = up.downMs;
        stats.slowMs = timeWithin(spans, HostSpan::Kind::Slow, from, now);
        stats.lossyMs = timeWithin(spans, HostSpan::Kind::Lossy, from, now);
        stats.resolved = m_resolved;
        text =
            QStringLiteral("%1 (%2)\n\n").arg(m_host.name, m_host.address) + hostStatsText(stats);
    }
    text = keepValuesWhole(text);
    // The same text again lays nothing out again.
    if (text != m_statsText) m_statsLabel->setText(text);
    m_statsText = text;
    updateSpans(now, std::move(spans));
}

void HistoryWindow::passApplied(const QDateTime& started, qint64,
                                const QList<HostSample>& samples) {
    if (!m_host.isValid()) return;
    for (const HostSample& s : samples)
        if (s.occurrence == m_host.occurrence && s.address == m_host.address &&
            s.name == m_host.name) {
            if (s.resolution.status == IpStatus::Success &&
                s.resolution.address.text() != m_resolved.address)
                m_resolved = {started.toMSecsSinceEpoch(), s.resolution.address.text()};
            take({started.toMSecsSinceEpoch(), s.result}, false);
            return;
        }
}

void HistoryWindow::take(const HistorySample& sample, bool replayed) {
    if (loading()) {
        m_arrived.append(sample); // taken once the read is shown
        return;
    }
    const auto byTime = [](const HistorySample& a, const HistorySample& b) { return a.t < b.t; };
    const auto& kept = m_stats.samples();
    if (!kept.empty() && sample.t <= kept.back().t) {
        if (std::binary_search(kept.begin(), kept.end(), sample, byTime))
            return; // read from the store already
        // A pass that came during the read, before the time it was asked at, and that the read
        // did not find: the store left it out (it could not write it), as a window opened now
        // does.
        if (replayed && sample.t <= m_loadedAt) return;
        // The clock went back: the window reads the store again up to now (what lies ahead
        // of the clock is left out, as in a window opened now) and takes the pass after it;
        // once the clock is past the samples that were ahead, it reads them too.
        reload();
        take(sample, true);
        return;
    }
    if (m_reloadAfter > 0 && sample.t > m_reloadAfter) {
        m_reloadAfter = 0;
        reload();
        take(sample, true);
        return;
    }
    if (!m_stats.append(sample)) return; // read from the store already
    // The sample joins its bucket, and the span follows now.
    m_graph->addSample(sample);
    const auto [from, to] = spanRange(nowMs(), spanMs(m_span));
    m_graph->setRange(from, to);
    updateStats();
}

QString HistoryWindow::csvText() const {
    const qint64 now = nowMs();
    const qint64 from = now - spanMs(m_span);
    QString out;
    if (spanIsRaw(m_span)) {
        out = QStringLiteral("Time,Host,Address,Round trip (ms),Status\r\n");
        for (const HistorySample& s : m_stats.samples()) {
            if (s.t < from || s.t > now) continue;
            out +=
                csvLine({csvTime(s.t), m_host.name, m_host.address,
                         s.result.answered() ? QString::number(s.result.roundTripMs()) : QString(),
                         resultStatusName(s.result)});
        }
    } else {
        out = QStringLiteral("Minute,Host,Address,Probes,Answers,Loss (%),Min (ms),Avg (ms),Max "
                             "(ms)\r\n");
        // The minutes that are over, as the store has them now.
        QList<MinuteRollup> minutes;
        if (HistoryStore* store = m_app.history(); store && m_host.isValid())
            minutes =
                store->rollups(m_host, (from + kMinuteMs - 1) / kMinuteMs, now / kMinuteMs + 1);
        for (const MinuteRollup& m : std::as_const(minutes)) {
            const bool any = m.answers > 0;
            out += csvLine({csvTime(m.minute * kMinuteMs), m_host.name, m_host.address,
                            QString::number(m.probes), QString::number(m.answers),
                            QString::number(
                                m.probes ? 100.0 * (m.probes - m.answers) / m.probes : 0.0, 'f', 1),
                            any ? QString::number(m.rttMin) : QString(),
                            any ? QString::number(m.rttAvg, 'f', 1) : QString(),
                            any ? QString::number(m.rttMax) : QString()});
        }
    }
    return out;
}

QString HistoryWindow::withCsvSuffix(const QString& path) {
    if (path.isEmpty() || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) return path;
    return path + QStringLiteral(".csv");
}

QString HistoryWindow::proposedExportPath() const {
    // The host's name as a file name: no folder in it, and no hidden file.
    QString name = m_host.isValid() ? m_host.name : QStringLiteral("history");
    name.replace(u'/', u'_');
    if (name.startsWith(u'.')) name[0] = u'_';
    const QString file =
        name + u' ' + QString::fromLatin1(kSpanNames[m_span]) + u' ' +
        QDateTime::fromMSecsSinceEpoch(nowMs()).toString(QStringLiteral("yyyy-MM-dd HHmm")) +
        QStringLiteral(".csv");
    return QDir(m_exportFolder.isEmpty() ? QDir::homePath() : m_exportFolder).filePath(file);
}

bool HistoryWindow::exportCsv(const QString& path) {
    QString error;
    if (writeWholeFile(path, csvText().toUtf8(), &error)) return true;
    if (m_app.platform().messages)
        m_app.platform().messages->message(
            QStringLiteral("Korvane"),
            QStringLiteral("The history could not be exported to %1.\n\n%2")
                .arg(QDir::toNativeSeparators(path), error));
    return false;
}
