#include "core/pass/Monitor.h"

#include "core/hosts/HostFile.h"
#include "core/logs/LogText.h"
#include "core/pass/Probe.h"
#include "core/settings/Settings.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaMethod>

#include <utility>

namespace {
constexpr int kBeepHz = 800;
constexpr int kBeepMs = 190;
const QString kCaption = QStringLiteral("Korvane");
} // namespace

Monitor::Monitor(Platform& platform, Settings& settings, QObject* parent)
    : QObject(parent), m_platform(platform), m_settings(settings), m_logs(platform.programFolder) {
    m_passTimer.setInterval(1000);
    connect(&m_passTimer, &QTimer::timeout, this, &Monitor::tick);
    m_logs.setShortenedLogHandler([this](const QString& text) { emit hostLogShortened(text); });
}

Monitor::~Monitor() = default;

QString Monitor::now() const {
    // The text changes once a second; a pass asks for it at every failure.
    const qint64 second = m_platform.clock->secondsSinceEpoch();
    if (m_nowText.isEmpty() || second != m_nowSecond) {
        m_nowText = formatDateTime(m_platform.clock->now());
        m_nowSecond = second;
    }
    return m_nowText;
}

QString Monitor::hostFilePath() const {
    return m_platform.programFolder + QStringLiteral("/machines.dat");
}

void Monitor::load() {
    m_passTimer.stop();
    QString error;
    if (!m_logs.openGlobalLog(now(), &error) && m_platform.messages)
        m_platform.messages->message(kCaption, error);
    for (WatchedHost& h : m_hosts)
        h.outage = {};
}

void Monitor::pause() {
    m_passTimer.stop();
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
    applyHostFile(loadHostFile(hostFilePath()));
}

void Monitor::applyHostFile(const HostFileLoad& load) {
    // A former run's outages go on only at the read that follows the start, whatever it finds: a
    // list mended hours later must not take them up.
    const QHash<HostId, HostOutage> continued = std::exchange(m_continued, {});
    setPanel(1, QStringLiteral("Ping Time: 0"));
    setPanel(2, QStringLiteral("Delay: %1 Secs").arg(m_settings.delay));
    setPanel(3, QStringLiteral("Pings: %1").arg(m_settings.pings));
    // Counts belong to hosts: a host that left the list takes its count with it. Outages left by
    // a former run are taken for the hosts that are still listed.
    QHash<HostId, HostOutage> before;
    for (const WatchedHost& h : m_hosts)
        if (!h.outage.isEmpty()) before.insert(h.id, h.outage);
    const bool hadOutages = !before.isEmpty();
    m_hosts.clear();

    m_readDigest = load.digest;
    m_hostList = load;
    if (!load.error.isEmpty() && m_platform.messages)
        m_platform.messages->message(kCaption, load.error);
    // Lines the loader could not place are told once, and again when they change.
    const QByteArray unplaced = hostListUnplacedDigest(load);
    const bool tell = !unplaced.isEmpty() && unplaced != m_toldUnplaced;
    m_toldUnplaced = unplaced;
    if (load.outcome != HostFileLoad::Outcome::Read) {
        m_passTimer.stop();
        if (hadOutages) ++m_outageChanges;
        emit hostsReset();
        emit hostsRead(0);
        return;
    }
    if (tell && m_platform.messages)
        m_platform.messages->message(kCaption, hostListUnplacedText(hostFilePath(), load));
    m_hosts.reserve(load.hosts.size());
    QHash<QPair<QString, QString>, int> seen;
    int kept = 0;
    for (const HostRecord& record : load.hosts) {
        WatchedHost h;
        h.id = {record.name, record.address, seen[{record.name, record.address}]++};
        h.logOn = record.logOn();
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
}

bool Monitor::echoAvailable() const {
    return m_platform.echo->unavailableReason().isEmpty();
}

void Monitor::reloadAndRunPass() {
    reloadHostList();
    if (hasNoHosts()) return;
    runPass();
    m_passTimer.start();
}

Monitor::HostListReload Monitor::reloadKeepingHosts() {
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
    applyHostFile(load);
    if (hasNoHosts()) return outcome;
    if (cycling) {
        m_seconds = seconds;
    } else {
        runPass();
    }
    m_passTimer.start();
    return outcome;
}

int Monitor::failureCount(int index) const {
    return index >= 0 && index < m_hosts.size() ? m_hosts[index].outage.count : 0;
}

void Monitor::runPass() {
    const QDateTime passStart = m_platform.clock->now();
    m_passStarted = passStart;
    QElapsedTimer passTime;
    passTime.start();
    const int count = int(m_hosts.size());
    QList<QString> addresses;
    addresses.reserve(count);
    // Every probe starts at once, so every host is testing from the same start time.
    for (WatchedHost& h : m_hosts) {
        addresses.append(h.id.address);
        h.testing = true;
        h.lastPing = passStart;
    }
    // Views hear of each step's changes at once, at its end.
    if (count > 0) emit hostsChanged(0, count - 1);
    emit probing();

    const QList<ProbeResult> results = pingHosts(*m_platform.echo, addresses);
    if (!m_toldEchoUnavailable && m_platform.messages) {
        const QString why = m_platform.echo->unavailableReason();
        if (!why.isEmpty()) {
            m_toldEchoUnavailable = true;
            m_platform.messages->message(kCaption, why);
        }
    }
    const bool sampled = isSignalConnected(QMetaMethod::fromSignal(&Monitor::passApplied));
    QList<HostSample> samples;
    if (sampled) samples.reserve(count);
    int answered = 0;
    // The pass's log lines go out together at the end of this step.
    m_logs.beginPass();
    for (int i = 0; i < count; ++i) {
        WatchedHost& h = m_hosts[i];
        const ProbeResult result = results[i];
        const bool reported = applyResult(h, result);
        answered += result.answered();
        if (sampled)
            samples.append(
                {h.id.name, h.id.address, h.id.occurrence, result, h.outage.count, reported});
    }
    if (count > 0) emit hostsChanged(0, count - 1);
    m_logs.endPass();
    emit passFinished(answered, int(results.size()) - answered);
    if (sampled) emit passApplied(passStart, passTime.elapsed(), samples);
}

bool Monitor::applyResult(WatchedHost& host, ProbeResult result) {
    host.testing = false;
    host.probed = true;
    host.lastResult = result;
    if (result.answered()) {
        if (!host.outage.isEmpty()) {
            host.outage = {};
            ++m_outageChanges;
        }
        return false;
    }
    const QString& machine = host.id.name;
    if (host.logOn) m_logs.appendHostLog(machine, now(), resultStatusName(result));
    HostOutage& outage = host.outage;
    if (outage.streak == 0) outage.downSince = m_passStarted;
    ++outage.streak;
    ++m_outageChanges;
    int& count = outage.count;
    ++count;
    // The working copy is read at each failure: a change takes effect at the next one.
    if (m_settings.beep) m_platform.beeper->beep(kBeepHz, kBeepMs);
    if (count >= m_settings.pings) {
        host.reportedSinceRead = true;
        count = 0;
        outage.reported = true;
        // The line is made only for a report: most failures are below the count.
        report(now() + QStringLiteral("   ") + padText(machine, QStringLiteral(" "), 18) +
               resultStatusName(result));
        return true;
    }
    return false;
}

void Monitor::report(const QString& errorLine) {
    m_errors.add(errorLine);
    // Every report since the list was cleared, also those the list no longer holds.
    m_errorCount = QString::number(m_errors.added());
    emit errorCountChanged(m_errorCount);
    m_logs.appendReport(errorLine);
}

void Monitor::toggleLogFlag(int index) {
    if (hasNoHosts() || index < 0 || index >= m_hosts.size()) return;
    const HostId key = m_hosts[index].id;
    const bool logOn = !m_hosts[index].logOn;
    const QString path = hostFilePath();
    // detail: the path and the reason.
    const auto notSaved = [&](const QString& detail) {
        if (m_platform.messages)
            m_platform.messages->message(
                kCaption, QStringLiteral("The log flag was not saved.\n\n%1").arg(detail));
    };

    // The file is written anew from what was read, so whatever changed in it since would be lost:
    // it is read again first, and the click goes to the same host there.
    const WholeFileRead onDisk = readWholeFile(path);
    if (!onDisk.ok() && onDisk.outcome != WholeFileRead::Outcome::Missing) {
        // Nothing to read again: the hosts stay as they are, the file is left alone.
        notSaved(hostListUnreadableText(path, onDisk.reason));
        return;
    }
    if (hostFileDigest(onDisk.data) != m_readDigest) {
        reloadHostList();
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
    m_errors.clear();
    m_errorCount = QStringLiteral("0");
    emit errorCountChanged(m_errorCount);
}

void Monitor::shutDown() {
    m_passTimer.stop();
    m_logs.closeGlobalLog();
}

void Monitor::tick() {
    ++m_seconds;
    const int left = m_settings.delay - m_seconds;
    const bool minimized = m_isMinimized && m_isMinimized();
    setCaption(minimized ? QStringLiteral("Korvane: %1").arg(left) : kCaption);
    setPanel(1, QStringLiteral("Ping Time: %1").arg(left));
    if (m_seconds < m_settings.delay) return;
    m_passTimer.stop();
    runPass();
    m_seconds = 0;
    setPanel(1, QStringLiteral("Ping Time: %1").arg(m_settings.delay));
    m_passTimer.start();
}
