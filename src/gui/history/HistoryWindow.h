#pragma once

#include "core/history/HistoryStore.h"
#include "core/history/HostSpans.h"

#include <QWidget>
#include <functional>

class App;
class HistoryGraph;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// The history of one host: its round trip over a chosen span with failures marked and a band of
// the loss, its statistics over the span beside (uptime and outages with them), the span's
// outages listed under the graph (newest first; a click marks one on the graph), all updated
// after each pass, and the span as a CSV file. Spans up to 24 hours show the raw samples, longer
// ones the per-minute roll-ups (and the raw samples of the last day).
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    enum Span { Span15Min, Span1Hour, Span6Hours, Span24Hours, Span7Days, Span30Days, SpanCount };
    static qint64 spanMs(int span);
    static bool spanIsRaw(int span) { return span <= Span24Hours; }

    explicit HistoryWindow(App& app, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Shows a host: its history is read from the store on the store's reader thread, and shown
    // when the read is done.
    void showHost(const HistoryHost& host);
    // Whether a read of the store is under way (what it finds is not shown yet).
    bool loading() const { return m_load != 0; }
    HistoryHost host() const { return m_host; }
    void setSpan(int span);
    int span() const { return m_span; }

    // The shown span as CSV text, and written to a file (false with the user told why).
    QString csvText() const;
    bool exportCsv(const QString& path);
    // Asks for the file "Export CSV..." writes, starting from a proposed one (empty: cancelled);
    // a test may replace it. ".csv" is added to a name chosen without it.
    std::function<QString(QWidget*, const QString& proposed)> chooseFile;
    // The name the export proposes: the host, the span and the time, in the folder of the last
    // export (the home folder before the first).
    QString proposedExportPath() const;
    // The path with ".csv" added unless its name ends in it (in any letter case).
    static QString withCsvSuffix(const QString& path);

    // One pass of the monitor: the host's new sample joins the graph and the statistics (once the
    // read under way is shown, when there is one).
    void passApplied(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);

    QComboBox* hostCombo() const { return m_hostCombo; }
    QComboBox* spanCombo() const { return m_spanCombo; }
    QPushButton* exportButton() const { return m_exportButton; }
    QLabel* statsLabel() const { return m_statsLabel; }
    HistoryGraph* graph() const { return m_graph; }
    // The list of the span's outages (later slow and lossy periods too), and what it lists.
    QTreeWidget* spanList() const { return m_spanList; }
    const QList<HostSpan>& spans() const { return m_spans; }
    // Tells what the list of a roll-up span can tell (hidden for the raw spans).
    QLabel* spansNote() const { return m_spansNote; }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape closes the window, as it closes the program's dialogs.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Loaded;
    void fillHosts();
    // Reads the host's history again; what is read replaces what is shown.
    void reload();
    void apply(Loaded&& loaded);
    // A sample of a pass; `replayed`: one that came while a read was under way.
    void take(const HistorySample& sample, bool replayed);
    void rebuildGraph();
    void updateStats();
    // The start of the raw samples the shown span draws from (before it: roll-ups).
    qint64 rawFrom() const;
    // The spans to list over the shown span: the outages; slow and lossy periods join them.
    QList<HostSpan> spansOfShownSpan(qint64 now) const;
    // Lists the spans (the one chosen stays chosen) and marks the chosen one on the graph.
    void updateSpans(qint64 now, QList<HostSpan> spans);
    void spanChosen();
    qint64 nowMs() const;

    App& m_app;
    HistoryHost m_host;
    int m_span = Span1Hour;
    // The raw samples of the last 24 hours and a bucket more (for the statistics and the raw
    // spans).
    RunningHostStats m_stats;
    // A host given by name: the address it is probed at and since when.
    ResolvedAddress m_resolved;
    qint64 m_reloadAfter = 0; // after the clock went back: the last sample it was ahead of
    // The roll-ups of the span shown, when it shows roll-ups.
    QList<MinuteRollup> m_minutes;
    quint64 m_loads = 0; // reads asked so far
    quint64 m_load = 0;  // the read under way (0: none); an older one's result is left aside
    // The time the shown read counts up to: when it was asked, or the last pass during it.
    qint64 m_loadedAt = 0;
    // The host's samples of the passes that came while a read was under way, in their order.
    QList<HistorySample> m_arrived;
    QString m_statsText;
    QList<HostSpan> m_spans; // as listed
    bool m_placed = false;
    QString m_exportFolder;

    QComboBox* m_hostCombo;
    QComboBox* m_spanCombo;
    QPushButton* m_exportButton;
    QLabel* m_statsLabel;
    HistoryGraph* m_graph;
    QTreeWidget* m_spanList;
    QLabel* m_spansNote;
};
