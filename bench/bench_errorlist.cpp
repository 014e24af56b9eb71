// The error list at scale: the cost of adding one report line and the memory per line, up to
// 1,000,000 lines, with and without a list view showing the model.
//
//   bench_errorlist [LINES] [--view]
#include "core/logs/ErrorList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QRandomGenerator>
#include <cstdio>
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

// A report line as the pass builds it: date-time, three blanks, the name padded to 18, the status.
QString reportLine(QRandomGenerator& rng, int i) {
    static const char* const statuses[] = {"REQUEST_TIMED_OUT", "DEST_HOST_UNREACHABLE",
                                           "DEST_NET_UNREACHABLE"};
    const int second = i / 50; // about 50 reports a second
    const QString when = QStringLiteral("12/%1/2026 %2:%3:%4 %5")
                             .arg(1 + second / 86400 % 28)
                             .arg(1 + second / 3600 % 12)
                             .arg(second / 60 % 60, 2, 10, QChar(u'0'))
                             .arg(second % 60, 2, 10, QChar(u'0'))
                             .arg(second / 43200 % 2 ? "PM" : "AM");
    const QString name = QStringLiteral("host%1").arg(rng.bounded(1000));
    return when + QStringLiteral("   ") + name.leftJustified(18, u' ') +
           QString::fromLatin1(statuses[rng.bounded(3)]);
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int total = args.size() > 1 && args[1] != "--view" ? args[1].toInt() : 1000000;
    const bool withView = args.contains("--view");

    ErrorList list;
    std::unique_ptr<QListView> view;
    if (withView) {
        view = std::make_unique<QListView>();
        view->setUniformItemSizes(true);
        view->setModel(&list);
        view->resize(560, 72);
        view->show();
    }
    QRandomGenerator rng(7);
    const size_t heapBefore = heapInUse();
    const size_t rssBefore = rssBytes();
    QElapsedTimer t;
    int checkpoint = 1000;
    qint64 windowNs = 0;
    int windowCount = 0;
    std::printf(
        "error list%s: lines, us per add (over the last decade of lines), memory per line\n",
        withView ? " shown in a list view" : "");
    for (int i = 0; i < total; ++i) {
        const QString line = reportLine(rng, i);
        t.start();
        list.add(line);
        windowNs += t.nsecsElapsed();
        ++windowCount;
        if (withView && i % 1000 == 0) QCoreApplication::processEvents();
        if (i + 1 == checkpoint || i + 1 == total) {
            const double bytes = double(heapInUse() - heapBefore) / (i + 1);
            const double rss = double(rssBytes() - rssBefore) / (i + 1);
            std::printf("  lines=%8d  us_per_add=%7.2f  heap_bytes_per_line=%6.1f"
                        "  rss_bytes_per_line=%6.1f\n",
                        i + 1, windowNs / 1000.0 / windowCount, bytes, rss);
            std::fflush(stdout);
            windowNs = 0;
            windowCount = 0;
            checkpoint *= 10;
        }
    }
    return 0;
}
