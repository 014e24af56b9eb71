/*
 * Answers name queries from a table at once and refreshes stale entries through callbacks.
 * resolve() marks the due entries, starts their lookups and returns what is held; each lookup ends
 * in State::answered(), which stores the result, sets the next due time and counts the cost. One
 * mutex guards the entries, the statistics and the number of lookups out, since answers may come
 * on another thread. Callbacks hold the state weakly, so a late answer does not keep it alive.
 */
#include "core/names/NameCache.h"

#include "platform/Clock.h"
#include "platform/NameLookup.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {
struct Entry {
    NameResolution resolution;
    // When the held answer is due for a new lookup (steady ms); a new entry is due at once.
    qint64 dueMs = 0;
    // Set while a lookup for this entry is out, so that further passes do not start a second one.
    bool looking = false;
};

IpStatus statusOf(NameAnswer::Outcome outcome) {
    switch (outcome) {
    case NameAnswer::Outcome::Found:
        return IpStatus::Success;
    case NameAnswer::Outcome::NotFound:
        return IpStatus::NameNotFound;
    case NameAnswer::Outcome::NoAddress:
        return IpStatus::NameNoAddress;
    case NameAnswer::Outcome::Failed:
        return IpStatus::NameLookupFailed;
    case NameAnswer::Outcome::TimedOut:
        return IpStatus::NameLookupTimedOut;
    }
    // Reached only by a value outside the enumerators; it counts as a failed lookup.
    return IpStatus::NameLookupFailed;
}
} // namespace

struct NameCache::State {
    State(NameLookup& l, const Clock& c, std::function<qint64()> s)
        : lookup(l), clock(c), steadyMs(std::move(s)) {}
    // The lookup and the clock are held by reference, so both must outlive this state.
    NameLookup& lookup;
    const Clock& clock;
    std::function<qint64()> steadyMs;

    std::mutex mutex;
    std::condition_variable idle;
    QHash<NameQuery, Entry> entries;
    // Lookups started but not yet answered; waitForLookups() waits for it to reach 0.
    int out = 0;
    Stats stats;

    void answered(const NameQuery& query, qint64 startedMs, const NameAnswer& answer) {
        const qint64 now = steadyMs();
        const QDateTime at = clock.now();
        std::lock_guard lock(mutex);
        // A Found answer without addresses becomes NameNoAddress, so that Success below guarantees
        // a first address to take.
        const IpStatus status =
            answer.outcome == NameAnswer::Outcome::Found && answer.addresses.isEmpty()
                ? IpStatus::NameNoAddress
                : statusOf(answer.outcome);
        const double seconds = double(std::max<qint64>(0, now - startedMs)) / 1000.0;
        ++stats.lookups;
        stats.lookupSeconds += seconds;
        const QList<double>& bounds = Stats::bucketBounds();
        // Finds the first bound not below the time: 0.003 s goes to index 2 (0.005). A time of 12
        // s is past the last bound and enters no bucket, only the totals.
        if (const auto b = std::lower_bound(bounds.begin(), bounds.end(), seconds);
            b != bounds.end())
            ++stats.bucketCounts[b - bounds.begin()];
        if (status != IpStatus::Success) ++stats.failures[status];
        // keepOnly() may have removed the entry meanwhile; the answer is then counted but not
        // stored.
        if (const auto e = entries.find(query); e != entries.end()) {
            e->looking = false;
            e->resolution.status = status;
            e->resolution.address =
                status == IpStatus::Success ? answer.addresses.constFirst() : IpAddress{};
            e->resolution.resolvedAt = at;
            const int keep = status == IpStatus::Success
                                 ? std::clamp(answer.ttlSeconds, kMinKeepSeconds, kMaxKeepSeconds)
                                 : kMinKeepSeconds;
            // A TTL of 0 is kept 5 s and one of 86400 is kept 3600 s. With now at 20000 and a TTL
            // of 60, the entry is due at 80000.
            e->dueMs = now + qint64(keep) * 1000;
        }
        if (--out == 0) idle.notify_all();
    }
};

const QList<double>& NameCache::Stats::bucketBounds() {
    static const QList<double> bounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                      0.25,  0.5,    1,     2.5,  5,     10};
    return bounds;
}

NameCache::NameCache(NameLookup& lookup, const Clock& clock, std::function<qint64()> steadyMs) {
    if (!steadyMs) {
        steadyMs = [] {
            // One timer, started at the first call, serves every cache that uses this default.
            static const QElapsedTimer started = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            return started.elapsed();
        };
    }
    m_state = std::make_shared<State>(lookup, clock, std::move(steadyMs));
    m_state->stats.bucketCounts.fill(0, Stats::bucketBounds().size());
}

// A lookup still out when the cache goes finds no cache when it ends.
NameCache::~NameCache() = default;

QList<NameResolution> NameCache::resolve(const QList<NameQuery>& queries) {
    QList<NameResolution> out;
    out.reserve(queries.size());
    QList<NameQuery> toLookUp;
    QList<qsizetype> lookedUp; // where in out
    const qint64 now = m_state->steadyMs();
    {
        std::lock_guard lock(m_state->mutex);
        for (const NameQuery& q : queries) {
            // An unknown name gets a new entry here, which reads NameNotResolved until its first
            // answer.
            Entry& e = m_state->entries[q];
            if (!e.looking && now >= e.dueMs) {
                e.looking = true;
                toLookUp.append(q);
                lookedUp.append(out.size());
            }
            out.append(e.resolution);
        }
        // Counted before any lookup starts, because an immediate answer already counts down.
        m_state->out += int(toLookUp.size());
    }
    const std::weak_ptr<State> weak = m_state;
    for (const NameQuery& q : toLookUp) {
        // Called with the mutex released: an answer given inside lookUp() locks it in answered()
        // and would deadlock otherwise.
        m_state->lookup.lookUp(q.name, q.family, [weak, q, now](const NameAnswer& answer) {
            if (const std::shared_ptr<State> state = weak.lock()) state->answered(q, now, answer);
        });
    }
    // An answer that came at once (a name from /etc/hosts) is used at once.
    if (!toLookUp.isEmpty()) {
        std::lock_guard lock(m_state->mutex);
        for (qsizetype k = 0; k < toLookUp.size(); ++k)
            if (const auto e = m_state->entries.constFind(toLookUp[k]);
                e != m_state->entries.constEnd())
                out[lookedUp[k]] = e->resolution;
    }
    return out;
}

bool NameCache::waitForLookups(int timeoutMs) {
    std::unique_lock lock(m_state->mutex);
    // The wait releases the mutex so that answers can come in; a timeout of 0 or less just tests
    // the count.
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                  [this] { return m_state->out == 0; });
}

void NameCache::keepOnly(const QList<NameQuery>& queries) {
    QSet<NameQuery> keep(queries.begin(), queries.end());
    std::lock_guard lock(m_state->mutex);
    for (auto e = m_state->entries.begin(); e != m_state->entries.end();)
        e = keep.contains(e.key()) ? std::next(e) : m_state->entries.erase(e);
}

NameCache::Stats NameCache::stats() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stats;
}
