#pragma once

#include "core/hosts/HostFile.h"
#include "core/logs/ErrorList.h"
#include "core/logs/ResultLogs.h"
#include "core/pass/WatchedHost.h"
#include "platform/ProbeResult.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <functional>
#include <memory>

class NameCache;
class QThread;

struct Platform;
struct Settings;

// One host's outcome in a pass, for what listens beside the monitor (history, metrics).
struct HostSample {
    QString name;
    QString address;
    int occurrence = 0;    // the n-th entry with this name and address: with both, the host
    ProbeResult result;    // the probe's answer (its round trip in microseconds) or failure
    int failuresInRow = 0; // the host's count after this probe (it restarts at a report)
    bool reported = false; // this probe made the host's report
    // A host given by name: what its name gave this pass (empty for an address).
    NameResolution resolution;
    // The host's quality after this probe (HostQuality): slow, lossy, its loss over the last
    // LossWindow probes (fewer while the window fills) in whole %, and the round trip above
    // which an answer is slow, in microseconds (-1 when none: SlowMode off, or dynamic before
    // the host has a usual round trip). The loss limit is the settings' LossPct.
    bool slow = false;
    bool lossy = false;
    int lossPct = 0;
    qint32 slowLimitUs = -1;
};

// A change of one host's quality in a pass (Monitor::qualityChanged).
struct HostQualityChange {
    HostId host;
    QualityChange change;
};

// The monitor behind the main window: the watched hosts (a 0-based list of host states, read
// from the host list file), the ping pass with its failure counts and reports, the one-second
// ping cycle, the status panels and the caption. It needs no window: the grid is a view of its
// host states, and the windows ask it for its operations.
//
// Steps and threads. A pass and a read of the host list are steps. By default a step runs inside
// the call that starts it. With a thread of its own (useOwnThread), the step's slow part (the
// probes and their effects: counts, reports, log lines; the read and parse of machines.dat) runs
// there on a copy of the host states, and the monitor's thread takes the outcome in one go when
// it is done: the event loop goes on meanwhile. While a step is under way every operation that
// changes the hosts, the counts or the error list (a reload, a log-flag switch, a pass, a tick,
// clearing the errors) waits for its end and then runs, in the order the operations came; so no
// operation ever runs in the middle of a pass. Everything else stays on the monitor's thread:
// signals, the error list, beeps, messages.
class Monitor : public QObject {
    Q_OBJECT
public:
    Monitor(Platform& platform, Settings& settings, QObject* parent = nullptr);
    ~Monitor() override;

    // Steps run on a thread of the monitor's own from now on (true) or inside their call (false).
    // Not while a step is under way.
    void useOwnThread(bool on);
    // A step is under way on the monitor's own thread (a pass, until its report lines are all in
    // the error list, or a read of the host list), or an operation or a step's end runs: what
    // comes now waits.
    bool busy() const { return m_step || m_feeding || m_holding > 0; }
    // Runs the task at once when no step is under way, else right after the step under way ended
    // and the tasks that waited before it ran. A task that starts a step holds the ones after it.
    void whenIdle(std::function<void()> task);

    // Window load: ping cycle stopped, global log opened with its banner, failure counts zeroed.
    void load();

    // Reads the host list anew: the panels show their starting texts, the host states are those of
    // the file (counts kept for the hosts still listed), the seconds counter restarts. A file that
    // cannot be read leaves no host and stops the ping cycle.
    void reloadHostList();
    // reloadHostList, then, with a host, a pass at once and the ping cycle running once it ended.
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
    // (korvane-monitor): while hosts are watched, a machines.dat that is missing (it is not
    // created anew), cannot be read or holds no host is refused, and the hosts, their counts and
    // the ping cycle go on as they were; nothing is told, the result says why. The cycle need not
    // be paused before. Call it when no step is under way (whenIdle): its read runs in the call.
    //
    // While the ping cycle runs, a list that is taken does not add a pass: its new hosts are
    // probed by the next pass when its time comes, and the seconds counter goes on. A cycle that
    // does not run (no host before) starts with a pass at once.
    HostListReload reloadKeepingHosts();
    // One pass: every host's probe at once, then each result applied in list order (counts,
    // reports, logs, beeps).
    void runPass();
    // One tick of the ping cycle (its timer calls it once a second).
    void tick();
    // The ping cycle stopped (before a pass that starts it again) and started again; resume does
    // not run a pass of its own. isRunning: whether it runs.
    void pause();
    void resume();
    bool isRunning() const;
    int tickIntervalMs() const { return m_passTimer.interval(); } // a tick a second
    void clearErrors();
    // A click on a host (0-based index in the list): its log flag switches and machines.dat is
    // written anew with that host's flag changed, every other byte as it stood. Nothing happens
    // while no host is watched. When the file changed since it was read, it is read again first
    // and the flag switches for the same host found there (by name, address and occurrence); a host
    // no longer there is told and nothing is written. A host whose line does not read as a whole
    // host is not changed: the user is told why. A failed write leaves the file and the flag as
    // they were, and the user is told.
    void toggleLogFlag(int index);

    // The settings the passes run with.
    const Settings& settings() const { return m_settings; }
    // The answers for the hosts given by name (none without the platform's name lookup).
    NameCache* nameCache() const { return m_nameCache.get(); }
    // The watched hosts in list order, and the host of an index (an empty one outside the list).
    const QList<WatchedHost>& hosts() const { return m_hosts; }
    HostId hostAt(int index) const;
    // The index of a host in the list, -1 when it is not there.
    int indexOf(const HostId& host) const;
    // No host is watched: the list is empty, or its first host has no address (it is then not
    // pinged).
    bool hasNoHosts() const { return m_hosts.isEmpty() || m_hosts.first().id.address.isEmpty(); }
    ErrorList& errors() { return m_errors; }
    int secondsCounter() const { return m_seconds; }
    void resetSecondsCounter() { m_seconds = 0; }
    // The end of the program: a step under way is waited for and taken (its reports and log lines
    // are kept), operations still waiting are dropped, no further pass, the global log flushed and
    // closed.
    void shutDown();
    QString panelText(int panel) const { return m_panels[panel - 1]; }
    // The second panel's Delay as the Configuration dialog took it (its text as entered).
    void showDelay(const QString& delayText);
    QString caption() const { return m_caption; }
    QString errorCountText() const { return m_errorCount; }
    QString hostFilePath() const;
    // Latin1 when a line of machines.dat as last read was read as Latin-1; new lines keep to it.
    HostTextEncoding hostFileEncoding() const { return m_hostList.encoding; }
    // The failures toward the next report counted for a host (0-based index; 0 when none).
    int failureCount(int index) const;
    // Whether the last pass could send its requests: false when no ICMP socket could be opened.
    bool echoAvailable() const;
    // Every host's current run of failures (hosts that answered their last probe have none).
    QHash<HostId, HostOutage> outages() const;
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
    // The host list was replaced (a read of the file): every state is new.
    void hostsReset();
    // The states of the hosts first to last (0-based, inclusive) changed.
    void hostsChanged(int first, int last);
    void panelChanged(int panel, const QString& text);
    void captionChanged(const QString& caption);
    void errorCountChanged(const QString& text);
    // Every host is testing and the probes are about to go out; a window may repaint now.
    void probing();
    // A pass is over: so many hosts answered, so many failed.
    void passFinished(int answered, int failed);
    // The slow and lossy states the pass began or ended, host by host in list order (a host's
    // slow change before its lossy one; the ends of a restart, below, before all others), right
    // after passFinished; sent only for a pass that changed one. Every probe feeds its host's
    // HostQuality with the pass's start time and the host down once its failures in a row made a
    // report. A pass that runs on other quality settings than the pass before restarts every host's
    // count first (HostQuality::reset: the states in force end with End::Restarted). A read of the
    // host list keeps the quality of the hosts still listed; the error list and the logs never hear
    // of it.
    void qualityChanged(const QList<HostQualityChange>& changes);
    // The same pass host by host, in list order: when it started, how long it took (probes and
    // their effects), and each host's outcome. Sent only while something listens.
    void passApplied(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);
    // A host's log goes to a shortened file name (its name makes too long a file name): where,
    // once per machine name and run. pinglog.txt has the same note.
    void hostLogShortened(const QString& text);
    // A read of machines.dat was taken (at a reload, or before a log flag is switched): so many
    // hosts (0 when it could not be read). A read that reloadKeepingHosts refuses is not taken.
    void hostsRead(int hosts);

private:
    struct Step;
    struct PassWork;
    class Hold;
    // Runs work (on the monitor's own thread when it has one), then commit on this one.
    void runStep(std::function<void()> work, std::function<void()> commit);
    void finishStep(const std::shared_ptr<Step>& step);
    void runWaitingTasks();
    // The operation waits for the step under way: true when it was put aside to run then.
    bool waitsForStep(std::function<void()> task);
    // A pass; then runs once its outcome was taken.
    void startPass(std::function<void()> then);
    // The probes and their effects, on a copy of the host states (any thread).
    void probeAndApply(PassWork& pass);
    void commitPass(PassWork& pass);
    // The pass's report lines into the error list: all of them, or a slice and the rest later.
    void feedErrors(bool all);
    // Whether the result made the host's report.
    bool applyResult(PassWork& pass, WatchedHost& host, ProbeResult result);
    // A read of the host list as a step; then runs once it was applied.
    void readHostList(std::function<void()> then);
    void toggleLogFlagOf(const HostId& host);
    // reloadHostList on a load already made.
    // targets: each host's parsed address field, when the read made them already.
    void applyHostFile(const HostFileLoad& load, const QList<HostTarget>* targets = nullptr);
    void setPanel(int panel, const QString& text);
    void setCaption(const QString& caption);

    Platform& m_platform;
    Settings& m_settings;
    std::unique_ptr<QThread> m_thread;      // the monitor's own, while it has one
    QObject* m_threadContext = nullptr;     // lives in m_thread: its steps run there
    std::shared_ptr<Step> m_step;           // the step under way on m_thread
    QList<std::function<void()>> m_waiting; // operations that came during the step
    bool m_ending = false;                  // shutDown: no further step
    QStringList m_shortenedNotes;           // hostLogShortened texts of the pass under way
    QString m_echoUnavailable;              // the echo's unavailableReason after the last pass
    QStringList m_feed;                     // report lines of the last pass for the error list
    qsizetype m_fed = 0;                    // those of them it holds
    bool m_feeding = false;                 // the lines go in a slice per turn: a step goes on
    bool m_tickHeld = false;                // a tick came during a step and waits for its end
    int m_holding = 0;                      // operations and commits under way (Hold)
    QList<WatchedHost> m_hosts;
    int m_names = 0;                        // hosts of m_hosts given by name
    std::unique_ptr<NameCache> m_nameCache; // with the platform's name lookup
    ErrorList m_errors;
    ResultLogs m_logs;
    QTimer m_passTimer;
    int m_seconds = 0;
    HostList m_hostList;     // the host list as last read or written: m_hosts in its order
    QByteArray m_readDigest; // hostFileDigest of the host list as last read or written
    // hostListUnplacedDigest of the lines last told not to read as whole hosts, so that the
    // same lines are told once, not at every reload or after the program's own writes.
    QByteArray m_toldUnplaced;
    QHash<HostId, HostOutage> m_continued; // to be taken by the next read of the host list
    quint64 m_outageChanges = 0;
    QualitySettings m_quality; // what the last pass judged the hosts' quality by
    QString m_panels[3];
    QString m_caption = QStringLiteral("Korvane");
    QString m_errorCount = QStringLiteral("0");
    std::function<bool()> m_isMinimized;
    bool m_toldEchoUnavailable = false;
};
