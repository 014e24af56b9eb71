// Loading a large machines.dat: the time from the main window's load to a drawn grid, with the
// first pass on a scripted echo (every host answers), for 10,000 and 100,000 hosts; then one more
// pass with the grid shown, one in which every host fails and is reported, one click on a log
// flag (the file read again to tell whether it changed, then written anew), and one after the file
// was changed behind the program's back (read again into the grid first).
#include "gui/App.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>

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
    }
    return 0;
}
