#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// What the process itself costs, as the Prometheus client libraries tell it (process_*).
struct ProcessStats {
    qint64 cpuMs = 0;          // user and system time spent, in ms
    quint64 residentBytes = 0; // resident set size
    quint64 virtualBytes = 0;  // virtual memory size
    qint64 openFds = -1;       // open file descriptors (-1: not known)
    qint64 maxFds = -1;        // their soft limit (-1: not known or unlimited)
    qint64 startTimeMs = 0;    // when the process started, ms since the epoch
};

// The fields of a /proc/PID/stat text, with the boot time (seconds since the epoch), the clock
// ticks per second and the page size the kernel counts them in. The command name in parentheses
// may hold blanks and parentheses itself, so the fields are counted from its last ")". Nothing
// when the text is not one.
std::optional<ProcessStats> parseProcessStat(QByteArrayView stat, qint64 bootTimeSeconds,
                                             qint64 ticksPerSecond, qint64 pageSize);

// The boot time of a /proc/stat text (its "btime" line), in seconds since the epoch.
std::optional<qint64> parseBootTime(QByteArrayView procStat);

// This process now, from /proc/self; nothing where /proc cannot be read.
std::optional<ProcessStats> readProcessStats();
