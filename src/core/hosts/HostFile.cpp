/*
 * Reads the host list, a text of delimited fields taken three at a time as name, address and log
 * flag, and changes it while leaving the other bytes as they are. readHostList turns the bytes
 * into records that hold offsets into them, and notes the lines that do not form a whole host.
 * withLogFlag and withoutHosts edit a copy of the bytes through those offsets, read it again and
 * hand it out only if the expected hosts come back. Writing is a separate step, and each
 * successful write returns a digest of the text it stands for.
 */
#include "core/hosts/HostFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "platform/WholeFile.h"

namespace {
// decodeHostText counts on this being three bytes long.
const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

QString cannotBeRead(const QString& path, const WholeFileRead& read) {
    return hostListUnreadableText(path, read.reason);
}
} // namespace

// Both texts go in with one arg call, so a "%2" within the path is not taken for a place to fill.
QString hostListText(const QString& path, const QString& reason) {
    return QStringLiteral("%1\n\n%2").arg(QDir::toNativeSeparators(path), reason);
}

QString hostListUnreadableText(const QString& path, const QString& reason) {
    return hostListText(path, QStringLiteral("The host list cannot be read: %1").arg(reason));
}

QString hostListLostHostText(const QString& path, const QString& name, const QString& address) {
    return hostListText(path, QStringLiteral("The host list changed since it was read, and it no "
                                             "longer holds the host %1 at %2.")
                                  .arg(name, address));
}

// Reads the byte at m_pos unchecked, so a caller must have ruled out atEnd() first.
bool DatFieldReader::atLineEnd() const {
    const char c = m_data[m_pos];
    return c == '\r' || c == '\n';
}

// Takes a single delimiter. "\r\n" counts as one, since its '\n' would otherwise end an extra,
// empty field.
void DatFieldReader::consumeDelimiter() {
    if (atEnd()) return;
    const char c = m_data[m_pos];
    if (c == ',' || c == '\n') {
        ++m_pos;
    } else if (c == '\r') {
        ++m_pos;
        if (!atEnd() && m_data[m_pos] == '\n') ++m_pos;
    }
}

std::optional<QByteArray> DatFieldReader::next() {
    std::optional<DatField> field = nextField();
    if (!field) return std::nullopt;
    return std::move(field->value);
}

// Blanks before a value are skipped, while those after an unquoted one belong to it. A quoted
// value runs to the next double quote, with no way to escape one, and may hold commas and line
// breaks; left unclosed, it takes all the rest of the data. A delimiter at the very end opens no
// further field, so "a,x," gives two.
std::optional<DatField> DatFieldReader::nextField() {
    if (atEnd()) return std::nullopt;
    DatField field;
    field.begin = m_pos;
    while (!atEnd() && (m_data[m_pos] == ' ' || m_data[m_pos] == '\t'))
        ++m_pos;
    if (!atEnd() && m_data[m_pos] == '"') {
        const qsizetype start = m_pos + 1;
        qsizetype close = m_data.indexOf('"', start);
        if (close < 0) close = m_data.size();
        field.valueBegin = start;
        field.value = m_data.mid(start, close - start);
        // For an unclosed quote close is already the size of the data, and one more would put
        // m_pos past the end.
        m_pos = std::min(close + 1, m_data.size());
        // Whatever stands between the closing quote and the delimiter is not part of the field.
        while (!atEnd() && m_data[m_pos] != ',' && !atLineEnd())
            ++m_pos;
    } else {
        const qsizetype start = m_pos;
        while (!atEnd() && m_data[m_pos] != ',' && !atLineEnd())
            ++m_pos;
        field.valueBegin = start;
        field.value = m_data.mid(start, m_pos - start);
    }
    // Both are set before the delimiter is consumed: end leaves it out, and endsLine has to see
    // whether it is a line break.
    field.end = m_pos;
    field.endsLine = atEnd() || atLineEnd();
    consumeDelimiter();
    return field;
}

QString decodeHostText(const QByteArray& bytes, HostTextEncoding encoding) {
    if (encoding == HostTextEncoding::Latin1) return QString::fromLatin1(bytes);
    // A byte-order mark that begins a field is the field's text (the file's own mark, at its very
    // start, is taken off before the fields are read); QString::fromUtf8 would drop it.
    qsizetype marks = 0;
    // Counts every mark at the front, not just one, as fromUtf8 would drop the next one left
    // there. EF BB BF 61 has one mark and becomes U+FEFF followed by "a".
    while (QByteArrayView(bytes).sliced(marks * 3).startsWith(kByteOrderMark))
        ++marks;
    return QString(marks, QChar(0xfeff)) +
           QString::fromUtf8(QByteArrayView(bytes).sliced(marks * 3));
}

QByteArray encodeHostText(const QString& text, HostTextEncoding encoding) {
    return encoding == HostTextEncoding::Latin1 ? text.toLatin1() : text.toLocal8Bit();
}

namespace {
// Of a "\r\n" only the '\n' counts, so each line break is counted once.
bool isLineEndAt(const QByteArray& data, qsizetype i) {
    return data[i] == '\n' || (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'));
}

// The lines of the data and how each is decoded: UTF-8 where the line is valid UTF-8, Latin-1
// where it is not.
class LineCodec {
public:
    // When everything is valid UTF-8 no table is built. Otherwise each line is checked by itself,
    // the last one closed by the extra step at data.size(). Line breaks within quotes split lines
    // here too. The data is held by reference and must outlive the codec.
    LineCodec(const QByteArray& data, qsizetype start) : m_data(data) {
        m_allUtf8 = QByteArrayView(data).sliced(start).isValidUtf8();
        if (m_allUtf8) return;
        qsizetype lineStart = start;
        for (qsizetype i = start; i <= data.size(); ++i) {
            if (i < data.size() && data[i] != '\n' && data[i] != '\r') continue;
            m_starts.append(lineStart);
            m_latin1.append(!QByteArrayView(data).sliced(lineStart, i - lineStart).isValidUtf8());
            if (i < data.size() && data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            lineStart = i + 1;
        }
    }

    // One line that is not valid UTF-8 makes the whole list count as Latin1, although decode still
    // reads its valid lines as UTF-8.
    HostTextEncoding encoding() const {
        return m_allUtf8 ? HostTextEncoding::Utf8 : HostTextEncoding::Latin1;
    }

    // The text of the bytes [begin, begin + size), each line's part in that line's encoding.
    QString decode(qsizetype begin, qsizetype size) const {
        if (m_allUtf8) return decodeHostText(m_data.mid(begin, size), HostTextEncoding::Utf8);
        const qsizetype end = begin + size;
        qsizetype line =
            std::upper_bound(m_starts.begin(), m_starts.end(), begin) - m_starts.begin() - 1;
        QString text;
        for (qsizetype at = begin; at < end; ++line) {
            const qsizetype lineEnd =
                line + 1 < m_starts.size() ? m_starts[line + 1] : m_data.size();
            // A quoted field may run over several lines, so it is cut at each line's start and
            // every piece is decoded as its own line is.
            const qsizetype pieceEnd = std::min(end, lineEnd);
            text +=
                decodeHostText(m_data.mid(at, pieceEnd - at),
                               m_latin1[line] ? HostTextEncoding::Latin1 : HostTextEncoding::Utf8);
            at = pieceEnd;
        }
        return text;
    }

private:
    const QByteArray& m_data;
    bool m_allUtf8 = true;
    QList<qsizetype> m_starts; // where each line begins, when some line is not UTF-8
    QList<bool> m_latin1;
};

// The line (from 1) of positions asked for in rising order.
class LineCounter {
public:
    LineCounter(const QByteArray& data, qsizetype start) : m_data(data), m_pos(start) {}
    // Goes on from where the last call stopped, so that all the calls together pass over the data
    // once. A line break belongs to the line it ends.
    int lineAt(qsizetype pos) {
        for (; m_pos < pos; ++m_pos)
            m_line += isLineEndAt(m_data, m_pos);
        return m_line;
    }

private:
    const QByteArray& m_data;
    qsizetype m_pos;
    int m_line = 1;
};

// Ranges that overlap or touch become one: {3, 3} followed by 4 to 4 is {3, 4}. They have to be
// added in order, as only the last range is looked at and forEachUnplacedLine walks them forward.
void addUnplaced(QList<HostLineRange>& ranges, int first, int last) {
    if (!ranges.isEmpty() && first <= ranges.back().last + 1) {
        ranges.back().last = std::max(ranges.back().last, last);
        return;
    }
    ranges.append({first, last});
}

// Compares the texts and the number of hosts but not the offsets, which an edit may move.
bool sameHosts(const QList<HostRecord>& a, const QList<HostRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const HostRecord& x, const HostRecord& y) {
                          return x.name == y.name && x.address == y.address && x.flag == y.flag;
                      });
}

QString readBackText(const HostRecord& host) {
    return QStringLiteral("The host list would not read back as it should with line %1 changed, "
                          "so it is left as it stands.")
        .arg(host.line);
}
} // namespace

// Fields are taken by threes whatever the line breaks say, so a missing field is filled from the
// next line. In "a,x\nb,y,1" the first host is a, x, b and spans two lines; y and 1 are left over.
// Both lines end up in unplaced.
HostList readHostList(const QByteArray& data) {
    HostList list;
    list.data = data;
    const qsizetype start = data.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    const LineCodec codec(data, start);
    list.encoding = codec.encoding();
    LineCounter lines(data, start);
    DatFieldReader reader(data, start);
    const auto text = [&codec](const DatField& f) {
        return codec.decode(f.valueBegin, f.value.size());
    };
    bool atLineStart = true; // the next field begins a line
    while (!reader.atEnd()) {
        const DatField a = *reader.nextField();
        const bool aBeginsLine = atLineStart;
        atLineStart = a.endsLine;
        // The test is on the value, after any quotes are taken off, so a quoted name that starts
        // with '#' is a comment too. In the place of an address or a flag '#' is ordinary text.
        if (a.value.startsWith('#')) {
            // A comment is a line of its own; one that holds commas ends at its first one, and
            // the rest of its line is read as fields.
            if (!aBeginsLine || !a.endsLine)
                addUnplaced(list.unplaced, lines.lineAt(a.begin), lines.lineAt(a.end));
            continue;
        }
        const std::optional<DatField> b = reader.nextField();
        const std::optional<DatField> c = b ? reader.nextField() : std::nullopt;
        // Fewer than three fields are left. A blank line at the end gives one empty field and gets
        // here as well, so truncated is set for it although nothing is noted as unplaced.
        if (!c) {
            list.truncated = true;
            // Blank lines at the end hold nothing that could be lost.
            qsizetype last = data.size();
            while (last > a.begin && QByteArrayView(" \t\r\n").contains(data[last - 1]))
                --last;
            if (last > a.begin)
                addUnplaced(list.unplaced, lines.lineAt(a.begin), lines.lineAt(last - 1));
            break;
        }
        atLineStart = c->endsLine;
        HostRecord h{text(a), text(*b), text(*c)};
        h.begin = a.begin;
        // end lies behind the delimiter, so cutting out [begin, end) takes the line break along;
        // flagEnd lies before it, so a new flag leaves the line break in place.
        h.end = reader.pos();
        h.flagBegin = c->begin;
        h.flagEnd = c->end;
        h.line = lines.lineAt(a.begin);
        // Only the third field may end the line. A whole host can still cover several lines when a
        // quoted value holds a line break.
        h.whole = aBeginsLine && !a.endsLine && !b->endsLine && c->endsLine;
        if (!h.whole) addUnplaced(list.unplaced, h.line, lines.lineAt(c->end));
        list.hosts.append(std::move(h));
    }
    return list;
}

QList<HostRecord> parseHostRecords(const QByteArray& data, bool* truncated,
                                   HostTextEncoding* encoding) {
    HostList list = readHostList(data);
    if (truncated) *truncated = list.truncated;
    if (encoding) *encoding = list.encoding;
    return std::move(list.hosts);
}

namespace {
// A file that is missing, where that is allowed, and one that is empty give the same result: no
// hosts, the default outcome and the digest of no bytes. An unreadable file gets an error and no
// digest.
HostFileLoad readHostFileAt(const QString& path, bool missingIsEmpty) {
    HostFileLoad load;
    const WholeFileRead read = readWholeFile(path);
    if (missingIsEmpty && read.outcome == WholeFileRead::Outcome::Missing) {
        load.digest = hostFileDigest({});
        return load;
    }
    if (!read.ok()) {
        load.outcome = HostFileLoad::Outcome::Unreadable;
        load.error = cannotBeRead(path, read);
        return load;
    }
    load.digest = hostFileDigest(read.data);
    if (read.data.isEmpty()) return load;
    load.outcome = HostFileLoad::Outcome::Read;
    // Assigns only the HostList part, so the digest and outcome set above stay.
    static_cast<HostList&>(load) = readHostList(read.data);
    return load;
}
} // namespace

HostFileLoad readHostFile(const QString& path) {
    return readHostFileAt(path, true);
}

HostFileLoad loadHostFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        HostFileLoad load;
        QFile create(path);
        // NewOnly makes the open fail if a file has appeared since the check above; WriteOnly
        // alone would empty it.
        if (create.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            load.digest = hostFileDigest({});
        else
            load.error = hostListText(
                path,
                QStringLiteral("The host list could not be created: %1").arg(create.errorString()));
        return load;
    }
    // A link to nowhere is not created through: it cannot be read.
    return readHostFileAt(path, false);
}

// Replaces the bytes of one flag, with any blanks and quotes around it: 'a,x, "0"' becomes
// 'a,x,1'. The index must be valid. The list returned comes from a fresh reading, because the
// offsets behind the flag move when its length changes.
std::optional<HostList> withLogFlag(const HostList& list, int index, bool on, QString* why) {
    const HostRecord& host = list.hosts.at(index);
    if (!host.whole) {
        if (why) *why = hostNotWholeText(host);
        return std::nullopt;
    }
    QByteArray out = list.data;
    out.replace(host.flagBegin, host.flagEnd - host.flagBegin, on ? "1" : "0");
    // A line read as Latin-1 for a byte of its old flag alone would read as UTF-8 now.
    QList<HostRecord> expected = list.hosts;
    expected[index].flag = on ? QStringLiteral("1") : QStringLiteral("0");
    HostList changed = readHostList(out);
    // If the new flag changes how the line is decoded, its name or address may come back
    // different, and the edit is then refused.
    if (!sameHosts(changed.hosts, expected)) {
        if (why) *why = readBackText(host);
        return std::nullopt;
    }
    return changed;
}

std::optional<HostList> withoutHosts(const HostList& list, const QList<int>& indexes,
                                     QString* why) {
    QList<int> gone = indexes;
    std::sort(gone.begin(), gone.end());
    // The copying below needs rising positions without repeats: for a host met twice, kept would
    // already be its end, and the slice up to its begin would have a negative length.
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    QByteArray out;
    out.reserve(list.data.size());
    qsizetype kept = 0; // list.data is copied up to here
    for (const int i : gone) {
        const HostRecord& host = list.hosts.at(i);
        if (!host.whole) {
            if (why) *why = hostNotWholeText(host);
            return std::nullopt;
        }
        // Copies what lies between the removed hosts, comments and unplaced lines included. With
        // three hosts of 6 bytes each, removing the second copies [0, 6) and sets kept to 12, and
        // the rest from 12 on follows after the loop.
        out += QByteArrayView(list.data).sliced(kept, host.begin - kept);
        kept = host.end;
    }
    out += QByteArrayView(list.data).sliced(kept);
    // The loader takes a byte-order mark off the start of the file; a line that now comes first
    // and begins with those bytes keeps them behind a mark of the file's own.
    if (!list.data.startsWith(kByteOrderMark) && out.startsWith(kByteOrderMark))
        out.prepend(kByteOrderMark);
    QList<HostRecord> expected;
    for (int i = 0; i < list.hosts.size(); ++i)
        if (!std::binary_search(gone.begin(), gone.end(), i)) expected.append(list.hosts[i]);
    HostList changed = readHostList(out);
    if (!sameHosts(changed.hosts, expected)) {
        // With nothing to remove, out equals list.data and reads back the same, so front() is not
        // called on an empty list.
        if (why) *why = readBackText(list.hosts.at(gone.front()));
        return std::nullopt;
    }
    return changed;
}

QByteArray hostFileDigest(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

std::optional<QByteArray> hostField(const QString& value, HostTextEncoding encoding, QString* why) {
    const auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    // Checked before encoding, which would put a substitute for what it cannot hold. Latin-1 ends
    // at U+00FF, and UTF-8 has no form for an unpaired surrogate.
    const bool held =
        encoding == HostTextEncoding::Latin1
            ? std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() <= 0xff; })
            : QStringView(value).isValidUtf16();
    if (!held)
        return refuse(QStringLiteral("The host list's encoding cannot hold every character of "
                                     "\"%1\".")
                          .arg(value));
    const QByteArray bytes = encodeHostText(value, encoding);
    // These are the values DatFieldReader would split or shorten when bare: "a,b" needs quotes,
    // and a leading blank would be skipped. As the reader knows no escape, a double quote may
    // stand inside a bare value but not inside a quoted one.
    const bool quoted = bytes.contains(',') || bytes.contains('\r') || bytes.contains('\n') ||
                        bytes.startsWith(' ') || bytes.startsWith('\t');
    if (bytes.startsWith('"'))
        return refuse(QStringLiteral("A host name or address cannot begin with a double quote."));
    if (quoted && bytes.contains('"'))
        return refuse(QStringLiteral("A host name or address cannot hold a double quote together "
                                     "with a comma, a line break or a leading blank."));
    return quoted ? '"' + bytes + '"' : bytes;
}

// Returns the line without its line end. Quoting would not save a name that starts with '#', since
// the reader looks for it after taking the quotes off.
std::optional<QByteArray> hostLine(const QString& name, const QString& address, bool logOn,
                                   HostTextEncoding encoding, QString* why) {
    // The Add dialog's own words for the two ways a name would garble its line.
    if (name.startsWith(u'#') || name.startsWith(u'"')) {
        if (why) *why = QStringLiteral("A host name cannot begin with \"#\" or a double quote.");
        return std::nullopt;
    }
    // The address is tried only when the name was accepted, so why keeps the first reason.
    const std::optional<QByteArray> a = hostField(name, encoding, why);
    const std::optional<QByteArray> b = a ? hostField(address, encoding, why) : std::nullopt;
    if (!b) return std::nullopt;
    const QByteArray line = *a + ',' + *b + ',' + (logOn ? '1' : '0');
    // The loader reads a line that is valid UTF-8 as UTF-8, each line of a quoted line break on
    // its own; in UTF-8 every one of them reads back as written.
    if (encoding == HostTextEncoding::Latin1) {
        // Looks for a part that has bytes above 0x7F and yet is valid UTF-8. U+00C3 U+00A9 in
        // Latin-1 is C3 A9, which would be read back as the single character U+00E9. The whole
        // line is then made again in UTF-8; that call skips this check, so it goes no deeper.
        qsizetype from = 0;
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] != '\r' && line[i] != '\n') continue;
            const QByteArrayView part = QByteArrayView(line).sliced(from, i - from);
            if (std::any_of(part.begin(), part.end(), [](char c) { return uchar(c) >= 0x80; }) &&
                part.isValidUtf8())
                return hostLine(name, address, logOn, HostTextEncoding::Utf8, why);
            from = i + 1;
        }
    }
    return line;
}

WriteOutcome appendHostLine(const QString& path, const QByteArray& line) {
    // Read first: only a regular file is appended to (a named pipe would block the writer), and
    // its last byte tells whether its last line has its line end.
    const WholeFileRead read = readWholeFile(path);
    if (!read.ok() && read.outcome != WholeFileRead::Outcome::Missing)
        return {false, cannotBeRead(path, read), {}};
    QByteArray out;
    // Without this the new host would run on from the last flag: "a,x,1" and "b,y,0" would become
    // "a,x,1b,y,0".
    if (!read.data.isEmpty() && !read.data.endsWith('\n') && !read.data.endsWith('\r'))
        out += "\r\n";
    out += line + "\r\n";
    QString reason;
    if (!appendToFile(path, out, &reason)) return {false, hostListText(path, reason), {}};
    // The digest is worked out from the bytes read and those added, without reading the file
    // again.
    return {true, {}, hostFileDigest(read.data + out)};
}

// The lines come without their line ends. An empty list writes an empty file.
WriteOutcome rewriteHostFile(const QString& path, const QList<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    return rewriteHostFileText(path, out);
}

WriteOutcome rewriteHostFileText(const QString& path, const QByteArray& text) {
    QString reason;
    if (!writeWholeFile(path, text, &reason)) return {false, hostListText(path, reason), {}};
    return {true, {}, hostFileDigest(text)};
}

QString hostNotWholeText(const HostRecord& host) {
    return QStringLiteral("Line %1 of the host list does not read as a whole host (a name, an "
                          "address and a log flag on a line of their own), so it is left as it "
                          "stands. Correct it in the file.")
        .arg(host.line);
}

namespace {
// Calls take(line, bytes) for each line (from 1, without its line end) that lies in one of the
// list's unplaced ranges, in order, until it returns false.
template <typename Take> void forEachUnplacedLine(const HostList& list, Take take) {
    // Splits lines as LineCounter counts them, from 1 behind the byte-order mark and with "\r\n"
    // as one break, so that the numbers match the ranges. Both the lines and the ranges are walked
    // forward once, and the walk ends when the ranges run out.
    const QByteArray& data = list.data;
    const qsizetype start = data.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    int line = 1;
    int range = 0;
    for (qsizetype pos = start; pos < data.size() && range < list.unplaced.size(); ++line) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        while (range < list.unplaced.size() && list.unplaced[range].last < line)
            ++range;
        if (range < list.unplaced.size() && list.unplaced[range].first <= line &&
            !take(line, QByteArrayView(data).sliced(pos, end - pos)))
            return;
        pos = end;
        if (pos < data.size() && data[pos] == '\r') {
            ++pos;
            if (pos < data.size() && data[pos] == '\n') ++pos;
        } else if (pos < data.size()) {
            ++pos;
        }
    }
}
} // namespace

// Covers the unplaced lines' bytes but not their numbers, so it stays the same when hosts added
// above only move them down. An empty result means there are none.
QByteArray hostListUnplacedDigest(const HostList& list) {
    if (list.unplaced.isEmpty()) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    forEachUnplacedLine(list, [&hash](int, QByteArrayView bytes) {
        hash.addData(bytes);
        // Marks where a line ends, so that the lines "ab" and "c" do not hash like "a" and "bc".
        hash.addData("\n");
        return true;
    });
    return hash.result();
}

QString hostListUnplacedText(const QString& path, const HostList& list) {
    constexpr int kRangesShown = 10;
    constexpr int kLinesShown = 5;
    constexpr int kLineWidth = 80;
    QStringList ranges;
    int more = 0;
    for (const HostLineRange& r : list.unplaced) {
        // Beyond ten ranges it is lines that are counted, not ranges: an eleventh of 40 to 42
        // gives "and 3 more".
        if (ranges.size() == kRangesShown) {
            more += r.last - r.first + 1;
            continue;
        }
        ranges << (r.first == r.last ? QString::number(r.first)
                                     : QStringLiteral("%1 to %2").arg(r.first).arg(r.last));
    }
    QString where = ranges.join(QStringLiteral(", "));
    if (more > 0) where += QStringLiteral(" and %1 more").arg(more);

    // The first lines themselves, as the user wrote them.
    QStringList samples;
    bool comment = false;
    forEachUnplacedLine(list, [&](int line, QByteArrayView bytes) {
        QString text =
            decodeHostText(bytes.toByteArray(),
                           bytes.isValidUtf8() ? HostTextEncoding::Utf8 : HostTextEncoding::Latin1);
        // Looks at the whole line before it is cut to width, but only at the lines shown, as the
        // walk stops after the fifth.
        comment = comment || text.trimmed().startsWith(u'#');
        if (text.size() > kLineWidth) text = text.left(kLineWidth) + QStringLiteral("...");
        samples << QStringLiteral("%1: %2").arg(line).arg(text);
        return samples.size() < kLinesShown;
    });
    const bool one = list.unplaced.size() == 1 && list.unplaced[0].first == list.unplaced[0].last;
    QString reason =
        (one ? QStringLiteral("Line %1 of the host list does not read as a whole host (a name, an "
                              "address and a log flag on a line of its own), so the host read "
                              "from it may not be the one meant.")
             : QStringLiteral("Lines %1 of the host list do not read as whole hosts (a name, an "
                              "address and a log flag on a line of their own), so the hosts read "
                              "from them may not be the ones meant."))
            .arg(where);
    if (comment)
        reason += QStringLiteral(" A line that begins with \"#\" is a comment only when it holds "
                                 "no comma.");
    // The lines from the file are joined on after arg has been called, so a "%1" in them stays as
    // written.
    reason += QStringLiteral(" Korvane keeps what is written there as it stands and changes no "
                             "host read from it; correct it in the file.\n\n") +
              samples.join(u'\n');
    return hostListText(path, reason);
}

namespace {
using HostKey = QPair<QString, QString>;

// Each host's name and address, and how many hosts with both the same stand before it.
QList<QPair<HostKey, int>> hostKeys(const QList<HostRecord>& hosts) {
    QList<QPair<HostKey, int>> keys;
    keys.reserve(hosts.size());
    QHash<HostKey, int> seen;
    for (const HostRecord& h : hosts) {
        const HostKey key{h.name, h.address};
        // The first host with a key gets 0 and the next one 1, so every pair in the list is
        // different, even for equal hosts.
        keys.append({key, seen[key]++});
    }
    return keys;
}
} // namespace

// Gives for each position the host's place in after, or -1 if it is gone or the position is out of
// range. Flags are not compared. With a, b, a before and b, a after, position 0 is found at 1,
// while position 2, the second a, gives -1.
QList<int> findHostsAgain(const QList<HostRecord>& before, const QList<int>& positions,
                          const QList<HostRecord>& after) {
    const QList<QPair<HostKey, int>> old = hostKeys(before);
    QHash<QPair<HostKey, int>, int> now;
    const QList<QPair<HostKey, int>> keys = hostKeys(after);
    for (int i = 0; i < keys.size(); ++i)
        now.insert(keys[i], i);
    QList<int> found;
    found.reserve(positions.size());
    for (const int p : positions)
        found.append(p >= 0 && p < old.size() ? now.value(old[p], -1) : -1);
    return found;
}
