#pragma once

#include "core/hosts/HostAddress.h"
#include "platform/IpAddress.h"
#include "platform/IpStatus.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class Clock;
class NameLookup;

// A name as the pass asks for it: the name and the family its host is probed over.
struct NameQuery {
    QString name;
    AddressFamily family = AddressFamily::Any;
    friend bool operator==(const NameQuery&, const NameQuery&) = default;
    friend size_t qHash(const NameQuery& q, size_t seed) {
        return qHashMulti(seed, q.name, quint8(q.family));
    }
};

// The query of a host given by name: its name, over the family its field asks for, else over
// `setting` (the AddressFamily setting).
inline NameQuery nameQueryOf(const HostTarget& target, AddressFamily setting) {
    return {target.name, target.family == AddressFamily::Any ? setting : target.family};
}

// What is known of a name when a pass asks: the address to probe, or why there is none.
struct NameResolution {
    // Success: address is the one to probe. NameNotResolved while no lookup has ended;
    // otherwise the status of the last lookup's failure (NameNotFound, NameNoAddress,
    // NameLookupFailed, NameLookupTimedOut).
    IpStatus status = IpStatus::NameNotResolved;
    IpAddress address;
    // When the answer (or the failure) that this holds came; invalid while none has.
    QDateTime resolvedAt;
    friend bool operator==(const NameResolution&, const NameResolution&) = default;
};

// The answers for the names of the watched hosts. A pass takes the newest answer of each name
// without waiting; names without an answer, and answers past their time, are looked up (again)
// in the background, one lookup per name at a time, so a changed record is followed. An answer
// is kept for its TTL, at least kMinKeepSeconds and at most kMaxKeepSeconds; a failure is kept
// kMinKeepSeconds. Safe to use from any thread.
class NameCache {
public:
    static constexpr int kMinKeepSeconds = 5;
    static constexpr int kMaxKeepSeconds = 3600;

    // Lookups go to lookup; resolvedAt comes from clock. steadyMs gives the milliseconds of a
    // clock that is never set (the answers' ages); by default the system's monotonic clock.
    NameCache(NameLookup& lookup, const Clock& clock, std::function<qint64()> steadyMs = nullptr);
    ~NameCache();
    NameCache(const NameCache&) = delete;
    NameCache& operator=(const NameCache&) = delete;

    // The newest resolution of each query, in input order; starts the lookups the queries need.
    QList<NameResolution> resolve(const QList<NameQuery>& queries);
    // Waits until no lookup is out, for at most timeoutMs; true when none is.
    bool waitForLookups(int timeoutMs);
    // Forgets every name but these (the names of a host list just read).
    void keepOnly(const QList<NameQuery>& queries);

    // What the lookups cost and how they failed, since the cache was made.
    struct Stats {
        // Upper bounds in seconds of the lookup-time buckets, and the lookups that took at most
        // each bound (not summed; those beyond the last bound are lookups - the sum of these).
        static const QList<double>& bucketBounds();
        QList<quint64> bucketCounts;
        quint64 lookups = 0;
        double lookupSeconds = 0;
        // Failed lookups by status (NameNotFound, NameNoAddress, NameLookupFailed,
        // NameLookupTimedOut).
        QHash<IpStatus, quint64> failures;
    };
    Stats stats() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
