#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content as one step: the data goes to a temporary file beside it, which takes
// the file's place only when every byte is on disk. On failure the old file stays as it was and
// *error (when given) holds the reason.
//
// QSaveFile alone is not enough: a short write (a full disk, a file size limit) is not reported
// through its buffered writes, and it would commit the truncated file.
bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// Appends data to a file (created when missing). A write that does not complete is undone, so
// the file never keeps a torn tail.
bool AppendToFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// Appends whole lines (data ends with a line end) to a file (created when missing). A write that
// does not complete keeps the lines that were written whole and takes back the torn rest, so the
// file ends in a whole line as before. False when not every line was written.
bool AppendLinesToFile(const QString& path, const QByteArray& data, QString* error = nullptr);

// The length of the longest start of data[0, length) that ends in a line end ("\n"); 0 when there
// is none.
qint64 WholeLinesLength(const QByteArray& data, qint64 length);
