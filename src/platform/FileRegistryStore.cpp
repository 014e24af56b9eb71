#include "platform/FileRegistryStore.h"

#include "platform/WholeFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <map>
#include <utility>

namespace {

using Root = RegistryStore::Root;
using Kind = RegistryStore::Kind;

// A change holds the lock for a few milliseconds; a lock older than this was left by a copy that
// died without cleaning up (QLockFile also takes over at once when its owner is gone).
constexpr int StaleLockMs = 10'000;
constexpr int LockWaitMs = 5'000;
constexpr int LockPollMs = 5;

QLatin1String rootName(Root root) {
    return QLatin1String(RegistryStore::rootName(root));
}

// Root names in the file may be written in any case.
std::optional<Root> rootFromFile(QStringView name) {
    for (const Root root : RegistryStore::Roots)
        if (name.compare(rootName(root), Qt::CaseInsensitive) == 0) return root;
    return std::nullopt;
}

struct StoredValue {
    QString name;
    Kind kind;
    QByteArray data;
};

struct StoredKey {
    Root root;
    QStringList names;
    QList<StoredValue> values;
};

// Keys by root and case-folded names. The map's order (a key before the keys below it) is the
// order of the file.
using KeyId = std::pair<int, QStringList>;

struct Content {
    std::map<KeyId, StoredKey> keys;
};

KeyId keyId(Root root, const QStringList& names) {
    QStringList folded;
    folded.reserve(names.size());
    for (const QString& name : names)
        folded.append(name.toCaseFolded());
    return {static_cast<int>(root), folded};
}

// The key names of a sub-key path; none when a name is empty (a doubled or leading "\").
std::optional<QStringList> splitSubKey(const QString& subKey) {
    if (subKey.isEmpty()) return QStringList{};
    QStringList names = subKey.split(u'\\');
    for (const QString& name : names)
        if (name.isEmpty()) return std::nullopt;
    return names;
}

const StoredKey* findKey(const Content& content, Root root, const QStringList& names) {
    const auto it = content.keys.find(keyId(root, names));
    return it == content.keys.end() ? nullptr : &it->second;
}

StoredKey* findKey(Content& content, Root root, const QStringList& names) {
    return const_cast<StoredKey*>(findKey(std::as_const(content), root, names));
}

// The key, made with every missing key above it; whether anything was made goes to `made`.
StoredKey& makeKey(Content& content, Root root, const QStringList& names, bool* made = nullptr) {
    StoredKey* key = nullptr;
    for (qsizetype depth = names.isEmpty() ? 0 : 1; depth <= names.size(); ++depth) {
        const QStringList path = names.first(depth);
        const auto [it, inserted] =
            content.keys.try_emplace(keyId(root, path), StoredKey{root, path, {}});
        if (inserted && made) *made = true;
        key = &it->second;
    }
    return *key;
}

StoredValue* findValue(StoredKey& key, const QString& name) {
    for (StoredValue& value : key.values)
        if (value.name.compare(name, Qt::CaseInsensitive) == 0) return &value;
    return nullptr;
}

// Whether the key changed.
bool putValue(StoredKey& key, const QString& name, Kind kind, const QByteArray& data) {
    if (StoredValue* value = findValue(key, name)) {
        if (value->kind == kind && value->data == data) return false;
        value->kind = kind;
        value->data = data;
        return true;
    }
    key.values.append({name, kind, data});
    return true;
}

// --- Writing -----------------------------------------------------------------------------------

QString hexDigits(uint value, int width) {
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0'));
}

// A key name (escape "%") or a value name (escape "\", inside quotes).
QString escapeName(const QString& name, QChar escape, bool quoted) {
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == escape || (quoted && c == u'"')) {
            out += escape;
            out += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += escape + QStringLiteral("x") + hexDigits(c.unicode(), 2);
        } else if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            out += c;
            out += name.at(++i);
        } else if (c.isSurrogate()) {
            out += escape + QStringLiteral("u") + hexDigits(c.unicode(), 4);
        } else {
            out += c;
        }
    }
    return out;
}

// The printable UTF-8 character that starts at data[i], if one does.
QString printableCharacterAt(const QByteArray& data, qsizetype i) {
    const auto lead = static_cast<uchar>(data.at(i));
    if (lead < 0xc2 || lead > 0xf4) return {};
    const qsizetype length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (i + length > data.size()) return {};
    const QByteArray sequence = data.mid(i, length);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString character = decoder(sequence);
    if (decoder.hasError() || character.toUtf8() != sequence) return {};
    if (!QChar::isPrint(character.toUcs4().value(0))) return {};
    return character;
}

QString quotedData(const QByteArray& data) {
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < data.size();) {
        const auto byte = static_cast<uchar>(data.at(i));
        if (byte == '\\' || byte == '"') {
            out += u'\\';
            out += QChar(byte);
            ++i;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += QChar(byte);
            ++i;
        } else if (const QString character = printableCharacterAt(data, i); !character.isEmpty()) {
            out += character;
            i += character.toUtf8().size();
        } else {
            out += QStringLiteral("\\x") + hexDigits(byte, 2);
            ++i;
        }
    }
    return out + u'"';
}

QByteArray serialize(const Content& content) {
    QString out = QStringLiteral(
        "; Korvane settings store: each key in [brackets], then its values, binary values as\n"
        "; hex bytes and string values in quotes.\n");
    for (const auto& [id, key] : content.keys) {
        out += u'\n';
        out += u'[';
        out += rootName(key.root);
        for (const QString& name : key.names)
            out += u'\\' + escapeName(name, u'%', false);
        out += QStringLiteral("]\n");
        for (const StoredValue& value : key.values) {
            out += u'"' + escapeName(value.name, u'\\', true) + QStringLiteral("\"=");
            if (value.kind == Kind::Binary) {
                QStringList bytes;
                for (const char byte : value.data)
                    bytes.append(hexDigits(static_cast<uchar>(byte), 2));
                out += QStringLiteral("hex:") + bytes.join(u',');
            } else {
                out += quotedData(value.data);
            }
            out += u'\n';
        }
    }
    return out.toUtf8();
}

// --- Reading -----------------------------------------------------------------------------------

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Reads the parts of one line from left to right.
class LineReader {
public:
    explicit LineReader(QStringView line) : m_line(line) {}

    bool atEnd() const { return m_pos >= m_line.size(); }
    void skipSpaces() {
        while (!atEnd() && m_line.at(m_pos).isSpace())
            ++m_pos;
    }
    bool take(QStringView text) {
        if (!m_line.sliced(m_pos).startsWith(text)) return false;
        m_pos += text.size();
        return true;
    }
    QStringView rest() {
        const QStringView text = m_line.sliced(m_pos);
        m_pos = m_line.size();
        return text;
    }

    // "%"- or "\"-escaped name up to the end (key names) or up to the closing quote.
    std::optional<QString> name(QChar escape, bool quoted) {
        if (quoted && !take(u"\"")) return std::nullopt;
        QString out;
        while (!atEnd()) {
            const QChar c = m_line.at(m_pos++);
            if (quoted && c == u'"') return out;
            if (c != escape) {
                out += c;
                continue;
            }
            if (atEnd()) return std::nullopt;
            const QChar code = m_line.at(m_pos++);
            if (code == escape || (quoted && code == u'"')) {
                out += code;
            } else if (code == u'x' || code == u'u') {
                const auto unit = hex(code == u'x' ? 2 : 4);
                if (!unit) return std::nullopt;
                out += QChar(static_cast<char16_t>(*unit));
            } else {
                return std::nullopt;
            }
        }
        if (quoted) return std::nullopt;
        return out;
    }

    // Quoted string data: "\\", "\"", "\xHH", and characters standing for their UTF-8 bytes.
    std::optional<QByteArray> quotedBytes() {
        if (!take(u"\"")) return std::nullopt;
        QByteArray out;
        while (!atEnd()) {
            const QChar c = m_line.at(m_pos++);
            if (c == u'"') return out;
            if (c != u'\\') {
                qsizetype length = 1;
                if (c.isHighSurrogate() && !atEnd() && m_line.at(m_pos).isLowSurrogate()) {
                    ++m_pos;
                    length = 2;
                }
                out += m_line.sliced(m_pos - length, length).toUtf8();
                continue;
            }
            if (atEnd()) return std::nullopt;
            const QChar code = m_line.at(m_pos++);
            if (code == u'\\' || code == u'"') {
                out += static_cast<char>(code.unicode());
            } else if (code == u'x') {
                const auto byte = hex(2);
                if (!byte) return std::nullopt;
                out += static_cast<char>(*byte);
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<uint> hex(int digits) {
        if (m_pos + digits > m_line.size()) return std::nullopt;
        const QStringView text = m_line.sliced(m_pos, digits);
        // toUInt alone would also take a sign or spaces.
        for (const QChar c : text)
            if (!isHexDigit(c)) return std::nullopt;
        m_pos += digits;
        return text.toUInt(nullptr, 16);
    }

    QStringView m_line;
    qsizetype m_pos = 0;
};

std::optional<QByteArray> hexBytes(QStringView text) {
    QByteArray out;
    text = text.trimmed();
    if (text.isEmpty()) return out;
    for (const QStringView part : text.split(u',')) {
        const QStringView digits = part.trimmed();
        if (digits.size() != 2 || !isHexDigit(digits.at(0)) || !isHexDigit(digits.at(1)))
            return std::nullopt;
        out += static_cast<char>(digits.toUInt(nullptr, 16));
    }
    return out;
}

// A line of the file that could not be read: its number (from 1) and its text as shown to the
// user.
struct UnreadLine {
    qsizetype number;
    QString text;
};

// What the file holds: the keys and values of every line that reads well. A line that does not is
// left out on its own (a key line with the value lines under it, which belong to no key then), so
// one slip costs only the values on it.
struct Parsed {
    Content content;
    QList<UnreadLine> unread; // the first MaxUnreadShown of them
    qsizetype unreadCount = 0;
};

constexpr qsizetype MaxUnreadShown = 5;
constexpr qsizetype MaxLineShown = 60;

// A line as the user is shown it: control characters as "?", cut short.
QString shownLine(QStringView line) {
    line = line.trimmed();
    QString text = line.first(std::min(line.size(), MaxLineShown)).toString();
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'?';
    if (line.size() > MaxLineShown) text += QStringLiteral("...");
    return text;
}

// The key of a key line ("[" ... "]"); none when it cannot be read.
std::optional<std::pair<Root, QStringList>> keyLine(QStringView line) {
    if (!line.endsWith(u']')) return std::nullopt;
    const QList<QStringView> parts = line.sliced(1, line.size() - 2).split(u'\\');
    const auto root = rootFromFile(parts.first());
    if (!root) return std::nullopt;
    QStringList names;
    for (const QStringView part : parts.sliced(1)) {
        LineReader reader(part);
        const auto name = reader.name(u'%', false);
        if (!name || name->isEmpty()) return std::nullopt;
        names.append(*name);
    }
    return std::pair{*root, names};
}

// A value line's name, kind and data; none when it cannot be read.
std::optional<StoredValue> valueLine(QStringView line) {
    LineReader reader(line);
    const auto name = reader.name(u'\\', true);
    if (!name) return std::nullopt;
    reader.skipSpaces();
    if (!reader.take(u"=")) return std::nullopt;
    reader.skipSpaces();
    Kind kind;
    std::optional<QByteArray> data;
    if (reader.take(u"hex:")) {
        kind = Kind::Binary;
        data = hexBytes(reader.rest());
    } else {
        kind = Kind::String;
        data = reader.quotedBytes();
        reader.skipSpaces();
        if (!reader.atEnd()) return std::nullopt;
    }
    if (!data) return std::nullopt;
    return StoredValue{*name, kind, *data};
}

Parsed parse(const QByteArray& raw) {
    Parsed parsed;
    StoredKey* current = nullptr;
    qsizetype number = 0;
    const auto unread = [&](QStringView line) {
        if (parsed.unread.size() < MaxUnreadShown) parsed.unread.append({number, shownLine(line)});
        ++parsed.unreadCount;
    };
    const auto take = [&](QStringView text) {
        ++number;
        const QStringView line = text.trimmed();
        if (line.isEmpty() || line.startsWith(u';')) return;
        if (line.startsWith(u'[')) {
            const auto key = keyLine(line);
            current = key ? &makeKey(parsed.content, key->first, key->second) : nullptr;
            if (!key) unread(line);
        } else if (const auto value = line.startsWith(u'"') ? valueLine(line) : std::nullopt;
                   value && current) {
            putValue(*current, value->name, value->kind, value->data);
        } else {
            unread(line);
        }
    };
    const auto eachLine = [](const auto& text, auto&& handle) {
        for (qsizetype begin = 0; begin <= text.size();) {
            qsizetype end = text.indexOf('\n', begin);
            if (end < 0) end = text.size();
            handle(text.sliced(begin, end - begin));
            begin = end + 1;
        }
    };

    // A file of UTF-8 throughout (as the store writes it) is decoded in one go; any other line by
    // line, so that only the lines that are no UTF-8 are lost (a sequence cut short at the end
    // too). A byte order mark at the start is skipped.
    const QByteArrayView byteOrderMark = "\xef\xbb\xbf";
    const QByteArrayView all = raw.startsWith(byteOrderMark) ? QByteArrayView(raw).sliced(3) : raw;
    if (all.isValidUtf8()) {
        eachLine(QStringView(QString::fromUtf8(all)), take);
        return parsed;
    }
    eachLine(all, [&](QByteArrayView rawLine) {
        if (rawLine.isValidUtf8()) {
            take(QString::fromUtf8(rawLine));
            return;
        }
        ++number;
        // Only the first few are shown: the rest need no decoding.
        unread(parsed.unread.size() < MaxUnreadShown
                   ? QString::fromUtf8(rawLine.first(std::min(rawLine.size(), 4 * MaxLineShown)))
                   : QString());
    });
    return parsed;
}

QString linesText(const Parsed& parsed) {
    const bool one = parsed.unreadCount == 1;
    QString text = one ? QStringLiteral("This line of the settings file cannot be read and is left "
                                        "out; the setting on it takes its default:")
                       : QStringLiteral("These lines of the settings file cannot be read and are "
                                        "left out; the settings on them take their defaults:");
    for (const UnreadLine& line : parsed.unread)
        text += QStringLiteral("\nline %1: %2").arg(line.number).arg(line.text);
    if (const qsizetype more = parsed.unreadCount - parsed.unread.size(); more > 0)
        text += QStringLiteral("\nand %1 more %2")
                    .arg(more)
                    .arg(more == 1 ? QLatin1String("line") : QLatin1String("lines"));
    return text;
}

struct Loaded {
    enum class State { Missing, Read, Unopenable };
    State state = State::Missing;
    Parsed parsed;
    // For the user, when the file cannot be opened or has lines that cannot be read.
    QString fault;
};

Loaded load(const QString& path) {
    // Only a regular file of at most WholeFileLimit bytes is read: a named pipe would block the
    // program and a device or a huge file fill its memory. Such a file counts as one that cannot
    // be opened, so it is never written over either.
    const WholeFileRead read = readWholeFile(path);
    const QString shownPath = QDir::toNativeSeparators(path);
    switch (read.outcome) {
    case WholeFileRead::Outcome::Missing:
        return {};
    case WholeFileRead::Outcome::Failed:
        // A file where the store's folder should be: there is no store file, and the changes
        // fail as they would in a folder that cannot be written.
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) return {};
        [[fallthrough]];
    case WholeFileRead::Outcome::Refused: {
        QString reason = read.reason;
        if (!reason.endsWith(u'.')) reason += u'.';
        return {Loaded::State::Unopenable,
                {},
                QStringLiteral("%1\n\nThe settings file cannot be read: %2\n\nKorvane runs on the "
                               "default settings and leaves the file as it is.")
                    .arg(shownPath, reason)};
    }
    case WholeFileRead::Outcome::Read:
        break;
    }
    Loaded loaded{Loaded::State::Read, parse(read.data), {}};
    if (loaded.parsed.unreadCount > 0)
        loaded.fault = shownPath + QStringLiteral("\n\n") + linesText(loaded.parsed);
    return loaded;
}

// QLockFile::tryLock(timeout) sleeps ever longer between tries (100 ms, 200 ms, ...), so a copy
// waiting behind others that change the store in quick succession can miss its turn for
// seconds; short, even pauses keep the waits near the length of one change.
bool lockWithin(QLockFile& lock, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (lock.tryLock(0)) return true;
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired()) return false;
        QThread::msleep(LockPollMs);
    }
}

} // namespace

FileRegistryStore::FileRegistryStore(const QString& filePath) : m_path(filePath) {}

QString FileRegistryStore::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
    return base + "/korvane/registry.reg";
}

template <typename Edit> bool FileRegistryStore::change(Edit&& edit) {
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) return false;
    QLockFile lock(m_path + ".lock");
    lock.setStaleLockTime(StaleLockMs);
    if (!lockWithin(lock, LockWaitMs)) return false;

    // Read again under the lock: another copy may have changed the file since our last read.
    Loaded loaded = load(m_path);
    noteFault(loaded.fault);
    if (loaded.state == Loaded::State::Unopenable) return false;
    switch (edit(loaded.parsed.content)) {
    case Change::None:
        return true;
    case Change::Refused:
        return false;
    case Change::Made:
        break;
    }

    // The new file leaves out the lines that could not be read: the file as it was is kept under
    // a name of its own first. Copied rather than renamed: should the write below fail, the file
    // stays where it was (and the copy, needless then, goes).
    const bool keepAside = loaded.parsed.unreadCount > 0;
    QString aside;
    if (keepAside) {
        aside = freeBadCopyName(m_path);
        if (!QFile::copy(m_path, aside)) return false;
        if (QFileInfo(aside).size() != QFileInfo(m_path).size()) {
            QFile::remove(aside);
            return false;
        }
    }

    if (!writeWholeFile(m_path, serialize(loaded.parsed.content))) {
        if (keepAside) QFile::remove(aside);
        return false;
    }

    if (keepAside) {
        m_kept =
            QStringLiteral("%1\n\n%2\n\nThe file has been written anew without %3; as it "
                           "was, it is kept as %4.")
                .arg(QDir::toNativeSeparators(m_path), linesText(loaded.parsed),
                     loaded.parsed.unreadCount == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                     QDir::toNativeSeparators(aside));
        noteFault({}); // the new file holds none of it
    }
    return true;
}

bool FileRegistryStore::createKey(Root root, const QString& subKey) {
    const auto names = splitSubKey(subKey);
    if (!names) return false;
    if (names->isEmpty()) return true;
    return change([&](Content& content) {
        bool made = false;
        makeKey(content, root, *names, &made);
        return made ? Change::Made : Change::None;
    });
}

bool FileRegistryStore::keyExists(Root root, const QString& subKey) const {
    const auto names = splitSubKey(subKey);
    if (!names) return false;
    if (names->isEmpty()) return true;
    const Loaded loaded = load(m_path);
    noteFault(loaded.fault);
    return findKey(loaded.parsed.content, root, *names) != nullptr;
}

bool FileRegistryStore::setValue(Root root, const QString& subKey, const QString& name, Kind kind,
                                 const QByteArray& data) {
    const auto names = splitSubKey(subKey);
    if (!names) return false;
    return change([&](Content& content) {
        StoredKey* key = findKey(content, root, *names);
        // The root key always exists; it is only written out once it holds a value.
        if (!key && names->isEmpty()) key = &makeKey(content, root, *names);
        if (!key) return Change::Refused;
        return putValue(*key, name, kind, data) ? Change::Made : Change::None;
    });
}

std::optional<RegistryStore::Value> FileRegistryStore::value(Root root, const QString& subKey,
                                                             const QString& name) const {
    const auto names = splitSubKey(subKey);
    if (!names) return std::nullopt;
    Loaded loaded = load(m_path);
    noteFault(loaded.fault);
    StoredKey* key = findKey(loaded.parsed.content, root, *names);
    if (!key) return std::nullopt;
    const StoredValue* stored = findValue(*key, name);
    if (!stored) return std::nullopt;
    return Value{stored->kind, stored->data};
}

void FileRegistryStore::noteFault(const QString& fault) const {
    m_fault = fault;
}

QString FileRegistryStore::takeChangeNotice() {
    return std::exchange(m_kept, QString());
}

QString FileRegistryStore::takeNotice() {
    QString notice = takeChangeNotice();
    if (!m_fault.isEmpty()) {
        if (!notice.isEmpty()) notice += QStringLiteral("\n\n");
        notice += std::exchange(m_fault, QString());
    }
    return notice;
}

QByteArray reformatRegistryFile(const QByteArray& raw, qsizetype* unreadLines) {
    const Parsed parsed = parse(raw);
    if (unreadLines) *unreadLines = parsed.unreadCount;
    return serialize(parsed.content);
}
