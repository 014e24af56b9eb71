#include "core/history/HistoryStore.h"

#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimerEvent>
#include <QVariant>
#include <optional>

namespace {
constexpr qint64 kMinuteMs = 60 * 1000;
const QString kCaption = QStringLiteral("Korvane");

enum Tell { TellWriteFailed = 0, TellSetAside = 1, TellBehind = 2 };

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS hosts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "address TEXT NOT NULL, occurrence INTEGER NOT NULL, up INTEGER, since INTEGER, "
    "UNIQUE (name, address, occurrence))",
    // The raw samples of a host in one minute (minutes since the epoch), packed as
    // encodeSample says. Keyed by minute first, so a pass writes at the table's end only and
    // pruning takes whole minutes from its start.
    "CREATE TABLE IF NOT EXISTS raw (minute INTEGER NOT NULL, host INTEGER NOT NULL, "
    "data BLOB NOT NULL, PRIMARY KEY (minute, host)) WITHOUT ROWID",
    // minute: minutes since the epoch; rtt_min and rtt_max are NULL without an answer.
    "CREATE TABLE IF NOT EXISTS minutes (host INTEGER NOT NULL, minute INTEGER NOT NULL, "
    "probes INTEGER NOT NULL, answers INTEGER NOT NULL, rtt_min INTEGER, rtt_max INTEGER, "
    "rtt_sum INTEGER NOT NULL, PRIMARY KEY (host, minute)) WITHOUT ROWID",
    // The passes of the running minute, not yet in their raw rows: a row per pass (t: its
    // start in ms) and group of HistoryStore::kPendingHosts host ids (chunk: the id divided by
    // it), packed as appendPending says. Appending to every host's raw row each pass rewrites the
    // whole minute's rows; these are moved into them once a minute instead.
    "CREATE TABLE IF NOT EXISTS pending (t INTEGER NOT NULL, chunk INTEGER NOT NULL, "
    "data BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS pending_chunk ON pending (chunk)",
    // The addresses a host given by name was probed at: a row when it changes (t: the start of
    // the pass in ms that first used it).
    "CREATE TABLE IF NOT EXISTS resolved (host INTEGER NOT NULL, t INTEGER NOT NULL, "
    "address TEXT NOT NULL, PRIMARY KEY (host, t)) WITHOUT ROWID",
};

int sqliteCode(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

bool isCorrupt(const QSqlError& e) {
    const int code = sqliteCode(e);
    return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

// The file, its write-ahead log and its shared index.
const char* const kFileEnds[] = {"", "-wal", "-shm"};

QString errorText(const QSqlError& e) {
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}
} // namespace

namespace {
// The offset of a mark record, which no sample has (its offset is below 60000).
constexpr quint16 kMarkOffset = 0xffff;
// The value of the mark after which results are in microseconds.
constexpr quint32 kMarkMicroseconds = 1;

// Raw rows a statement moving pending passes into their rows inserts at once.
constexpr int kRowsPerInsert = 256;

// Appends each row's records to its minute's row: a new row starts with the mark; a row that has
// it takes the records alone, and a row written before round trips were kept in microseconds (a
// run of an earlier version in the same minute) takes the mark with them.
QByteArray insertSamplesSql(int rows) {
    QByteArray sql("INSERT INTO raw (minute, host, data) VALUES (?, ?, ?)");
    for (int i = 1; i < rows; ++i)
        sql += ", (?, ?, ?)";
    sql += " ON CONFLICT (minute, host) DO UPDATE SET data = CAST(data || CASE WHEN "
           "substr(data, 1, 2) = X'FFFF' THEN substr(excluded.data, 7) ELSE excluded.data END "
           "AS BLOB)";
    return sql;
}

void appendRecord(QByteArray& out, quint16 offset, quint32 r) {
    const char bytes[6] = {char(offset & 0xff), char(offset >> 8),    char(r & 0xff),
                           char(r >> 8 & 0xff), char(r >> 16 & 0xff), char(r >> 24 & 0xff)};
    out.append(bytes, 6);
}

QByteArray record(quint16 offset, quint32 r) {
    QByteArray out;
    appendRecord(out, offset, r);
    return out;
}
} // namespace

namespace {
// A pending record: the host's id and the result's stored value (32 bits each, little-endian).
constexpr int kPendingRecord = 8;

void appendPending(QByteArray& out, int host, qint32 value) {
    const auto h = quint32(host);
    const auto r = quint32(value);
    const char bytes[kPendingRecord] = {
        char(h & 0xff), char(h >> 8 & 0xff), char(h >> 16 & 0xff), char(h >> 24 & 0xff),
        char(r & 0xff), char(r >> 8 & 0xff), char(r >> 16 & 0xff), char(r >> 24 & 0xff)};
    out.append(bytes, kPendingRecord);
}

quint32 readLe32(const uchar* b) {
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// Calls f(host, value) for each record of a pending row, in the order they came.
template <typename F> void forEachPending(const QByteArray& data, F&& f) {
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    for (qsizetype i = 0; i + kPendingRecord <= data.size(); i += kPendingRecord)
        f(int(readLe32(b + i)), qint32(readLe32(b + i + 4)));
}

} // namespace

QByteArray encodeSample(qint64 t, ProbeResult result) {
    return record(quint16(t % kMinuteMs), quint32(result.toStoredValue()));
}

QByteArray microsecondsMark() {
    return record(kMarkOffset, kMarkMicroseconds);
}

QList<HistorySample> decodeSamples(qint64 minute, const QByteArray& data) {
    QList<HistorySample> out;
    out.reserve(data.size() / 6);
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    bool micros = false; // a row written before the mark holds whole ms
    for (qsizetype i = 0; i + 6 <= data.size(); i += 6) {
        const quint16 offset = quint16(b[i] | b[i + 1] << 8);
        const quint32 r = quint32(b[i + 2]) | quint32(b[i + 3]) << 8 | quint32(b[i + 4]) << 16 |
                          quint32(b[i + 5]) << 24;
        if (offset == kMarkOffset) {
            micros = r == kMarkMicroseconds;
            continue;
        }
        qint32 value = qint32(r);
        if (!micros && value > 0) value = qint32(std::min<qint64>(value * 1000LL, INT32_MAX));
        out.append({minute * kMinuteMs + offset, ProbeResult::fromStoredValue(value)});
    }
    return out;
}

QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// The writer thread's side: its own connection, the host ids and states, the running minute's
// roll-ups, pruning.
class HistoryWriter : public QObject {
public:
    HistoryWriter(HistoryStore* store, const QString& path)
        : m_store(store), m_path(path),
          m_name(QStringLiteral("korvane-history-writer-%1").arg(quintptr(this))) {}

    void write(qint64 startedMs, const QList<HostSample>& samples) {
        QString why;
        const bool ok = writePass(startedMs, samples, &why);
        m_store->m_pending.fetchAndSubRelaxed(1);
        if (ok) {
            m_store->m_stored.fetchAndAddRelaxed(1);
            QMetaObject::invokeMethod(m_store, &HistoryStore::passStored, Qt::QueuedConnection);
        } else {
            m_store->m_dropped.fetchAndAddRelaxed(1);
            tell(TellWriteFailed,
                 QStringLiteral("The history file %1 could not be written (%2). Monitoring goes "
                                "on; this history is not kept until the file can be written.")
                     .arg(QDir::toNativeSeparators(m_path), why));
        }
    }

    // A reader found the file of that generation damaged: it is kept aside now, and the next
    // pass starts a new one.
    void damaged(int generation) {
        if (generation != m_store->m_generation.loadRelaxed() || !QFile::exists(m_path)) return;
        close();
        QString why;
        setAside(&why);
    }

    // Looks so often whether the file is still there: a deleted one is replaced at once, not
    // only at the next pass (which may be many minutes away).
    void checkFileEvery(int ms) {
        if (m_checkTimer) killTimer(m_checkTimer);
        m_checkTimer = startTimer(ms);
    }

    void finish() {
        if (m_checkTimer) killTimer(m_checkTimer); // on this thread, while it runs
        m_checkTimer = 0;
        if (m_open && db().transaction()) {
            QString why;
            QSqlError error;
            if (movePending(&error) && flushMinutes(&why))
                db().commit();
            else
                db().rollback();
        }
        close();
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() != m_checkTimer) return QObject::timerEvent(event);
        if (!fileIsGone()) return;
        startAnew();
        QString why;
        open(&why); // when it fails, the next pass tries again and tells why
    }

private:
    struct Acc {
        int probes = 0, answers = 0;
        qint32 min = -1, max = -1;
        qint64 sum = 0;
        // The roll-ups count whole ms.
        void add(ProbeResult result) {
            ++probes;
            if (!result.answered()) return;
            ++answers;
            const qint32 ms = result.roundTripMs();
            min = min < 0 ? ms : std::min(min, ms);
            max = std::max(max, ms);
            sum += ms;
        }
    };
    // A host of the file: its id, its latest state change and its running minute's roll-up.
    struct Entry {
        int id = 0;
        HostState state;
        Acc acc;
        // A host given by name: the address last stored for it (read from the file when its
        // first resolution of the run comes).
        std::optional<QString> resolved;
    };
    // A host of the pass before, at its place in the pass: the next pass most often has the
    // same one there, found without hashing its name and address.
    struct Place {
        HistoryHost host;
        qsizetype entry = -1;
    };

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    void tell(int kind, const QString& text) {
        HistoryStore* store = m_store;
        QMetaObject::invokeMethod(
            store, [store, kind, text] { store->tell(kind, text); }, Qt::QueuedConnection);
    }

    void close() {
        m_insertSample.reset();
        m_insertSamples.reset();
        m_insertPending.reset();
        m_insertHost.reset();
        m_updateState.reset();
        m_lastResolved.reset();
        m_insertResolved.reset();
        m_pruneResolved.reset();
        m_upsertMinute.reset();
        m_pruneSamples.reset();
        m_pruneMinutes.reset();
        m_hosts.clear();
        m_entries.clear();
        m_places.clear();
        m_accMinute = -1;
        if (QSqlDatabase::contains(m_name)) {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
        }
        m_open = false;
    }

    // Opens the file, once more after keeping a file that is no database aside.
    bool open(QString* why) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            QSqlError error;
            if (tryOpen(&error)) return true;
            close();
            if (attempt == 0 && isCorrupt(error) && setAside(why)) continue;
            if (why->isEmpty()) *why = errorText(error);
            return false;
        }
        return false;
    }

    bool tryOpen(QSqlError* error) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(m_path);
        // Never wait for a lock: a busy file drops the pass instead.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open()) {
            *error = db.lastError();
            return false;
        }
        QSqlQuery q(db);
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"})
            if (!q.exec(QString::fromLatin1(sql))) {
                *error = q.lastError();
                return false;
            }
        for (const char* sql : kSchema)
            if (!q.exec(QString::fromLatin1(sql))) {
                *error = q.lastError();
                return false;
            }
        if (!q.exec(QStringLiteral("SELECT id, name, address, occurrence, up, since FROM hosts"))) {
            *error = q.lastError();
            return false;
        }
        while (q.next()) {
            HostState state;
            if (!q.value(4).isNull())
                state = {q.value(4).toInt() ? HostState::Kind::Up : HostState::Kind::Down,
                         q.value(5).toLongLong()};
            m_hosts.insert({q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()},
                           m_entries.size());
            m_entries.append({q.value(0).toInt(), state, {}, {}});
        }
        // A read that stops at a damaged page is not the table's end.
        if (q.lastError().isValid()) {
            *error = q.lastError();
            return false;
        }
        auto prepare = [&](std::optional<QSqlQuery>& query, const char* sql) {
            query.emplace(db);
            if (query->prepare(QString::fromLatin1(sql))) return true;
            *error = query->lastError();
            return false;
        };
        if (!prepare(m_insertSample, insertSamplesSql(1).constData()) ||
            !prepare(m_insertSamples, insertSamplesSql(kRowsPerInsert).constData()) ||
            !prepare(m_insertPending, "INSERT INTO pending (t, chunk, data) VALUES (?, ?, ?)") ||
            !prepare(m_insertHost,
                     "INSERT INTO hosts (name, address, occurrence) VALUES (?, ?, ?)") ||
            !prepare(m_updateState, "UPDATE hosts SET up = ?, since = ? WHERE id = ?") ||
            !prepare(m_lastResolved,
                     "SELECT address FROM resolved WHERE host = ? ORDER BY t DESC LIMIT 1") ||
            !prepare(m_insertResolved,
                     "INSERT OR REPLACE INTO resolved (host, t, address) VALUES (?, ?, ?)") ||
            // Each host keeps its latest row, however old.
            !prepare(m_pruneResolved,
                     "DELETE FROM resolved WHERE t < ? AND t < (SELECT max(r.t) FROM resolved r "
                     "WHERE r.host = resolved.host)") ||
            !prepare(m_upsertMinute,
                     "INSERT INTO minutes (host, minute, probes, answers, rtt_min, rtt_max, "
                     "rtt_sum) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (host, minute) DO UPDATE "
                     "SET probes = probes + excluded.probes, answers = answers + "
                     "excluded.answers, rtt_min = min(coalesce(rtt_min, excluded.rtt_min), "
                     "coalesce(excluded.rtt_min, rtt_min)), rtt_max = max(coalesce(rtt_max, "
                     "excluded.rtt_max), coalesce(excluded.rtt_max, rtt_max)), rtt_sum = "
                     "rtt_sum + excluded.rtt_sum") ||
            !prepare(m_pruneSamples, "DELETE FROM raw WHERE minute < ?") ||
            !prepare(m_pruneMinutes, "DELETE FROM minutes WHERE host = ? AND minute < ?"))
            return false;
        if (!settleLastRun(error)) return false;
        for (int i = 0; i < 3; ++i)
            m_identity[i] = identityOfFile(m_path + QLatin1String(kFileEnds[i]));
        m_open = true;
        return true;
    }

    // Whether the open file is still the one the path names: deleted or replaced while the
    // run goes on, the writes would go to a file nobody can see.
    bool fileIsGone() const { return m_open && identityOfFile(m_path) != m_identity[0]; }

    // The file went: the next open starts a new one, as at a first start, and readers move to
    // it. The old file's write-ahead log and shared index, while still there, would be taken for
    // the new file's (a reader of the old file keeps them from going at close()).
    void startAnew() {
        close();
        for (int i = 1; i < 3; ++i) {
            const QString name = m_path + QLatin1String(kFileEnds[i]);
            if (m_identity[i] && identityOfFile(name) == m_identity[i]) QFile::remove(name);
        }
        m_store->m_generation.fetchAndAddRelaxed(1);
    }

    // A file that is no database, or a damaged one, is kept as history.db.bad (or .bad.1, .bad.2,
    // ... beside the copies kept before, which stay) and a new file started. Its write-ahead log
    // goes with it, as the copy's own; left behind, it would be taken into the new file.
    bool setAside(QString* why) {
        const QString aside =
            freeBadCopyName(m_path, {QStringLiteral("-wal"), QStringLiteral("-shm")});
        if (!QFile::rename(m_path, aside)) {
            *why = QStringLiteral("it is damaged and could not be renamed");
            return false;
        }
        const QString wal = m_path + QStringLiteral("-wal");
        if (QFile::exists(wal) && !QFile::rename(wal, aside + QStringLiteral("-wal")))
            QFile::remove(wal);
        QFile::remove(m_path + QStringLiteral("-shm"));
        m_store->m_generation.fetchAndAddRelaxed(1);
        tell(TellSetAside,
             QStringLiteral("The history file %1 could not be read. It has been kept as %2, and "
                            "the history starts again.")
                 .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(aside)));
        return true;
    }

    bool fail(const QSqlError& e, QString* why) {
        *why = errorText(e);
        const bool corrupt = isCorrupt(e);
        db().rollback();
        close(); // the host ids and states are read again on the next pass
        if (corrupt) setAside(why);
        return false;
    }

    // A failure of the connection itself (its handle gone before fail() removes it).
    bool failDb(QString* why) {
        const QSqlError e = db().lastError();
        return fail(e, why);
    }

    // Adds a minute's probes to its roll-up.
    bool upsertMinute(int host, qint64 minute, const Acc& a) {
        QSqlQuery& q = *m_upsertMinute;
        q.bindValue(0, host);
        q.bindValue(1, minute);
        q.bindValue(2, a.probes);
        q.bindValue(3, a.answers);
        q.bindValue(4, a.min >= 0 ? QVariant(a.min) : QVariant());
        q.bindValue(5, a.max >= 0 ? QVariant(a.max) : QVariant());
        q.bindValue(6, a.sum);
        return q.exec();
    }

    bool flushMinutes(QString* why) {
        for (const Entry& e : std::as_const(m_entries))
            if (e.acc.probes > 0 && !upsertMinute(e.id, m_accMinute, e.acc)) {
                m_error = m_upsertMinute->lastError();
                *why = errorText(m_error);
                return false;
            }
        for (Entry& e : m_entries)
            e.acc = {};
        return true;
    }

    // A run that ended without writing its last roll-up (killed, or its file failed within a
    // minute) left samples that no roll-up counts. A roll-up counts the first of its minute's
    // samples (they are appended in time order), so the samples past its probes are rolled up
    // now; the last few minutes are looked at, as only those can be left so.
    bool rollUpLeftovers(QSqlError* error) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT max(minute) FROM raw")) || !q.next()) {
            *error = q.lastError();
            return false;
        }
        if (q.value(0).isNull()) return true;
        const qint64 newest = q.value(0).toLongLong();
        q.finish();
        q.prepare(QStringLiteral("SELECT raw.minute, raw.host, raw.data, minutes.probes FROM raw "
                                 "LEFT JOIN minutes ON minutes.host = raw.host AND "
                                 "minutes.minute = raw.minute WHERE raw.minute >= ?"));
        q.bindValue(0, newest - 2);
        if (!q.exec()) {
            *error = q.lastError();
            return false;
        }
        struct Leftover {
            int host;
            qint64 minute;
            Acc acc;
        };
        QList<Leftover> leftovers;
        while (q.next()) {
            const qint64 minute = q.value(0).toLongLong();
            const QList<HistorySample> samples = decodeSamples(minute, q.value(2).toByteArray());
            Leftover left{q.value(1).toInt(), minute, {}};
            for (qsizetype i = q.value(3).toLongLong(); i < samples.size(); ++i)
                left.acc.add(samples[i].result);
            if (left.acc.probes > 0) leftovers.append(left);
        }
        if (q.lastError().isValid()) {
            *error = q.lastError();
            return false;
        }
        q.finish();
        for (const Leftover& left : std::as_const(leftovers))
            if (!upsertMinute(left.host, left.minute, left.acc)) {
                *error = m_upsertMinute->lastError();
                return false;
            }
        return true;
    }

    // What the run before left: its pending passes moved into their rows, then its samples that
    // no roll-up counts rolled up; in one transaction, which writes only when there is any.
    bool settleLastRun(QSqlError* error) {
        if (!db().transaction()) {
            *error = db().lastError();
            return false;
        }
        if (!movePending(error) || !rollUpLeftovers(error)) {
            db().rollback();
            return false;
        }
        if (!db().commit()) {
            *error = db().lastError();
            db().rollback();
            return false;
        }
        return true;
    }

    // The pending passes moved into their raw rows: each host's records of a minute appended to
    // that minute's row in the order they came, kRowsPerInsert rows to a statement. Read a group
    // of hosts at a time, so only a group's rows are held.
    bool movePending(QSqlError* error) {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT chunk, t, data FROM pending ORDER BY chunk, rowid"))) {
            *error = q.lastError();
            return false;
        }
        bool any = false;
        qint64 chunk = -1;
        // The group's rows of a minute, by host id less the group's first; most often the
        // group's passes all fall in one minute.
        struct MinuteRows {
            qint64 minute;
            QList<QByteArray> rows;
        };
        QList<MinuteRows> group;
        QList<std::pair<std::pair<qint64, int>, QByteArray>> queued; // (minute, host), records
        auto write = [&](bool all) {
            qsizetype done = 0;
            for (; queued.size() - done >= kRowsPerInsert; done += kRowsPerInsert) {
                for (int i = 0; i < kRowsPerInsert; ++i) {
                    const auto& [key, data] = queued[done + i];
                    m_insertSamples->bindValue(3 * i, key.first);
                    m_insertSamples->bindValue(3 * i + 1, key.second);
                    m_insertSamples->bindValue(3 * i + 2, data);
                }
                if (!m_insertSamples->exec()) {
                    *error = m_insertSamples->lastError();
                    return false;
                }
            }
            for (; all && done < queued.size(); ++done) {
                const auto& [key, data] = queued[done];
                m_insertSample->bindValue(0, key.first);
                m_insertSample->bindValue(1, key.second);
                m_insertSample->bindValue(2, data);
                if (!m_insertSample->exec()) {
                    *error = m_insertSample->lastError();
                    return false;
                }
            }
            queued.remove(0, done);
            return true;
        };
        auto endChunk = [&] {
            std::sort(group.begin(), group.end(),
                      [](const MinuteRows& a, const MinuteRows& b) { return a.minute < b.minute; });
            for (MinuteRows& m : group)
                for (qsizetype i = 0; i < m.rows.size(); ++i)
                    if (!m.rows[i].isEmpty())
                        queued.append({{m.minute, int(chunk * HistoryStore::kPendingHosts + i)},
                                       m.rows[i]}); // shared, not copied
            group.clear();
            return write(false);
        };
        while (q.next()) {
            any = true;
            if (q.value(0).toLongLong() != chunk) {
                if (!endChunk()) return false;
                chunk = q.value(0).toLongLong();
            }
            const qint64 t = q.value(1).toLongLong();
            const qint64 minute = t / kMinuteMs;
            const auto offset = quint16(t % kMinuteMs);
            auto m = std::find_if(group.begin(), group.end(),
                                  [&](const MinuteRows& r) { return r.minute == minute; });
            if (m == group.end()) {
                group.append({minute, QList<QByteArray>(HistoryStore::kPendingHosts)});
                m = group.end() - 1;
            }
            const qint64 first = chunk * HistoryStore::kPendingHosts;
            forEachPending(q.value(2).toByteArray(), [&](int host, qint32 value) {
                // A record outside its group (which no writer makes) is read by no one either.
                if (host < first || host - first >= HistoryStore::kPendingHosts) return;
                QByteArray& row = m->rows[host - first];
                if (row.isEmpty()) {
                    row.reserve(6 * 61); // the mark and a pass a second
                    appendRecord(row, kMarkOffset, kMarkMicroseconds);
                }
                appendRecord(row, offset, quint32(value));
            });
        }
        // A read that stops at a damaged page is not the table's end.
        if (q.lastError().isValid()) {
            *error = q.lastError();
            return false;
        }
        q.finish();
        if (!any) return true;
        if (!endChunk() || !write(true)) return false;
        if (!q.exec(QStringLiteral("DELETE FROM pending"))) {
            *error = q.lastError();
            return false;
        }
        return true;
    }

    bool prune(qint64 nowMs, bool minutesToo, QString* why) {
        const qint64 hosts = std::max<qint64>(1, m_hosts.size());
        const qint64 rawFrom = nowMs - HistoryStore::rawKeepMs(hosts);
        const qint64 minuteFrom = nowMs / kMinuteMs - HistoryStore::minuteKeepMinutes(hosts);
        m_pruneSamples->bindValue(0, rawFrom / kMinuteMs);
        if (!m_pruneSamples->exec()) {
            m_error = m_pruneSamples->lastError();
            *why = errorText(m_error);
            return false;
        }
        if (!minutesToo) return true;
        m_pruneResolved->bindValue(0, minuteFrom * kMinuteMs);
        if (!m_pruneResolved->exec()) {
            m_error = m_pruneResolved->lastError();
            *why = errorText(m_error);
            return false;
        }
        for (const Entry& e : std::as_const(m_entries)) {
            m_pruneMinutes->bindValue(0, e.id);
            m_pruneMinutes->bindValue(1, minuteFrom);
            if (!m_pruneMinutes->exec()) {
                m_error = m_pruneMinutes->lastError();
                *why = errorText(m_error);
                return false;
            }
        }
        return true;
    }

    bool writePass(qint64 startedMs, const QList<HostSample>& samples, QString* why) {
        if (fileIsGone()) startAnew();
        if (!m_open && !open(why)) return false;
        // No handle of the connection is kept here: fail() removes it.
        if (!db().transaction()) return failDb(why);
        const qint64 minute = startedMs / kMinuteMs;
        if (minute != m_accMinute) {
            if (m_accMinute >= 0 && !flushMinutes(why))
                return fail(m_upsertMinute->lastError(), why);
            // The minute's passes into their rows: a minute over, or the clock moved.
            if (!movePending(&m_error)) return fail(m_error, why);
            // Pruned once a minute; the roll-ups once an hour and at the first pass.
            const bool minutesToo = m_accMinute < 0 || minute / 60 != m_accMinute / 60;
            m_accMinute = minute;
            if (!prune(startedMs, minutesToo, why)) return fail(m_error, why);
        }
        QList<QByteArray> chunks; // the pass's records by group of host ids
        m_places.resize(samples.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const HostSample& s = samples[i];
            Place& place = m_places[i];
            if (place.entry < 0 || place.host.occurrence != s.occurrence ||
                place.host.name != s.name || place.host.address != s.address) {
                HistoryHost key{s.name, s.address, s.occurrence};
                auto found = m_hosts.constFind(key);
                if (found == m_hosts.cend()) {
                    m_insertHost->bindValue(0, s.name);
                    m_insertHost->bindValue(1, s.address);
                    m_insertHost->bindValue(2, s.occurrence);
                    if (!m_insertHost->exec()) return fail(m_insertHost->lastError(), why);
                    found = m_hosts.insert(key, m_entries.size());
                    m_entries.append({m_insertHost->lastInsertId().toInt(), {}, {}, {}});
                }
                place = {std::move(key), *found};
            }
            Entry* it = &m_entries[place.entry];
            const qsizetype chunk = it->id / HistoryStore::kPendingHosts;
            if (chunk >= chunks.size()) chunks.resize(chunk + 1);
            if (chunks[chunk].isEmpty()) chunks[chunk].reserve(HistoryStore::kPendingHosts * 8);
            appendPending(chunks[chunk], it->id, s.result.toStoredValue());

            const bool answered = s.result.answered();
            const HostState::Kind kind = answered ? HostState::Kind::Up : HostState::Kind::Down;
            if (it->state.kind != kind) {
                it->state = {kind, startedMs};
                m_updateState->bindValue(0, answered ? 1 : 0);
                m_updateState->bindValue(1, startedMs);
                m_updateState->bindValue(2, it->id);
                if (!m_updateState->exec()) return fail(m_updateState->lastError(), why);
            }
            it->acc.add(s.result);
            if (s.resolution.status == IpStatus::Success && !storeResolved(*it, startedMs, s, why))
                return false;
        }
        // The pass as a row per group of hosts, not a row per host: see the table `pending`.
        for (qsizetype chunk = 0; chunk < chunks.size(); ++chunk) {
            if (chunks[chunk].isEmpty()) continue;
            m_insertPending->bindValue(0, startedMs);
            m_insertPending->bindValue(1, chunk);
            m_insertPending->bindValue(2, chunks[chunk]);
            if (!m_insertPending->exec()) return fail(m_insertPending->lastError(), why);
        }
        if (!db().commit()) return failDb(why);
        return true;
    }

    // A row of `resolved` when the address a name gave differs from the one stored last.
    bool storeResolved(Entry& entry, qint64 startedMs, const HostSample& s, QString* why) {
        const QString address = s.resolution.address.text();
        if (!entry.resolved) {
            m_lastResolved->bindValue(0, entry.id);
            if (!m_lastResolved->exec()) return fail(m_lastResolved->lastError(), why);
            entry.resolved =
                m_lastResolved->next() ? m_lastResolved->value(0).toString() : QString();
            m_lastResolved->finish();
        }
        if (*entry.resolved == address) return true;
        m_insertResolved->bindValue(0, entry.id);
        m_insertResolved->bindValue(1, startedMs);
        m_insertResolved->bindValue(2, address);
        if (!m_insertResolved->exec()) return fail(m_insertResolved->lastError(), why);
        entry.resolved = address;
        return true;
    }

    HistoryStore* m_store;
    QString m_path;
    QString m_name;
    bool m_open = false;
    int m_checkTimer = 0;
    QHash<HistoryHost, qsizetype> m_hosts; // the place of each in m_entries
    QList<Entry> m_entries;
    QList<Place> m_places;
    qint64 m_accMinute = -1;
    // Of the open file, its write-ahead log and its shared index.
    std::optional<FileIdentity> m_identity[3];
    QSqlError m_error; // of the last statement that failed
    std::optional<QSqlQuery> m_insertSample, m_insertSamples, m_insertPending, m_insertHost,
        m_updateState, m_lastResolved, m_insertResolved, m_pruneResolved, m_upsertMinute,
        m_pruneSamples, m_pruneMinutes;
};

HistoryStore::HistoryStore(const QString& path, UserMessages* messages, QObject* parent)
    : QObject(parent), m_path(path), m_messages(messages), m_thread(new QThread),
      m_writer(new HistoryWriter(this, path)),
      m_callerReads(std::make_unique<HistoryReads>(
          *this, QStringLiteral("korvane-history-reader-%1").arg(quintptr(this)))),
      m_readThread(new QThread), m_readContext(new QObject), m_threadReads(nullptr) {
    m_thread->setObjectName(QStringLiteral("history"));
    m_writer->moveToThread(m_thread);
    m_thread->start(QThread::LowPriority);
    setFileCheckInterval(kFileCheckMs);
    m_readThread->setObjectName(QStringLiteral("history-read"));
    m_readContext->moveToThread(m_readThread);
    m_readThread->start();
    // The reader thread's connection is made there, before its first read.
    QMetaObject::invokeMethod(
        m_readContext,
        [this] {
            m_threadReads = new HistoryReads(
                *this, QStringLiteral("korvane-history-thread-reader-%1").arg(quintptr(this)));
        },
        Qt::QueuedConnection);
}

HistoryStore::~HistoryStore() {
    // The reads under way end first (their results are not handed over); the reader thread's
    // connection goes on that thread.
    QMetaObject::invokeMethod(
        m_readContext,
        [this] {
            delete m_threadReads;
            m_threadReads = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_readThread->quit();
    m_readThread->wait();
    delete m_readContext;
    delete m_readThread;
    QMetaObject::invokeMethod(
        m_writer, [w = m_writer] { w->finish(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_writer;
    delete m_thread;
    m_callerReads.reset();
}

void HistoryStore::post(std::function<void(const HistoryReads&)> job) {
    m_reads.ref();
    QMetaObject::invokeMethod(
        m_readContext, [this, job = std::move(job)] { job(*m_threadReads); }, Qt::QueuedConnection);
}

void HistoryStore::deliver(std::function<void()> result) {
    QMetaObject::invokeMethod(
        this,
        [this, result = std::move(result)] {
            m_reads.deref();
            result();
        },
        Qt::QueuedConnection);
}

void HistoryStore::flushReads() {
    // A result handed over may ask for another read (a window reading again): until none is left.
    while (m_reads.loadAcquire() > 0) {
        QMetaObject::invokeMethod(
            m_readContext, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

QList<HistorySample> HistoryStore::samples(const HistoryHost& host, qint64 fromMs,
                                           qint64 toMs) const {
    return m_callerReads->samples(host, fromMs, toMs);
}

QList<MinuteRollup> HistoryStore::rollups(const HistoryHost& host, qint64 fromMinute,
                                          qint64 toMinute) const {
    return m_callerReads->rollups(host, fromMinute, toMinute);
}

HostState HistoryStore::stateBefore(const HistoryHost& host, qint64 ms) const {
    return m_callerReads->stateBefore(host, ms);
}

HostStatistics HistoryStore::statistics(const HistoryHost& host, qint64 nowMs) const {
    return m_callerReads->statistics(host, nowMs);
}

QList<ResolvedAddress> HistoryStore::resolvedAddresses(const HistoryHost& host, qint64 fromMs,
                                                       qint64 toMs) const {
    return m_callerReads->resolvedAddresses(host, fromMs, toMs);
}

void HistoryStore::setFileCheckInterval(int ms) {
    QMetaObject::invokeMethod(
        m_writer, [w = m_writer, ms] { w->checkFileEvery(ms); }, Qt::QueuedConnection);
}

void HistoryStore::follow(Monitor& monitor) {
    connect(&monitor, &Monitor::passApplied, this, &HistoryStore::record);
}

void HistoryStore::record(const QDateTime& started, qint64, const QList<HostSample>& samples) {
    if (m_pending.fetchAndAddRelaxed(1) >= kMaxPending) {
        m_pending.fetchAndSubRelaxed(1);
        m_dropped.fetchAndAddRelaxed(1);
        tell(TellBehind, QStringLiteral("The history file %1 is written too slowly; passes are "
                                        "left out of the history while it catches up.")
                             .arg(QDir::toNativeSeparators(m_path)));
        return;
    }
    const qint64 ms = started.toMSecsSinceEpoch();
    QMetaObject::invokeMethod(
        m_writer, [w = m_writer, ms, samples] { w->write(ms, samples); }, Qt::QueuedConnection);
}

void HistoryStore::flush() {
    QMetaObject::invokeMethod(
        m_writer, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this); // the writer's notices and passStored
}

void HistoryStore::tell(int kind, const QString& text) {
    if (kind < 0 || kind > 2 || m_told[kind]) return;
    m_told[kind] = true;
    if (m_messages) m_messages->message(kCaption, text);
}

qint64 HistoryStore::rawKeepMs(qint64 hosts) {
    return std::min(kRawKeepMs, kRawRowsCap / std::max<qint64>(1, hosts) * 1000);
}

qint64 HistoryStore::minuteKeepMinutes(qint64 hosts) {
    return std::min(kMinuteKeepMinutes, kMinuteRowsCap / std::max<qint64>(1, hosts));
}

HistoryReads::HistoryReads(const HistoryStore& store, const QString& connectionName)
    : m_store(store), m_name(connectionName) {}

HistoryReads::~HistoryReads() {
    if (QSqlDatabase::contains(m_name)) {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool HistoryReads::open() const {
    const int generation = m_store.m_generation.loadRelaxed();
    if (QSqlDatabase::contains(m_name)) {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (generation == m_generation && db.isOpen()) return true;
        db.close();
    }
    // No file yet: nothing to read (opening would make an empty one beside the writer's).
    if (!QFile::exists(m_store.m_path)) return false;
    QSqlDatabase db = QSqlDatabase::contains(m_name)
                          ? QSqlDatabase::database(m_name, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(m_store.m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=50"));
    m_generation = generation;
    return db.open();
}

void HistoryReads::readFailed(const QSqlQuery& query) const {
    if (!isCorrupt(query.lastError())) return;
    QMetaObject::invokeMethod(
        m_store.m_writer, [w = m_store.m_writer, g = m_generation] { w->damaged(g); },
        Qt::QueuedConnection);
}

int HistoryReads::hostId(const HistoryHost& host, HostState* latest) const {
    if (!open()) return -1;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, up, since FROM hosts WHERE name = ? AND address = ? AND "
                             "occurrence = ?"));
    q.bindValue(0, host.name);
    q.bindValue(1, host.address);
    q.bindValue(2, host.occurrence);
    if (!q.exec() || !q.next()) {
        readFailed(q);
        return -1;
    }
    if (latest && !q.value(1).isNull())
        *latest = {q.value(1).toInt() ? HostState::Kind::Up : HostState::Kind::Down,
                   q.value(2).toLongLong()};
    return q.value(0).toInt();
}

namespace {
// A read transaction on the reader's connection: its statements see one state of the file, not
// one before and one after a write of the writer between them.
class ReadSnapshot {
public:
    explicit ReadSnapshot(const QSqlDatabase& db) : m_db(db), m_open(m_db.transaction()) {}
    ~ReadSnapshot() {
        if (m_open) m_db.rollback(); // nothing written: ends the read
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    QSqlDatabase m_db;
    bool m_open;
};
} // namespace

QList<HistorySample> HistoryReads::samples(const HistoryHost& host, qint64 fromMs,
                                           qint64 toMs) const {
    QList<HistorySample> out;
    const int id = hostId(host);
    if (id < 0 || toMs <= fromMs) return out;
    // The raw rows and the pending passes in one snapshot: the writer moves the one into the
    // other once a minute.
    const ReadSnapshot snapshot(QSqlDatabase::database(m_name, false));
    // One look-up a minute: the minutes of all hosts lie between a host's minutes.
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.setForwardOnly(true);
    // Within the minutes the file holds (the first and last of its key: two quick look-ups).
    if (!q.exec(QStringLiteral("SELECT min(minute), max(minute) FROM raw")) || !q.next()) {
        readFailed(q);
        return out;
    }
    if (!q.value(0).isNull()) {
        const qint64 first = std::max(fromMs / kMinuteMs, q.value(0).toLongLong());
        const qint64 last = std::min((toMs - 1) / kMinuteMs, q.value(1).toLongLong());
        q.finish();
        // The minutes counted out by SQLite itself, each a look-up of the key: one statement,
        // not one a minute.
        q.prepare(QStringLiteral(
            "WITH RECURSIVE span(minute) AS (SELECT ? UNION ALL SELECT minute + 1 FROM span "
            "WHERE minute < ?) SELECT raw.minute, raw.data FROM span JOIN raw ON raw.minute = "
            "span.minute AND raw.host = ? ORDER BY raw.minute"));
        q.bindValue(0, first);
        q.bindValue(1, last);
        q.bindValue(2, id);
        if (!q.exec()) {
            readFailed(q);
            return out;
        }
        while (q.next())
            for (const HistorySample& s :
                 decodeSamples(q.value(0).toLongLong(), q.value(1).toByteArray()))
                if (s.t >= fromMs && s.t < toMs) out.append(s);
        readFailed(q);
    }
    q.finish();
    // The passes not yet in the raw rows, which all come after them. A file no writer of this
    // version opened has no such table (a read-only one): its raw rows are all there is.
    if (q.prepare(QStringLiteral("SELECT t, data FROM pending WHERE chunk = ? AND t >= ? AND "
                                 "t < ? ORDER BY rowid"))) {
        q.bindValue(0, id / HistoryStore::kPendingHosts);
        q.bindValue(1, fromMs);
        q.bindValue(2, toMs);
        if (q.exec()) {
            while (q.next()) {
                const qint64 t = q.value(0).toLongLong();
                forEachPending(q.value(1).toByteArray(), [&](int host, qint32 value) {
                    if (host == id) out.append({t, ProbeResult::fromStoredValue(value)});
                });
            }
        }
        readFailed(q);
    }
    // A minute's samples are in the order they came; after the clock went back that is not
    // their time order.
    const auto byTime = [](const HistorySample& a, const HistorySample& b) { return a.t < b.t; };
    if (!std::is_sorted(out.begin(), out.end(), byTime))
        std::stable_sort(out.begin(), out.end(), byTime);
    return out;
}

QList<MinuteRollup> HistoryReads::rollups(const HistoryHost& host, qint64 fromMinute,
                                          qint64 toMinute) const {
    QList<MinuteRollup> out;
    const int id = hostId(host);
    if (id < 0) return out;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT minute, probes, answers, rtt_min, rtt_max, rtt_sum FROM "
                             "minutes WHERE host = ? AND minute >= ? AND minute < ? ORDER BY "
                             "minute"));
    q.bindValue(0, id);
    q.bindValue(1, fromMinute);
    q.bindValue(2, toMinute);
    if (!q.exec()) {
        readFailed(q);
        return out;
    }
    while (q.next()) {
        MinuteRollup r;
        r.minute = q.value(0).toLongLong();
        r.probes = q.value(1).toInt();
        r.answers = q.value(2).toInt();
        if (!q.value(3).isNull()) r.rttMin = q.value(3).toInt();
        if (!q.value(4).isNull()) r.rttMax = q.value(4).toInt();
        if (r.answers > 0) r.rttAvg = q.value(5).toDouble() / r.answers;
        out.append(r);
    }
    readFailed(q);
    return out;
}

HostState HistoryReads::stateBefore(const HistoryHost& host, qint64 ms) const {
    // The host keeps its latest change; a state before that comes from the day of samples
    // before `ms` (a run that began earlier counts from the first of them).
    HostState latest;
    if (hostId(host, &latest) < 0 || latest.kind == HostState::Kind::Unknown) return {};
    if (latest.since < ms) return latest;
    return stateAfter({}, samples(host, ms - 24LL * 3600 * 1000, ms));
}

HostStatistics HistoryReads::statistics(const HistoryHost& host, qint64 nowMs) const {
    const qint64 from = nowMs - 24LL * 3600 * 1000;
    HostStatistics stats =
        computeHostStats(samples(host, from, nowMs + 1), stateBefore(host, from), nowMs);
    if (const QList<ResolvedAddress> r = resolvedAddresses(host, nowMs, nowMs + 1); !r.isEmpty())
        stats.resolved = r.constLast();
    return stats;
}

QList<ResolvedAddress> HistoryReads::resolvedAddresses(const HistoryHost& host, qint64 fromMs,
                                                       qint64 toMs) const {
    QList<ResolvedAddress> out;
    const int id = hostId(host);
    if (id < 0) return out;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    q.setForwardOnly(true);
    // The row in force at fromMs, and those after it.
    q.prepare(QStringLiteral(
        "SELECT t, address FROM resolved WHERE host = ? AND t < ? AND t >= coalesce((SELECT "
        "max(t) FROM resolved WHERE host = ? AND t <= ?), 0) ORDER BY t"));
    q.bindValue(0, id);
    q.bindValue(1, toMs);
    q.bindValue(2, id);
    q.bindValue(3, fromMs);
    if (!q.exec()) {
        readFailed(q);
        return out;
    }
    while (q.next())
        out.append({q.value(0).toLongLong(), q.value(1).toString()});
    return out;
}
