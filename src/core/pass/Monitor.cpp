#include "core/pass/Monitor.h"

#include "core/hosts/HostFile.h"
#include "core/logs/LogText.h"
#include "core/names/NameCache.h"
#include "core/pass/Probe.h"
#include "core/settings/Settings.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/NameLookup.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSemaphore>
#include <QThread>

#include <utility>

namespace {
constexpr int kBeepHz = 800;
constexpr int kBeepMs = 190;
// Report lines the error list takes in one turn of the event loop after a pass.
constexpr qsizetype kErrorSlice = 4096;
const QString kCaption = QStringLiteral("Korvane");
// How long a read of the host list waits for the first answers for its names, so that the pass
// after it can probe them.
constexpr int kFirstLookupWaitMs = 1000;

QList<HostTarget> parseTargets(const HostFileLoad& load) {
    QList<HostTarget> targets;
    targets.reserve(load.hosts.size());
    for (const HostRecord& record : load.hosts)
        targets.append(parseHostTarget(record.address));
    return targets;
}

// Starts the lookups of the names of a host list just read (the cache forgets the others) and
// waits a little for their answers.
void lookUpNames(NameCache& cache, const QList<HostTarget>& targets, AddressFamily family) {
    QList<NameQuery> queries;
    for (const HostTarget& t : targets)
        if (t.kind == HostTarget::Kind::Name) queries.append(nameQueryOf(t, family));
    cache.keepOnly(queries);
    if (queries.isEmpty()) return;
    cache.resolve(queries);
    cache.waitForLookups(kFirstLookupWaitMs);
}
} // namespace

// A step under way: its work runs on the monitor's thread, its commit on the monitor's own.
struct Monitor::Step {
    std::function<void()> work;
    std::function<void()> commit;
    QSemaphore done; // released when work has run
};

// What a pass needs and makes away from the monitor's thread: a copy of the host states to apply
// the results to, the settings as the pass started, and what the monitor's thread takes at the
// end.
struct Monitor::PassWork {
    QList<WatchedHost> hosts;
    NameSource names;
    bool hasNames = false;
    int pings = 0;
    QualitySettings quality;
    QualitySettings qualityBefore; // those of the pass before
    bool sampled = false;
    QDateTime started;
    QElapsedTimer time;
    // Made by the probes and their effects:
    QString echoUnavailable;
    QStringList reports;
    QList<HostSample> samples;
    QList<HostQualityChange> qualityChanges;
    int answered = 0;
    int failed = 0;
    quint64 outageChanges = 0;
    DateTimeText now;
};

Monitor::Monitor(Platform& platform, Settings& settings, QObject* parent)
    : QObject(parent), m_platform(platform), m_settings(settings), m_logs(platform.programFolder) {
    if (platform.names) m_nameCache = std::make_unique<NameCache>(*platform.names, *platform.clock);
    m_passTimer.setInterval(1000);
    connect(&m_passTimer, &QTimer::timeout, this, &Monitor::tick);
    // Host logs are written by a pass only; what it tells goes out when the pass is taken.
    m_logs.setShortenedLogHandler([this](const QString& text) { m_shortenedNotes.append(text); });
}

Monitor::~Monitor() {
    shutDown();
    useOwnThread(false);
}

void Monitor::useOwnThread(bool on) {
    if (on == bool(m_thread) || busy()) return;
    if (on) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("korvane-pass"));
        m_threadContext = new QObject;
        m_threadContext->moveToThread(m_thread.get());
        connect(m_thread.get(), &QThread::finished, m_threadContext, &QObject::deleteLater);
        m_thread->start();
    } else {
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
        m_threadContext = nullptr;
    }
}

// While an operation or a commit runs, operations that come from within it (a tick or a click
// taken while a message it shows waits for the user, a signal's listener) wait for its end.
class Monitor::Hold {
public:
    explicit Hold(Monitor& monitor) : m_monitor(monitor) { ++m_monitor.m_holding; }
    ~Hold() {
        if (--m_monitor.m_holding == 0) m_monitor.runWaitingTasks();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Monitor& m_monitor;
};

void Monitor::runStep(std::function<void()> work, std::function<void()> commit) {
    if (m_ending) return;
    if (!m_thread) {
        work();
        const Hold hold(*this);
        commit();
        return;
    }
    auto step = std::make_shared<Step>();
    step->work = std::move(work);
    step->commit = std::move(commit);
    m_step = step;
    QMetaObject::invokeMethod(m_threadContext, [this, step] {
        step->work();
        step->done.release();
        QMetaObject::invokeMethod(
            this, [this, step] { finishStep(step); }, Qt::QueuedConnection);
    });
}

void Monitor::finishStep(const std::shared_ptr<Step>& step) {
    // shutDown may have taken it already.
    if (m_step != step) return;
    m_step.reset();
    const Hold hold(*this);
    step->commit();
}

void Monitor::runWaitingTasks() {
    while (!busy() && !m_waiting.isEmpty() && !m_ending)
        m_waiting.takeFirst()();
}

void Monitor::whenIdle(std::function<void()> task) {
    if (m_ending) return;
    if (waitsForStep(task)) return;
    task();
}

bool Monitor::waitsForStep(std::function<void()> task) {
    if (!busy()) return false;
    if (!m_ending) m_waiting.append(std::move(task));
    return true;
}

QString Monitor::hostFilePath() const {
    return m_platform.programFolder + QStringLiteral("/machines.dat");
}

void Monitor::load() {
    m_ending = false;
    m_passTimer.stop();
    QString error;
    if (!m_logs.openGlobalLog(formatDateTime(m_platform.clock->now()), &error) &&
        m_platform.messages)
        m_platform.messages->message(kCaption, error);
    for (WatchedHost& h : m_hosts) {
        h.outage = {};
        h.quality = {};
    }
}

void Monitor::pause() {
    m_passTimer.stop();
    m_tickHeld = false;
}

void Monitor::resume() {
    m_passTimer.start();
}

bool Monitor::isRunning() const {
    return m_passTimer.isActive();
}

HostId Monitor::hostAt(int index) const {
    return index >= 0 && index < m_hosts.size() ? m_hosts[index].id : HostId();
}

int Monitor::indexOf(const HostId& host) const {
    for (int i = 0; i < m_hosts.size(); ++i)
        if (m_hosts[i].id == host) return i;
    return -1;
}

QHash<HostId, HostOutage> Monitor::outages() const {
    QHash<HostId, HostOutage> out;
    for (const WatchedHost& h : m_hosts)
        if (!h.outage.isEmpty()) out.insert(h.id, h.outage);
    return out;
}

void Monitor::setPanel(int panel, const QString& text) {
    m_panels[panel - 1] = text;
    emit panelChanged(panel, text);
}

void Monitor::showDelay(const QString& delayText) {
    setPanel(2, QStringLiteral("Delay: ") + delayText + QStringLiteral(" Secs"));
}

void Monitor::setCaption(const QString& caption) {
    if (m_caption == caption) return;
    m_caption = caption;
    emit captionChanged(caption);
}

void Monitor::reloadHostList() {
    if (waitsForStep([this] { reloadHostList(); })) return;
    readHostList({});
}

void Monitor::readHostList(std::function<void()> then) {
    auto load = std::make_shared<HostFileLoad>();
    auto targets = std::make_shared<QList<HostTarget>>();
    runStep(
        [load, targets, path = hostFilePath(), names = m_nameCache.get(),
         family = m_settings.addressFamily] {
            *load = loadHostFile(path);
            *targets = parseTargets(*load);
            if (names) lookUpNames(*names, *targets, family);
        },
        [this, load, targets, then = std::move(then)] {
            applyHostFile(*load, targets.get());
            if (then && !m_ending) then();
        });
}

void Monitor::applyHostFile(const HostFileLoad& load, const QList<HostTarget>* targets) {
    // A former run's outages go on only at the read that follows the start, whatever it finds: a
    // list mended hours later must not take them up.
    const QHash<HostId, HostOutage> continued = std::exchange(m_continued, {});
    setPanel(1, QStringLiteral("Ping Time: 0"));
    setPanel(2, QStringLiteral("Delay: %1 Secs").arg(m_settings.delay));
    setPanel(3, QStringLiteral("Pings: %1").arg(m_settings.pings));
    // Counts belong to hosts: a host that left the list takes its count with it. Outages left by
    // a former run are taken for the hosts that are still listed.
    const QHash<HostId, HostOutage> before = outages();
    const bool hadOutages = !before.isEmpty();
    const QList<WatchedHost> old = std::exchange(m_hosts, {});
    m_names = 0;

    m_readDigest = load.digest;
    m_hostList = load;
    // What the user is told comes once the hosts are in place: a message waits for the user,
    // and whatever is drawn meanwhile shows the list as read.
    const auto tellUser = [this, &load](bool unplacedToo) {
        if (!m_platform.messages) return;
        if (!load.error.isEmpty()) m_platform.messages->message(kCaption, load.error);
        if (unplacedToo)
            m_platform.messages->message(kCaption, hostListUnplacedText(hostFilePath(), load));
    };
    // Lines the loader could not place are told once, and again when they change.
    const QByteArray unplaced = hostListUnplacedDigest(load);
    const bool tell = !unplaced.isEmpty() && unplaced != m_toldUnplaced;
    m_toldUnplaced = unplaced;
    if (load.outcome != HostFileLoad::Outcome::Read) {
        m_passTimer.stop();
        if (hadOutages) ++m_outageChanges;
        emit hostsReset();
        emit hostsRead(0);
        tellUser(false);
        return;
    }
    m_hosts.reserve(load.hosts.size());
    QHash<QPair<QString, QString>, int> seen;
    int kept = 0;
    // The quality of a host still listed goes on: found at the same place (the common case) or
    // else by the index of the hosts as they were, made at the first host that moved.
    QHash<HostId, qsizetype> oldIndex;
    const auto formerQuality = [&old, &oldIndex](qsizetype i, const HostId& id) -> HostQuality {
        if (i < old.size() && old[i].id == id) return old[i].quality;
        if (oldIndex.isEmpty())
            for (qsizetype j = 0; j < old.size(); ++j)
                oldIndex.insert(old[j].id, j);
        const auto it = oldIndex.constFind(id);
        return it == oldIndex.constEnd() ? HostQuality() : old[*it].quality;
    };
    for (qsizetype i = 0; i < load.hosts.size(); ++i) {
        const HostRecord& record = load.hosts[i];
        WatchedHost h;
        h.id = {record.name, record.address, seen[{record.name, record.address}]++};
        h.target = targets && i < targets->size() ? (*targets)[i] : parseHostTarget(record.address);
        m_names += h.target.kind == HostTarget::Kind::Name;
        h.logOn = record.logOn();
        h.quality = formerQuality(i, h.id);
        if (const auto it = before.constFind(h.id); it != before.constEnd()) {
            h.outage = *it;
            ++kept;
        } else if (const auto c = continued.constFind(h.id); c != continued.constEnd()) {
            h.outage = *c;
        }
        m_hosts.append(std::move(h));
    }
    if (kept != before.size() || !continued.isEmpty()) ++m_outageChanges;
    emit hostsReset();
    emit hostsRead(int(load.hosts.size()));
    m_seconds = 0;
    tellUser(tell);
}

bool Monitor::echoAvailable() const {
    // The echo is the pass's while one is under way.
    return (m_step ? m_echoUnavailable : m_platform.echo->unavailableReason()).isEmpty();
}

void Monitor::reloadAndRunPass() {
    if (waitsForStep([this] { reloadAndRunPass(); })) return;
    readHostList([this] {
        if (hasNoHosts()) return;
        // No tick comes between the read and the pass, nor during the pass.
        m_passTimer.stop();
        m_tickHeld = false;
        startPass([this] { m_passTimer.start(); });
    });
}

Monitor::HostListReload Monitor::reloadKeepingHosts() {
    const Hold hold(*this);
    HostListReload outcome;
    const QString path = hostFilePath();
    if (!hasNoHosts()) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            outcome.why = hostListText(path, QStringLiteral("The host list does not exist."));
    }
    const HostFileLoad load = outcome.why.isEmpty() ? loadHostFile(path) : HostFileLoad{};
    // Nothing could be read, or nothing created for a missing file.
    outcome.read = outcome.why.isEmpty() && !load.digest.isEmpty();
    if (!hasNoHosts() && outcome.why.isEmpty()) {
        if (load.outcome == HostFileLoad::Outcome::Unreadable)
            outcome.why = load.error;
        else if (load.hosts.isEmpty())
            outcome.why = hostListText(
                path, QStringLiteral("The host list holds no host. A list that is empty or all "
                                     "comments is taken for a slip while hosts are watched; to "
                                     "watch none, stop the monitor."));
    }
    if (!outcome.why.isEmpty()) {
        outcome.read = false;
        outcome.kept = true;
        return outcome;
    }
    // The list read above is the one applied: a second read could find the file changed.
    const bool cycling = m_passTimer.isActive();
    const int seconds = m_seconds;
    m_passTimer.stop();
    const QList<HostTarget> targets = parseTargets(load);
    if (m_nameCache) lookUpNames(*m_nameCache, targets, m_settings.addressFamily);
    applyHostFile(load, &targets);
    if (hasNoHosts()) return outcome;
    if (cycling) {
        m_seconds = seconds;
        m_passTimer.start();
    } else {
        startPass([this] { m_passTimer.start(); });
    }
    return outcome;
}

int Monitor::failureCount(int index) const {
    return index >= 0 && index < m_hosts.size() ? m_hosts[index].outage.count : 0;
}

void Monitor::runPass() {
    if (waitsForStep([this] { runPass(); })) return;
    startPass({});
}

void Monitor::startPass(std::function<void()> then) {
    if (m_ending) return;
    auto pass = std::make_shared<PassWork>();
    pass->started = m_platform.clock->now();
    pass->time.start();
    pass->pings = m_settings.pings;
    pass->quality = m_settings.quality;
    pass->qualityBefore = m_quality;
    pass->sampled = isSignalConnected(QMetaMethod::fromSignal(&Monitor::passApplied));
    pass->names = {m_nameCache.get(), m_settings.addressFamily};
    pass->hasNames = m_names > 0;
    const int count = int(m_hosts.size());
    // Every probe starts at once, so every host is testing from the same start time.
    for (WatchedHost& h : m_hosts) {
        h.testing = true;
        h.lastPing = pass->started;
    }
    // Views hear of each step's changes at once, at its end.
    if (count > 0) emit hostsChanged(0, count - 1);
    emit probing();
    // The copy is the pass's own: the states shown stay as they are until the pass is taken.
    pass->hosts = m_hosts;
    runStep([this, pass] { probeAndApply(*pass); },
            [this, pass, then = std::move(then)] {
                commitPass(*pass);
                if (then && !m_ending) then();
            });
}

void Monitor::probeAndApply(PassWork& pass) {
    QList<NameResolution> resolutions;
    const QList<ProbeResult> results = pingTargets(
        *m_platform.echo, pass.hosts.size(),
        [&pass](qsizetype i) -> const HostTarget& { return pass.hosts[i].target; }, pass.names,
        kEchoTimeoutMs, pass.hasNames ? &resolutions : nullptr);
    pass.echoUnavailable = m_platform.echo->unavailableReason();
    const int count = int(pass.hosts.size());
    if (pass.sampled) pass.samples.reserve(count);
    const qint64 atMs = pass.started.toMSecsSinceEpoch();
    const QualitySettings& quality = pass.quality;
    const auto noteQuality = [&pass](const WatchedHost& h, const QualityChanges& changes) {
        for (const QualityChange& c : changes)
            pass.qualityChanges.append({h.id, c});
    };
    // With both switched off the hosts are not fed (their counts restarted when that began).
    const bool judged = quality.slowOn() || quality.lossOn();
    if (quality != pass.qualityBefore)
        for (WatchedHost& h : pass.hosts)
            noteQuality(h, h.quality.reset(atMs, pass.qualityBefore));
    // The pass's log lines go out together at the end of this step.
    m_logs.beginPass();
    for (int i = 0; i < count; ++i) {
        WatchedHost& h = pass.hosts[i];
        const ProbeResult result = results[i];
        if (h.target.kind == HostTarget::Kind::Name && pass.hasNames) h.resolution = resolutions[i];
        const bool reported = applyResult(pass, h, result);
        pass.answered += result.answered();
        if (judged)
            if (const QualityChanges changes =
                    h.quality.add(result, atMs, h.outage.reported, quality);
                !changes.isEmpty())
                noteQuality(h, changes);
        if (pass.sampled)
            pass.samples.append({h.id.name, h.id.address, h.id.occurrence, result, h.outage.count,
                                 reported, h.resolution, h.quality.slow(), h.quality.lossy(),
                                 h.quality.lossPct(quality.lossWindow),
                                 h.quality.limitUs(quality)});
    }
    pass.failed = int(results.size()) - pass.answered;
    m_logs.endPass();
}

void Monitor::commitPass(PassWork& pass) {
    m_hosts = std::move(pass.hosts);
    m_echoUnavailable = pass.echoUnavailable;
    m_outageChanges += pass.outageChanges;
    m_quality = pass.quality;
    for (const QString& note : std::exchange(m_shortenedNotes, {}))
        emit hostLogShortened(note);
    // A failure beeps by the setting as the pass is taken.
    if (m_settings.beep)
        for (int i = 0; i < pass.failed; ++i)
            m_platform.beeper->beep(kBeepHz, kBeepMs);
    if (!pass.reports.isEmpty()) {
        m_feed = std::move(pass.reports);
        m_fed = 0;
        // A pass that reports many hosts at once (a network behind a dead router) gives the
        // error list its lines a slice per turn of the event loop, each a few ms: the window
        // goes on answering. The step ends with the last slice.
        m_feeding = m_thread && m_feed.size() > kErrorSlice;
        feedErrors(!m_feeding);
    }
    if (!m_hosts.isEmpty()) emit hostsChanged(0, int(m_hosts.size()) - 1);
    emit passFinished(pass.answered, pass.failed);
    if (!pass.qualityChanges.isEmpty()) emit qualityChanged(pass.qualityChanges);
    if (pass.sampled) emit passApplied(pass.started, pass.time.elapsed(), pass.samples);
    // Last: a message may wait for the user, and the pass is all taken before it.
    if (!m_toldEchoUnavailable && m_platform.messages && !pass.echoUnavailable.isEmpty()) {
        m_toldEchoUnavailable = true;
        m_platform.messages->message(kCaption, pass.echoUnavailable);
    }
}

void Monitor::feedErrors(bool all) {
    const qsizetype end = all ? m_feed.size() : std::min(m_feed.size(), m_fed + kErrorSlice);
    for (; m_fed < end; ++m_fed)
        m_errors.add(m_feed[m_fed]);
    if (m_fed < m_feed.size()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_feeding) feedErrors(false);
            },
            Qt::QueuedConnection);
        return;
    }
    m_feed.clear();
    m_fed = 0;
    // Every report since the list was cleared, also those the list no longer holds.
    m_errorCount = QString::number(m_errors.added());
    emit errorCountChanged(m_errorCount);
    if (std::exchange(m_feeding, false)) runWaitingTasks();
}

bool Monitor::applyResult(PassWork& pass, WatchedHost& host, ProbeResult result) {
    host.testing = false;
    host.probed = true;
    host.lastResult = result;
    if (result.answered()) {
        if (!host.outage.isEmpty()) {
            host.outage = {};
            ++pass.outageChanges;
        }
        return false;
    }
    const auto now = [&pass, this] { return pass.now.of(*m_platform.clock); };
    const QString& machine = host.id.name;
    if (host.logOn) m_logs.appendHostLog(machine, now(), resultStatusName(result));
    HostOutage& outage = host.outage;
    if (outage.streak == 0) outage.downSince = pass.started;
    ++outage.streak;
    ++pass.outageChanges;
    int& count = outage.count;
    ++count;
    if (count >= pass.pings) {
        host.reportedSinceRead = true;
        count = 0;
        outage.reported = true;
        // The line is made only for a report: most failures are below the count.
        const QString line = now() + QStringLiteral("   ") +
                             padText(machine, QStringLiteral(" "), 18) + resultStatusName(result);
        m_logs.appendReport(line);
        pass.reports.append(line);
        return true;
    }
    return false;
}

void Monitor::toggleLogFlag(int index) {
    if (hasNoHosts() || index < 0 || index >= m_hosts.size()) return;
    // A click during a step goes to the host it was aimed at, wherever the step leaves it.
    const HostId host = m_hosts[index].id;
    if (waitsForStep([this, host] { toggleLogFlagOf(host); })) return;
    toggleLogFlagOf(host);
}

void Monitor::toggleLogFlagOf(const HostId& key) {
    const Hold hold(*this);
    const QString path = hostFilePath();
    // detail: the path and the reason.
    const auto notSaved = [&](const QString& detail) {
        if (m_platform.messages)
            m_platform.messages->message(
                kCaption, QStringLiteral("The log flag was not saved.\n\n%1").arg(detail));
    };
    int index = indexOf(key);
    if (index < 0) {
        // The click came during a read of the list that took its host away.
        if (!hasNoHosts()) notSaved(hostListLostHostText(path, key.name, key.address));
        return;
    }
    if (hasNoHosts()) return;
    const bool logOn = !m_hosts[index].logOn;

    // The file is written anew from what was read, so whatever changed in it since would be lost:
    // it is read again first, and the click goes to the same host there.
    const WholeFileRead onDisk = readWholeFile(path);
    if (!onDisk.ok() && onDisk.outcome != WholeFileRead::Outcome::Missing) {
        // Nothing to read again: the hosts stay as they are, the file is left alone.
        notSaved(hostListUnreadableText(path, onDisk.reason));
        return;
    }
    if (hostFileDigest(onDisk.data) != m_readDigest) {
        // Read here and now: the switch needs the list as the file holds it.
        applyHostFile(loadHostFile(path));
        index = indexOf(key);
        if (index < 0 || hasNoHosts()) {
            notSaved(hostListLostHostText(path, key.name, key.address));
            return;
        }
    }

    if (index >= m_hostList.hosts.size()) return;
    // Only the clicked host's flag changes in the file; every other byte stays as it stood.
    QString why;
    std::optional<HostList> changed = withLogFlag(m_hostList, index, logOn, &why);
    if (!changed) {
        notSaved(hostListText(path, why));
        return;
    }
    const WriteOutcome w = rewriteHostFileText(path, changed->data);
    if (!w.ok) {
        notSaved(w.error);
        return;
    }
    m_hosts[index].logOn = logOn;
    emit hostsChanged(index, index);
    m_hostList = std::move(*changed);
    m_readDigest = w.digest;
}

void Monitor::clearErrors() {
    if (waitsForStep([this] { clearErrors(); })) return;
    m_errors.clear();
    m_errorCount = QStringLiteral("0");
    emit errorCountChanged(m_errorCount);
}

void Monitor::shutDown() {
    m_ending = true;
    m_waiting.clear();
    m_tickHeld = false;
    m_passTimer.stop();
    // The step under way is taken as it ends: a pass's reports and log lines are kept.
    if (const std::shared_ptr<Step> step = std::exchange(m_step, {})) {
        step->done.acquire();
        step->commit();
    }
    if (m_feeding) feedErrors(true);
    m_passTimer.stop();
    m_logs.closeGlobalLog();
}

void Monitor::tick() {
    // A tick that comes during a step (a read of the list while the cycle runs) runs at its end,
    // as a timer's tick runs late when its thread was held up; later ones meanwhile are one.
    if (busy()) {
        if (!std::exchange(m_tickHeld, true))
            m_waiting.append([this] {
                if (std::exchange(m_tickHeld, false)) tick();
            });
        return;
    }
    ++m_seconds;
    const int left = m_settings.delay - m_seconds;
    const bool minimized = m_isMinimized && m_isMinimized();
    setCaption(minimized ? QStringLiteral("Korvane: %1").arg(left) : kCaption);
    setPanel(1, QStringLiteral("Ping Time: %1").arg(left));
    if (m_seconds < m_settings.delay) return;
    m_passTimer.stop();
    startPass([this] {
        m_seconds = 0;
        setPanel(1, QStringLiteral("Ping Time: %1").arg(m_settings.delay));
        m_passTimer.start();
    });
}
