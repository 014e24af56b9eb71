// Loading a large machines.dat: the time from the main window's load to a drawn grid, with the
// first pass on a scripted echo (every host answers), for 10,000 and 100,000 hosts; then one more
// pass with the grid shown, one in which every host fails and is reported, one click on a log
// flag (the file read again to tell whether it changed, then written anew), and one after the file
// was changed behind the program's back (read again into the grid first).
//
// Then, on a list of mixed results (round trips of 0 to 49 ms, every seventh host failing), the
// grid's own work until the window answers again (the call and the events it leaves): sorting by
// each column (the first sort by name or address makes its keys), the other way, "Failing only"
// on and off, a find that scans the whole grid, and a pass with the grid sorted by response and
// filtered: the model's share of it (the grid model and its order following the two changes of
// the pass) and the whole pass shown.
#include "gui/App.h"
#include "gui/main/HostGridOrder.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>
#include <functional>

namespace {
// The time a call and the events it leaves take, in ms.
double timed(const std::function<void()>& call) {
    QElapsedTimer t;
    t.start();
    call();
    QApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

QString addressOf(int i) {
    return QStringLiteral("127.%1.%2.%3").arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    for (int hosts : {10000, 100000}) {
        FakePlatform fake;
        fake.platform.registry = std::make_unique<FileRegistryStore>(fake.path("registry.reg"));
        QByteArray list;
        for (int i = 0; i < hosts; ++i)
            list += "host" + QByteArray::number(i) + ",127." + QByteArray::number(i / 62500) + "." +
                    QByteArray::number(i / 250 % 250) + "." + QByteArray::number(i % 250 + 1) +
                    ",0\r\n";
        fake.write("machines.dat", list);
        App app(fake.platform);
        loadSettingsAtStart(app.settings(), *fake.platform.registry, *fake.messages);
        // The time the monitor's listeners spend on a pass's changes: these run before the
        // window's and the stops after them.
        QElapsedTimer inSlots;
        qint64 modelNs = 0;
        QObject::connect(&app.monitor(), &Monitor::hostsChanged, [&] { inSlots.start(); });
        QObject::connect(&app.monitor(), &Monitor::passFinished, [&] { inSlots.start(); });
        QElapsedTimer t;
        t.start();
        MainWindow* w = app.showMain(); // load: read the file, fill the grid, the first pass
        const qint64 loaded = t.elapsed();
        w->grid()->viewport()->repaint();
        QApplication::processEvents();
        const qint64 drawn = t.elapsed();
        // A pass with the grid on the screen: its cell updates reach the view.
        t.restart();
        w->monitor().runPass();
        QApplication::processEvents();
        const qint64 shown = t.elapsed();
        // And a pass in which every host fails and is reported (Pings 1), silently.
        app.settings().pings = 1;
        app.settings().beep = false;
        fake.echo->defaultResult = -11010;
        t.restart();
        w->monitor().runPass();
        QApplication::processEvents();
        const qint64 failing = t.elapsed();
        t.restart();
        w->monitor().toggleLogFlag(hosts / 2);
        const qint64 toggled = t.elapsed();
        fake.write("machines.dat", list + "late,127.0.0.1,0\r\n");
        t.restart();
        w->monitor().toggleLogFlag(hosts / 2);
        const qint64 caughtUp = t.elapsed();
        std::printf("hosts=%6d  load_and_first_pass_ms=%6lld  drawn_grid_ms=%6lld  "
                    "shown_pass_ms=%6lld  shown_failing_pass_ms=%6lld  toggle_ms=%5lld  "
                    "toggle_after_outside_change_ms=%5lld\n",
                    hosts, loaded, drawn, shown, failing, toggled, caughtUp);
        std::fflush(stdout);

        // Mixed results; the grid scrolled half-way with a current row, as a user leaves it.
        fake.echo->defaultResult = 1;
        app.settings().pings = 1000;
        for (int i = 0; i < hosts; ++i)
            fake.echo->script(addressOf(i), i % 7 == 3 ? -11010 : i % 50);
        w->monitor().runPass();
        QApplication::processEvents();
        QTableView* grid = w->grid();
        HostGridOrder& order = w->gridOrder();
        grid->setCurrentIndex(order.index(hosts / 2, 1));
        grid->scrollTo(grid->currentIndex());
        QApplication::processEvents();
        std::printf("hosts=%6d ", hosts);
        const char* names[] = {"status", "name", "address", "response", "last_ping", "log"};
        for (int c = 0; c < 6; ++c) {
            const double up = timed([&] { order.sort(c, Qt::AscendingOrder); });
            const double down = timed([&] { order.sort(c, Qt::DescendingOrder); });
            std::printf(" sort_%s_ms=%.1f/%.1f", names[c], up, down);
        }
        const double unsorted = timed([&] { order.sort(-1); });
        const double filterOn = timed([&] { w->failingOnlyBox()->setChecked(true); });
        const double filterOff = timed([&] { w->failingOnlyBox()->setChecked(false); });
        int found = 0;
        const double find = timed([&] { found = order.find(QStringLiteral("no such host"), 0); });
        std::printf("  list_order_ms=%.1f  filter_on_ms=%.1f  filter_off_ms=%.1f  "
                    "find_whole_grid_ms=%.1f%s\n",
                    unsorted, filterOn, filterOff, find, found < 0 ? "" : " (found?)");

        // A pass that turns a third of the answers into failures and back, sorted by response
        // and filtered: the states change twice, the order follows once.
        order.sort(HostGridModel::ColResponse, Qt::AscendingOrder);
        w->failingOnlyBox()->setChecked(true);
        QApplication::processEvents();
        QObject::connect(&app.monitor(), &Monitor::hostsChanged,
                         [&] { modelNs += inSlots.nsecsElapsed(); });
        QObject::connect(&app.monitor(), &Monitor::passFinished,
                         [&] { modelNs += inSlots.nsecsElapsed(); });
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < hosts; i += 3)
                fake.echo->script(addressOf(i), round == 0 ? -11003 : i % 50);
            modelNs = 0;
            const double pass = timed([&] { w->monitor().runPass(); });
            std::printf("hosts=%6d  sorted_filtered_pass_rows=%6d  pass_model_update_ms=%.1f  "
                        "pass_shown_ms=%.1f\n",
                        hosts, order.rowCount(), double(modelNs) / 1e6, pass);
        }
        std::fflush(stdout);
    }
    return 0;
}
