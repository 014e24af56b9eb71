/*
 * Keeps running counters for each host and a summary of the last pass, all in one snapshot that a
 * scrape reads. applyPass() takes a pass's samples, carries each host's counters on by name,
 * address and occurrence, adds the new result through observe() and noteState(), and closes with
 * finishPass(). The setters fill in the rest of the snapshot between passes. Bucket bounds belong
 * to the whole snapshot while the counts lie with each host, so the two must keep the same length
 * and meaning.
 */
#include "service/HostMetrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

namespace {

void clearBuckets(HostMetrics& host, const QList<double>& bounds) {
    host.bucketCounts.resize(bounds.size());
    std::fill(host.bucketCounts.begin(), host.bucketCounts.end(), 0);
}

// Adds one probe result to a host. An answer ends the streak of failures and goes into the sum and
// a bucket; a failure leaves the last round trip as it was and is counted again under its status.
void observe(HostMetrics& host, ProbeResult result, const QList<double>& bounds) {
    ++host.probes;
    if (result.answered()) {
        const qint32 us = result.roundTripUs();
        host.up = true;
        host.lastRoundTripUs = us;
        host.failuresInRow = 0;
        host.roundTripSumUs += quint64(us);
        // The first bound with seconds <= bound, compared in seconds as a client library does.
        const double seconds = double(us) / 1e6;
        // With the default bounds, 150 us is 0.00015 s and falls into index 1 (up to 0.0002), and
        // so does 200 us exactly, as a bound belongs to its own bucket. Above the last bound the
        // result is end(): the answer is in the sum but in no bucket.
        const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds);
        // A new host has no counts yet; they are sized here at its first answer, before the index
        // is used.
        if (host.bucketCounts.size() != bounds.size()) clearBuckets(host, bounds);
        if (bucket != bounds.end()) ++host.bucketCounts[bucket - bounds.begin()];
        return;
    }
    host.up = false;
    ++host.failures;
    ++host.failuresInRow;
    const IpStatus status = result.status();
    for (auto& [code, count] : host.failuresByStatus) {
        if (code == status) {
            ++count;
            return;
        }
    }
    host.failuresByStatus.append({status, 1});
}
} // namespace

namespace {
// Whether the samples name the hosts of the list, in its order.
bool sameHosts(const QList<HostMetrics>& hosts, const QList<HostSample>& samples) {
    if (hosts.size() != samples.size()) return false;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const HostMetrics& h = hosts[i];
        const HostSample& s = samples[i];
        if (h.occurrence != s.occurrence || h.address != s.address || h.name != s.name)
            return false;
    }
    return true;
}
} // namespace

namespace {
// What a sample tells beside its probe: the address a name gave, and the host's quality.
void noteState(HostMetrics& h, const HostSample& s) {
    h.resolvedKnown = s.resolution.status == IpStatus::Success;
    if (h.resolvedKnown) h.resolved = s.resolution.address;
    h.slow = s.slow;
    h.lossy = s.lossy;
    h.lossPct = s.lossPct;
    h.slowLimitUs = s.slowLimitUs;
}
} // namespace

void HostMetricsTable::applyPass(const QDateTime& started, qint64 durationMs,
                                 const QList<HostSample>& samples) {
    if (sameHosts(m_snapshot.hosts, samples)) {
        // The list as before (every pass but the first after a reload): the counters in place.
        int answered = 0;
        QList<HostMetrics>& hosts = m_snapshot.hosts; // copied here if a scrape still holds it
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const HostSample& s = samples[i];
            observe(hosts[i], s.result, m_snapshot.roundTripBuckets);
            noteState(hosts[i], s);
            hosts[i].reports += s.reported;
            answered += s.result.answered();
        }
        finishPass(started, durationMs, int(samples.size()), answered);
        return;
    }
    // The list changed, so it is built anew in the order of the samples. The map holds indexes
    // into the old list, which therefore stays untouched until the new one is complete.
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
        observe(hosts.back(), s.result, m_snapshot.roundTripBuckets);
        noteState(hosts.back(), s);
        hosts.back().reports += s.reported;
        answered += s.result.answered();
    }
    // Hosts that had no sample were not carried over, and their counters go with the old list
    // here.
    m_snapshot.hosts = std::move(hosts);
    finishPass(started, durationMs, int(samples.size()), answered);
}

void HostMetricsTable::finishPass(const QDateTime& started, qint64 durationMs, int hosts,
                                  int answered) {
    PassMetrics& pass = m_snapshot.pass;
    ++pass.passes;
    pass.startedMsUtc = started.toMSecsSinceEpoch();
    pass.durationMs = durationMs;
    pass.answered = answered;
    pass.failing = hosts - answered;
}

void HostMetricsTable::setRoundTripBuckets(const QList<double>& bounds) {
    m_snapshot.roundTripBuckets = bounds;
    // Counts gathered under the old bounds would mean something else under the new ones, so they
    // start at zero.
    for (HostMetrics& h : m_snapshot.hosts)
        clearBuckets(h, bounds);
}

void HostMetricsTable::setSettings(qint32 pings, qint32 delaySeconds) {
    m_snapshot.pings = pings;
    m_snapshot.delaySeconds = delaySeconds;
}

void HostMetricsTable::setHostFileReload(bool successful, const QDateTime& at) {
    // The first call makes the entry, even for a failed reload. A failure then leaves the time of
    // the last success standing.
    if (!m_snapshot.hostFile) m_snapshot.hostFile.emplace();
    HostFileReloadMetrics& reload = *m_snapshot.hostFile;
    reload.successful = successful;
    if (successful) reload.lastSuccessMsUtc = at.toMSecsSinceEpoch();
}

void HostMetricsTable::setHostsRead(int rows) {
    m_snapshot.self.hostsRead = rows;
    if (rows == 0) m_snapshot.hosts.clear();
}

void HostMetricsTable::setBuild(const QString& version, const QString& revision) {
    m_snapshot.self.version = version;
    m_snapshot.self.revision = revision;
}

// Stops at the first part that is wrong, with its reason in *why, which must not be null. An empty
// text still splits into one empty part and is refused, and so is a trailing comma.
std::optional<QList<double>> parseRoundTripBuckets(const QString& text, QString* why) {
    QList<double> bounds;
    const QStringList parts = text.split(u',');
    for (const QString& part : parts) {
        const QByteArray token = part.trimmed().toLatin1();
        // A leading + as Go's ParseFloat takes it; from_chars does not.
        const char* begin = token.constData() + (token.startsWith('+') ? 1 : 0);
        const char* end = token.constData() + token.size();
        double value = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        // The whole token must be used up, so "0.1s" fails. from_chars accepts "inf" and "nan",
        // which is why finiteness is tested apart.
        if (token.isEmpty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
            *why = QStringLiteral("\"%1\" is not a number of seconds").arg(part.trimmed());
            return std::nullopt;
        }
        if (value <= 0) {
            *why = QStringLiteral("%1 is not above 0").arg(part.trimmed());
            return std::nullopt;
        }
        // observe() finds its bucket by binary search, which needs sorted bounds; an equal bound
        // is refused too, as its bucket could never be chosen.
        if (!bounds.isEmpty() && value <= bounds.back()) {
            *why = QStringLiteral("%1 is not above the bound before it; the bounds must increase")
                       .arg(part.trimmed());
            return std::nullopt;
        }
        bounds.append(value);
    }
    return bounds;
}

const QList<double>& defaultRoundTripBuckets() {
    // Parsed once, at the first call. The optional is read without a test, so the constant must
    // stay a list the parser accepts.
    static const QList<double> bounds = [] {
        QString unused;
        return *parseRoundTripBuckets(QString::fromLatin1(kDefaultRoundTripBuckets), &unused);
    }();
    return bounds;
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
    // A hash gives its keys in no fixed order; sorting makes the order the same each time until
    // the first pass brings that of the list.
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
        // The other counters start at zero. A streak of 4 becomes 5 if the first probe fails and 0
        // if it is answered.
        h.failuresInRow = outages[id].streak;
        m_snapshot.hosts.append(h);
    }
}
