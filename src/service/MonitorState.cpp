/*
 * Turns the outages of failing hosts into JSON text and back, and keeps them in one file across
 * restarts. Both monitorStateText overloads pass their hosts through a callback to the same
 * stateText, so they differ only in order and selection; parseMonitorState reads that text back
 * and refuses it whole at the first thing it cannot accept. MonitorStateKeeper ties this to the
 * monitor: restore() reads and judges the file, and each finished pass calls save(). restore() has
 * to run before the first pass ends, because save() starts without a remembered change count and
 * would write over the file unread.
 */
#include "service/MonitorState.h"

#include "core/settings/Settings.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

namespace {

// The mark by which parseMonitorState knows its own files. With another text here, files written
// before are refused as foreign and moved aside at the next start.
const QString kFormat = QStringLiteral("korvane-monitor outages");
// The parser takes exactly this number, neither an older nor a newer one, so raising it makes
// existing files unusable unless the parser learns to read both.
constexpr int kVersion = 1;
// Whole numbers a JSON reader keeps exactly (2^53).
constexpr double kExactLimit = 9007199254740992.0;

// UTC keeps the text independent of the machine's time zone, and its closing "Z" lets the parser
// read back the same instant, to the millisecond.
QString timeText(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// A JSON string: quote, backslash and control characters escaped, the rest as UTF-8. A lone
// surrogate has no UTF-8 form; it is written as its escape, which the reader gives back.
void appendJsonString(QByteArray& out, const QString& text) {
    out.append('"');
    // Most texts are printable ASCII with nothing to escape: copied in one go.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
    });
    if (plain) {
        const qsizetype at = out.size();
        out.resize(at + text.size());
        std::transform(text.cbegin(), text.cend(), out.begin() + at,
                       [](QChar c) { return char(c.unicode()); });
        out.append('"');
        return;
    }
    // The slow way goes by UTF-16 units. A high surrogate is looked at together with the unit
    // after it, so a low one met on its own here has no partner and is escaped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'"' || c == u'\\') {
            out.append('\\').append(char(c));
        } else if (c < 0x20 ||
                   (QChar::isSurrogate(c) && !(QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                                               QChar::isLowSurrogate(text[i + 1].unicode())))) {
            // Backslash, "u" and four hex digits make six characters, seven with the closing null;
            // a UTF-16 unit never needs more than four digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
            out.append(escape);
        } else if (c < 0x80) {
            out.append(char(c));
        } else {
            // A high surrogate that gets this far has its partner. The pair is converted as one,
            // since half of it has no UTF-8 form: for D83D DE00, length is 2, four bytes are
            // written, i moves on by 1 here and by 1 in the loop head.
            const qsizetype length = QChar::isHighSurrogate(c) ? 2 : 1;
            out.append(text.mid(i, length).toUtf8());
            i += length - 1;
        }
    }
    out.append('"');
}

std::optional<qint64> wholeNumber(const QJsonValue& v, qint64 least) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Written as a negated comparison so that a NaN would fail it too. 2^53 itself is refused
    // because 2^53 + 1 reads as the same double; 1.5 fails the floor test.
    if (!(d >= double(least)) || d >= kExactLimit || std::floor(d) != d) return std::nullopt;
    return qint64(d);
}

} // namespace

namespace {
// The state file's text for outages in the order `each` gives them: each(visit) calls
// visit(id, outage) for every failing host.
template <typename Each>
QByteArray stateText(const QDateTime& written, qint32 pings, qsizetype hosts, Each each) {
    // Written by hand: QJsonObject costs ten times more, and a pass over 100,000 failing hosts
    // writes them all.
    QByteArray out;
    // Only a first size, to spare repeated growth; the array still grows when names are long.
    // hosts may therefore be larger than the number of hosts visited.
    out.reserve(160 + hosts * 200);
    out.append("{\n  \"format\": ");
    appendJsonString(out, kFormat);
    out.append(",\n  \"version\": ").append(QByteArray::number(kVersion));
    out.append(",\n  \"written\": ");
    appendJsonString(out, timeText(written));
    out.append(",\n  \"pings\": ").append(QByteArray::number(pings));
    out.append(",\n  \"hosts\": [");
    // Hosts that went down in the same pass share their time: its text is made once. Found by
    // the local date and time, which cost nothing to read (the instant of a local time costs a
    // time-zone look-up), then matched whole, so that the two hours of a change back from
    // daylight time stay apart.
    struct Since {
        QDateTime at;
        QByteArray text;
    };
    // Keyed by the local date and time in milliseconds. On the night the clock goes back, 01:30
    // comes twice: both have the same key, but they are different instants, so the list under that
    // key gets two entries with two texts.
    QHash<qint64, QList<Since>> sinceTexts;
    bool first = true;
    each([&](const HostId& id, const HostOutage& o) {
        out.append(first ? "\n    {\"name\": " : ",\n    {\"name\": ");
        first = false;
        appendJsonString(out, id.name);
        out.append(", \"address\": ");
        appendJsonString(out, id.address);
        out.append(", \"occurrence\": ").append(QByteArray::number(id.occurrence));
        out.append(", \"count\": ").append(QByteArray::number(o.count));
        out.append(", \"failuresInRow\": ").append(QByteArray::number(o.streak));
        out.append(", \"downSince\": ");
        const qint64 local =
            o.downSince.date().toJulianDay() * 86400000 + o.downSince.time().msecsSinceStartOfDay();
        // Creates an empty list for a time not met before. The reference stays good through this
        // call because nothing else is put into the hash before it is used.
        QList<Since>& same = sinceTexts[local];
        const auto match = std::find_if(same.cbegin(), same.cend(),
                                        [&](const Since& s) { return s.at == o.downSince; });
        if (match != same.cend()) {
            out.append(match->text);
        } else {
            // Kept with its quotes, so that a later host with the same time appends it as it is.
            QByteArray quoted;
            appendJsonString(quoted, timeText(o.downSince));
            out.append(quoted);
            same.append({o.downSince, quoted});
        }
        out.append(o.reported ? ", \"reported\": true}" : ", \"reported\": false}");
    });
    // first is still true when no host was visited: the bracket then closes on its own line as
    // "hosts": [], which the parser reads as an empty list.
    out.append(first ? "]\n}\n" : "\n  ]\n}\n");
    return out;
}
} // namespace

QByteArray monitorStateText(const MonitorState& state) {
    // A stable order (the hash's is not), so that the same state writes the same file.
    QList<QHash<HostId, HostOutage>::const_iterator> hosts;
    // Iterators instead of copies of names and outages. They hold as long as state.outages is not
    // changed, which the const reference sees to within this function.
    hosts.reserve(state.outages.size());
    for (auto it = state.outages.cbegin(); it != state.outages.cend(); ++it)
        hosts.append(it);
    std::sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) {
        const HostId &x = a.key(), &y = b.key();
        // compare() goes by the code units and not by the locale, so the order is the same on
        // every machine. Occurrence decides between rows with equal name and address.
        if (const int c = x.name.compare(y.name)) return c < 0;
        if (const int c = x.address.compare(y.address)) return c < 0;
        return x.occurrence < y.occurrence;
    });
    return stateText(state.written, state.pings, hosts.size(), [&](const auto& visit) {
        for (const auto& it : hosts)
            visit(it.key(), it.value());
    });
}

QByteArray monitorStateText(const QDateTime& written, qint32 pings,
                            const QList<WatchedHost>& hosts) {
    // hosts.size() counts the hosts without an outage as well; it serves only as the reservation.
    // The filter is in the callback, which leaves the list unsorted and uncopied.
    return stateText(written, pings, hosts.size(), [&](const auto& visit) {
        for (const WatchedHost& h : hosts)
            if (!h.outage.isEmpty()) visit(h.id, h.outage);
    });
}

std::optional<MonitorState> parseMonitorState(const QByteArray& text, QString* why) {
    // Sets the reason if the caller asked for one. Reasons begin in lower case and end with a full
    // stop because restore() puts them after "cannot be used: " and goes on with a new sentence.
    const auto bad = [why](const QString& reason) -> std::optional<MonitorState> {
        if (why) *why = reason;
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return bad(QStringLiteral("it is no JSON (%1 at byte %2).")
                       .arg(error.errorString())
                       .arg(error.offset));
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value(QStringLiteral("format")).toString() != kFormat)
        return bad(QStringLiteral("it is not a state file of korvane-monitor."));
    // Looked at before anything else in the file, so that a file of another version is reported as
    // that and not as damaged.
    const std::optional<qint64> version = wholeNumber(root.value(QStringLiteral("version")), 1);
    if (!version) return bad(QStringLiteral("it names no version of its format."));
    if (*version != kVersion)
        return bad(QStringLiteral("it is of version %1 of the format, which this copy does not "
                                  "know (it knows %2).")
                       .arg(*version)
                       .arg(kVersion));

    MonitorState state;
    state.written =
        QDateTime::fromString(root.value(QStringLiteral("written")).toString(), Qt::ISODateWithMs);
    // The lower limit is that of qint32 and not 1: a file written under a Pings of 0 or below must
    // read back too. monitorStateMaxAgeSeconds has its own answer to such values.
    const std::optional<qint64> pings =
        wholeNumber(root.value(QStringLiteral("pings")), std::numeric_limits<qint32>::min());
    if (!state.written.isValid() || !pings || *pings > std::numeric_limits<qint32>::max())
        return bad(QStringLiteral("its time or its Pings is damaged."));
    state.pings = qint32(*pings);
    const QJsonValue hosts = root.value(QStringLiteral("hosts"));
    if (!hosts.isArray()) return bad(QStringLiteral("its list of hosts is damaged."));
    const QJsonArray list = hosts.toArray();
    // One bad host refuses the whole file; no partial state is returned. The number in the message
    // counts from 1.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject h = list[i].toObject();
        const QJsonValue name = h.value(QStringLiteral("name"));
        const QJsonValue address = h.value(QStringLiteral("address"));
        // The least values differ: a listed host has at least one failure in a row, while its
        // count may be 0. A count of 2 with 5 in a row is accepted, 5 with 2 is refused further
        // down.
        const auto occurrence = wholeNumber(h.value(QStringLiteral("occurrence")), 0);
        const auto count = wholeNumber(h.value(QStringLiteral("count")), 0);
        const auto streak = wholeNumber(h.value(QStringLiteral("failuresInRow")), 1);
        const QDateTime since = QDateTime::fromString(
            h.value(QStringLiteral("downSince")).toString(), Qt::ISODateWithMs);
        const QJsonValue reported = h.value(QStringLiteral("reported"));
        // The order matters: each optional is tested before it is dereferenced, and the upper
        // limits make the narrowing to int below lossless.
        if (!list[i].isObject() || !name.isString() || !address.isString() || !occurrence ||
            *occurrence > std::numeric_limits<int>::max() || !count ||
            *count > std::numeric_limits<int>::max() || !streak || *count > *streak ||
            !since.isValid() || !reported.isBool())
            return bad(QStringLiteral("host %1 of its list is damaged.").arg(i + 1));
        const HostId id{name.toString(), address.toString(), int(*occurrence)};
        // insert() would replace the first outage without a word, so a repeated name, address and
        // occurrence is treated as damage.
        if (state.outages.contains(id))
            return bad(QStringLiteral("host %1 of its list is there twice.").arg(i + 1));
        state.outages.insert(id,
                             HostOutage{int(*count), quint64(*streak), since, reported.toBool()});
    }
    return state;
}

qint64 monitorStateMaxAgeSeconds(qint32 pings, qint32 delaySeconds) {
    // Values below 1 count as 1. Pings 5 and Delay 60 give a period of 300 s and a limit of 3000
    // s; 10 and 60 give 6000, cut to 3600; 1 and 1 give 10, raised to 60.
    const qint64 period = qint64(std::max(pings, 1)) * std::max(delaySeconds, 1);
    return std::clamp<qint64>(10 * period, 60, 3600);
}

MonitorStateKeeper::MonitorStateKeeper(Monitor& monitor, Platform& platform,
                                       const Settings& settings, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_platform(platform), m_settings(settings),
      m_path(platform.programFolder + u'/' + FileName) {
    // The keeper holds references to the monitor, platform and settings, so all three must outlive
    // it. The settings are read anew at each save, not copied here.
    connect(&monitor, &Monitor::passFinished, this, &MonitorStateKeeper::save);
}

void MonitorStateKeeper::tell(const QString& text) {
    // Both texts go into one arg() call, so a "%2" that happens to be in the path is not taken for
    // a place to fill.
    if (m_platform.messages)
        m_platform.messages->message(
            QString(), QStringLiteral("%1\n\n%2").arg(QDir::toNativeSeparators(m_path), text));
}

QHash<HostId, HostOutage> MonitorStateKeeper::restore() {
    const WholeFileRead read = readWholeFile(m_path);
    // Nothing to write over until an outage begins; any other file is written anew at once.
    if (read.outcome == WholeFileRead::Outcome::Missing) {
        // Remembering the present count makes save() see no change. The other ways out leave the
        // optional empty, which equals no count, and so the next save() goes on to write.
        m_savedChanges = m_monitor.outageChanges();
        return {};
    }
    const QString fresh = QStringLiteral("Every host starts with no failures.");
    if (!read.ok()) {
        tell(QStringLiteral("The saved outages cannot be read: %1 %2").arg(read.reason, fresh));
        return {};
    }
    QString why;
    const std::optional<MonitorState> state = parseMonitorState(read.data, &why);
    if (!state) {
        // Kept, never deleted: it may be what someone needs to find out what happened.
        const QString aside = freeBadCopyName(m_path);
        if (QFile::rename(m_path, aside)) {
            tell(QStringLiteral("The saved outages cannot be used: %1 The file has been kept as "
                                "%2. %3")
                     .arg(why, QDir::toNativeSeparators(aside), fresh));
        } else {
            // save() checks this first and does nothing for the rest of the run; writing would
            // destroy the very file that could not be moved.
            m_writable = false;
            tell(QStringLiteral("The saved outages cannot be used: %1 The file could not be kept "
                                "aside, so no outage is saved in this run. %2")
                     .arg(why, fresh));
        }
        return {};
    }
    const QDateTime now = m_platform.clock->now();
    // Positive for a file from the past. With a clock set back by 30 s the age is -30 and the
    // outages go on; at -61 they do not.
    const qint64 age = state->written.secsTo(now);
    const qint64 maxAge = monitorStateMaxAgeSeconds(m_settings.pings, m_settings.delay);
    // A little of the future is a clock set back; more is no time to go by.
    if (age > maxAge || age < -60) {
        tell(QStringLiteral("The saved outages are from %1, %2 s %3 (more than %4 s): the "
                            "hosts may have done anything meanwhile, so their outages are not "
                            "continued. %5")
                 .arg(state->written.toLocalTime().toString(Qt::ISODate))
                 .arg(std::abs(age))
                 .arg(age < 0 ? QStringLiteral("ahead") : QStringLiteral("ago"))
                 .arg(age < 0 ? 60 : maxAge)
                 .arg(fresh));
        return {};
    }
    m_monitor.continueOutages(state->outages);
    return state->outages;
}

void MonitorStateKeeper::save() {
    if (!m_writable) return;
    // Taken before the hosts are read and remembered only after a successful write. A failed write
    // leaves the old value, so the next pass tries again even if no outage changed since.
    const quint64 changes = m_monitor.outageChanges();
    if (m_savedChanges == changes) return;
    QString error;
    // In the list's order: neither a table of the outages nor a sort of 100,000 names a pass.
    if (!writeWholeFile(
            m_path, monitorStateText(m_platform.clock->now(), m_settings.pings, m_monitor.hosts()),
            &error)) {
        // exchange() sets the flag and returns what it was, so a disk that stays full is told of
        // once and not after each pass. The next success clears it, and a later failure is told
        // again.
        if (!std::exchange(m_toldWriteFailure, true))
            tell(QStringLiteral("The outages cannot be saved: %1 A restart will count every "
                                "host from no failures.")
                     .arg(error));
        return;
    }
    m_toldWriteFailure = false;
    m_savedChanges = changes;
}
