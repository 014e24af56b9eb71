#pragma once

#include "core/history/HistoryStore.h"

#include <QWidget>
#include <functional>

class App;
class HistoryGraph;
class QComboBox;
class QLabel;
class QPushButton;

// The history of one host: its round trip over a chosen span with failures marked and a band of
// the loss, its statistics beside, updated after each pass, and the span as a CSV file.
// Spans up to 24 hours show the raw samples, longer ones the per-minute roll-ups.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    enum Span { Span15Min, Span1Hour, Span6Hours, Span24Hours, Span7Days, Span30Days, SpanCount };
    static qint64 spanMs(int span);
    static bool spanIsRaw(int span) { return span <= Span24Hours; }

    explicit HistoryWindow(App& app, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // Shows a host (loads its history from the store).
    void showHost(const HistoryHost& host);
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

    // One pass of the monitor: the host's new sample joins the graph and the statistics.
    void passApplied(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);

    QComboBox* hostCombo() const { return m_hostCombo; }
    QComboBox* spanCombo() const { return m_spanCombo; }
    QPushButton* exportButton() const { return m_exportButton; }
    QLabel* statsLabel() const { return m_statsLabel; }
    HistoryGraph* graph() const { return m_graph; }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape closes the window, as it closes the program's dialogs.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fillHosts();
    void reload();
    void rebuildGraph();
    void updateStats();
    qint64 nowMs() const;

    App& m_app;
    HistoryHost m_host;
    int m_span = Span1Hour;
    // The raw samples of the last 24 hours and a bucket more (for the statistics and the raw
    // spans).
    RunningHostStats m_stats;
    qint64 m_reloadAfter = 0; // after the clock went back: the last sample it was ahead of
    QString m_statsText;
    bool m_placed = false;
    QString m_exportFolder;

    QComboBox* m_hostCombo;
    QComboBox* m_spanCombo;
    QPushButton* m_exportButton;
    QLabel* m_statsLabel;
    HistoryGraph* m_graph;
};
