// The error list at scale: the cost of adding one report line and the memory the list takes, up
// to 1,000,000 lines, with and without a list view showing the model, for the list as it is
// (it holds the newest ErrorList::DefaultLimit lines) beside a list without a limit (as it was:
// every line kept), in the same run.
//
//   bench_errorlist [LINES] [--view | --no-view]   (both, one after the other, without either)
#include "core/logs/ErrorList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QRandomGenerator>
#include <cstdio>
#include <limits>
#include <malloc.h>

namespace {
size_t rssBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toULongLong() * 1024;
    return 0;
}

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// How the reports come: about 50 a second from 1,000 hosts, or as the passes of 100,000 silent
// hosts with Pings 10 and Delay 1 make them (10,000 a second, a pass's lines sharing their time,
// the hosts in list order: the oldest lines lie scattered among the newer ones of their second).
enum class Traffic { Few, Passes };

// A report line as the pass builds it: date-time, three blanks, the name padded to 18, the status.
QString reportLine(QRandomGenerator& rng, int i, Traffic traffic) {
    static const char* const statuses[] = {"REQUEST_TIMED_OUT", "DEST_HOST_UNREACHABLE",
                                           "DEST_NET_UNREACHABLE"};
    const int second = traffic == Traffic::Few ? i / 50 : i / 10000;
    const QString when = QStringLiteral("12/%1/2026 %2:%3:%4 %5")
                             .arg(1 + second / 86400 % 28)
                             .arg(1 + second / 3600 % 12)
                             .arg(second / 60 % 60, 2, 10, QChar(u'0'))
                             .arg(second % 60, 2, 10, QChar(u'0'))
                             .arg(second / 43200 % 2 ? "PM" : "AM");
    const QString name = traffic == Traffic::Few
                             ? QStringLiteral("host%1").arg(rng.bounded(1000))
                             : QStringLiteral("host%1").arg(second % 10 * 10000 + i % 10000);
    return when + QStringLiteral("   ") + name.leftJustified(18, u' ') +
           QString::fromLatin1(statuses[traffic == Traffic::Few ? rng.bounded(3) : 0]);
}

struct Run {
    double usPerAdd = 0;
    size_t heapBytes = 0;
    size_t rssBytes = 0;
    int rows = 0;
};

// Adds `total` lines to a list of the limit, and prints the figures at each power of ten.
Run run(int total, int limit, bool withView, Traffic traffic) {
    Run out;
    malloc_trim(0);
    const size_t heapBefore = heapInUse();
    const size_t rssBefore = rssBytes();
    {
        ErrorList list(limit);
        std::unique_ptr<QListView> view;
        if (withView) {
            view = std::make_unique<QListView>();
            view->setUniformItemSizes(true);
            view->setModel(&list);
            view->resize(560, 72);
            view->show();
        }
        int removals = 0, layouts = 0; // how the drops reached a view
        QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
        QObject::connect(&list, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
        QRandomGenerator rng(7);
        QElapsedTimer t;
        int checkpoint = 1000;
        qint64 windowNs = 0, allNs = 0;
        int windowCount = 0;
        std::printf("error list %s%s, %s: lines, us per add (over the last decade of lines), "
                    "memory\n",
                    limit == std::numeric_limits<int>::max()
                        ? "without a limit"
                        : qPrintable(QStringLiteral("of at most %1 lines").arg(limit)),
                    withView ? ", shown in a list view" : "",
                    traffic == Traffic::Few ? "50 reports a second"
                                            : "passes of 100,000 silent hosts");
        for (int i = 0; i < total; ++i) {
            const QString line = reportLine(rng, i, traffic);
            t.start();
            list.add(line);
            const qint64 ns = t.nsecsElapsed();
            windowNs += ns;
            allNs += ns;
            ++windowCount;
            if (withView && i % 1000 == 0) QCoreApplication::processEvents();
            if (i + 1 == checkpoint || i + 1 == total) {
                const size_t heap = heapInUse() - heapBefore;
                const size_t rss = rssBytes() - rssBefore;
                std::printf("  lines=%8d  us_per_add=%7.2f  held=%7d  heap_MiB=%7.1f  "
                            "rss_MiB=%7.1f  heap_bytes_per_line_held=%6.1f\n",
                            i + 1, windowNs / 1000.0 / windowCount, list.count(), heap / 1048576.0,
                            rss / 1048576.0, double(heap) / list.count());
                std::fflush(stdout);
                windowNs = 0;
                windowCount = 0;
                checkpoint *= 10;
            }
        }
        if (withView) QCoreApplication::processEvents();
        if (list.dropped() > 0)
            std::printf("  %lld lines dropped in %lld drops: %d row removals, %d layout changes\n",
                        list.dropped(), list.dropped() / list.dropBatch(), removals, layouts);
        out.usPerAdd = allNs / 1000.0 / total;
        out.heapBytes = heapInUse() - heapBefore;
        out.rssBytes = rssBytes() - rssBefore;
        out.rows = list.rowCount();
    }
    return out;
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int total = args.size() > 1 && !args[1].startsWith("--") ? args[1].toInt() : 1000000;
    QList<bool> views{false, true};
    if (args.contains("--view")) views = {true};
    if (args.contains("--no-view")) views = {false};
    for (Traffic traffic : {Traffic::Few, Traffic::Passes}) {
        for (bool withView : views) {
            const Run bounded = run(total, ErrorList::DefaultLimit, withView, traffic);
            const Run unbounded = run(total, std::numeric_limits<int>::max(), withView, traffic);
            std::printf("summary, %s%s, %d lines added: bounded %.2f us/add, heap %.1f MiB, %d "
                        "rows; unbounded %.2f us/add, heap %.1f MiB, %d rows; heap ratio %.2f, "
                        "time ratio %.2f (bounded / unbounded)\n\n",
                        traffic == Traffic::Few ? "50 reports a second" : "passes",
                        withView ? ", with a view" : ", without a view", total, bounded.usPerAdd,
                        bounded.heapBytes / 1048576.0, bounded.rows, unbounded.usPerAdd,
                        unbounded.heapBytes / 1048576.0, unbounded.rows,
                        double(bounded.heapBytes) / double(unbounded.heapBytes),
                        bounded.usPerAdd / unbounded.usPerAdd);
            std::fflush(stdout);
        }
    }
    return 0;
}
