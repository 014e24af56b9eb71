// The metrics endpoint under load: scrapes of a large host list while passes run on the real
// engine, and the passes' own time with and without scrapes beside them.
//
//   bench_metrics ROWS [PASSES]
//
// Run it where the addresses 127.x.y.z answer and 127.9.0.0/16 is silent (bench/metrics-cost
// makes such a network namespace). Prints the median and worst of 100 scrapes (10 a second, each
// timed from its request to the last byte of the answer), the body's size, and the median pass
// time without scrapes and with them.
#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "platform/Platform.h"
#include "platform/SilentBeeper.h"
#include "platform/UserMessages.h"
#include "service/MetricsEndpoint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {
class StderrMessages : public UserMessages {
public:
    void message(const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

// Every tenth host at 127.9.0.0/16 (silent), the others spread over 127.1-8.
QByteArray hostList(int rows) {
    QByteArray out;
    for (int i = 0; i < rows; ++i) {
        const QByteArray second = i % 10 == 0 ? "9" : QByteArray::number(1 + i % 8);
        out += "host-" + QByteArray::number(i) + ",127." + second + "." +
               QByteArray::number(i / 250 % 250) + "." + QByteArray::number(i % 250 + 1) + ",0\r\n";
    }
    return out;
}

struct Scrape {
    double ms = 0;
    qint64 bytes = 0;
    bool gzip = false;
};

// One GET /metrics on a new connection, timed to the end of its body.
Scrape scrape(quint16 port, bool gzip) {
    Scrape s;
    QTcpSocket socket;
    QElapsedTimer t;
    t.start();
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) return s;
    socket.write(gzip ? "GET /metrics HTTP/1.1\r\nHost: bench\r\nAccept-Encoding: gzip\r\n\r\n"
                      : "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n");
    QByteArray data;
    data.reserve(32 << 20);
    qsizetype headerEnd = -1;
    qint64 length = -1;
    while (socket.waitForReadyRead(5000)) {
        data += socket.readAll();
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : data.left(headerEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        if (headerEnd >= 0 && length >= 0 && data.size() >= headerEnd + 4 + length) break;
    }
    s.ms = double(t.nsecsElapsed()) / 1e6;
    s.bytes = length;
    return s;
}

double median(QList<double> v) {
    if (v.isEmpty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
    QTemporaryDir folder;
    QFile f(folder.path() + "/machines.dat");
    f.open(QIODevice::WriteOnly);
    f.write(hostList(rows));
    f.close();

    std::unique_ptr<Platform> platform = makeNativePlatform(folder.path());
    platform->beeper = std::make_unique<SilentBeeper>();
    platform->messages = std::make_unique<StderrMessages>();
    Settings settings;
    settings.pings = 3;
    settings.delay = 1;
    Monitor monitor(*platform, settings);
    MetricsService metrics(monitor, settings);
    QString error;
    if (!metrics.listen(QStringLiteral("127.0.0.1:0"), &error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    QList<double> passMs;
    QObject::connect(
        &monitor, &Monitor::passApplied, &monitor,
        [&](const QDateTime&, qint64 ms, const QList<HostSample>&) { passMs.append(double(ms)); });
    monitor.load();
    monitor.reloadHostList();
    // A few passes first, so every host has counters and the body has its full size.
    for (int i = 0; i < 3; ++i)
        monitor.runPass();
    passMs.clear();

    QList<double> quietWall;
    for (int i = 0; i < passes; ++i) {
        QElapsedTimer t;
        t.start();
        monitor.runPass();
        QCoreApplication::processEvents();
        quietWall.append(double(t.nsecsElapsed()) / 1e6);
    }
    const QList<double> quiet = passMs;
    passMs.clear();

    // 10 scrapes a second on a thread of their own while the passes go on.
    QMutex mutex;
    QList<Scrape> scrapes;
    std::atomic<bool> done = false;
    const quint16 port = metrics.port();
    QThread* scraper = QThread::create([&] {
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < 200; ++n) {
            Scrape s = scrape(port, n % 2 == 0);
            s.gzip = n % 2 == 0;
            {
                QMutexLocker lock(&mutex);
                scrapes.append(s);
            }
            const qint64 next = (n + 1) * 100;
            if (clock.elapsed() < next) QThread::msleep(ulong(next - clock.elapsed()));
        }
        done = true;
    });
    scraper->start();
    QList<double> busyWall;
    for (int i = 0; i < passes || !done; ++i) {
        QElapsedTimer t;
        t.start();
        monitor.runPass();
        QCoreApplication::processEvents();
        busyWall.append(double(t.nsecsElapsed()) / 1e6);
    }
    scraper->wait();
    delete scraper;
    const QList<double> busy = passMs;

    std::printf("hosts %d: %lld scrapes (10/s) while passes ran\n", rows,
                static_cast<long long>(scrapes.size()));
    for (bool gzip : {true, false}) {
        QList<double> scrapeMs;
        qint64 bytes = 0;
        int failed = 0;
        for (const Scrape& s : scrapes) {
            if (s.gzip != gzip) continue;
            scrapeMs.append(s.ms);
            bytes = std::max(bytes, s.bytes);
            failed += s.bytes <= 0;
        }
        std::printf("  %lld scrapes %s: median %.1f ms, worst %.1f ms; body %lld bytes (%.1f MB)"
                    "; %d without an answer\n",
                    static_cast<long long>(scrapeMs.size()),
                    gzip ? "with gzip (as Prometheus asks)" : "as plain text", median(scrapeMs),
                    *std::max_element(scrapeMs.begin(), scrapeMs.end()),
                    static_cast<long long>(bytes), double(bytes) / 1e6, failed);
    }
    std::printf("  pass (the monitor's own time): median %.1f ms without scrapes (%lld passes), "
                "%.1f ms with (%lld passes): %+.1f%%\n",
                median(quiet), static_cast<long long>(quiet.size()), median(busy),
                static_cast<long long>(busy.size()),
                100.0 * (median(busy) - median(quiet)) / median(quiet));
    std::printf("  pass with its metrics update: median %.1f ms without scrapes, %.1f ms with: "
                "%+.1f%%\n",
                median(quietWall), median(busyWall),
                100.0 * (median(busyWall) - median(quietWall)) / median(quietWall));
    return 0;
}
