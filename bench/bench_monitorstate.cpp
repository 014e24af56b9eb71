// korvane-monitor's saved outages: what writing them costs after a pass, and reading them at a
// start, for 100 to 100,000 failing hosts. Prints per size the file's bytes and the median of
// 20 runs of: making the text, writing it whole (QSaveFile, as after a pass), and reading and
// parsing it (as at a start).
//
//   bench_monitorstate [DIR]   (the folder to write in; a temporary one by default)
#include "platform/WholeFile.h"
#include "service/MonitorState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString path = dir + QStringLiteral("/monitor-state.json");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::printf("%8s %12s %10s %10s %10s\n", "hosts", "bytes", "text ms", "write ms", "read ms");
    for (const int n : {100, 1000, 10000, 100000}) {
        MonitorState state{now, 10, {}};
        for (int i = 0; i < n; ++i)
            state.outages.insert({QStringLiteral("host%1").arg(i),
                                  QStringLiteral("127.1.%1.%2").arg(i / 250 % 250).arg(i % 250 + 1),
                                  0},
                                 {i % 10, quint64(10 + i), now.addSecs(-300), true});
        QList<double> text, write, read;
        QByteArray bytes;
        for (int run = 0; run < 20; ++run) {
            QElapsedTimer t;
            t.start();
            bytes = monitorStateText(state);
            text.append(t.nsecsElapsed() / 1e6);
            t.restart();
            if (!writeWholeFile(path, bytes)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            write.append(t.nsecsElapsed() / 1e6);
            t.restart();
            const std::optional<MonitorState> back = parseMonitorState(readWholeFile(path).data);
            read.append(t.nsecsElapsed() / 1e6);
            if (!back || back->outages.size() != n) {
                std::fprintf(stderr, "the state did not read back\n");
                return 1;
            }
        }
        std::printf("%8d %12lld %10.2f %10.2f %10.2f\n", n, qlonglong(bytes.size()), median(text),
                    median(write), median(read));
    }
    return 0;
}
