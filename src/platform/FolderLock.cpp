#include "platform/FolderLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {
bool processRuns(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}
} // namespace

FolderLock::FolderLock(const QString& programFolder)
    : m_path(QDir(programFolder).filePath(fileName())) {}

FolderLock::~FolderLock() = default;

QString FolderLock::fileName() {
    return QStringLiteral(".korvane.lock");
}

FolderLock::Outcome FolderLock::tryLock() {
    // A holder that ends between the attempt and the reading of its lock leaves nothing to read:
    // then the folder may be free, and the lock is tried again.
    for (int attempt = 0;; ++attempt) {
        m_lock = std::make_unique<QLockFile>(m_path);
        // Stale only when the process that wrote the lock is gone, however old the lock is.
        m_lock->setStaleLockTime(0);
        if (m_lock->tryLock(0)) return Outcome::Taken;
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = m_lock->error() == QLockFile::PermissionError
                          ? QStringLiteral("the folder may not be written")
                          : QStringLiteral("the lock file %1 cannot be made").arg(m_path);
            m_lock.reset();
            return Outcome::NoLock;
        }
        m_holder = {};
        QString host;
        const bool known = m_lock->getLockInfo(&m_holder.pid, &host, &m_holder.program);
        m_lock.reset();
        if (!known && attempt < 2) continue;
        if (known && host != QSysInfo::machineHostName()) m_holder.host = host;
        // The lock of a copy that ended, which cannot be taken over because the folder may not
        // be written (a read-only mount): nobody holds the folder, and nobody can lock it.
        // Where the folder may be written, another copy is taking the lock over just now.
        if (known && m_holder.host.isEmpty() && m_holder.pid > 0 && !processRuns(m_holder.pid) &&
            ::access(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), W_OK) != 0) {
            m_holder = {};
            m_error = QStringLiteral("the folder may not be written");
            return Outcome::NoLock;
        }
        return Outcome::Held;
    }
}

QString folderInUseText(const QString& programFolder, const FolderLock::Holder& holder) {
    QString who = QStringLiteral("another copy of Korvane");
    if (holder.pid > 0) {
        const QString program =
            holder.program.isEmpty() ? QStringLiteral("another program") : holder.program;
        who = holder.host.isEmpty() ? QStringLiteral("%1 (process %2)").arg(program).arg(holder.pid)
                                    : QStringLiteral("%1 (process %2 on %3)")
                                          .arg(program)
                                          .arg(holder.pid)
                                          .arg(holder.host);
    }
    return QStringLiteral("%1\n\nThe program folder is in use by %2.")
        .arg(QDir::toNativeSeparators(programFolder), who);
}
