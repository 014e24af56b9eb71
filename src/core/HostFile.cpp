#include "HostFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include "platform/WholeFile.h"

namespace {
const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

QString cannotBeRead(const QString& path, const WholeFileRead& read) {
    return HostListUnreadableText(path, read.reason);
}
} // namespace

QString HostListText(const QString& path, const QString& reason) {
    return QStringLiteral("%1\n\n%2").arg(QDir::toNativeSeparators(path), reason);
}

QString HostListUnreadableText(const QString& path, const QString& reason) {
    return HostListText(path, QStringLiteral("The host list cannot be read: %1").arg(reason));
}

QString HostListLostHostText(const QString& path, const QString& name, const QString& address) {
    return HostListText(path, QStringLiteral("The host list changed since it was read, and it no "
                                             "longer holds the host %1 at %2.")
                                  .arg(name, address));
}

bool DatFieldReader::atLineEnd() const {
    const char c = m_data[m_pos];
    return c == '\r' || c == '\n';
}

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
    if (atEnd()) return std::nullopt;
    while (!atEnd() && (m_data[m_pos] == ' ' || m_data[m_pos] == '\t'))
        ++m_pos;
    QByteArray value;
    if (!atEnd() && m_data[m_pos] == '"') {
        const qsizetype start = m_pos + 1;
        qsizetype close = m_data.indexOf('"', start);
        if (close < 0) close = m_data.size();
        value = m_data.mid(start, close - start);
        m_pos = std::min(close + 1, m_data.size());
        // Whatever stands between the closing quote and the delimiter is not part of the field.
        while (!atEnd() && m_data[m_pos] != ',' && !atLineEnd())
            ++m_pos;
    } else {
        const qsizetype start = m_pos;
        while (!atEnd() && m_data[m_pos] != ',' && !atLineEnd())
            ++m_pos;
        value = m_data.mid(start, m_pos - start);
    }
    consumeDelimiter();
    return value;
}

HostTextEncoding DetectHostEncoding(const QByteArray& data) {
    // Stateless: a sequence cut short by the end of the data is an error, not a wait for more.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(data); // the decoder works when its result is taken
    return utf8.hasError() ? HostTextEncoding::Latin1 : HostTextEncoding::Utf8;
}

QString DecodeHostText(const QByteArray& bytes, HostTextEncoding encoding) {
    if (encoding == HostTextEncoding::Latin1) return QString::fromLatin1(bytes);
    // A byte-order mark that begins a field is the field's text (the file's own mark, at its very
    // start, is taken off before the fields are read); QString::fromUtf8 would drop it.
    qsizetype marks = 0;
    while (QByteArrayView(bytes).sliced(marks * 3).startsWith(kByteOrderMark))
        ++marks;
    return QString(marks, QChar(0xfeff)) +
           QString::fromUtf8(QByteArrayView(bytes).sliced(marks * 3));
}

QByteArray EncodeHostText(const QString& text, HostTextEncoding encoding) {
    return encoding == HostTextEncoding::Latin1 ? text.toLatin1() : text.toLocal8Bit();
}

QList<HostRecord> ParseHostRecords(const QByteArray& data, bool* truncated,
                                   HostTextEncoding* encodingOut) {
    QList<HostRecord> hosts;
    if (truncated) *truncated = false;
    const QByteArray text = data.startsWith(kByteOrderMark) ? data.mid(3) : data;
    const HostTextEncoding encoding = DetectHostEncoding(text);
    if (encodingOut) *encodingOut = encoding;
    DatFieldReader reader(text);
    while (!reader.atEnd()) {
        const QByteArray a = *reader.next();
        if (a.startsWith('#')) continue;
        const std::optional<QByteArray> b = reader.next();
        const std::optional<QByteArray> c = b ? reader.next() : std::nullopt;
        if (!c) {
            if (truncated) *truncated = true;
            break;
        }
        hosts.append({DecodeHostText(a, encoding), DecodeHostText(*b, encoding),
                      DecodeHostText(*c, encoding)});
    }
    return hosts;
}

HostFileLoad LoadHostFile(const QString& path) {
    HostFileLoad load;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        QFile create(path);
        if (create.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            load.digest = HostFileDigest({});
        else
            load.error = HostListText(
                path,
                QStringLiteral("The host list could not be created: %1").arg(create.errorString()));
        return load;
    }
    const WholeFileRead read = ReadWholeFile(path);
    if (!read.ok()) {
        load.outcome = HostFileLoad::Outcome::Unreadable;
        load.error = cannotBeRead(path, read);
        return load;
    }
    load.digest = HostFileDigest(read.data);
    if (read.data.isEmpty()) return load;
    load.outcome = HostFileLoad::Outcome::Read;
    load.hosts = ParseHostRecords(read.data, &load.truncated, &load.encoding);
    return load;
}

QByteArray HostFileDigest(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

std::optional<QByteArray> HostField(const QString& value, HostTextEncoding encoding, QString* why) {
    const auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    const bool held =
        encoding == HostTextEncoding::Latin1
            ? std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() <= 0xff; })
            : QStringView(value).isValidUtf16();
    if (!held)
        return refuse(QStringLiteral("The host list's encoding cannot hold every character of "
                                     "\"%1\".")
                          .arg(value));
    const QByteArray bytes = EncodeHostText(value, encoding);
    const bool quoted = bytes.contains(',') || bytes.contains('\r') || bytes.contains('\n') ||
                        bytes.startsWith(' ') || bytes.startsWith('\t');
    if (bytes.startsWith('"'))
        return refuse(QStringLiteral("A host name or address cannot begin with a double quote."));
    if (quoted && bytes.contains('"'))
        return refuse(QStringLiteral("A host name or address cannot hold a double quote together "
                                     "with a comma, a line break or a leading blank."));
    return quoted ? '"' + bytes + '"' : bytes;
}

std::optional<QByteArray> HostLine(const QString& name, const QString& address, bool logOn,
                                   HostTextEncoding encoding, QString* why) {
    // The Add dialog's own words for the two ways a name would garble its line.
    if (name.startsWith(u'#') || name.startsWith(u'"')) {
        if (why) *why = QStringLiteral("A host name cannot begin with \"#\" or a double quote.");
        return std::nullopt;
    }
    const std::optional<QByteArray> a = HostField(name, encoding, why);
    const std::optional<QByteArray> b = a ? HostField(address, encoding, why) : std::nullopt;
    if (!b) return std::nullopt;
    return *a + ',' + *b + ',' + (logOn ? '1' : '0');
}

namespace {
std::optional<QByteArray> hostFileText(const QList<HostRecord>& hosts, HostTextEncoding encoding,
                                       QString* why) {
    QByteArray text;
    for (const HostRecord& h : hosts) {
        const std::optional<QByteArray> line =
            HostLine(h.name, h.address, h.flag == u"1", encoding, why);
        if (!line) return std::nullopt;
        text += *line + "\r\n";
    }
    // The loader takes a byte-order mark off the start of the file; a first name that begins with
    // those bytes keeps them behind a mark of the file's own.
    if (text.startsWith(kByteOrderMark)) text.prepend(kByteOrderMark);
    return text;
}

} // namespace

std::optional<QByteArray> HostFileText(const QList<HostRecord>& hosts, HostTextEncoding* encoding,
                                       QString* why) {
    std::optional<QByteArray> text = hostFileText(hosts, *encoding, why);
    // Each field reads back as it is in the encoding the loader finds. A list read as Latin-1
    // whose bytes that are no UTF-8 went with a dropped comment would be found to be UTF-8 next
    // time, and its other bytes read otherwise: it is written in UTF-8 then.
    if (text && *encoding == HostTextEncoding::Latin1 &&
        DetectHostEncoding(*text) == HostTextEncoding::Utf8 &&
        std::any_of(text->begin(), text->end(), [](char c) { return uchar(c) >= 0x80; })) {
        text = hostFileText(hosts, HostTextEncoding::Utf8, why);
        if (text) *encoding = HostTextEncoding::Utf8;
    }
    return text;
}

WriteOutcome AppendHostLine(const QString& path, const QByteArray& line) {
    // Read first: only a regular file is appended to (a named pipe would block the writer), and
    // its last byte tells whether its last line has its line end.
    const WholeFileRead read = ReadWholeFile(path);
    if (!read.ok() && read.outcome != WholeFileRead::Outcome::Missing)
        return {false, cannotBeRead(path, read), {}};
    QByteArray out;
    if (!read.data.isEmpty() && !read.data.endsWith('\n') && !read.data.endsWith('\r'))
        out += "\r\n";
    out += line + "\r\n";
    QString reason;
    if (!AppendToFile(path, out, &reason)) return {false, HostListText(path, reason), {}};
    return {true, {}, HostFileDigest(read.data + out)};
}

WriteOutcome RewriteHostFile(const QString& path, const QList<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    return RewriteHostFileText(path, out);
}

WriteOutcome RewriteHostFileText(const QString& path, const QByteArray& text) {
    QString reason;
    if (!WriteWholeFile(path, text, &reason)) return {false, HostListText(path, reason), {}};
    return {true, {}, HostFileDigest(text)};
}

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Where the field that starts at pos ends (at its comma, its line end or the end of the data),
// as the loader reads it: a field whose first character after blanks is a double quote holds
// commas and line breaks up to its closing quote. -1 when that quote never closes.
qsizetype fieldEnd(const QByteArray& data, qsizetype pos) {
    qsizetype i = pos;
    while (i < data.size() && isBlank(data[i]))
        ++i;
    if (i < data.size() && data[i] == '"') {
        const qsizetype close = data.indexOf('"', i + 1);
        if (close < 0) return -1;
        i = close + 1;
    }
    while (i < data.size() && data[i] != ',' && !isLineEnd(data[i]))
        ++i;
    return i;
}

// The comma after the field that starts at pos, or -1 when the field ends its line.
qsizetype separatorAfter(const QByteArray& line, qsizetype pos) {
    const qsizetype end = fieldEnd(line, pos);
    return end >= 0 && end < line.size() && line[end] == ',' ? end : -1;
}

// Where the line that starts at pos ends: at the line end after its last field.
qsizetype lineEnd(const QByteArray& data, qsizetype pos) {
    for (;;) {
        const qsizetype end = fieldEnd(data, pos);
        if (end < 0) return data.size();
        if (end >= data.size() || data[end] != ',') return end;
        pos = end + 1;
    }
}

// Where the line's last character begins: its last byte, or in UTF-8 the lead byte of the
// sequence that ends the line.
qsizetype lastCharacterStart(const QByteArray& line, bool utf8) {
    qsizetype i = line.size() - 1;
    while (utf8 && i > 0 && (uchar(line[i]) & 0xC0) == 0x80)
        --i;
    return i;
}
} // namespace

QList<HostRow> SplitHostRows(const QByteArray& file, bool* byteOrderMark,
                             HostTextEncoding* encoding) {
    // The file's own mark, which the loader takes off before it reads a field, is no row's text.
    const bool marked = file.startsWith(kByteOrderMark);
    if (byteOrderMark) *byteOrderMark = marked;
    const QByteArray data = marked ? file.mid(kByteOrderMark.size()) : file;
    const HostTextEncoding detected = DetectHostEncoding(data);
    if (encoding) *encoding = detected;
    const bool utf8 = detected == HostTextEncoding::Utf8;
    QList<HostRow> rows;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype end = lineEnd(data, pos);
        QByteArray line = data.mid(pos, end - pos);
        pos = end;
        if (pos < data.size() && data[pos] == '\r') ++pos;
        if (pos < data.size() && data[pos] == '\n' && (pos == end || data[end] == '\r')) ++pos;
        // A quote that never closes took the rest of the file, its last line end too.
        while (!line.isEmpty() && isLineEnd(line.back()))
            line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        HostRow row;
        row.line = line;
        const qsizetype first = separatorAfter(line, 0);
        const qsizetype second = first < 0 ? -1 : separatorAfter(line, first + 1);
        if (second < 0) {
            row.whole = false;
            row.name = first < 0 ? line : line.left(first);
            row.address = first < 0 ? QByteArray() : line.mid(first + 1);
        } else {
            row.name = line.left(first);
            row.address = line.mid(first + 1, second - first - 1);
            row.log = line.mid(lastCharacterStart(line, utf8));
        }
        rows.append(row);
    }
    return rows;
}

HostRowsLoad ReadHostRows(const QString& path) {
    HostRowsLoad load;
    const WholeFileRead read = ReadWholeFile(path);
    if (read.outcome == WholeFileRead::Outcome::Missing) {
        load.digest = HostFileDigest({});
        return load;
    }
    if (!read.ok()) {
        load.ok = false;
        load.error = cannotBeRead(path, read);
        return load;
    }
    load.rows = SplitHostRows(read.data, &load.byteOrderMark, &load.encoding);
    load.digest = HostFileDigest(read.data);
    return load;
}

QByteArray HostRowLine(const HostRow& row) {
    return row.whole && row.log != "\"" ? row.name + ',' + row.address + ',' + row.log : row.line;
}

QByteArray HostRowsText(const QList<HostRow>& rows, bool byteOrderMark) {
    QByteArray text;
    for (const HostRow& row : rows)
        text += HostRowLine(row) + "\r\n";
    // A row that begins with the mark's bytes, come first, keeps them behind a mark of the file's.
    if (byteOrderMark || text.startsWith(kByteOrderMark)) text.prepend(kByteOrderMark);
    return text;
}

QByteArray HostCellValue(const QByteArray& cell) {
    return DatFieldReader(cell).next().value_or(QByteArray());
}

namespace {
using RowKey = QPair<QByteArray, QByteArray>;

// Each row's name and address, and how many rows with both the same stand before it.
QList<QPair<RowKey, int>> rowKeys(const QList<HostRow>& rows) {
    QList<QPair<RowKey, int>> keys;
    keys.reserve(rows.size());
    QHash<RowKey, int> seen;
    for (const HostRow& row : rows) {
        const RowKey key{row.name, row.address};
        keys.append({key, seen[key]++});
    }
    return keys;
}
} // namespace

QList<int> FindHostRowsAgain(const QList<HostRow>& before, const QList<int>& positions,
                             const QList<HostRow>& after) {
    const QList<QPair<RowKey, int>> old = rowKeys(before);
    QHash<QPair<RowKey, int>, int> now;
    const QList<QPair<RowKey, int>> keys = rowKeys(after);
    for (int i = 0; i < keys.size(); ++i)
        now.insert(keys[i], i);
    QList<int> found;
    found.reserve(positions.size());
    for (const int p : positions)
        found.append(p >= 0 && p < old.size() ? now.value(old[p], -1) : -1);
    return found;
}
