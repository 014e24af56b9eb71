#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// Replaces a file's content as one step: the data goes to a temporary file beside it, which takes
// the file's place only when every byte is on disk. On failure the old file stays as it was and
// *error (when given) holds the reason.
//
// QSaveFile alone is not enough: a short write (a full disk, a file size limit) is not reported
// through its buffered writes, and it would commit the truncated file.
bool writeWholeFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// Appends data to a file (created when missing). A write that does not complete is undone, so
// the file never keeps a torn tail.
bool appendToFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// Appends whole lines (data ends with a line end) to a file (created when missing). A write that
// does not complete keeps the lines that were written whole and takes back the torn rest, so the
// file ends in a whole line as before. False when not every line was written.
bool appendLinesToFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// The length of the longest start of data[0, length) that ends in a line end ("\n"); 0 when there
// is none.
qint64 wholeLinesLength(const QByteArray& data, qint64 length);

// Why an existing path is no plain file to write to or read from (a folder, a named pipe, a
// device), as the end of a sentence; empty for a regular file (or a link to one) and for none.
// Opening a named pipe to append would wait for a reader for good.
QString notAPlainFile(const QString& path);

// Which file a path names now, links followed (its device and inode); nullopt when none.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identityOfFile(const QString& path);

// Whether both paths name one existing file, links followed: the same device and inode. So are
// a hard link and its original, and two letter cases of a name on a file system that ignores
// case, whose paths differ even when resolved.
bool isSameFile(const QString& a, const QString& b);

// The first free name for keeping a damaged file aside: path + ".bad", else path + ".bad.1",
// ".bad.2", ...: the first of these names that nothing holds, so that no copy kept before is
// ever replaced. A dangling symbolic link counts as taken, and so does a name where the name
// with one of the companions' endings added is taken (a database's "-wal" left by a copy that
// was deleted would be read with the next copy of that name).
QString freeBadCopyName(const QString& path, const QStringList& companions = {});

// The largest file the program reads whole: far above any host list, settings file or licence,
// far below what would strain the memory.
inline constexpr qint64 WholeFileLimit = qint64(64) << 20;

struct WholeFileRead {
    enum class Outcome {
        Read,    // data holds the file
        Missing, // no file by that name (a symbolic link that leads nowhere included)
        Refused, // a folder, a named pipe, a device or a file above the limit: not read
        Failed,  // a regular file that could not be opened or read
    };
    Outcome outcome = Outcome::Missing;
    QByteArray data;
    // Why the file was not read, as the end of a sentence ("it is a folder, not a file.").
    QString reason;
    bool ok() const { return outcome == Outcome::Read; }
};

// Reads a regular file whole, following a symbolic link to one. Anything else is refused without
// waiting: a named pipe is never opened so that it could block, a device is never read, and a file
// larger than limit (or growing past it while read) is not taken into memory.
WholeFileRead readWholeFile(const QString& path, qint64 limit = WholeFileLimit);
