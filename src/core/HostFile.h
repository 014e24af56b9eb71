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
};

// Loads the host list file, creating it empty when it is missing.
HostFileLoad LoadHostFile(const QString& path);

struct WriteOutcome {
    bool ok = true;
    QString error; // the path and the reason, when !ok
};

// One host line as every writer produces it: name,address,flag without line end.
QByteArray HostLine(const QString& name, const QString& address, bool logOn,
                    HostTextEncoding encoding = HostTextEncoding::Utf8);

// Appends one line and CR LF. A file whose last line lacks its line end gets one first. A failed
// append leaves the file as it was.
WriteOutcome AppendHostLine(const QString& path, const QByteArray& line);

// Writes the file anew from lines (each without line end; each gets CR LF). The old file stays
// whole until the new one is complete; on failure it is left as it was.
WriteOutcome RewriteHostFile(const QString& path, const QList<QByteArray>& lines);

// One line of machines.dat as the Delete and launcher dialogs list it: split at its first two
// commas, the flag being the line's last character. The cells keep the file's own bytes, so a
// row written back is byte for byte what was read.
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
};

// Reads machines.dat line by line (CR LF, LF or CR ends a line); a blank line gives no row. A
// missing file gives no rows.
HostRowsLoad ReadHostRows(const QString& path);
QList<HostRow> SplitHostRows(const QByteArray& data);

// The line a row is written back as: name,address,log, or a short line unchanged.
QByteArray HostRowLine(const HostRow& row);
