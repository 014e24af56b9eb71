#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Reads machines.dat as a stream of fields: a field ends at a comma or a line end (CR LF, LF or
// CR), which is consumed with it; blanks before a field are skipped; a field that starts with a
// double quote runs to the next double quote. An empty line gives one empty field.
class DatFieldReader {
public:
    explicit DatFieldReader(QByteArray data) : m_data(std::move(data)) {}
    bool atEnd() const { return m_pos >= m_data.size(); }
    // The next field, or nullopt when the end of the file has been reached (a read past the end).
    std::optional<QByteArray> next();

private:
    bool atLineEnd() const;
    void consumeDelimiter();

    QByteArray m_data;
    qsizetype m_pos = 0;
};

// machines.dat is read as UTF-8 (the locale's encoding here) when it is valid UTF-8; a file
// from a legacy 8-bit code page is read as Latin-1, which keeps every byte, so that writing it
// back changes nothing the user did not change.
enum class HostTextEncoding { Utf8, Latin1 };
HostTextEncoding DetectHostEncoding(const QByteArray& data);
QString DecodeHostText(const QByteArray& bytes, HostTextEncoding encoding);
QByteArray EncodeHostText(const QString& text, HostTextEncoding encoding);

struct HostRecord {
    QString name;
    QString address;
    QString flag; // "1" switches logging on; any other text leaves it off
};

// The records of a machines.dat image. A line whose first field starts with "#" is a comment: that
// one field is skipped. A record that the end of the data cuts short is dropped; *truncated then
// says so. A UTF-8 byte-order mark at the start is not part of the first name.
QList<HostRecord> ParseHostRecords(const QByteArray& data, bool* truncated = nullptr,
                                   HostTextEncoding* encoding = nullptr);

struct HostFileLoad {
    enum class Outcome {
        Read,       // the file had content; hosts holds what it defines (perhaps nothing)
        Empty,      // 0 bytes, or missing and created empty
        Unreadable, // exists but cannot be read: left as it is
    };
    Outcome outcome = Outcome::Empty;
    QList<HostRecord> hosts;
    bool truncated = false;
    HostTextEncoding encoding = HostTextEncoding::Utf8;
    // For the user: the path and the reason, when the file could not be read or created.
    QString error;
    // HostFileDigest of what was read (of nothing for an empty or created file); empty when
    // nothing could be read.
    QByteArray digest;
};

// Loads the host list file, creating it empty when it is missing. Only a regular file (or a
// symbolic link to one) of at most WholeFileLimit bytes is read; anything else is Unreadable.
HostFileLoad LoadHostFile(const QString& path);

// Tells whether the file's content changed since a reader saw it: equal digests, equal bytes. A
// missing file has the digest of an empty one.
QByteArray HostFileDigest(const QByteArray& data);

struct WriteOutcome {
    bool ok = true;
    QString error;     // the path and the reason, when !ok
    QByteArray digest; // HostFileDigest of what the file now holds, when ok
};

// One field as the writers put it, so that the loader reads back exactly value: in double quotes
// when it holds a comma, a CR or an LF or begins with a blank (the loader skips blanks before a
// field); else as it stands, a double quote inside it included. nullopt when
// no line can carry value: it begins with a double quote, or it needs the quotes and holds one
// (a quoted field runs to the next quote), or the encoding cannot hold one of its characters.
// *why then tells which, for the user.
std::optional<QByteArray> HostField(const QString& value, HostTextEncoding encoding,
                                    QString* why = nullptr);

// One host line as every writer produces it: name,address,flag without line end, each field as
// HostField writes it. nullopt when a field cannot be written, or the name begins with "#" (the
// loader skips such a field as a comment); *why then tells why.
std::optional<QByteArray> HostLine(const QString& name, const QString& address, bool logOn,
                                   HostTextEncoding encoding = HostTextEncoding::Utf8,
                                   QString* why = nullptr);

// The whole file for hosts: one HostLine each (logging on where the flag is "1"), each ended by
// CR LF, behind a byte-order mark when the first name begins with one's bytes (the loader takes
// the file's own mark off). Written in *encoding unless the loader would then read some host back
// otherwise (a list read as Latin-1 whose only bytes that are not UTF-8 went with a dropped
// comment would read as UTF-8 next time): then in UTF-8, and *encoding says so. nullopt, with
// *why, when a host cannot be written so (HostLine).
std::optional<QByteArray> HostFileText(const QList<HostRecord>& hosts, HostTextEncoding* encoding,
                                       QString* why = nullptr);

// Appends one line and CR LF. A file whose last line lacks its line end gets one first. A failed
// append leaves the file as it was.
WriteOutcome AppendHostLine(const QString& path, const QByteArray& line);

// Writes the file anew from lines (each without line end; each gets CR LF). The old file stays
// whole until the new one is complete; on failure it is left as it was.
WriteOutcome RewriteHostFile(const QString& path, const QList<QByteArray>& lines);
// The same for the file's whole text.
WriteOutcome RewriteHostFileText(const QString& path, const QByteArray& text);

// One line of machines.dat as the Delete and launcher dialogs list it: split at its first two
// commas, the flag being the line's last character. The cells keep the file's own bytes, so a
// row written back is byte for byte what was read. Commas and line breaks inside a quoted field
// (one that begins with a double quote, as the loader reads it) belong to the field: such a line
// runs on over the line breaks to the field's closing quote, and one whose quote never closes
// runs to the end of the file, as the loader's field does.
struct HostRow {
    QByteArray name;    // before the first comma
    QByteArray address; // between the first and the second comma
    QByteArray log;     // the line's last character
    // A line with fewer than two commas has no such cells; it is kept as it stands.
    bool whole = true;
    QByteArray line;
};

struct HostRowsLoad {
    bool ok = true;
    HostTextEncoding encoding = HostTextEncoding::Utf8; // how to show the rows' bytes
    QString error;                                      // the path and the reason, when !ok
    QList<HostRow> rows;
    QByteArray digest; // HostFileDigest of what was read, when ok
    // Whether the file begins with a byte-order mark, which belongs to no row.
    bool byteOrderMark = false;
};

// The texts that tell of a host list that could not be used: its path, then why (any reason; "The
// host list cannot be read: reason"; it no longer holds a host a dialog or the grid read from it).
QString HostListText(const QString& path, const QString& reason);
QString HostListUnreadableText(const QString& path, const QString& reason);
QString HostListLostHostText(const QString& path, const QString& name, const QString& address);

// Reads machines.dat line by line (CR LF, LF or CR ends a line); a blank line gives no row. A
// missing file gives no rows. Only a regular file of at most WholeFileLimit bytes is read.
HostRowsLoad ReadHostRows(const QString& path);
QList<HostRow> SplitHostRows(const QByteArray& file, bool* byteOrderMark = nullptr,
                             HostTextEncoding* encoding = nullptr);

// The line a row is written back as: name,address,log, or a short line unchanged. A line whose
// last character is a double quote stays as it is too: written as the third field, that quote
// would open a field that runs on into the lines after it.
QByteArray HostRowLine(const HostRow& row);

// The file's text for rows: each row's line and CR LF, behind a byte-order mark when the file
// had one or the first row begins with its bytes (which the loader would take off otherwise).
QByteArray HostRowsText(const QList<HostRow>& rows, bool byteOrderMark);

// A cell's text as the loader reads that field: blanks before it skipped, quotes taken off.
QByteArray HostCellValue(const QByteArray& cell);

// Where the rows at positions of `before` stand in `after`: each is the row with the same name
// and address that has as many rows with that name and address before it. -1 for a row that
// `after` no longer holds.
QList<int> FindHostRowsAgain(const QList<HostRow>& before, const QList<int>& positions,
                             const QList<HostRow>& after);
