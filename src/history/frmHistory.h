#pragma once

#include "HistoryStore.h"

#include <QWidget>
#include <functional>

class App;
class QAreaSeries;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;

// The history of one host: its round trip over a chosen span with failures marked and a band of
// the loss, its statistics beside, updated after each pass, and the span as a CSV file.
// Spans up to 24 hours show the raw samples, longer ones the per-minute roll-ups.
class frmHistory : public QWidget {
    Q_OBJECT
public:
    enum Span { Span15Min, Span1Hour, Span6Hours, Span24Hours, Span7Days, Span30Days, SpanCount };
    static qint64 spanMs(int span);
    static bool spanIsRaw(int span) { return span <= Span24Hours; }

    explicit frmHistory(App& app, QWidget* parent = nullptr);
    ~frmHistory() override;

    // Shows a host (loads its history from the store).
    void showHost(const HistoryHost& host);
    HistoryHost host() const { return m_host; }
    void setSpan(int span);
    int span() const { return m_span; }

    // The shown span as CSV text, and written to a file (false with the user told why).
    QString csvText() const;
    bool exportCsv(const QString& path);
    // Asks for the file "Export CSV..." writes; a test may replace it.
    std::function<QString(QWidget*)> chooseFile;

    // One pass of the monitor: the host's new sample joins the graph and the statistics.
    void passApplied(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);

    QComboBox* cboHost() const { return m_cboHost; }
    QComboBox* cboSpan() const { return m_cboSpan; }
    QPushButton* cmdExport() const { return m_cmdExport; }
    QLabel* lblStats() const { return m_lblStats; }
    QChartView* chartView() const { return m_view; }
    QLineSeries* rttSeries() const { return m_rtt; }
    QScatterSeries* failureSeries() const { return m_failures; }
    QLineSeries* lossSeries() const { return m_lossUpper; }
    // The status text the failure nearest to a time shows on hover.
    QString failureText(qint64 ms) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillHosts();
    void reload();
    void rebuildChart();
    void updateStats();
    qint64 nowMs() const;

    App& m_app;
    HistoryHost m_host;
    int m_span = Span1Hour;
    // The last 24 hours of raw samples (for the statistics and the raw spans), and the state
    // before them; the roll-ups of a long span.
    QList<HistorySample> m_raw;
    qsizetype m_rawStart = 0;
    HostState m_before;
    QList<MinuteRollup> m_minutes;
    // Failure markers shown: their times and results (or lost/probes for roll-ups).
    QList<qint64> m_failTimes;
    QList<QString> m_failTexts;
    qint64 m_bucketMs = 1;
    qint64 m_lastBucket = -1;
    qint64 m_builtFrom = 0;
    qint64 m_axisEnd = 0;
    // The bucket the live passes fall in, and its probes so far.
    qint64 m_liveBucket = -1;
    int m_liveProbes = 0, m_liveAnswers = 0;
    int m_liveLow = -1, m_liveHigh = -1; // its points in the round-trip series
    bool m_liveFailed = false;
    bool m_placed = false;
    int m_appended = 0;

    QComboBox* m_cboHost;
    QComboBox* m_cboSpan;
    QPushButton* m_cmdExport;
    QLabel* m_lblStats;
    QChartView* m_view;
    QChart* m_chart;
    QLineSeries* m_rtt;
    QScatterSeries* m_failures;
    QLineSeries* m_lossUpper;
    QAreaSeries* m_loss;
    QDateTimeAxis* m_axisX;
    QValueAxis* m_axisY;
    QValueAxis* m_axisLoss;
};
