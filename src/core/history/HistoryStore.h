#pragma once

#include "core/history/HostStats.h"
#include "core/pass/Monitor.h"
#include "platform/ProbeResult.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>

class QSqlQuery;
class QThread;
class UserMessages;
class HistoryWriter;
class HistoryStore;

// A host as the history knows it: the same host as for the failure counts.
using HistoryHost = HostId;

// A field of a CSV line: quoted where it holds a comma, a quote or a line break.
QString csvField(const QString& text);

// The raw samples' packing, a minute of one host in one row: 6 bytes a record, the pass's start
// in ms within the minute (16 bits) and the result (32 bits: its stored value, the round trip in
// microseconds or minus the status code), little-endian. A record whose offset is 0xffff is a
// mark: microsecondsMark() opens every row written since round trips are kept in microseconds,
// and the records before it (all of a row written earlier) hold whole ms.
QByteArray encodeSample(qint64 t, ProbeResult result);
QByteArray microsecondsMark();
// The samples of a row; those in whole ms come with their ms as microseconds (ms * 1000).
QList<HistorySample> decodeSamples(qint64 minute, const QByteArray& data);

// One minute of a host's probes.
struct MinuteRollup {
    qint64 minute = 0; // minutes since the epoch
    int probes = 0;
    int answers = 0;
    int rttMin = -1, rttMax = -1; // -1 without an answer
    double rttAvg = -1;
};

// The reads of a store's file on one thread, on a connection of their own that this thread opens
// and removes (a connection serves only the thread that made it). Each read sees the file as it
// is then: one the writer started anew is opened anew.
class HistoryReads {
public:
    HistoryReads(const HistoryStore& store, const QString& connectionName);
    ~HistoryReads();
    HistoryReads(const HistoryReads&) = delete;
    HistoryReads& operator=(const HistoryReads&) = delete;

    // The raw samples of a host in [from, to), in time order.
    QList<HistorySample> samples(const HistoryHost& host, qint64 fromMs, qint64 toMs) const;
    // The roll-ups of a host in [fromMinute, toMinute), in time order. The running minute is in
    // the roll-ups only once it is over.
    QList<MinuteRollup> rollups(const HistoryHost& host, qint64 fromMinute, qint64 toMinute) const;
    // What the store knew of a host before a time: its state at the last sample before it.
    HostState stateBefore(const HistoryHost& host, qint64 ms) const;
    // The addresses a host given by name was probed at in [from, to): the one in force at from
    // (when there is one) and each change after it, in time order.
    QList<ResolvedAddress> resolvedAddresses(const HistoryHost& host, qint64 fromMs,
                                             qint64 toMs) const;
    // The statistics at `now` from the stored samples (and the address in force then).
    HostStatistics statistics(const HistoryHost& host, qint64 nowMs) const;

private:
    bool open() const;
    // A read that met a damaged file has the writer keep the file aside.
    void readFailed(const QSqlQuery& query) const;
    // The host's id in the file (-1: none), and its latest state change.
    int hostId(const HistoryHost& host, HostState* latest = nullptr) const;

    const HistoryStore& m_store;
    QString m_name;
    mutable int m_generation = -1;
};

// The probe history in history.db (SQLite, WAL). Each pass that the monitor tells is handed to a
// writer thread and stored there in one transaction, so the pass never waits for the disk. Raw
// samples are kept for 48 hours and per-minute roll-ups for a year, both pruned as passes come
// and both capped in rows (see kRawRowsCap, kMinuteRowsCap), so the file stays bounded whatever
// the host count and Delay. A store that cannot write (busy, read-only, full disk) drops that
// pass's samples and says so once; a file that is not a database, or whose reads or writes meet
// a damaged page, is kept aside as history.db.bad (.bad.1, .bad.2, ... when kept copies are
// there) and a new one started. A file deleted or replaced while the store runs is noticed at
// the next pass or within kFileCheckMs, whichever comes first, and a new file started.
//
// Reads run on the store's reader thread (read(), its result handed back to the store's thread),
// or, for tests, benchmarks and the export, on the calling thread (samples(), ...), each on a
// connection of its own.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRawKeepMs = 48LL * 3600 * 1000;
    static constexpr qint64 kMinuteKeepMinutes = 366LL * 24 * 60;
    // The raw samples kept at most: 48 hours of 1,150 hosts at Delay 1. With more hosts the raw
    // history is shortened so that the rows stay under the cap (assuming a pass a second).
    static constexpr qint64 kRawRowsCap = 200'000'000;
    // The roll-up rows kept at most: a year of 95 hosts; with more hosts a shorter span.
    static constexpr qint64 kMinuteRowsCap = 50'000'000;
    // Passes waiting for the writer at most; further ones are dropped (and told once).
    static constexpr int kMaxPending = 30;
    // Host ids a row of a pass's pending samples holds (ids 0 to 1023 in one, and so on): a pass
    // is written as a row per so many hosts and moved into the hosts' raw rows once a minute.
    static constexpr int kPendingHosts = 1024;
    // How often the writer looks whether its file was deleted or replaced (besides each pass).
    static constexpr int kFileCheckMs = 30'000;

    HistoryStore(const QString& path, UserMessages* messages, QObject* parent = nullptr);
    ~HistoryStore() override;

    QString path() const { return m_path; }

    // Listens to a monitor's passes.
    void follow(Monitor& monitor);
    // One pass: queued for the writer; returns at once.
    void record(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);
    // Waits until every queued pass is written (for tests, benchmarks and the end of the run).
    void flush();
    // Another interval for the look at the file (for tests).
    void setFileCheckInterval(int ms);

    // Reads on the calling thread, as HistoryReads has them.
    QList<HistorySample> samples(const HistoryHost& host, qint64 fromMs, qint64 toMs) const;
    QList<MinuteRollup> rollups(const HistoryHost& host, qint64 fromMinute, qint64 toMinute) const;
    HostState stateBefore(const HistoryHost& host, qint64 ms) const;
    HostStatistics statistics(const HistoryHost& host, qint64 nowMs) const;
    QList<ResolvedAddress> resolvedAddresses(const HistoryHost& host, qint64 fromMs,
                                             qint64 toMs) const;

    // A read on the store's reader thread: `read` runs there on its HistoryReads, and what it
    // gives goes to `done` on the store's thread (queued), unless `context`, an object of that
    // thread, is gone by then. Reads run one at a time in the order they were asked; none waits
    // for the writer, nor the writer for them.
    template <typename Read, typename Done> void read(QObject* context, Read read, Done done);
    // Waits until every read asked so far is done and handed over (tests, benchmarks).
    void flushReads();
    // Reads asked whose result is not handed over yet.
    int readsUnderWay() const { return m_reads.loadAcquire(); }

    // The raw history kept (ms) and the roll-ups kept (minutes) for so many hosts.
    static qint64 rawKeepMs(qint64 hosts);
    static qint64 minuteKeepMinutes(qint64 hosts);

    // Passes stored and passes dropped so far (for tests and benchmarks).
    int storedPasses() const { return m_stored.loadRelaxed(); }
    int droppedPasses() const { return m_dropped.loadRelaxed(); }

signals:
    void passStored();

private:
    void tell(int kind, const QString& text);
    // A read for the reader thread, and a result for this thread.
    void post(std::function<void(const HistoryReads&)> job);
    void deliver(std::function<void()> result);

    QString m_path;
    UserMessages* m_messages;
    QThread* m_thread;
    HistoryWriter* m_writer;
    QAtomicInt m_pending;
    QAtomicInt m_stored;
    QAtomicInt m_dropped;
    QAtomicInt m_generation; // bumped by the writer when it starts a new file
    bool m_told[3] = {};
    std::unique_ptr<HistoryReads> m_callerReads; // of the calling thread
    QThread* m_readThread;
    QObject* m_readContext;      // of the reader thread
    HistoryReads* m_threadReads; // made, used and deleted on the reader thread
    QAtomicInt m_reads;
    friend class HistoryWriter;
    friend class HistoryReads;
};

template <typename Read, typename Done>
void HistoryStore::read(QObject* context, Read read, Done done) {
    using Result = std::decay_t<std::invoke_result_t<Read&, const HistoryReads&>>;
    const QPointer<QObject> guard(context);
    post([this, guard, read = std::move(read), done = std::move(done)](const HistoryReads& reads) {
        Result result = read(reads);
        deliver([guard, done, result = std::move(result)]() mutable {
            if (guard) done(std::move(result));
        });
    });
}
