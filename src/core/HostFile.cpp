#include "HostFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "platform/WholeFile.h"

namespace {
QString describe(const QString& path, const QString& reason) {
    return QStringLiteral("%1\n\n%2").arg(QDir::toNativeSeparators(path), reason);
}
} // namespace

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
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(data); // the decoder works when its result is taken
    return utf8.hasError() ? HostTextEncoding::Latin1 : HostTextEncoding::Utf8;
}

QString DecodeHostText(const QByteArray& bytes, HostTextEncoding encoding) {
    return encoding == HostTextEncoding::Latin1 ? QString::fromLatin1(bytes)
                                                : QString::fromLocal8Bit(bytes);
}

QByteArray EncodeHostText(const QString& text, HostTextEncoding encoding) {
    return encoding == HostTextEncoding::Latin1 ? text.toLatin1() : text.toLocal8Bit();
}

QList<HostRecord> ParseHostRecords(const QByteArray& data, bool* truncated,
                                   HostTextEncoding* encodingOut) {
    QList<HostRecord> hosts;
    if (truncated) *truncated = false;
    const QByteArray text = data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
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
        if (!create.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            load.error = describe(
                path,
                QStringLiteral("The host list could not be created: %1").arg(create.errorString()));
        return load;
    }
    if (info.isDir()) {
        load.outcome = HostFileLoad::Outcome::Unreadable;
        load.error = describe(path, QStringLiteral("The host list cannot be read: it is a folder, "
                                                   "not a file."));
        return load;
    }
    QFile file(path);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly)) data = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        load.outcome = HostFileLoad::Outcome::Unreadable;
        load.error = describe(
            path, QStringLiteral("The host list cannot be read: %1").arg(file.errorString()));
        return load;
    }
    if (data.isEmpty()) return load;
    load.outcome = HostFileLoad::Outcome::Read;
    load.hosts = ParseHostRecords(data, &load.truncated, &load.encoding);
    return load;
}

QByteArray HostLine(const QString& name, const QString& address, bool logOn,
                    HostTextEncoding encoding) {
    // A name that holds a comma goes in double quotes, so every reader keeps it one field.
    const QByteArray field = EncodeHostText(name, encoding);
    return (name.contains(u',') ? '"' + field + '"' : field) + ',' +
           EncodeHostText(address, encoding) + ',' + (logOn ? '1' : '0');
}

WriteOutcome AppendHostLine(const QString& path, const QByteArray& line) {
    QByteArray out;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
        char last = 0;
        if (file.seek(file.size() - 1) && file.getChar(&last) && last != '\n' && last != '\r')
            out += "\r\n";
    }
    file.close();
    out += line + "\r\n";
    QString reason;
    if (!AppendToFile(path, out, &reason)) return {false, describe(path, reason)};
    return {};
}

WriteOutcome RewriteHostFile(const QString& path, const QList<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    QString reason;
    if (!WriteWholeFile(path, out, &reason)) return {false, describe(path, reason)};
    return {};
}

namespace {
// The next comma from pos that separates fields. A field that starts with a double quote holds
// commas up to its closing quote, as the loader reads it, so "Smith, J" stays one name.
qsizetype separatorAfter(const QByteArray& line, qsizetype pos) {
    qsizetype i = pos;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] == '"') {
        const qsizetype close = line.indexOf('"', i + 1);
        if (close < 0) return -1;
        pos = close + 1;
    }
    return line.indexOf(',', pos);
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

QList<HostRow> SplitHostRows(const QByteArray& data) {
    const bool utf8 = DetectHostEncoding(data) == HostTextEncoding::Utf8;
    QList<HostRow> rows;
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        const QByteArray line = data.mid(pos, end - pos);
        pos = end;
        if (pos < data.size() && data[pos] == '\r') ++pos;
        if (pos < data.size() && data[pos] == '\n' && (pos == end || data[end] == '\r')) ++pos;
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
    const QFileInfo info(path);
    if (!info.exists()) return load;
    QFile file(path);
    QByteArray data;
    if (!info.isDir() && file.open(QIODevice::ReadOnly)) data = file.readAll();
    if (info.isDir() || !file.isOpen() || file.error() != QFileDevice::NoError) {
        load.ok = false;
        load.error = describe(
            path, QStringLiteral("The host list cannot be read: %1")
                      .arg(info.isDir() ? QStringLiteral("it is a folder") : file.errorString()));
        return load;
    }
    load.rows = SplitHostRows(data);
    load.encoding = DetectHostEncoding(data);
    return load;
}

QByteArray HostRowLine(const HostRow& row) {
    return row.whole ? row.name + ',' + row.address + ',' + row.log : row.line;
}
