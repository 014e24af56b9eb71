#include "core/pass/Monitor.h"

#include "core/hosts/HostFile.h"
#include "core/logs/DateTimeText.h"
#include "core/pass/Probe.h"
#include "core/settings/Settings.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaMethod>
#include <QScopedValueRollback>

#include <utility>

namespace {
constexpr Rgb kBlue{0, 0, 255}, kGreen{0, 255, 0}, kRed{255, 0, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};
constexpr int kBeepHz = 800;
constexpr int kBeepMs = 190;
const QString kCaption = QStringLiteral("Korvane");
} // namespace

Monitor::Monitor(Platform& platform, Settings& settings, QObject* parent)
    : QObject(parent), m_platform(platform), m_settings(settings), m_logs(platform.programFolder) {
    m_tmrPing.setInterval(1000);
    connect(&m_tmrPing, &QTimer::timeout, this, &Monitor::tick);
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
    m_tmrPing.stop();
    QString error;
    if (!m_logs.openGlobalLog(now(), &error) && m_platform.messages)
        m_platform.messages->message(kCaption, error);
    m_outages.clear();
}

void Monitor::setPanel(int panel, const QString& text) {
    m_panels[panel - 1] = text;
    emit panelChanged(panel, text);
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
    const QHash<HostKey, HostOutage> continued = std::exchange(m_continued, {});
    setPanel(1, QStringLiteral("Ping Time: 0"));
    setPanel(2, QStringLiteral("Delay: %1 Secs").arg(m_settings.Delay));
    setPanel(3, QStringLiteral("Pings: %1").arg(m_settings.Pings));
    m_table.clearAll();
    m_table.writeTitles();

    m_readDigest = load.digest;
    m_hostList = load;
    if (!load.error.isEmpty() && m_platform.messages)
        m_platform.messages->message(kCaption, load.error);
    // Lines the loader could not place are told once, and again when they change.
    const QByteArray unplaced = hostListUnplacedDigest(load);
    const bool tell = !unplaced.isEmpty() && unplaced != m_toldUnplaced;
    m_toldUnplaced = unplaced;
    if (load.outcome != HostFileLoad::Outcome::Read) {
        m_tmrPing.stop();
        emit hostsRead(0);
        return;
    }
    if (tell && m_platform.messages)
        m_platform.messages->message(kCaption, hostListUnplacedText(hostFilePath(), load));
    if (!load.hosts.isEmpty()) m_table.setRows(int(load.hosts.size()) + 1);
    for (int i = 0; i < load.hosts.size(); ++i) {
        const HostRecord& h = load.hosts[i];
        const int r = i + 1;
        m_table.setText(r, HostTable::ColName, h.name);
        m_table.setText(r, HostTable::ColAddress, h.address);
        m_table.setPicture(r, HostTable::ColLog, h.flag == u"1" ? Picture::LogOn : Picture::LogOff);
    }
    // Counts belong to hosts: a host that left the list takes its count with it. Outages left by
    // a former run are taken for the hosts that are still listed.
    const QList<HostKey> keys = m_table.hostIds();
    QHash<HostKey, HostOutage> kept;
    for (const HostKey& k : keys) {
        if (const auto it = m_outages.constFind(k); it != m_outages.constEnd())
            kept.insert(k, *it);
        else if (const auto c = continued.constFind(k); c != continued.constEnd())
            kept.insert(k, *c);
    }
    if (kept.size() != m_outages.size() || !continued.isEmpty()) ++m_outageChanges;
    m_outages.swap(kept);

    // Told before the events below run: a pass among them must already find the new count.
    emit hostsRead(int(load.hosts.size()));
    QCoreApplication::processEvents();
    m_seconds = 0;
}

bool Monitor::echoAvailable() const {
    return m_platform.echo->unavailableReason().isEmpty();
}

void Monitor::reloadAndRunPass() {
    reloadHostList();
    if (m_table.isEmptyTable()) return;
    runPass();
    m_tmrPing.start();
}

Monitor::HostListReload Monitor::reloadKeepingHosts() {
    HostListReload outcome;
    const QString path = hostFilePath();
    if (!m_table.isEmptyTable()) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            outcome.why = hostListText(path, QStringLiteral("The host list does not exist."));
    }
    const HostFileLoad load = outcome.why.isEmpty() ? loadHostFile(path) : HostFileLoad{};
    // Nothing could be read, or nothing created for a missing file.
    outcome.read = outcome.why.isEmpty() && !load.digest.isEmpty();
    if (!m_table.isEmptyTable() && outcome.why.isEmpty()) {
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
    const bool cycling = m_tmrPing.isActive();
    const int seconds = m_seconds;
    m_tmrPing.stop();
    applyHostFile(load);
    if (m_table.isEmptyTable()) return outcome;
    if (cycling) {
        m_seconds = seconds;
    } else {
        runPass();
    }
    m_tmrPing.start();
    return outcome;
}

int Monitor::failureCount(int row) const {
    const QList<HostKey> keys = m_table.hostIds();
    return row >= 1 && row <= keys.size() ? m_outages.value(keys[row - 1]).count : 0;
}

void Monitor::runPass() {
    const QDateTime passStart = m_platform.clock->now();
    m_passStarted = passStart;
    QElapsedTimer passTime;
    passTime.start();
    const int rows = m_table.rows();
    QList<QString> addresses;
    addresses.reserve(rows);
    // Every probe starts at once, so every row shows "Testing" and the same start time.
    const QString started = now();
    // The grid's views hear of the cell changes of each step at once, at its end.
    m_table.holdChanges();
    for (int r = 1; r < rows; ++r) {
        addresses.append(m_table.text(r, HostTable::ColAddress));
        m_table.setCell(r, HostTable::ColResponse,
                        {QStringLiteral("Testing"), Picture::None, kBlue, kWhite});
        m_table.setText(r, HostTable::ColLastPing, started);
    }
    m_table.releaseChanges();
    emit probing();

    const QList<ProbeResult> results = pingHosts(*m_platform.echo, addresses);
    if (!m_toldEchoUnavailable && m_platform.messages) {
        const QString why = m_platform.echo->unavailableReason();
        if (!why.isEmpty()) {
            m_toldEchoUnavailable = true;
            m_platform.messages->message(kCaption, why);
        }
    }
    const QList<HostKey> keys = m_table.hostIds();
    const bool sampled = isSignalConnected(QMetaMethod::fromSignal(&Monitor::passApplied));
    QList<HostSample> samples;
    if (sampled) samples.reserve(rows);
    int answered = 0;
    // The pass's log lines go out together at the end of this step.
    m_logs.beginPass();
    m_table.holdChanges();
    for (int r = 1; r < rows; ++r) {
        const HostKey& key = keys[r - 1];
        const ProbeResult result = results[r - 1];
        const bool reported = applyResult(r, key, result);
        answered += result.answered();
        if (sampled)
            samples.append({key.name, key.address, key.occurrence, result,
                            m_outages.value(key).count, reported});
    }
    m_table.releaseChanges();
    m_logs.endPass();
    emit passFinished(answered, int(results.size()) - answered);
    if (sampled) emit passApplied(passStart, passTime.elapsed(), samples);
}

bool Monitor::applyResult(int row, const HostKey& key, ProbeResult result) {
    if (result.answered()) {
        // The row shows whole ms.
        const qint32 roundTripMs = result.roundTripMs();
        m_table.setPicture(row, HostTable::ColStatus, Picture::Success);
        m_table.setCell(row, HostTable::ColResponse,
                        {roundTripMs < 11 ? QStringLiteral("< 10ms")
                                          : QString::number(roundTripMs) + QStringLiteral("ms"),
                         Picture::None, kGreen, kBlack});
        if (m_outages.remove(key)) ++m_outageChanges;
        return false;
    }
    m_table.setPicture(row, HostTable::ColStatus, Picture::Failure);
    const QString name = resultStatusName(result);
    m_table.setCell(row, HostTable::ColResponse, {name.toLower(), Picture::None, kRed, kWhite});
    const QString machine = m_table.text(row, HostTable::ColName);
    const QString errorLine =
        now() + QStringLiteral("   ") + padText(machine, QStringLiteral(" "), 18) + name;
    if (m_table.cell(row, HostTable::ColLog).picture == Picture::LogOn)
        m_logs.appendHostLog(machine, now(), name);
    HostOutage& outage = m_outages[key];
    if (outage.streak == 0) outage.downSince = m_passStarted;
    ++outage.streak;
    ++m_outageChanges;
    int& count = outage.count;
    ++count;
    // Beep is read at each failure; the reading is kept while its text stays the same.
    if (!m_beepText || m_settings.Beep != *m_beepText) {
        m_beepText = m_settings.Beep;
        m_beepReadsFalse = beepReadsFalse(m_settings.Beep);
    }
    if (!m_beepReadsFalse) m_platform.beeper->beep(kBeepHz, kBeepMs);
    if (count >= m_settings.Pings) {
        m_table.setColors(row, HostTable::ColLastPing, kWhite, kBlack);
        count = 0;
        outage.reported = true;
        report(row, errorLine);
        return true;
    }
    return false;
}

void Monitor::report(int, const QString& errorLine) {
    m_errors.add(errorLine);
    m_errorCount = QString::number(m_errors.count());
    emit errorCountChanged(m_errorCount);
    m_logs.appendReport(errorLine);
}

void Monitor::toggleLogFlag(int row) {
    // A click that arrives while the reload below lets events run waits for this one to end; it
    // was aimed at the grid as reloaded, which this one leaves as it is but for one flag.
    if (m_toggling) {
        QTimer::singleShot(0, this, [this, row] { toggleLogFlag(row); });
        return;
    }
    if (m_table.isEmptyTable() || row < 1 || row >= m_table.rows()) return;
    const QScopedValueRollback<bool> toggling(m_toggling, true);
    const HostKey key = m_table.hostAt(row);
    const bool logOn = m_table.cell(row, HostTable::ColLog).picture == Picture::LogOff;
    const QString path = hostFilePath();
    // detail: the path and the reason.
    const auto notSaved = [&](const QString& detail) {
        if (m_platform.messages)
            m_platform.messages->message(
                kCaption, QStringLiteral("The log flag was not saved.\n\n%1").arg(detail));
    };

    // The file is written anew from what the grid read, so whatever changed in it since would be
    // lost: the grid reads it again first, and the click goes to the same host there.
    const WholeFileRead onDisk = readWholeFile(path);
    if (!onDisk.ok() && onDisk.outcome != WholeFileRead::Outcome::Missing) {
        // Nothing to read again: the grid keeps what it shows, the file is left alone.
        notSaved(hostListUnreadableText(path, onDisk.reason));
        return;
    }
    if (hostFileDigest(onDisk.data) != m_readDigest) {
        reloadHostList();
        row = m_table.rowOf(key);
        if (row < 1 || m_table.isEmptyTable()) {
            notSaved(hostListLostHostText(path, key.name, key.address));
            return;
        }
    }

    if (row > m_hostList.hosts.size()) return;
    // Only the clicked host's flag changes in the file; every other byte stays as it stood.
    QString why;
    std::optional<HostList> changed = withLogFlag(m_hostList, row - 1, logOn, &why);
    if (!changed) {
        notSaved(hostListText(path, why));
        return;
    }
    const WriteOutcome w = rewriteHostFileText(path, changed->data);
    if (!w.ok) {
        notSaved(w.error);
        return;
    }
    m_table.setPicture(row, HostTable::ColLog, logOn ? Picture::LogOn : Picture::LogOff);
    m_hostList = std::move(*changed);
    m_readDigest = w.digest;
}

void Monitor::clearErrors() {
    m_errors.clear();
    m_errorCount = QStringLiteral("0");
    emit errorCountChanged(m_errorCount);
}

void Monitor::shutDown() {
    m_tmrPing.stop();
    m_logs.closeGlobalLog();
}

void Monitor::tick() {
    ++m_seconds;
    const int left = m_settings.Delay - m_seconds;
    const bool minimized = m_isMinimized && m_isMinimized();
    setCaption(minimized ? QStringLiteral("Korvane: %1").arg(left) : kCaption);
    setPanel(1, QStringLiteral("Ping Time: %1").arg(left));
    if (m_seconds < m_settings.Delay) return;
    m_tmrPing.stop();
    runPass();
    m_seconds = 0;
    setPanel(1, QStringLiteral("Ping Time: %1").arg(m_settings.Delay));
    m_tmrPing.start();
}
