#pragma once

// File helpers for tests: whole reads and writes, and a file size limit that makes writes fail
// part-way, as a full disk does, for root too.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline void writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Writes a file anew as someone editing it behind the program's back; with keepTime it keeps its
// modification time, as after an edit within the time's granularity: only the content tells.
inline void editBehindTheBack(const QString& path, const QByteArray& data, bool keepTime) {
    const QDateTime time = QFileInfo(path).lastModified();
    writeAll(path, data);
    if (!keepTime) return;
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
}

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_active = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_active = m_active && setrlimit(RLIMIT_FSIZE, &limit) == 0;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

// While it lives, a named pipe never keeps anyone waiting for long: whoever blocks opening it,
// to read or to write, soon finds the other end opened and closed again (a reader then reads the
// end of the file, a writer's writes fail). A test of code that must not block on a pipe thus
// fails on such code instead of hanging.
class PipeUnblocker {
public:
    explicit PipeUnblocker(const QString& path)
        : m_path(QFile::encodeName(path)), m_oldHandler(std::signal(SIGPIPE, SIG_IGN)),
          m_thread([this] {
              while (!m_stop) {
                  for (const int mode : {O_WRONLY, O_RDONLY})
                      if (const int fd = ::open(m_path.constData(), mode | O_NONBLOCK); fd >= 0)
                          ::close(fd);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~PipeUnblocker() {
        m_stop = true;
        m_thread.join();
        std::signal(SIGPIPE, m_oldHandler);
    }
    PipeUnblocker(const PipeUnblocker&) = delete;
    PipeUnblocker& operator=(const PipeUnblocker&) = delete;

private:
    QByteArray m_path;
    void (*m_oldHandler)(int);
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
