// The metrics endpoint against hostile and slow clients, on loopback:
//
//   bench_endpoint flood [SECONDS [PORT PID]] scrapes while a client opens connections in a loop
//   bench_endpoint slow [HOSTS] [READERS]   memory with slow readers of a large body
//
// flood: one thread opens connections as fast as it can for SECONDS (default 20), holding up to
// 4,000 at a time (the oldest closed first), while 20 scrapes are made, evenly spread, each with
// Prometheus's default time-out of 10 s. Prints how many scrapes got their answer and how long
// they took, the connections the flood opened, and the resident memory before, at its peak and
// after the flood. With PORT and PID, the same against another server (a peer such as the
// blackbox exporter) listening on 127.0.0.1:PORT, whose memory is read from /proc/PID.
//
// slow: a body of HOSTS hosts (default 100,000), then READERS (default 20) clients that each ask
// for it as plain text and read 4 KiB a second. Prints the resident memory with the body alone
// and with the readers, and the ratio.
//
// Run it in a private network namespace (bench/endpoint-load does).
#include "service/HostMetrics.h"
#include "service/MetricsEndpoint.h"
#include "service/MetricsText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

double residentMb(const QString& pid = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return double(line.mid(6).trimmed().split(' ')[0].toLongLong()) / 1024.0;
    return -1;
}

MetricsSnapshot snapshotOf(int hosts) {
    HostMetricsTable table;
    table.setSettings(3, 30);
    QList<HostSample> samples;
    samples.reserve(hosts);
    for (int i = 0; i < hosts; ++i) {
        HostSample s;
        s.name = QStringLiteral("host-%1").arg(i);
        s.address = QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
        s.result = i % 10 == 0 ? ProbeResult::failed(IpStatus::RequestTimedOut)
                               : ProbeResult::answeredUs((1 + i % 150) * 1000);
        samples.append(s);
    }
    table.applyPass(QDateTime::currentDateTime(), 300, samples);
    return table.snapshot();
}

// One GET /metrics on a new connection; the body's length, or within timeoutMs -1 when it was not
// accepted, -2 when the connection was closed before the answer, -3 when no answer came.
qint64 scrape(quint16 port, bool gzip, int timeoutMs, double* ms) {
    QElapsedTimer t;
    t.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    const auto left = [&] { return std::max(1, timeoutMs - int(t.elapsed())); };
    if (!socket.waitForConnected(left())) return -1;
    bool closed = false;
    QObject::connect(&socket, &QAbstractSocket::disconnected, [&] { closed = true; });
    socket.write(gzip ? "GET /metrics HTTP/1.1\r\nHost: b\r\nAccept-Encoding: gzip\r\n\r\n"
                      : "GET /metrics HTTP/1.1\r\nHost: b\r\n\r\n");
    QByteArray data;
    qsizetype headerEnd = -1;
    qint64 length = -1;
    while (t.elapsed() < timeoutMs && socket.waitForReadyRead(left())) {
        data += socket.readAll();
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0)
            for (const QByteArray& line : data.left(headerEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        if (headerEnd >= 0 && length >= 0 && data.size() >= headerEnd + 4 + length) {
            *ms = double(t.nsecsElapsed()) / 1e6;
            return data.startsWith("HTTP/1.1 200") ? length : -3;
        }
    }
    return closed || socket.state() != QAbstractSocket::ConnectedState ? -2 : -3;
}

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int flood(int seconds, quint16 peerPort, const QString& peerPid) {
    MetricsEndpoint endpoint;
    QString error;
    quint16 port = peerPort;
    const QString pid = peerPort ? peerPid : QStringLiteral("self");
    double ms = 0;
    if (!peerPort) {
        if (!endpoint.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0, &error)) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
            return 1;
        }
        port = endpoint.port();
        endpoint.publish(snapshotOf(1000));
        for (int i = 0; i < 100 && scrape(port, true, 10000, &ms) < 2000; ++i)
            QThread::msleep(50); // until the body of 1,000 hosts is made
    } else if (scrape(port, true, 10000, &ms) < 0) {
        std::fprintf(stderr, "no answer at 127.0.0.1:%u/metrics\n", unsigned(port));
        return 1;
    }
    const double before = residentMb(pid);

    std::atomic<bool> stop = false;
    std::atomic<qint64> opened = 0;
    QThread* flooder = QThread::create([&] {
        std::deque<int> open;
        const sockaddr_in address = loopback(port);
        while (!stop) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                if (!open.empty()) {
                    ::close(open.front());
                    open.pop_front();
                }
                continue;
            }
            // A non-blocking connect is under way when it returns; the server takes it later.
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            open.push_back(fd);
            ++opened;
            if (open.size() > 4000) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (const int fd : open)
            ::close(fd);
    });
    flooder->start();
    QList<double> times;
    int failures[3] = {};
    double peak = before;
    QElapsedTimer clock;
    clock.start();
    const qint64 spacing = qint64(seconds) * 1000 / 20;
    for (int n = 0; n < 20; ++n) {
        while (clock.elapsed() < n * spacing) {
            peak = std::max(peak, residentMb(pid));
            QThread::msleep(20);
        }
        double took = 0;
        const qint64 got = scrape(port, true, 10000, &took);
        if (got > 0)
            times.append(took);
        else
            ++failures[int(-got - 1)];
        peak = std::max(peak, residentMb(pid));
    }
    stop = true;
    flooder->wait();
    delete flooder;
    const qint64 floodMs = clock.elapsed();
    // After the flood: the endpoint closes what is left and gives the memory back.
    double after2 = 0, after12 = 0;
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 12000) {
        QThread::msleep(100);
        if (after2 == 0 && since.elapsed() >= 2000) after2 = residentMb(pid);
    }
    after12 = residentMb(pid);
    std::sort(times.begin(), times.end());
    std::printf("flood of %s: %lld connections opened in %.1f s (%.0f a second), 20 scrapes "
                "spread over it\n",
                peerPort ? qPrintable(QStringLiteral("the peer on port %1").arg(peerPort))
                         : "the endpoint",
                static_cast<long long>(opened.load()), double(floodMs) / 1000,
                double(opened.load()) * 1000.0 / double(floodMs));
    std::printf("  scrapes answered within 10 s: %lld of 20", static_cast<long long>(times.size()));
    if (!times.isEmpty())
        std::printf(" (median %.1f ms, worst %.1f ms)", times[times.size() / 2], times.last());
    if (times.size() < 20)
        std::printf("; not accepted %d, closed unanswered %d, no answer %d", failures[0],
                    failures[1], failures[2]);
    std::printf("\n  resident memory: %.1f MB before, %.1f MB at the peak, %.1f MB 2 s after, "
                "%.1f MB 12 s after\n",
                before, peak, after2, after12);
    return 0;
}

int slow(int hosts, int readers) {
    MetricsEndpoint endpoint;
    QString error;
    if (!endpoint.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0, &error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    const quint16 port = endpoint.port();
    QElapsedTimer t;
    t.start();
    {
        const MetricsSnapshot snapshot = snapshotOf(hosts);
        endpoint.publish(snapshot);
    }
    double ms = 0;
    qint64 plain = -1, gzip = -1;
    while ((plain = scrape(port, false, 60000, &ms)) < qint64(hosts) * 100)
        QThread::msleep(100);
    gzip = scrape(port, true, 60000, &ms);
    std::printf("slow readers: %d hosts, body %.1f MB plain, %.1f MB gzipped (made in %.1f s)\n",
                hosts, double(plain) / 1e6, double(gzip) / 1e6, double(t.elapsed()) / 1000);
    QThread::msleep(1000);
    const double alone = residentMb();

    std::vector<int> fds;
    const sockaddr_in address = loopback(port);
    for (int i = 0; i < readers; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int buffer = 16384; // a slow reader's window: set before connecting
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connect");
            return 1;
        }
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: b\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, 0) < 0) return 1;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        fds.push_back(fd);
    }
    // 1 KiB each every 250 ms: 4 KiB a second, for 20 s.
    double peak = alone;
    qint64 got = 0;
    int closed = 0;
    char chunk[1024];
    for (int tick = 0; tick < 80; ++tick) {
        QThread::msleep(250);
        for (int& fd : fds) {
            if (fd < 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) got += n;
            if (n == 0) {
                ::close(fd);
                fd = -1;
                ++closed;
            }
        }
        peak = std::max(peak, residentMb());
    }
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
    std::printf("  %d readers at 4 KiB/s for 20 s (%.0f KiB read in all, %d closed by the "
                "endpoint)\n",
                readers, double(got) / 1024, closed);
    std::printf("  resident memory: %.1f MB with the body alone, %.1f MB at most with the "
                "readers: %.2f times\n",
                alone, peak, peak / alone);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "flood")
        return flood(argc > 2 ? std::atoi(argv[2]) : 20, argc > 4 ? quint16(std::atoi(argv[3])) : 0,
                     argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString());
    if (mode == "slow")
        return slow(argc > 2 ? std::atoi(argv[2]) : 100000, argc > 3 ? std::atoi(argv[3]) : 20);
    std::fprintf(stderr,
                 "usage: bench_endpoint flood [SECONDS [PORT PID]] | slow [HOSTS] [READERS]\n");
    return 2;
}
