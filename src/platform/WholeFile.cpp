#include "WholeFile.h"

#include <QFile>
#include <QSaveFile>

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

bool AppendToFile(const QString& path, const QByteArray& data, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(error, file.errorString());
    const qint64 oldSize = file.size();
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.resize(oldSize);
            return fail(error, reason);
        }
        done += n;
    }
    return true;
}
