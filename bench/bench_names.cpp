// What hosts given by name cost beside hosts given by address: the heap a monitor holds for
// 10,000 hosts after their list is read and one pass ran (the lookup fake's own table aside), with
// every host a name (each answered at once by a lookup fake) against the same list with every host
// an IPv4 address, in the same run; and the time a pass takes to find its names' addresses in the
// cache.
//
//   bench_names [HOSTS]   (default 10,000)
#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "support/Fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <malloc.h>

namespace {
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Figures {
    size_t bytes = 0;
    double passMs = 0;
};

// A monitor over hosts host0..hostN-1 at the address fields addressOf(i).
template <typename AddressOf>
Figures measure(int hosts, AddressOf addressOf, ScriptedNames* answers) {
    FakePlatform fake;
    if (answers)
        fake.platform.names.reset(answers);
    else
        fake.platform.names.reset();
    QByteArray machines;
    for (int i = 0; i < hosts; ++i)
        machines += "host" + QByteArray::number(i) + ',' + addressOf(i) + ",0\r\n";
    fake.write(QStringLiteral("machines.dat"), machines);
    machines.clear();
    machines.squeeze();
    Settings settings;
    const size_t before = heapInUse();
    Figures out;
    {
        Monitor monitor(fake.platform, settings);
        monitor.load();
        monitor.reloadHostList();
        monitor.runPass();
        out.bytes = heapInUse() - before;
        QElapsedTimer t;
        t.start();
        const int passes = 5;
        for (int p = 0; p < passes; ++p)
            monitor.runPass();
        out.passMs = double(t.nsecsElapsed()) / 1e6 / passes;
        monitor.shutDown();
    }
    return out;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const auto v4 = [](int i) {
        return "10." + QByteArray::number(i / 65536 % 256) + '.' +
               QByteArray::number(i / 256 % 256) + '.' + QByteArray::number(i % 256 + 0);
    };
    // Names as long as the addresses (10 characters against 8 to 11), so that the fields' own
    // text weighs the same in both lists.
    const auto name = [](int i) {
        return "n" + QByteArray::number(i).rightJustified(5, '0') + ".lan";
    };
    auto* answers = new ScriptedNames;
    answers->record = false;
    for (int i = 0; i < hosts; ++i)
        answers->answer(QString::fromLatin1(name(i)), {QString::fromLatin1(v4(i + 1))}, 300);
    const Figures byAddress = measure(
        hosts, [&](int i) { return v4(i + 1); }, nullptr);
    const Figures byName = measure(hosts, name, answers);
    const double perName = (double(byName.bytes) - double(byAddress.bytes)) / hosts;
    std::printf("hosts=%d heap_by_address=%.1f MiB heap_by_name=%.1f MiB "
                "extra_bytes_per_name=%.0f (limit 200) pass_by_address=%.1f ms "
                "pass_by_name=%.1f ms ratio=%.2f\n",
                hosts, byAddress.bytes / 1048576.0, byName.bytes / 1048576.0, perName,
                byAddress.passMs, byName.passMs, byName.passMs / byAddress.passMs);
    return 0;
}
