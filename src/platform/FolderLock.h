#pragma once

#include <QString>
#include <memory>

class QLockFile;

// The lock that lets one copy of the program at a time, korvane or korvane-monitor, work in a
// program folder. Its file lies in the folder itself, so every copy that may write there finds
// it, whatever its runtime folder, login or user. A lock left by a copy that was killed is taken
// over (in a folder that may not be written, where it cannot be, the folder cannot be locked); a
// lock is never stale for its age alone (a monitor runs for months).
class FolderLock {
public:
    explicit FolderLock(const QString& programFolder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The lock file's name in the program folder.
    static QString fileName();

    enum class Outcome {
        Taken,  // this copy holds the folder until it ends
        Held,   // another copy that still runs holds it: see holder()
        NoLock, // no lock can be made there (a folder that may not be written): see error()
    };
    // Never waits for the holder.
    Outcome tryLock();

    // Who holds the folder, as its lock file tells (after Held; pid 0 when it could not be read).
    struct Holder {
        QString program; // the name of its program file: korvane, korvane-monitor
        qint64 pid = 0;
        QString host; // the machine it runs on, when that is not this one
    };
    Holder holder() const { return m_holder; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    Holder m_holder;
    QString m_error;
};

// For the user: the folder's path, then who holds it ("korvane-monitor (process 4242)").
QString folderInUseText(const QString& programFolder, const FolderLock::Holder& holder);
