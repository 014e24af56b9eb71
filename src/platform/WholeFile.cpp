/*
 * Replaces, appends to, reads and compares files so that a caller gets a complete result or a
 * reason. Replacing goes through a temporary file, appending cuts a partial write back to a chosen
 * length, and reading checks type and size before it takes the bytes in. The two public append
 * functions share append() and differ in how much of a partial write they keep. append() and the
 * reader both rely on notAFile() to turn away folders, pipes and devices.
 */
#include "platform/WholeFile.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Returns false whatever it is given, so that a caller can store the reason and return in one
// statement. An empty reason becomes a general text; error may be null.
bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason.isEmpty() ? QStringLiteral("The file could not be written.") : reason;
    return false;
}
} // namespace

bool writeWholeFile(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, file.errorString());
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        // A write of zero bytes counts as a failure too, or the loop could go round for good. The
        // reason is taken before cancelWriting(), which can put a text of its own in its place.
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

std::optional<FileIdentity> identityOfFile(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

bool isSameFile(const QString& a, const QString& b) {
    const std::optional<FileIdentity> first = identityOfFile(a);
    // Testing first on its own keeps two missing paths from comparing equal, as two empty
    // optionals would.
    return first && first == identityOfFile(b);
}

// The name is only found, not reserved, so the caller should use it soon. For "a.db" with the
// companion "-wal", a leftover "a.db.bad-wal" makes "a.db.bad" count as taken, and the result is
// "a.db.bad.1" if neither that name nor "a.db.bad.1-wal" exists.
QString freeBadCopyName(const QString& path, const QStringList& companions) {
    QString bad = path + QStringLiteral(".bad");
    const auto taken = [&companions](const QString& name) {
        const auto held = [](const QString& file) {
            struct stat info {};
            return ::lstat(QFile::encodeName(file).constData(), &info) == 0;
        };
        if (held(name)) return true;
        for (const QString& end : companions)
            if (held(name + end)) return true;
        return false;
    };
    if (!taken(bad)) return bad;
    for (int n = 1;; ++n)
        if (QString numbered = bad + u'.' + QString::number(n); !taken(numbered)) return numbered;
}

namespace {
// Appends data; on a write that does not complete, the file is cut back to its old size plus
// keep(written bytes).
template <typename Keep>
bool append(const QString& path, const QByteArray& data, QString* error, Keep keep) {
    if (const QString why = notAPlainFile(path); !why.isEmpty()) return fail(error, why);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(error, file.errorString());
    const qint64 oldSize = file.size();
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            // With an old size of 100 and "ab\ncd\n" stopped after 4 bytes, appendToFile() keeps 0
            // and cuts back to 100, while appendLinesToFile() keeps "ab\n" and cuts back to 103.
            file.resize(oldSize + keep(done));
            return fail(error, reason);
        }
        done += n;
    }
    return true;
}
} // namespace

bool appendToFile(const QString& path, const QByteArray& data, QString* error) {
    return append(path, data, error, [](qint64) { return qint64(0); });
}

bool appendLinesToFile(const QString& path, const QByteArray& data, QString* error) {
    return append(path, data, error,
                  [&](qint64 written) { return wholeLinesLength(data, written); });
}

// For "a\nbc\n" and a length of 3, the start is "a\nb", its last line end is at index 1, and the
// result is 2. Without a line end lastIndexOf() gives -1, which the added 1 turns into 0.
qint64 wholeLinesLength(const QByteArray& data, qint64 length) {
    return data.first(std::min(length, data.size())).lastIndexOf('\n') + 1;
}

namespace {
// Why a file of this type is not read, or nothing for a regular file.
QString notAFile(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return QStringLiteral("it is a folder, not a file.");
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe, not a file.");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a file.");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a file.");
    return QStringLiteral("it is not a regular file.");
}

} // namespace

QString notAPlainFile(const QString& path) {
    struct stat info {};
    // A path that cannot be examined gives an empty text as well; in append() the open that
    // follows then creates the file or reports the error.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return notAFile(info.st_mode);
}

namespace {
QString tooLarge(qint64 limit) {
    return QStringLiteral("it is larger than %1.")
        .arg(QLocale::c().formattedDataSize(limit, 0, QLocale::DataSizeIecFormat));
}

WholeFileRead outcome(WholeFileRead::Outcome outcome, const QString& reason) {
    WholeFileRead read;
    read.outcome = outcome;
    read.reason = reason;
    return read;
}

// Closes the descriptor when it goes out of scope, so that every return after a successful open
// releases it. Copying is barred because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};
} // namespace

WholeFileRead readWholeFile(const QString& path, qint64 limit) {
    using Outcome = WholeFileRead::Outcome;
    const QByteArray name = QFile::encodeName(path);
    // Asked before opening, so that no device is ever opened; asked again of the open file, which
    // is the one that is read whatever took the name's place in between.
    struct stat info {};
    if (::stat(name.constData(), &info) == 0) {
        if (const QString why = notAFile(info.st_mode); !why.isEmpty())
            return outcome(Outcome::Refused, why);
    }
    // O_NONBLOCK: should a named pipe take the file's place, opening it does not wait for a writer.
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return outcome(error == ENOENT ? Outcome::Missing : Outcome::Failed,
                       qt_error_string(error));
    }
    const Descriptor file(fd);
    if (::fstat(fd, &info) != 0) return outcome(Outcome::Failed, qt_error_string(errno));
    if (const QString why = notAFile(info.st_mode); !why.isEmpty())
        return outcome(Outcome::Refused, why);
    if (info.st_size > limit) return outcome(Outcome::Refused, tooLarge(limit));

    WholeFileRead read;
    read.outcome = Outcome::Read;
    // The size is a hint only: some files (those under /proc) tell 0 and have content, and a file
    // may grow while it is read. One byte more than the limit tells that it went past.
    const qint64 room = limit + 1;
    // The extra byte lets a file of the told size reach its end without growing the buffer: 10000
    // bytes get 10001. A told size of 0 gets 4097, and a small limit caps either at limit + 1.
    read.data.resize(qsizetype(std::min<qint64>(std::max<qint64>(info.st_size, 4096) + 1, room)));
    qint64 done = 0;
    for (;;) {
        if (done == read.data.size()) {
            if (done >= room) return outcome(Outcome::Refused, tooLarge(limit));
            // The buffer is full but below the cap, so it doubles, which keeps the number of
            // copies low for a file whose size was not told.
            read.data.resize(qsizetype(std::min<qint64>(done * 2, room)));
        }
        const ssize_t n = ::read(fd, read.data.data() + done, size_t(read.data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return outcome(Outcome::Failed, qt_error_string(errno));
        if (n == 0) break;
        done += n;
    }
    if (done > limit) return outcome(Outcome::Refused, tooLarge(limit));
    read.data.truncate(qsizetype(done));
    return read;
}
