// The real engine on one batch to IPv4 hosts, one to as many IPv6 hosts, and one to both lists at
// once: the median wall time of RUNS batches of each (after one of each not counted, which opens
// the sockets), and what the last batch of each gave.
//
//   bench_families [--kind raw|datagram] [--runs N] [--timeout MS] IPV4_LIST IPV6_LIST
//
// A list holds one address a line (dotted IPv4; IPv6 literals, "fe80::1%eth0" with a scope). The
// runs take the three cases in turn, each run starting one case further on, so that a change in
// the machine's load falls on all three alike. Prints one line per case and the ratios
// "v6/v4" (IPv6 batch over IPv4 batch) and "both/slower" (the batch of both over the slower of
// the two alone).
#include "BenchSupport.h"
#include "core/pass/Probe.h"
#include "platform/IpAddress.h"
#include "platform/IpStatus.h"
#include "platform/LinuxIcmpEcho.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

QList<QString> readLines(const QString& path, bool& ok) {
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    QList<QString> lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) lines << QString::fromLatin1(line.trimmed());
    return lines;
}

// "answered=N timed_out=N" and every other status with its count.
QString summary(const QList<ProbeResult>& results) {
    int answered = 0;
    std::map<IpStatus, int> failed;
    for (const ProbeResult& r : results) {
        if (r.answered())
            ++answered;
        else
            ++failed[r.status()];
    }
    QString out = QStringLiteral("answered=%1").arg(answered);
    for (const auto& [status, n] : failed)
        out += QStringLiteral(" %1=%2").arg(ipStatusName(status).toLower()).arg(n);
    return out;
}

int usage(const char* problem) {
    std::fprintf(stderr,
                 "bench_families: %s\n"
                 "usage: bench_families [--kind raw|datagram] [--runs N] [--timeout MS] "
                 "IPV4_LIST IPV6_LIST\n",
                 problem);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    auto kind = LinuxIcmpEcho::SocketKind::Automatic;
    int runs = 5;
    int timeoutMs = 200;
    while (args.size() > 2) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--kind") && value == QLatin1String("raw"))
            kind = LinuxIcmpEcho::SocketKind::RawOnly;
        else if (option == QLatin1String("--kind") && value == QLatin1String("datagram"))
            kind = LinuxIcmpEcho::SocketKind::DatagramOnly;
        else if (option == QLatin1String("--runs") && value.toInt() > 0)
            runs = value.toInt();
        else if (option == QLatin1String("--timeout") && value.toInt() > 0)
            timeoutMs = value.toInt();
        else
            return usage("bad option");
    }
    if (args.size() != 2) return usage("two lists wanted");
    bool ok4 = false;
    bool ok6 = false;
    const QList<QString> texts4 = readLines(args[0], ok4);
    const QList<QString> texts6 = readLines(args[1], ok6);
    if (!ok4 || !ok6) return usage("cannot read a list");
    QList<quint32> v4;
    QList<Ipv6Address> v6;
    for (const QString& t : texts4) {
        const std::optional<quint32> a = ipToAddress(t);
        if (!a) return usage("not an IPv4 address in the first list");
        v4 << *a;
    }
    for (const QString& t : texts6) {
        const std::optional<Ipv6Address> a = parseIpv6Literal(t);
        if (!a) return usage("not an IPv6 address in the second list");
        v6 << *a;
    }

    LinuxIcmpEcho echo(kind);
    struct Case {
        const char* name;
        QList<quint32> v4;
        QList<Ipv6Address> v6;
        std::vector<double> ms;
        EchoResults last;
    };
    Case cases[] = {{"ipv4", v4, {}, {}, {}}, {"ipv6", {}, v6, {}, {}}, {"both", v4, v6, {}, {}}};
    auto runCase = [&](Case& c) {
        QElapsedTimer t;
        t.start();
        c.last = c.v6.isEmpty() ? EchoResults{echo.echoBatchUs(c.v4, timeoutMs), {}}
                                : echo.echoMixedBatchUs(c.v4, c.v6, timeoutMs);
        return double(t.nsecsElapsed()) / 1e6;
    };
    for (Case& c : cases)
        runCase(c);
    for (int run = 0; run < runs; ++run)
        for (int i = 0; i < 3; ++i) {
            Case& c = cases[(run + i) % 3];
            c.ms.push_back(runCase(c));
        }

    if (!echo.unavailableReason().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(echo.unavailableReason()));
    std::printf("sockets: ipv4 %s, ipv6 %s; time-out %d ms; %d runs\n",
                qPrintable(echo.socketKindName()), qPrintable(echo.ipv6SocketKindName()), timeoutMs,
                runs);
    for (const Case& c : cases) {
        QString results;
        if (!c.v4.isEmpty()) results += QStringLiteral(" v4: ") + summary(c.last.v4);
        if (!c.v6.isEmpty()) results += QStringLiteral(" v6: ") + summary(c.last.v6);
        std::printf("%-5s hosts=%lld median_ms=%.1f worst_ms=%.1f%s\n", c.name,
                    qlonglong(c.v4.size() + c.v6.size()), median(c.ms),
                    *std::max_element(c.ms.begin(), c.ms.end()), qPrintable(results));
    }
    const double ms4 = median(cases[0].ms);
    const double ms6 = median(cases[1].ms);
    std::printf("v6/v4=%.2f both/slower=%.2f\n", ms6 / ms4,
                median(cases[2].ms) / std::max(ms4, ms6));
    return 0;
}
