// A full ping pass over many rows: its own cost per row (grid updates, logs, error list) on a
// scripted echo, and its wall time on the real engine.
//
//   bench_pass fake ROWS...   scripted echo: all answering, then all failing (every failure
//                             logged and reported)
//   bench_pass real ROWS...   the real engine; run it where the addresses are silent
#include "core/Monitor.h"
#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/LinuxIcmpEcho.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {
class FixedEcho : public EchoService {
public:
    qint32 result = 1;
    QList<qint32> echoBatch(const QList<quint32>& addresses, int) override {
        return QList<qint32>(addresses.size(), result);
    }
    QString unavailableReason() const override { return {}; }
};
class SilentBeeper : public Beeper {
public:
    void beep(int, int) override {}
};
class NoMessages : public UserMessages {
public:
    void message(const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

QByteArray hostList(int rows, bool logged) {
    QByteArray out;
    for (int i = 0; i < rows; ++i)
        out += "host" + QByteArray::number(i) + ",127." + QByteArray::number(1 + i / 62500) + "." +
               QByteArray::number(i / 250 % 250) + "." + QByteArray::number(i % 250 + 1) + "," +
               (logged ? "1" : "0") + "\r\n";
    return out;
}

struct Run {
    double wallMs;
    double usPerRow;
};

Run timePass(Platform& platform, int rows, bool logged, int passes) {
    QFile f(platform.programFolder + "/machines.dat");
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(hostList(rows, logged));
    f.close();
    Settings settings;
    settings.Pings = 1;
    settings.Beep = "1";
    Monitor monitor(platform, settings);
    monitor.load();
    monitor.ReadDatFile();
    monitor.do_ping(); // warm-up: first files, first socket
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < passes; ++i)
        monitor.do_ping();
    const double ms = t.nsecsElapsed() / 1e6 / passes;
    return {ms, ms * 1000.0 / rows};
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || (args[0] != "fake" && args[0] != "real")) {
        std::fprintf(stderr, "usage: bench_pass fake|real ROWS...\n");
        return 2;
    }
    const bool real = args[0] == "real";
    for (const QString& a : args.mid(1)) {
        const int rows = a.toInt();
        QTemporaryDir folder;
        Platform platform;
        platform.programFolder = folder.path();
        platform.beeper = std::make_unique<SilentBeeper>();
        platform.clock = std::make_unique<SystemClock>();
        platform.messages = std::make_unique<NoMessages>();
        if (real) {
            platform.echo = std::make_unique<LinuxIcmpEcho>();
            const Run r = timePass(platform, rows, false, 3);
            std::printf(
                "real engine, all silent   rows=%6d  pass_wall_ms=%8.1f  us_per_row=%8.2f\n", rows,
                r.wallMs, r.usPerRow);
        } else {
            auto echo = std::make_unique<FixedEcho>();
            FixedEcho* e = echo.get();
            platform.echo = std::move(echo);
            const Run ok = timePass(platform, rows, false, 5);
            std::printf(
                "scripted, all answering   rows=%6d  pass_wall_ms=%8.1f  us_per_row=%8.2f\n", rows,
                ok.wallMs, ok.usPerRow);
            e->result = -11010;
            const Run reported = timePass(platform, rows, false, 3);
            std::printf("scripted, all failing     rows=%6d  pass_wall_ms=%8.1f  us_per_row=%8.2f"
                        "  (every failure reported, none logged)\n",
                        rows, reported.wallMs, reported.usPerRow);
            const Run bad = timePass(platform, rows, true, 3);
            std::printf("scripted, all failing     rows=%6d  pass_wall_ms=%8.1f  us_per_row=%8.2f"
                        "  (every failure logged and reported)\n",
                        rows, bad.wallMs, bad.usPerRow);
        }
        std::fflush(stdout);
    }
    return 0;
}
