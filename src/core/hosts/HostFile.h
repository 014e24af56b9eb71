#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One field as DatFieldReader found it, and where it stands in the data.
struct DatField {
    QByteArray value;
    qsizetype begin = 0;      // where the field starts: just after the delimiter before it
    qsizetype valueBegin = 0; // where value's bytes stand (after blanks and an opening quote)
    qsizetype end = 0;        // where its delimiter stands (or the end of the data)
    bool endsLine = false;    // its delimiter is a line end or the end of the data, not a comma
};

// Reads machines.dat as a stream of fields: a field ends at a comma or a line end (CR LF, LF or
// CR), which is consumed with it; blanks before a field are skipped; a field that starts with a
// double quote runs to the next double quote. An empty line gives one empty field.
class DatFieldReader {
public:
    explicit DatFieldReader(QByteArray data, qsizetype start = 0)
        : m_data(std::move(data)), m_pos(start) {}
    bool atEnd() const { return m_pos >= m_data.size(); }
    qsizetype pos() const { return m_pos; }
    // The next field, or nullopt when the end of the file has been reached (a read past the end).
    std::optional<QByteArray> next();
    std::optional<DatField> nextField();

private:
    bool atLineEnd() const;
    void consumeDelimiter();

    QByteArray m_data;
    qsizetype m_pos = 0;
};

// machines.dat is decoded line by line: a line that is valid UTF-8 (the locale's encoding here)
// as UTF-8, any other line, from a legacy 8-bit code page, as Latin-1, which keeps every byte.
// One stray byte thus renames no host on another line.
enum class HostTextEncoding { Utf8, Latin1 };
QString decodeHostText(const QByteArray& bytes, HostTextEncoding encoding);
QByteArray encodeHostText(const QString& text, HostTextEncoding encoding);

struct HostRecord {
    QString name;
    QString address;
    QString flag; // the log flag as written: "1" switches logging on, any other text leaves it off
    bool logOn() const { return flag == u"1"; }
    // Where the host stands in the file's bytes: [begin, end) holds its three fields and their
    // delimiters (its line end included), [flagBegin, flagEnd) its third field as written.
    qsizetype begin = 0, end = 0, flagBegin = 0, flagEnd = 0;
    int line = 0; // the line of its first field, from 1
    // Its three fields make one line of their own: it starts a line, and only its third field
    // ends one. Only such a host is changed in the file; the bytes of any other are not its own.
    bool whole = true;
};

// Lines first to last (from 1) that did not read as whole hosts or whole comment lines.
struct HostLineRange {
    int first = 0;
    int last = 0;
    friend bool operator==(const HostLineRange&, const HostLineRange&) = default;
};

// machines.dat as the loader reads it, the one reader of the host list: the grid, the Delete
// dialog and the launcher all list these hosts.
struct HostList {
    QByteArray data; // the file's bytes as read, its byte-order mark included
    QList<HostRecord> hosts;
    // The lines the loader could not place: a host whose fields run over line ends (a missing
    // flag, a line with more fields), a "#" line that holds commas, a record the end cuts short.
    // Blank lines at the end, which hold nothing, are not among them.
    QList<HostLineRange> unplaced;
    bool truncated = false; // the end of the data cut a record short
    // Latin1 when some line was read as Latin-1: what a writer of a new line keeps to.
    HostTextEncoding encoding = HostTextEncoding::Utf8;
    bool readsWhole() const { return unplaced.isEmpty(); }
};

// The loader's reading of a machines.dat image. A line whose first field starts with "#" is a
// comment: that one field is skipped. A record that the end of the data cuts short is dropped. A
// UTF-8 byte-order mark at the start is not part of the first name.
HostList readHostList(const QByteArray& data);
// The same, its hosts only.
QList<HostRecord> parseHostRecords(const QByteArray& data, bool* truncated = nullptr,
                                   HostTextEncoding* encoding = nullptr);

// The host list file as read: its list (empty unless Read) and how the read went.
struct HostFileLoad : HostList {
    enum class Outcome {
        Read,       // the file had content; the list holds what it defines (perhaps nothing)
        Empty,      // 0 bytes, or missing (and, by loadHostFile, created empty)
        Unreadable, // exists but cannot be read: left as it is
    };
    Outcome outcome = Outcome::Empty;
    // For the user: the path and the reason, when the file could not be read or created.
    QString error;
    // hostFileDigest of what was read (of nothing for an empty or created file); empty when
    // nothing could be read.
    QByteArray digest;
};

// Reads the host list file; a missing one reads as empty. Only a regular file (or a symbolic
// link to one) of at most WholeFileLimit bytes is read; anything else is Unreadable.
HostFileLoad readHostFile(const QString& path);
// The same, creating the file empty when it is missing.
HostFileLoad loadHostFile(const QString& path);

// Tells whether the file's content changed since a reader saw it: equal digests, equal bytes. A
// missing file has the digest of an empty one.
QByteArray hostFileDigest(const QByteArray& data);

struct WriteOutcome {
    bool ok = true;
    QString error;     // the path and the reason, when !ok
    QByteArray digest; // hostFileDigest of what the file now holds, when ok
};

// One field as the writers put it, so that the loader reads back exactly value: in double quotes
// when it holds a comma, a CR or an LF or begins with a blank (the loader skips blanks before a
// field); else as it stands, a double quote inside it included. nullopt when
// no line can carry value: it begins with a double quote, or it needs the quotes and holds one
// (a quoted field runs to the next quote), or the encoding cannot hold one of its characters.
// *why then tells which, for the user.
std::optional<QByteArray> hostField(const QString& value, HostTextEncoding encoding,
                                    QString* why = nullptr);

// One host line as every writer produces it: name,address,flag without line end, each field as
// hostField writes it. nullopt when a field cannot be written, or the name begins with "#" (the
// loader skips such a field as a comment); *why then tells why. A Latin-1 line whose bytes would
// make valid UTF-8 is written in UTF-8, as that is how the loader reads such a line.
std::optional<QByteArray> hostLine(const QString& name, const QString& address, bool logOn,
                                   HostTextEncoding encoding = HostTextEncoding::Utf8,
                                   QString* why = nullptr);

// The list as its file reads with the log flag of hosts[index] set (its data the bytes to write):
// the host's third field as written replaced by "1" or "0", every other byte as it stood. nullopt,
// with *why for the user, when the host is not whole (its bytes are not its own) or the file would
// not read back with that one change.
std::optional<HostList> withLogFlag(const HostList& list, int index, bool on,
                                    QString* why = nullptr);
// The list as its file reads without the hosts at indexes: each one's line and line end taken
// out, every other byte as it stood. nullopt, with *why, as for withLogFlag.
std::optional<HostList> withoutHosts(const HostList& list, const QList<int>& indexes,
                                     QString* why = nullptr);

// Appends one line and CR LF. A file whose last line lacks its line end gets one first. A failed
// append leaves the file as it was.
WriteOutcome appendHostLine(const QString& path, const QByteArray& line);

// Writes the file anew from lines (each without line end; each gets CR LF). The old file stays
// whole until the new one is complete; on failure it is left as it was.
WriteOutcome rewriteHostFile(const QString& path, const QList<QByteArray>& lines);
// The same for the file's whole text.
WriteOutcome rewriteHostFileText(const QString& path, const QByteArray& text);

// The texts that tell of a host list that could not be used: its path, then why (any reason; "The
// host list cannot be read: reason"; it no longer holds a host a dialog or the grid read from it).
QString hostListText(const QString& path, const QString& reason);
QString hostListUnreadableText(const QString& path, const QString& reason);
QString hostListLostHostText(const QString& path, const QString& name, const QString& address);

// What the user is told of a list that does not read back whole: the path, the lines the loader
// could not place (with their text, the first few), and that such lines are kept as they stand.
QString hostListUnplacedText(const QString& path, const HostList& list);
// What the unplaced lines hold, to tell whether the user has been told of them: equal for lines
// with the same bytes wherever they stand; empty for a list that reads whole.
QByteArray hostListUnplacedDigest(const HostList& list);
// Why a host cannot be changed in the file: its line does not read as a whole host.
QString hostNotWholeText(const HostRecord& host);

// Where the hosts at positions of `before` stand in `after`: each is the host with the same name
// and address that has as many hosts with that name and address before it. -1 for a host that
// `after` no longer holds.
QList<int> findHostsAgain(const QList<HostRecord>& before, const QList<int>& positions,
                          const QList<HostRecord>& after);
