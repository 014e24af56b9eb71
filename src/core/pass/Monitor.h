#pragma once

#include "core/hosts/HostFile.h"
#include "core/logs/ErrorList.h"
#include "core/logs/ResultLogs.h"
#include "core/pass/HostTable.h"
#include "platform/ProbeResult.h"

#include <QDateTime>
#include <QHash>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <optional>

struct Platform;
struct Settings;

// One host's outcome in a pass, for what listens beside the monitor (history, metrics).
struct HostSample {
    QString name;
    QString address;
    int occurrence = 0;    // the n-th row with this name and address: with both, the host
    ProbeResult result;    // the probe's answer (its round trip in microseconds) or failure
    int failuresInRow = 0; // the host's count after this probe (it restarts at a report)
    bool reported = false; // this probe made the host's report
};

// A host's current run of failures: what a monitor that restarts (korvane-monitor) carries over
// so that the outage goes on instead of starting again.
struct HostOutage {
    int count = 0;         // failures toward the next report: restarts at 0 at each report
    quint64 streak = 0;    // failures in a row, not restarted by a report
    QDateTime downSince;   // when the pass with the first failure of the run started
    bool reported = false; // the run has made a report
    friend bool operator==(const HostOutage&, const HostOutage&) = default;
};

// The monitor behind the main window: the host table and its file, the ping pass with its
// failure counts and reports, the one-second ping cycle, the status panels and the caption.
// It needs no window; the main window shows what it holds and forwards its operations here.
class Monitor : public QObject {
    Q_OBJECT
public:
    Monitor(Platform& platform, Settings& settings, QObject* parent = nullptr);
    ~Monitor() override;

    // Window load: timer stopped (done at construction), global log opened with its banner,
    // failure counts zeroed.
    void load();

    void reloadHostList();
    void reloadAndRunPass();

    // How a reload that keeps the last good list went.
    struct HostListReload {
        // machines.dat was read (or made empty, missing while no host was watched) and its hosts
        // are the ones watched now.
        bool read = true;
        bool kept = false; // it was refused, and the hosts of the last good read are still watched
        QString why;       // when kept: the path and why the file was refused
    };
    // reloadAndRunPass for a monitor that must not lose its hosts to a bad edit of the list
    // (korvane-monitor): while the table holds hosts, a machines.dat that is missing (it is not
    // created anew), cannot be read or holds no host is refused, and the hosts, their counts and
    // the ping cycle go on as they were; nothing is told, the result says why. The timer need not
    // be stopped before.
    //
    // While the ping cycle runs, a list that is taken does not add a pass: its new hosts are
    // probed by the next pass when its time comes, and the seconds counter goes on. A cycle that
    // does not run (no host before) starts with a pass at once.
    HostListReload reloadKeepingHosts();
    void runPass();
    // One tick of tmrPing (the timer calls it once a second).
    void tick();
    void clearErrors();
    // A click on a host row: its log flag switches and machines.dat is written anew with that
    // host's flag changed, every other byte as it stood. Nothing happens on an empty table. When
    // the file changed since the grid read it, the grid reads it again first and the flag
    // switches for the same host found there (by name, address and occurrence); a host no longer
    // there is told and nothing is written. A host whose line does not read as a whole host is
    // not changed: the user is told why. A failed write leaves the file and the flag as they
    // were, and the user is told.
    void toggleLogFlag(int row);

    HostTable& table() { return m_table; }
    ErrorList& errors() { return m_errors; }
    QTimer& tmrPing() { return m_tmrPing; }
    int secondsCounter() const { return m_seconds; }
    void resetSecondsCounter() { m_seconds = 0; }
    // The end of the program: no further pass, the global log flushed and closed.
    void shutDown();
    QString panelText(int panel) const { return m_panels[panel - 1]; }
    QString caption() const { return m_caption; }
    QString errorCountText() const { return m_errorCount; }
    QString hostFilePath() const;
    // Latin1 when a line of machines.dat as last read was read as Latin-1; new lines keep to it.
    HostTextEncoding hostFileEncoding() const { return m_hostList.encoding; }
    // The failures in a row counted for a host row (0 when none).
    int failureCount(int row) const;
    // Whether the last pass could send its requests: false when no ICMP socket could be opened.
    bool echoAvailable() const;
    // Every host's current run of failures (hosts that answered their last probe have none).
    const QHash<HostId, HostOutage>& outages() const { return m_outages; }
    // Goes up whenever an outage begins, grows, is reported, ends or leaves with its host.
    quint64 outageChanges() const { return m_outageChanges; }
    // Outages a former run left (korvane-monitor's restart): the next read of the host list
    // continues those of the hosts it finds and drops the others (all of them when it cannot be
    // read).
    void continueOutages(QHash<HostId, HostOutage> outages) { m_continued = std::move(outages); }

    // Whether the main window is minimized (the caption then shows the seconds left).
    void setMinimizedQuery(std::function<bool()> isMinimized) {
        m_isMinimized = std::move(isMinimized);
    }

signals:
    void panelChanged(int panel, const QString& text);
    void captionChanged(const QString& caption);
    void errorCountChanged(const QString& text);
    // Every row shows "Testing" and the probes are out; a window may repaint the grid now.
    void probing();
    // A pass is over: so many hosts answered, so many failed.
    void passFinished(int answered, int failed);
    // The same pass host by host, in grid order: when it started, how long it took (probes and
    // their effects), and each row's outcome. Sent only while something listens.
    void passApplied(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);
    // A host's log goes to a shortened file name (its name makes too long a file name): where,
    // once per machine name and run. pinglog.txt has the same note.
    void hostLogShortened(const QString& text);
    // A read of machines.dat was taken into the table (at a reload, or before a log flag is
    // switched): so many host rows (0 when it could not be read). A read that
    // reloadKeepingHosts refuses is not taken.
    void hostsRead(int rows);

private:
    using HostKey = HostId;
    // Whether the result made the host's report.
    bool applyResult(int row, const HostKey& key, ProbeResult result);
    // reloadHostList on a load already made.
    void applyHostFile(const HostFileLoad& load);
    void report(int row, const QString& errorLine);
    void setPanel(int panel, const QString& text);
    void setCaption(const QString& caption);
    QString now() const;

    Platform& m_platform;
    Settings& m_settings;
    HostTable m_table;
    ErrorList m_errors;
    ResultLogs m_logs;
    QTimer m_tmrPing;
    int m_seconds = 0;
    HostList m_hostList;     // the host list as last read or written: the grid's rows
    QByteArray m_readDigest; // hostFileDigest of the host list as last read or written
    // hostListUnplacedDigest of the lines last told not to read as whole hosts, so that the
    // same lines are told once, not at every reload or after the program's own writes.
    QByteArray m_toldUnplaced;
    bool m_toggling = false;
    QHash<HostKey, HostOutage> m_outages;
    QHash<HostKey, HostOutage> m_continued; // to be taken by the next read of the host list
    quint64 m_outageChanges = 0;
    QDateTime m_passStarted;
    QString m_panels[3];
    QString m_caption = QStringLiteral("Korvane");
    QString m_errorCount = QStringLiteral("0");
    std::function<bool()> m_isMinimized;
    bool m_toldEchoUnavailable = false;
    mutable qint64 m_nowSecond = 0;
    mutable QString m_nowText;
    std::optional<QString> m_beepText; // the Beep text last read, and how it read
    bool m_beepReadsFalse = false;
};
