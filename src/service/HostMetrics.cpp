#include "HostMetrics.h"

#include <algorithm>
#include <tuple>

namespace {

void observe(HostMetrics& host, qint32 result) {
    ++host.probes;
    if (result >= 0) {
        host.up = true;
        host.lastRoundTripMs = result;
        host.failuresInRow = 0;
        host.roundTripSumMs += quint64(result);
        const auto bucket =
            std::lower_bound(kRoundTripBucketsMs.begin(), kRoundTripBucketsMs.end(), result);
        if (bucket != kRoundTripBucketsMs.end())
            ++host.bucketCounts[size_t(bucket - kRoundTripBucketsMs.begin())];
        return;
    }
    host.up = false;
    ++host.failures;
    ++host.failuresInRow;
    const qint32 status = qint32(-qint64(result));
    for (auto& [code, count] : host.failuresByStatus) {
        if (code == status) {
            ++count;
            return;
        }
    }
    host.failuresByStatus.append({status, 1});
}
} // namespace

void HostMetricsTable::applyPass(const QDateTime& started, qint64 durationMs,
                                 const QList<HostSample>& samples) {
    QHash<HostId, qsizetype> previous;
    previous.reserve(m_snapshot.hosts.size());
    for (qsizetype i = 0; i < m_snapshot.hosts.size(); ++i) {
        const HostMetrics& h = m_snapshot.hosts[i];
        previous.insert({h.name, h.address, h.occurrence}, i);
    }
    QList<HostMetrics> hosts;
    hosts.reserve(samples.size());
    int answered = 0;
    for (const HostSample& s : samples) {
        const auto it = previous.constFind({s.name, s.address, s.occurrence});
        if (it != previous.constEnd()) {
            hosts.append(m_snapshot.hosts[*it]);
        } else {
            hosts.append(HostMetrics{});
            hosts.back().name = s.name;
            hosts.back().address = s.address;
            hosts.back().occurrence = s.occurrence;
        }
        observe(hosts.back(), s.result);
        hosts.back().reports += s.reported;
        answered += s.result >= 0;
    }
    m_snapshot.hosts = std::move(hosts);
    PassMetrics& pass = m_snapshot.pass;
    ++pass.passes;
    pass.startedMsUtc = started.toMSecsSinceEpoch();
    pass.durationMs = durationMs;
    pass.answered = answered;
    pass.failing = int(samples.size()) - answered;
}

void HostMetricsTable::setSettings(qint32 pings, qint32 delaySeconds) {
    m_snapshot.pings = pings;
    m_snapshot.delaySeconds = delaySeconds;
}

void HostMetricsTable::setHostFileReload(bool successful, const QDateTime& at) {
    if (!m_snapshot.hostFile) m_snapshot.hostFile.emplace();
    HostFileReloadMetrics& reload = *m_snapshot.hostFile;
    reload.successful = successful;
    if (successful) reload.lastSuccessMsUtc = at.toMSecsSinceEpoch();
}

void HostMetricsTable::setSettingsReload(bool successful, const QDateTime& at) {
    if (!m_snapshot.settings) m_snapshot.settings.emplace();
    SettingsReloadMetrics& reload = *m_snapshot.settings;
    reload.successful = successful;
    if (successful) reload.lastSuccessMsUtc = at.toMSecsSinceEpoch();
}

void HostMetricsTable::continueStreaks(const QHash<HostId, HostOutage>& outages) {
    if (m_snapshot.pass.passes > 0) return;
    m_snapshot.hosts.clear();
    QList<HostId> ids = outages.keys();
    std::sort(ids.begin(), ids.end(), [](const HostId& a, const HostId& b) {
        return std::tie(a.name, a.address, a.occurrence) <
               std::tie(b.name, b.address, b.occurrence);
    });
    for (const HostId& id : ids) {
        HostMetrics h;
        h.name = id.name;
        h.address = id.address;
        h.occurrence = id.occurrence;
        h.failuresInRow = outages[id].streak;
        m_snapshot.hosts.append(h);
    }
}
