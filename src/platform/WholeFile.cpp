#include "WholeFile.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace {
bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason.isEmpty() ? QStringLiteral("The file could not be written.") : reason;
    return false;
}
} // namespace

bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, file.errorString());
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return fail(error, reason);
        }
        done += n;
    }
    if (!file.commit()) return fail(error, file.errorString());
    return true;
}

namespace {
// Appends data; on a write that does not complete, the file is cut back to its old size plus
// keep(written bytes).
template <typename Keep>
bool append(const QString& path, const QByteArray& data, QString* error, Keep keep) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(error, file.errorString());
    const qint64 oldSize = file.size();
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.resize(oldSize + keep(done));
            return fail(error, reason);
        }
        done += n;
    }
    return true;
}
} // namespace

bool AppendToFile(const QString& path, const QByteArray& data, QString* error) {
    return append(path, data, error, [](qint64) { return qint64(0); });
}

bool AppendLinesToFile(const QString& path, const QByteArray& data, QString* error) {
    return append(path, data, error,
                  [&](qint64 written) { return WholeLinesLength(data, written); });
}

qint64 WholeLinesLength(const QByteArray& data, qint64 length) {
    return data.first(std::min(length, data.size())).lastIndexOf('\n') + 1;
}
