/*
 * Reads what this process costs from /proc. The two parsers work on text alone and keep no state;
 * readProcessStats feeds them the real files and adds the descriptor count and limit. A missing or
 * malformed number among those parsed makes the whole result empty, while an unknown descriptor
 * count or limit just stays at -1.
 */
#include "platform/ProcessStats.h"

#include <QDir>
#include <QFile>

#include <charconv>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::optional<qint64> wholeNumber(QByteArrayView text) {
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so "12x" leaves ptr short of end
    // and is refused; a number too big for 64 bits sets ec.
    if (ec != std::errc() || ptr != end || text.isEmpty()) return std::nullopt;
    return value;
}

QByteArray readProcFile(const QString& path) {
    // Files in /proc tell no size: read to the end.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

} // namespace

std::optional<ProcessStats> parseProcessStat(QByteArrayView stat, qint64 bootTimeSeconds,
                                             qint64 ticksPerSecond, qint64 pageSize) {
    if (ticksPerSecond <= 0 || pageSize <= 0) return std::nullopt;
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || stat.indexOf('(') < 0) return std::nullopt;
    // Field 3 (the state) onwards; field N is fields[N - 3].
    QList<QByteArrayView> fields;
    QByteArrayView rest = stat.sliced(close + 1).trimmed();
    while (!rest.isEmpty()) {
        const qsizetype blank = rest.indexOf(' ');
        fields.append(blank < 0 ? rest : rest.first(blank));
        // Trimming what is left swallows repeated blanks, so no empty field shifts the numbering.
        rest = blank < 0 ? QByteArrayView() : rest.sliced(blank + 1).trimmed();
    }
    // Fields 3 to 24 are 22 entries; the last one read, field 24, is at index 21.
    if (fields.size() < 22) return std::nullopt;
    const auto utime = wholeNumber(fields[14 - 3]);
    const auto stime = wholeNumber(fields[15 - 3]);
    const auto start = wholeNumber(fields[22 - 3]);
    const auto vsize = wholeNumber(fields[23 - 3]);
    const auto rss = wholeNumber(fields[24 - 3]);
    if (!utime || !stime || !start || !vsize || !rss || *rss < 0 || *vsize < 0) return std::nullopt;
    ProcessStats stats;
    // Multiplied before dividing to keep parts of a second: 250 ticks at 100 a second are 2,500
    // ms.
    stats.cpuMs = (*utime + *stime) * 1000 / ticksPerSecond;
    // The start is counted in ticks since boot: boot at 1,000 s and 250 ticks at 100 a second give
    // 1,002,500 ms.
    stats.startTimeMs = bootTimeSeconds * 1000 + *start * 1000 / ticksPerSecond;
    stats.virtualBytes = quint64(*vsize);
    stats.residentBytes = quint64(*rss) * quint64(pageSize);
    return stats;
}

std::optional<qint64> parseBootTime(QByteArrayView procStat) {
    for (qsizetype from = 0; from < procStat.size();) {
        qsizetype end = procStat.indexOf('\n', from);
        // A last line without a newline runs to the end of the text; from then passes the size and
        // the loop ends.
        if (end < 0) end = procStat.size();
        const QByteArrayView line = procStat.sliced(from, end - from);
        if (line.startsWith("btime ")) return wholeNumber(line.sliced(6).trimmed());
        from = end + 1;
    }
    return std::nullopt;
}

std::optional<ProcessStats> readProcessStats() {
    // The boot time does not change while the process runs.
    static const std::optional<qint64> bootTime =
        parseBootTime(readProcFile(QStringLiteral("/proc/stat")));
    if (!bootTime) return std::nullopt;
    std::optional<ProcessStats> stats =
        parseProcessStat(readProcFile(QStringLiteral("/proc/self/stat")), *bootTime,
                         sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE));
    if (!stats) return std::nullopt;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // System is needed because the links of sockets and pipes ("socket:[123]") lead to no path,
    // and Qt leaves broken links out without it.
    if (fds.exists())
        stats->openFds =
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        stats->maxFds = qint64(limit.rlim_cur);
    return stats;
}
