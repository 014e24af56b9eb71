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
// the pass) and the whole pass shown. The peer, measured the same way in the same run: Qt's own
// QSortFilterProxyModel over the same grid model (sorting by the cells' text, filtering by a test
// on the host states, finding with match() on the name and the address columns), drawn in a grid
// of the same size while the main window is hidden; each figure is followed by the peer's and
// the peer's time over ours.
#include "core/pass/Monitor.h"
#include "gui/App.h"
#include "gui/main/HostGridDelegate.h"
#include "gui/main/HostGridOrder.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QSortFilterProxyModel>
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

// The peer: the stock proxy, every host or only those whose last probe failed.
class StockOrder : public QSortFilterProxyModel {
public:
    explicit StockOrder(const Monitor& monitor) : m_monitor(monitor) {}
    void setFailingOnly(bool on) {
        m_failingOnly = on;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override {
        if (!m_failingOnly) return true;
        const QList<WatchedHost>& hosts = m_monitor.hosts();
        return row < hosts.size() && hosts[row].probed && !hosts[row].lastResult.answered();
    }

private:
    const Monitor& m_monitor;
    bool m_failingOnly = false;
};

// One way of ordering the grid: its calls, timed as the user would make them.
struct GridWay {
    std::function<void(int column, Qt::SortOrder order)> sort;
    std::function<void(bool on)> failingOnly;
    std::function<int(const QString& text)> find; // a view row, or -1
    std::function<int()> rows;
};

struct Figures {
    double sort[HostGridModel::ColumnCount][2] = {};
    double listOrder = 0, filterOn = 0, filterOff = 0, find = 0;
    double passModel[2] = {}, passShown[2] = {};
    int passRows[2] = {};
    bool findFound = false;
};

// The sorts, the filter and a find, then two passes sorted by response and filtered. The time
// the monitor's listeners spend on a pass's changes comes from `modelNs`, which the caller's
// stops fill in.
Figures measure(const GridWay& way, Monitor& monitor, ScriptedEcho& echo, int hosts,
                const qint64& modelNs, const std::function<void()>& startModelClock) {
    Figures f;
    for (int c = 0; c < HostGridModel::ColumnCount; ++c) {
        f.sort[c][0] = timed([&] { way.sort(c, Qt::AscendingOrder); });
        f.sort[c][1] = timed([&] { way.sort(c, Qt::DescendingOrder); });
    }
    f.listOrder = timed([&] { way.sort(-1, Qt::AscendingOrder); });
    f.filterOn = timed([&] { way.failingOnly(true); });
    f.filterOff = timed([&] { way.failingOnly(false); });
    int found = 0;
    f.find = timed([&] { found = way.find(QStringLiteral("no such host")); });
    f.findFound = found >= 0;

    // A pass that turns a third of the answers into failures and back, sorted by response and
    // filtered: the states change twice.
    way.sort(HostGridModel::ColResponse, Qt::AscendingOrder);
    way.failingOnly(true);
    QApplication::processEvents();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < hosts; i += 3)
            echo.script(addressOf(i), round == 0 ? -11003 : i % 50);
        startModelClock();
        f.passShown[round] = timed([&] { monitor.runPass(); });
        f.passModel[round] = double(modelNs) / 1e6;
        f.passRows[round] = way.rows();
    }
    // Back to the first results, unsorted, every host shown.
    for (int i = 0; i < hosts; ++i)
        echo.script(addressOf(i), i % 7 == 3 ? -11010 : i % 50);
    way.failingOnly(false);
    way.sort(-1, Qt::AscendingOrder);
    monitor.runPass();
    QApplication::processEvents();
    return f;
}

void printFigure(int hosts, const char* what, double ours, double stock) {
    std::printf("hosts=%6d  %-22s ours_ms=%7.1f  stock_ms=%8.1f  stock/ours=%6.1f\n", hosts, what,
                ours, stock, ours > 0 ? stock / ours : 0.0);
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
        QObject::connect(&app.monitor(), &Monitor::hostsChanged,
                         [&] { modelNs += inSlots.nsecsElapsed(); });
        QObject::connect(&app.monitor(), &Monitor::passFinished,
                         [&] { modelNs += inSlots.nsecsElapsed(); });
        const auto startModelClock = [&] { modelNs = 0; };
        const auto leaveHalfWay = [hosts](QTableView* view) {
            view->setCurrentIndex(view->model()->index(hosts / 2, HostGridModel::ColName));
            view->scrollTo(view->currentIndex());
            QApplication::processEvents();
        };

        HostGridOrder& order = w->gridOrder();
        leaveHalfWay(w->grid());
        const GridWay ours{
            [&](int c, Qt::SortOrder o) { order.sort(c, o); },
            [&](bool on) { w->failingOnlyBox()->setChecked(on); },
            [&](const QString& text) { return order.find(text, 0); },
            [&] { return order.rowCount(); },
        };
        const Figures mine =
            measure(ours, w->monitor(), *fake.echo, hosts, modelNs, startModelClock);

        // The peer in a grid like the main window's, the main window out of sight.
        StockOrder stock(w->monitor());
        stock.setSourceModel(&w->gridModel());
        QTableView peerView;
        peerView.setModel(&stock);
        peerView.setItemDelegate(new HostGridDelegate(&peerView));
        peerView.verticalHeader()->hide();
        peerView.verticalHeader()->setDefaultSectionSize(
            w->grid()->verticalHeader()->defaultSectionSize());
        for (int c = 0; c < HostGridModel::ColumnCount; ++c)
            peerView.setColumnWidth(c, w->grid()->columnWidth(c));
        peerView.resize(w->grid()->size());
        w->hide();
        peerView.show();
        leaveHalfWay(&peerView);
        const GridWay peer{
            [&](int c, Qt::SortOrder o) { stock.sort(c, o); },
            [&](bool on) { stock.setFailingOnly(on); },
            [&](const QString& text) {
                for (int c : {int(HostGridModel::ColName), int(HostGridModel::ColAddress)}) {
                    const QModelIndexList hit =
                        stock.match(stock.index(0, c), Qt::DisplayRole, text, 1,
                                    Qt::MatchContains | Qt::MatchWrap);
                    if (!hit.isEmpty()) return hit.first().row();
                }
                return -1;
            },
            [&] { return stock.rowCount(); },
        };
        const Figures theirs =
            measure(peer, w->monitor(), *fake.echo, hosts, modelNs, startModelClock);
        peerView.hide();
        w->show();

        const char* names[] = {"status", "name", "address", "response", "last_ping", "log"};
        char what[64];
        for (int c = 0; c < HostGridModel::ColumnCount; ++c)
            for (int d = 0; d < 2; ++d) {
                std::snprintf(what, sizeof what, "sort_%s_%s", names[c], d == 0 ? "up" : "down");
                printFigure(hosts, what, mine.sort[c][d], theirs.sort[c][d]);
            }
        printFigure(hosts, "list_order", mine.listOrder, theirs.listOrder);
        printFigure(hosts, "filter_on", mine.filterOn, theirs.filterOn);
        printFigure(hosts, "filter_off", mine.filterOff, theirs.filterOff);
        printFigure(hosts, "find_whole_grid", mine.find, theirs.find);
        if (mine.findFound || theirs.findFound) std::printf("(a find found a host: no figure)\n");
        for (int round = 0; round < 2; ++round) {
            std::snprintf(what, sizeof what, "pass%d_model_update", round + 1);
            printFigure(hosts, what, mine.passModel[round], theirs.passModel[round]);
            std::snprintf(what, sizeof what, "pass%d_shown", round + 1);
            printFigure(hosts, what, mine.passShown[round], theirs.passShown[round]);
            if (mine.passRows[round] != theirs.passRows[round])
                std::printf("(rows after pass %d differ: %d and %d)\n", round + 1,
                            mine.passRows[round], theirs.passRows[round]);
        }
        std::printf("hosts=%6d  sorted_filtered_pass_rows=%d/%d\n", hosts, mine.passRows[0],
                    mine.passRows[1]);
        std::fflush(stdout);
    }
    return 0;
}
