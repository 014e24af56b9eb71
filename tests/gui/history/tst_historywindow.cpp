// The history window and the grid's tooltip on fake services over a real history.db.
#include "core/history/HistoryStore.h"
#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/history/HistoryGraph.h"
#include "gui/history/HistoryWindow.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"
#include "support/GridView.h"
#include "support/ProbeNotation.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeWidget>

namespace {
// CSV as RFC 4180 has it: records end in CR LF, fields are split at commas, a quoted field runs
// to its closing quote and holds "" for a quote. A quote anywhere else makes *ok false.
QList<QStringList> readCsv(const QString& text, bool* ok) {
    *ok = true;
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool inQuotes = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c != u'"')
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else
                inQuotes = false;
        } else if (c == u'"') {
            if (!field.isEmpty() || wasQuoted) *ok = false;
            inQuotes = wasQuoted = true;
        } else if (c == u',' || (c == u'\r' && text.mid(i, 2) == u"\r\n")) {
            record << field;
            field.clear();
            wasQuoted = false;
            if (c == u'\r') {
                records << record;
                record.clear();
                ++i;
            }
        } else {
            if (wasQuoted) *ok = false;
            field += c;
        }
    }
    if (inQuotes || !field.isEmpty() || !record.isEmpty()) *ok = false; // no last line end
    return records;
}
} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensForTheRowUnderTheMouse();
    void trayMenuOpensOnTheFirstHost();
    void updatesAfterAPass();
    void statisticsWrapBetweenValues();
    void exportsTheSpanItShows_data();
    void exportsTheSpanItShows();
    void exportKeepsEveryFieldInItsColumn_data();
    void exportKeepsEveryFieldInItsColumn();
    void exportProposesANameAndAddsCsv_data();
    void exportProposesANameAndAddsCsv();
    void exportDialogAsksBeforeReplacing();
    void liveGraphEqualsTheGraphDrawnAnew_data();
    void liveGraphEqualsTheGraphDrawnAnew();
    void failureMarkersDrawnAndTold();
    void clockGoingBackKeepsTheWindowCurrent();
    void timeTicksStayOnLocalHours_data();
    void timeTicksStayOnLocalHours();
    void gridTooltipShowsStatistics();
    void gridTooltipComesWhenRead_data();
    void gridTooltipComesWhenRead();
    void staleTooltipRequestsAreDropped();
    void passDuringTheReadShownOnce_data();
    void passDuringTheReadShownOnce();
    void closedDuringTheRead_data();
    void closedDuringTheRead();
    void passesGoOnWithoutAWritableStore();
    void escapeClosesTheWindow();
    void outagesListedAndMarked();
    void slowPeriodsListedAndMarked();
    void statisticsFollowTheSpan_data();
    void statisticsFollowTheSpan();
    void subMillisecondRoundTripsDrawn();
    void lossBandIsARate();

private:
    // Where the mouse goes after a tip was asked, before it is read.
    enum Then { StaysOn, MovesOn, LeavesGrid, AsksAgain, AsksBelow };
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    MainWindow* main = nullptr;

    // Three hosts (or the given list); b answers 5, 6, 7... ms with every third probe timing out.
    void start(const QByteArray& hosts = "a,127.0.0.1,0\r\nb,127.0.0.2,0\r\nc,127.0.0.3,0\r\n") {
        fake->write("machines.dat", hosts);
        fake->write("registry.reg", "");
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        main = app->showMain();
        main->monitor().pause();
        for (int i = 1; i <= 8; ++i)
            pass(i % 3 == 0 ? -11010 : 4 + i);
    }
    void pass(qint32 resultOfB) {
        fake->clock->when = fake->clock->when.addSecs(10);
        fake->echo->script("127.0.0.2", resultOfB);
        main->monitor().runPass();
        app->history()->flush();
        settle(); // a window that reads the store again shows what it read
    }
    // Every read of the store asked so far done and shown.
    void settle() { app->history()->flushReads(); }
    // Runs on the store's reader thread as a read would, after the reads asked before it.
    void onReaderThread(const std::function<void()>& f) {
        app->history()->read(
            app->history(),
            [f](const HistoryReads&) {
                f();
                return 0;
            },
            [](int) {});
    }
    // The reader thread held until the gate is released.
    void holdReads(QSemaphore& gate) {
        onReaderThread([&gate] { gate.acquire(); });
    }
    // The host menu on a grid row, then its "&History...".
    void openFromGridRow(int row, const HistoryHost& expected) {
        QTableView* grid = main->grid();
        const QPoint on = grid->visualRect(grid->model()->index(row - 1, 1)).center();
        QTest::mousePress(grid->viewport(), Qt::RightButton, {}, on);
        QTRY_VERIFY(main->hostMenu()->isVisible());
        QAction* history = main->hostMenu()->findChild<QAction*>("mnuHistory");
        QVERIFY(history);
        history->trigger();
        main->hostMenu()->close();
        QTRY_VERIFY(app->historyWindow() && app->historyWindow()->isVisible());
        QTRY_COMPARE(app->historyWindow()->host(), expected);
        QTRY_VERIFY(!app->historyWindow()->loading());
    }
    static int answered(const QList<HistorySample>& samples) {
        return int(std::count_if(samples.begin(), samples.end(),
                                 [](const HistorySample& s) { return s.result.answered(); }));
    }
};

namespace {
// The statistics as a reader takes them: values are held together by non-breaking spaces.
QString shown(const QLabel* label) {
    return label->text().replace(QChar::Nbsp, u' ');
}
} // namespace

void TestHistoryWindow::init() {
    fake = std::make_unique<FakePlatform>();
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    fake->platform.historyFile = fake->path("history.db");
    app = std::make_unique<App>(fake->platform);
}

void TestHistoryWindow::cleanup() {
    app.reset();
    fake.reset();
    main = nullptr;
}

void TestHistoryWindow::opensForTheRowUnderTheMouse() {
    start();
    openFromGridRow(2, {"b", "127.0.0.2", 0});
    HistoryWindow* w = app->historyWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("History - b (127.0.0.2)"));
    QVERIFY(!w->isModal());
    // On the screen whole, in the middle of its free area (it opened half off a 1024x768 screen).
    const QRect free = w->screen()->availableGeometry();
    QVERIFY2(free.contains(w->frameGeometry()), "the window fits the screen");
    const QPoint off = w->frameGeometry().center() - free.center();
    QVERIFY2(off.manhattanLength() <= 2, "centred");
    // The first pass (at load) and the eight: b answered six of them, two failed.
    QCOMPARE(w->graph()->roundTripPoints().size(), 7);
    QCOMPARE(w->graph()->failurePoints().size(), 2);
    QVERIFY(w->graph()
                ->failureText(qint64(w->graph()->failurePoints().at(0).x()))
                .endsWith("REQUEST_TIMED_OUT"));
    QVERIFY2(shown(w->statsLabel()).contains("Probes (1 h): 9, answered: 7"),
             qPrintable(w->statsLabel()->text()));
    QCOMPARE(w->hostCombo()->currentText(), QStringLiteral("b (127.0.0.2)"));

    // Asking again for another row: the same window, on that host.
    openFromGridRow(3, {"c", "127.0.0.3", 0});
    QCOMPARE(app->historyWindow(), w);
    QCOMPARE(w->graph()->failurePoints().size(), 0);
    // Choosing a host in the window shows it.
    w->hostCombo()->setCurrentIndex(1);
    emit w->hostCombo()->activated(1);
    settle();
    QCOMPARE(w->host(), (HistoryHost{"b", "127.0.0.2", 0}));
    // Closed, it goes; asked again, it comes back.
    w->close();
    QTRY_VERIFY(!app->historyWindow());
    openFromGridRow(1, {"a", "127.0.0.1", 0});
}

void TestHistoryWindow::trayMenuOpensOnTheFirstHost() {
    start();
    main->popupHostMenu(QPoint(100, 100)); // as the tray's menu opens it: no row under the mouse
    QTRY_VERIFY(main->hostMenu()->isVisible());
    main->hostMenu()->findChild<QAction*>("mnuHistory")->trigger();
    main->hostMenu()->close();
    QTRY_VERIFY(app->historyWindow() && app->historyWindow()->isVisible());
    QCOMPARE(app->historyWindow()->host(), (HistoryHost{"a", "127.0.0.1", 0}));
}

// The side panel wraps its lines to its width; a value never breaks from its unit or its label
// ("max 71" above "ms"), whatever the width and the font.
void TestHistoryWindow::statisticsWrapBetweenValues() {
    start();
    fake->clock->when = fake->clock->when.addSecs(10);
    fake->echo->script("127.0.0.2", -11010);
    main->monitor().runPass();
    app->history()->flush();
    app->showHistory(1);
    settle();
    const QLabel* stats = app->historyWindow()->statsLabel();
    const QString text = stats->text();
    QVERIFY2(shown(stats).contains("Round trip: min 1 ms, avg 7.4 ms, max 12 ms") &&
                 shown(stats).contains("Down since"),
             qPrintable(text));
    // The label shows what it holds: nothing of the text is lost to the joins.
    QVERIFY(!text.contains(QStringLiteral("  ")));
    // A line that starts with a unit, or a line that ends with a label, is a value cut in two.
    const QRegularExpression unitFirst(QStringLiteral("^(ms|s|h|d|%|min(?=[),]|$))"));
    const QRegularExpression labelLast(QStringLiteral("\\b(min|avg|max)\\s*$"));
    // Nor does a date-time break between two of its numbers.
    const auto numbersApart = [](const QString& before, const QString& after) {
        return !before.isEmpty() && !after.isEmpty() && before.back().isDigit() &&
               after.front().isDigit();
    };
    for (int width = 60; width <= stats->width(); width += 3) {
        for (const QString& paragraph : text.split(u'\n')) {
            QTextLayout layout(paragraph, stats->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QStringList lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
            for (int i = 1; i < lines.size(); ++i)
                QVERIFY2(!unitFirst.match(lines[i]).hasMatch() &&
                             !labelLast.match(lines[i - 1]).hasMatch() &&
                             !numbersApart(lines[i - 1], lines[i]),
                         qPrintable(QStringLiteral("%1 px: \"%2\" | \"%3\"")
                                        .arg(width)
                                        .arg(lines[i - 1], lines[i])));
        }
    }
}

void TestHistoryWindow::updatesAfterAPass() {
    start();
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    const int points = w->graph()->roundTripPoints().size();
    const int failures = w->graph()->failurePoints().size();
    fake->clock->when = fake->clock->when.addSecs(10);
    fake->echo->script("127.0.0.2", 250);
    main->monitor().runPass(); // no flush: the window takes the pass from the monitor itself
    QCOMPARE(w->graph()->roundTripPoints().size(), points + 1);
    QCOMPARE(w->graph()->roundTripPoints().at(points).y(), 250.0);
    QVERIFY2(shown(w->statsLabel()).contains("max 250 ms"), qPrintable(w->statsLabel()->text()));
    fake->clock->when = fake->clock->when.addSecs(10);
    fake->echo->script("127.0.0.2", -11003);
    main->monitor().runPass();
    QCOMPARE(w->graph()->failurePoints().size(), failures + 1);
    QVERIFY(w->graph()
                ->failureText(fake->clock->when.toMSecsSinceEpoch())
                .endsWith("DEST_HOST_UNREACHABLE"));
    QVERIFY2(shown(w->statsLabel()).contains("Down since"), qPrintable(w->statsLabel()->text()));
    QVERIFY2(shown(w->statsLabel()).contains("Probes (1 h): 11, answered: 8"),
             qPrintable(w->statsLabel()->text()));
    // Opened again later, it shows the same from the store.
    app->history()->flush();
    w->showHost(w->host());
    settle();
    QCOMPARE(w->graph()->roundTripPoints().size(), points + 1);
    QCOMPARE(w->graph()->failurePoints().size(), failures + 1);
}

void TestHistoryWindow::exportsTheSpanItShows_data() {
    QTest::addColumn<int>("span");
    QTest::newRow("15 min, raw samples") << int(HistoryWindow::Span15Min);
    QTest::newRow("7 days, roll-ups") << int(HistoryWindow::Span7Days);
}

void TestHistoryWindow::exportsTheSpanItShows() {
    QFETCH(int, span);
    start();
    // Samples an hour old: in the 7-day span, not in the 15-minute one.
    fake->clock->when = fake->clock->when.addSecs(3600);
    for (int i = 0; i < 3; ++i)
        pass(i == 1 ? -11010 : 9);
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    w->spanCombo()->setCurrentIndex(span);
    settle();
    QCOMPARE(w->span(), span);
    QString file = fake->path("b.csv");
    w->chooseFile = [&](QWidget*, const QString&) { return file; };
    QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    QStringList lines = QString::fromUtf8(fake->read("b.csv")).split("\r\n");
    QCOMPARE(lines.takeLast(), QString());
    const QString header = lines.takeFirst();
    if (span == HistoryWindow::Span15Min) {
        QCOMPARE(header, QStringLiteral("Time,Host,Address,Round trip (ms),Status"));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(",b,127.0.0.2,9,SUCCESS"));
        QVERIFY(lines[1].endsWith(",b,127.0.0.2,,REQUEST_TIMED_OUT"));
        // The graph shows those rows: two answers, one failure.
        QCOMPARE(w->graph()->roundTripPoints().size(), 2);
        QCOMPARE(w->graph()->failurePoints().size(), 1);
        const qint64 t0 =
            QDateTime::fromString(lines[0].section(',', 0, 0), "yyyy-MM-dd HH:mm:ss.zzz")
                .toMSecsSinceEpoch();
        QCOMPARE(qint64(w->graph()->roundTripPoints().at(0).x()), t0);
    } else {
        QCOMPARE(header,
                 QStringLiteral(
                     "Minute,Host,Address,Probes,Answers,Loss (%),Min (ms),Avg (ms),Max (ms)"));
        // The minutes that are over: the nine probes of the first eighty seconds and the next
        // ones; the running minute is not in the roll-ups yet.
        const QList<MinuteRollup> minutes = app->history()->rollups(
            w->host(), 0, fake->clock->when.toMSecsSinceEpoch() / 60000 + 1);
        QCOMPARE(lines.size(), minutes.size());
        QVERIFY(!lines.isEmpty());
        int probes = 0;
        for (const QString& line : lines)
            probes += line.section(',', 3, 3).toInt();
        int stored = 0;
        for (const MinuteRollup& m : minutes)
            stored += m.probes;
        QCOMPARE(probes, stored);
        QVERIFY(w->graph()->roundTripPoints().size() >= 1);
    }
}

void TestHistoryWindow::exportKeepsEveryFieldInItsColumn_data() {
    QTest::addColumn<QByteArray>("line"); // in machines.dat
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("span");
    const struct {
        const char* tag;
        QByteArray line;
        QString name, address;
    } hosts[] = {
        {"%1", "%1,127.0.0.2,0", "%1", "127.0.0.2"},
        {"% and a digit", "up 50%2 %9,127.0.0.2,0", "up 50%2 %9", "127.0.0.2"},
        {"comma", "\"Smith, J (desk)\",127.0.0.2,0", "Smith, J (desk)", "127.0.0.2"},
        {"quotes", "say \"hi\",127.0.0.2,0", "say \"hi\"", "127.0.0.2"},
        {"address with a comma and %1", "gw,\"127.0.0.2, %1\",0", "gw", "127.0.0.2, %1"},
    };
    for (const auto& h : hosts)
        for (const int span : {int(HistoryWindow::Span15Min), int(HistoryWindow::Span7Days)})
            QTest::addRow("%s, %s", h.tag, HistoryWindow::spanIsRaw(span) ? "raw" : "roll-ups")
                << h.line << h.name << h.address << span;
}

// Names and addresses holding "%1", commas and quotes come back whole from both exports, each
// field in its column, read by a CSV reader.
void TestHistoryWindow::exportKeepsEveryFieldInItsColumn() {
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, span);
    start(line + "\r\n");
    for (int i = 0; i < 8; ++i) // past a minute's end: a roll-up or more
        pass(i % 3 == 0 ? -11010 : 20 + i);
    app->showHistory(0);
    settle();
    HistoryWindow* w = app->historyWindow();
    QCOMPARE(w->host(), (HistoryHost{name, address, 0}));
    w->setSpan(span);
    settle();
    w->chooseFile = [&](QWidget*, const QString&) { return fake->path("export.csv"); };
    QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    bool ok = false;
    const QList<QStringList> records = readCsv(QString::fromUtf8(fake->read("export.csv")), &ok);
    QVERIFY2(ok, fake->read("export.csv").constData());
    QVERIFY(records.size() > 1);
    const bool raw = HistoryWindow::spanIsRaw(span);
    QCOMPARE(records[0].size(), raw ? 5 : 9);
    int probes = 0;
    for (const QStringList& r : records.mid(1)) {
        QCOMPARE(r.size(), records[0].size());
        QCOMPARE(r[1], name);
        QCOMPARE(r[2], address);
        QVERIFY(QDateTime::fromString(r[0], "yyyy-MM-dd HH:mm:ss.zzz").isValid());
        if (raw) {
            QVERIFY2(r[3].isEmpty() != (r[4] == "SUCCESS"), qPrintable(r.join('|')));
        } else {
            bool number = false;
            probes += r[3].toInt(&number);
            QVERIFY(number);
            QVERIFY(r[4].toInt(&number) <= r[3].toInt() && number);
            r[5].toDouble(&number);
            QVERIFY2(number, qPrintable(r.join('|')));
        }
    }
    if (!raw) {
        int stored = 0;
        for (const MinuteRollup& m : app->history()->rollups(w->host(), 0, 1LL << 40))
            stored += m.probes;
        QCOMPARE(probes, stored);
    }
}

void TestHistoryWindow::exportProposesANameAndAddsCsv_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("proposed"); // before the time
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("name without a suffix") << QByteArray("b,127.0.0.2,0") << "b 1 h "
                                           << "report"
                                           << "report.csv";
    QTest::newRow("name with another suffix")
        << QByteArray("gw.example.org,127.0.0.2,0") << "gw.example.org 1 h "
        << "v1.2"
        << "v1.2.csv";
    QTest::newRow(".csv in capitals kept") << QByteArray("b,127.0.0.2,0") << "b 1 h "
                                           << "B.CSV"
                                           << "B.CSV";
    QTest::newRow("host name with a slash, hidden") << QByteArray(".a/b,127.0.0.2,0") << "_a_b 1 h "
                                                    << "x.csv"
                                                    << "x.csv";
}

void TestHistoryWindow::exportProposesANameAndAddsCsv() {
    QFETCH(QByteArray, line);
    QFETCH(QString, proposed);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    start(line + "\r\n");
    app->showHistory(0);
    settle();
    HistoryWindow* w = app->historyWindow();
    QStringList asked;
    w->chooseFile = [&](QWidget*, const QString& start) {
        asked << start;
        return fake->path(typed);
    };
    const QString stamp = fake->clock->when.toString("yyyy-MM-dd HHmm") + ".csv";
    for (int round = 0; round < 2; ++round)
        QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    QCOMPARE(asked.size(), 2);
    // First in the home folder, then where the last export went.
    QCOMPARE(asked[0], QDir::home().filePath(proposed + stamp));
    QCOMPARE(asked[1], fake->path(proposed + stamp));
    QVERIFY(fake->read(written).startsWith("Time,Host,Address"));
    if (written != typed) QVERIFY(!QFile::exists(fake->path(typed)));
}

// The real dialog: it opens on the proposed name, and a name typed without ".csv" whose ".csv"
// file exists is replaced only when the user says so.
void TestHistoryWindow::exportDialogAsksBeforeReplacing() {
    start();
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    const auto dialog = w->chooseFile;
    w->chooseFile = [&](QWidget*, const QString&) { return fake->path("first.csv"); };
    QTest::mouseClick(w->exportButton(), Qt::LeftButton); // the dialog starts in this folder now
    fake->write("report.csv", "kept");
    w->chooseFile = dialog;

    // Each step waits for the window it needs, inside the dialog's own event loops.
    QString shownName, shownFolder, question;
    bool answered = false, stayedOpen = false;
    const auto whenShown = [w](auto find, std::function<void()> then) {
        auto* timer = new QTimer(w);
        QObject::connect(timer, &QTimer::timeout, w, [timer, find, then] {
            if (!find()) return;
            timer->stop();
            timer->deleteLater();
            then();
        });
        timer->start(10);
    };
    const auto typeAndAccept = [](QFileDialog* d, const QString& typed) {
        d->selectFile(typed);
        QMetaObject::invokeMethod(d, "accept"); // as the Save button does
    };
    QFileDialog* d = nullptr;
    whenShown([&] { return d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
              [&] {
                  shownName = d->findChild<QLineEdit*>("fileNameEdit")->text();
                  shownFolder = d->directory().absolutePath();
                  // Asked about report.csv, the user says no: the dialog stays, the file too.
                  whenShown(
                      [&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                      [&] {
                          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                          question = box->text();
                          answered = true;
                          box->button(QMessageBox::No)->click();
                      });
                  typeAndAccept(d, "report");
                  stayedOpen = d->isVisible();
                  typeAndAccept(d, "fresh");
                  if (d->isVisible()) d->reject(); // the test goes on to fail, not to hang
              });
    QTest::mouseClick(w->exportButton(), Qt::LeftButton);
    QVERIFY2(shownName.startsWith("b 1 h ") && shownName.endsWith(".csv"), qPrintable(shownName));
    QCOMPARE(shownFolder, QFileInfo(fake->path("first.csv")).absolutePath());
    QVERIFY(answered);
    QVERIFY(stayedOpen);
    QCOMPARE(question, QStringLiteral("report.csv already exists.\nDo you want to replace it?"));
    QCOMPARE(fake->read("report.csv"), QByteArray("kept"));
    QVERIFY(fake->read("fresh.csv").startsWith("Time,Host,Address"));
}

void TestHistoryWindow::liveGraphEqualsTheGraphDrawnAnew_data() {
    QTest::addColumn<int>("span");
    QTest::newRow("15 min: buckets leave the span") << int(HistoryWindow::Span15Min);
    QTest::newRow("24 h: many probes a bucket") << int(HistoryWindow::Span24Hours);
    QTest::newRow("7 days: roll-ups and the running minutes") << int(HistoryWindow::Span7Days);
}

// After a pass the graph takes the new probe into its bucket and the span follows now; what it
// shows then is what it shows when drawn anew from the store.
void TestHistoryWindow::liveGraphEqualsTheGraphDrawnAnew() {
    QFETCH(int, span);
    start();
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    w->setSpan(span);
    settle();
    HistoryGraph* g = w->graph();
    const qint64 firstFrom = g->from();
    // Now and then a probe lost, and an outage longer than two buckets of the 7-day span.
    for (int i = 0; i < 260; ++i) {
        fake->clock->when = fake->clock->when.addSecs(10);
        fake->echo->script("127.0.0.2",
                           i % 7 == 3 || (i >= 30 && i < 230) ? -11010 - i % 3 : 3 + i * 37 % 50);
        main->monitor().runPass();
    }
    app->history()->flush();
    const qint64 now = fake->clock->when.toMSecsSinceEpoch();
    QCOMPARE(g->from(), now - HistoryWindow::spanMs(span));
    QVERIFY(g->from() > firstFrom);
    const QList<QPointF> rtt = g->roundTripPoints();
    const QList<QPointF> failures = g->failurePoints();
    const QList<HistoryGraph::Loss> loss = g->lossBands();
    QVERIFY(!rtt.isEmpty() && !failures.isEmpty() && !loss.isEmpty());
    // No bucket that ended before the span is left.
    QVERIFY(loss.first().to > g->from());
    QVERIFY(loss.last().to > now);
    QStringList texts;
    for (const QPointF& f : failures)
        texts << g->failureText(qint64(f.x()));

    if (span == HistoryWindow::Span7Days) {
        // The store's roll-up of a recent minute counts only a part of it (as after a run that
        // ended within the minute and a later one that went on): the minutes the samples at
        // hand hold come from those.
        QSqlDatabase edit = QSqlDatabase::addDatabase("QSQLITE", "edit");
        edit.setDatabaseName(fake->path("history.db"));
        QVERIFY(edit.open());
        QSqlQuery q(edit);
        QVERIFY(
            q.exec("UPDATE minutes SET probes = 1, answers = 1, rtt_sum = rtt_min WHERE "
                   "minute = (SELECT max(minute) FROM minutes) AND host = (SELECT id FROM hosts "
                   "WHERE name = 'b')"));
        QCOMPARE(q.numRowsAffected(), 1);
        q = QSqlQuery();
        edit.close();
    }
    QSqlDatabase::removeDatabase("edit");
    w->showHost(w->host());
    settle();
    QCOMPARE(g->roundTripPoints(), rtt);
    QCOMPARE(g->failurePoints(), failures);
    QCOMPARE(g->lossBands(), loss);
    for (qsizetype i = 0; i < failures.size(); ++i)
        QCOMPARE(g->failureText(qint64(failures[i].x())), texts[i]);
}

// The failures are drawn as red markers on the time axis where the graph says, and hovering one
// tells its time and status.
void TestHistoryWindow::failureMarkersDrawnAndTold() {
    fake->echo->defaultResult = 0; // hosts a and c answer within the millisecond
    start();
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    HistoryGraph* g = w->graph();
    const QList<QPointF> failures = g->failurePoints();
    QCOMPARE(failures.size(), 2);
    const QImage drawn = g->grab().toImage();
    const QPoint marker = g->markerAt(qint64(failures[1].x())).toPoint();
    const QColor red = drawn.pixelColor(marker);
    QVERIFY2(red.red() > 150 && red.green() < 80 && red.blue() < 80, qPrintable(red.name()));
    const QPointF last = g->roundTripPoints().last();
    const QColor blue = drawn.pixelColor(g->pointAt(qint64(last.x()), last.y()).toPoint());
    QVERIFY2(blue.blue() > 150 && blue.red() < 80, qPrintable(blue.name()));
    // A round trip of 0 ms (host a, on loopback) shows above the time axis, where the markers go.
    w->showHost({"a", "127.0.0.1", 0});
    settle();
    const QPointF zero = g->roundTripPoints().last();
    QCOMPARE(zero.y(), 0.0);
    const QColor onAxis =
        g->grab().toImage().pixelColor(g->pointAt(qint64(zero.x()) - 20000, 0).toPoint());
    QVERIFY2(onAxis.blue() > 150 && onAxis.red() < 80, qPrintable(onAxis.name()));
    w->showHost({"b", "127.0.0.2", 0});
    settle();

    auto moveTo = [g](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, g->mapToGlobal(at), Qt::NoButton, {}, {});
        QApplication::sendEvent(g, &move);
    };
    moveTo(marker + QPoint(2, 1));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), g->failureText(qint64(failures[1].x())));
    QVERIFY2(QToolTip::text().endsWith("  REQUEST_TIMED_OUT"), qPrintable(QToolTip::text()));
    moveTo(marker - QPoint(0, 40));
    QTRY_VERIFY(!QToolTip::isVisible());
}

// The clock set back ten minutes: the window goes on taking the passes, in their time order, and
// shows what the store shows.
void TestHistoryWindow::clockGoingBackKeepsTheWindowCurrent() {
    start();
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    HistoryGraph* g = w->graph();
    const qint64 last = fake->clock->when.toMSecsSinceEpoch();
    fake->clock->when = fake->clock->when.addSecs(-600);
    for (int i = 0; i < 5; ++i)
        pass(i == 2 ? -11010 : 300 + i);
    // Ten minutes back, the earlier run's probes lie ahead: the last 24 hours hold the five.
    QVERIFY2(shown(w->statsLabel()).contains("Probes (1 h): 5, answered: 4"),
             qPrintable(w->statsLabel()->text()));
    const QList<QPointF> rtt = g->roundTripPoints();
    QVERIFY(std::any_of(rtt.begin(), rtt.end(),
                        [&](const QPointF& p) { return p.y() == 304 && p.x() < double(last); }));
    QVERIFY2(shown(w->statsLabel()).contains("max 304 ms"), qPrintable(w->statsLabel()->text()));
    const QString stats = w->statsLabel()->text();
    const QList<QPointF> failures = g->failurePoints();
    w->showHost(w->host());
    settle();
    QCOMPARE(g->roundTripPoints(), rtt);
    QCOMPARE(g->failurePoints(), failures);
    QCOMPARE(w->statsLabel()->text(), stats);
    // Back where it was, and past it.
    fake->clock->when = QDateTime::fromMSecsSinceEpoch(last);
    pass(8);
    QVERIFY2(shown(w->statsLabel()).contains("Probes (1 h): 15, answered: 12"),
             qPrintable(w->statsLabel()->text()));
}

void TestHistoryWindow::timeTicksStayOnLocalHours_data() {
    QTest::addColumn<QDateTime>("from"); // local time
    QTest::addColumn<qint64>("spanH");
    QTest::addColumn<qint64>("stepH");
    const QDateTime autumn(QDate(2026, 10, 22), QTime(13, 17));
    const QDateTime spring(QDate(2027, 3, 27), QTime(9, 41));
    QTest::newRow("days, summer time ends") << autumn << 7 * 24LL << 24LL;
    QTest::newRow("5 days, 30 days over it") << autumn.addDays(-20) << 30 * 24LL << 5 * 24LL;
    QTest::newRow("6 hours, summer time ends") << autumn.addDays(2) << 48LL << 6LL;
    QTest::newRow("an hour, summer time begins") << spring << 24LL << 1LL;
    QTest::newRow("3 hours, summer time begins") << spring << 48LL << 3LL;
}

// With the clock's offset changing in the span, the time axis' ticks stay on their hours and
// days of local time (each day once).
void TestHistoryWindow::timeTicksStayOnLocalHours() {
    QFETCH(QDateTime, from);
    QFETCH(qint64, spanH);
    QFETCH(qint64, stepH);
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    auto restore = qScopeGuard([&] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
    });
    HistoryGraph graph;
    const qint64 start = from.toMSecsSinceEpoch(), end = start + spanH * 3600 * 1000;
    graph.reset(HistoryGraph::Kind::Samples, start, end, 1000);
    const QList<qint64> ticks = graph.timeTicks(stepH * 3600 * 1000);
    QVERIFY(ticks.size() >= 5);
    QDateTime previous;
    for (const qint64 t : ticks) {
        QVERIFY(t >= start && t <= end);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
        QVERIFY2(at.time().minute() == 0 && at.time().second() == 0, qPrintable(at.toString()));
        if (stepH >= 24) {
            QCOMPARE(at.time().hour(), 0);
            if (previous.isValid()) QCOMPARE(previous.date().daysTo(at.date()), stepH / 24);
        } else {
            QCOMPARE(at.time().hour() % stepH, 0);
            if (previous.isValid() && previous.date() == at.date())
                QVERIFY2(at.time().hour() - previous.time().hour() == stepH ||
                             at.time().hour() - previous.time().hour() == stepH + 1,
                         qPrintable(at.toString())); // the hour that does not exist
        }
        previous = at;
    }
}

void TestHistoryWindow::gridTooltipShowsStatistics() {
    start();
    QTableView* grid = main->grid();
    const QPoint on = grid->visualRect(grid->model()->index(1, 2)).center();
    QCursor::setPos(grid->viewport()->mapToGlobal(on)); // the mouse where the tip is asked
    QHelpEvent help(QEvent::ToolTip, on, grid->viewport()->mapToGlobal(on));
    QApplication::sendEvent(grid->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    QVERIFY2(tip.startsWith("b (127.0.0.2)\n"), qPrintable(tip));
    QVERIFY2(tip.contains("Probes (24 h): 9, answered: 7"), qPrintable(tip));
    QVERIFY2(tip.contains("Loss: 22.2 % (5 min)"), qPrintable(tip));
    QVERIFY2(tip.contains("Answering since"), qPrintable(tip));
    // Below the rows: no tip.
    const QPoint below(5, grid->viewport()->height() - 2);
    QHelpEvent none(QEvent::ToolTip, below, grid->viewport()->mapToGlobal(below));
    QApplication::sendEvent(grid->viewport(), &none);
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestHistoryWindow::gridTooltipComesWhenRead_data() {
    QTest::addColumn<int>("then");      // where the mouse goes before the statistics are read
    QTest::addColumn<QString>("shown"); // the host whose tip shows; empty: none
    QTest::newRow("stays on the row") << int(StaysOn) << "b";
    QTest::newRow("on to the next row") << int(MovesOn) << "";
    QTest::newRow("out of the grid") << int(LeavesGrid) << "";
    QTest::newRow("a tip asked on the next row") << int(AsksAgain) << "c";
    QTest::newRow("a tip asked below the rows") << int(AsksBelow) << "";
}

// The tip is read on the store's thread: the window's event returns without it, and it shows
// once read, with the same text as the statistics read on the spot, while the mouse is still on
// that row and no later tip was asked.
void TestHistoryWindow::gridTooltipComesWhenRead() {
    QFETCH(int, then);
    QFETCH(QString, shown);
    start();
    QTRY_VERIFY(!QToolTip::isVisible());
    QTableView* grid = main->grid();
    QWidget* viewport = grid->viewport();
    const auto rowPoint = [&](int row) {
        return grid->visualRect(grid->model()->index(row, 2)).center();
    };
    const auto ask = [&](QPoint at) {
        QCursor::setPos(viewport->mapToGlobal(at));
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
    };
    ask(rowPoint(1));
    QVERIFY(!QToolTip::isVisible());
    QCOMPARE(app->history()->readsUnderWay(), 1);
    const QPoint below(5, viewport->height() - 2);
    QCOMPARE(grid->indexAt(below).row(), -1);
    switch (then) {
    case MovesOn:
        QCursor::setPos(viewport->mapToGlobal(rowPoint(2)));
        break;
    case LeavesGrid:
        QCursor::setPos(viewport->mapToGlobal(QPoint(-20, -20)));
        break;
    case AsksAgain:
        ask(rowPoint(2));
        break;
    case AsksBelow:
        ask(below);
        break;
    default:
        break;
    }
    if (shown.isEmpty()) {
        app->history()->flushReads(); // every read done and handed over
        QCoreApplication::processEvents();
        QVERIFY2(!QToolTip::isVisible(), qPrintable(QToolTip::text()));
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    const HistoryHost host{shown, shown == "b" ? "127.0.0.2" : "127.0.0.3", 0};
    const QString expected =
        QStringLiteral("%1 (%2)\n").arg(host.name, host.address) +
        hostStatsText(app->history()->statistics(host, fake->clock->when.toMSecsSinceEpoch()));
    QCOMPARE(QToolTip::text(), expected);
    // Nothing later replaces it.
    app->history()->flushReads();
    QCOMPARE(QToolTip::text(), expected);
}

// Of requests one after another only the last is told, and only while its row holds its host.
void TestHistoryWindow::staleTooltipRequestsAreDropped() {
    start();
    QObject context;
    QStringList told;
    const auto tell = [&](const QString& tip) { told << tip.section(u'\n', 0, 0); };
    for (int row = 0; row < 3; ++row)
        QVERIFY(app->requestHostToolTip(row, &context, tell));
    QVERIFY(!app->requestHostToolTip(7, &context, tell)); // no such row: nothing asked
    app->history()->flushReads();
    QVERIFY2(told.isEmpty(), qPrintable(told.join(", ")));
    QVERIFY(app->requestHostToolTip(0, &context, tell));
    QVERIFY(app->requestHostToolTip(2, &context, tell));
    QTRY_COMPARE(told, QStringList{"c (127.0.0.3)"});
    app->history()->flushReads();
    QCOMPARE(told, QStringList{"c (127.0.0.3)"});
    // The host list changed under the request: the row holds another host now.
    QVERIFY(app->requestHostToolTip(1, &context, tell));
    fake->write("machines.dat", "a,127.0.0.1,0\r\nc,127.0.0.3,0\r\n");
    main->monitor().reloadAndRunPass();
    app->history()->flushReads();
    QCOMPARE(told, QStringList{"c (127.0.0.3)"});
    // A context gone by the time the statistics are read is told nothing.
    {
        QObject gone;
        QVERIFY(app->requestHostToolTip(1, &gone, tell));
    }
    app->history()->flushReads();
    QCOMPARE(told, QStringList{"c (127.0.0.3)"});
}

void TestHistoryWindow::passDuringTheReadShownOnce_data() {
    QTest::addColumn<bool>("readFirst"); // the store read before the pass, or the pass stored first
    QTest::newRow("the read does not hold the pass") << true;
    QTest::newRow("the read holds the pass too") << false;
}

// A pass that comes while the window's read is under way is shown once the read is, exactly
// once, whether the read found it in the store or not.
void TestHistoryWindow::passDuringTheReadShownOnce() {
    QFETCH(bool, readFirst);
    start();
    HistoryStore* store = app->history();
    // The reader thread held until the test lets it go: the reads run in the order asked.
    QSemaphore gate, passed;
    holdReads(gate);
    app->showHistory(1);
    HistoryWindow* w = app->historyWindow();
    QVERIFY(w->loading());
    const auto pass = [&] {
        fake->clock->when = fake->clock->when.addSecs(10);
        fake->echo->script("127.0.0.2", 77);
        main->monitor().runPass();
    };
    if (readFirst) {
        // The window's read done (a read asked after it has begun), its result not taken yet.
        onReaderThread([&passed] { passed.release(); });
        gate.release();
        passed.acquire();
        pass();
        QVERIFY(w->loading());
        QCOMPARE(w->graph()->roundTripPoints().size(), 0);
        store->flush();
    } else {
        pass();
        QVERIFY(w->loading());
        QCOMPARE(w->graph()->roundTripPoints().size(), 0);
        store->flush(); // in the file before the window reads it
        gate.release();
    }
    settle();
    QVERIFY(!w->loading());
    QVERIFY2(shown(w->statsLabel()).contains("Probes (1 h): 10, answered: 8"),
             qPrintable(w->statsLabel()->text()));
    const QList<QPointF> rtt = w->graph()->roundTripPoints();
    QCOMPARE(rtt.size(), 8);
    QCOMPARE(rtt.last().y(), 77.0);
    // The same as the window shows when it reads the store anew.
    const QString stats = w->statsLabel()->text();
    w->showHost(w->host());
    settle();
    QCOMPARE(w->graph()->roundTripPoints(), rtt);
    QCOMPARE(w->statsLabel()->text(), stats);
}

void TestHistoryWindow::closedDuringTheRead_data() {
    QTest::addColumn<int>("span");
    QTest::newRow("raw samples") << int(HistoryWindow::Span1Hour);
    QTest::newRow("roll-ups") << int(HistoryWindow::Span30Days);
}

// The window closed and gone while its read is under way: the read's end finds no window, and
// the next window shows the history.
void TestHistoryWindow::closedDuringTheRead() {
    QFETCH(int, span);
    start();
    HistoryStore* store = app->history();
    QSemaphore gate;
    holdReads(gate);
    app->showHistory(1);
    QPointer<HistoryWindow> w = app->historyWindow();
    w->setSpan(span);
    QVERIFY(w->loading());
    // A live pass for it meanwhile (pass() would wait for the held read).
    fake->clock->when = fake->clock->when.addSecs(10);
    main->monitor().runPass();
    store->flush();
    w->close();
    QTRY_VERIFY(!w);
    QVERIFY(store->readsUnderWay() > 0);
    gate.release();
    settle();
    QCOMPARE(store->readsUnderWay(), 0);
    app->showHistory(1);
    settle();
    QVERIFY2(shown(app->historyWindow()->statsLabel()).contains("Probes (1 h): 10, answered: 8"),
             qPrintable(app->historyWindow()->statsLabel()->text()));
}

// A history file that cannot be opened: told once; the grid, the reports and the logs go on.
void TestHistoryWindow::passesGoOnWithoutAWritableStore() {
    fake->platform.historyFile = fake->path("no such folder/history.db");
    fake->echo->defaultResult = -11010;
    start();
    QCOMPARE(GridView(main->gridModel()).text(1, HostGridModel::ColResponse),
             QStringLiteral("request_timed_out"));
    QCOMPARE(main->monitor().failureCount(0), 9);
    QCOMPARE(app->history()->storedPasses(), 0);
    QCOMPARE(app->history()->droppedPasses(), 9);
    QStringList told;
    for (const auto& m : fake->messages->shown)
        if (m.second.contains("history")) told << m.second;
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains("could not be written"), qPrintable(told[0]));
    QVERIFY(QFile::exists(fake->path("pinglog.txt")));
    app->showHistory(1);
    settle();
    QVERIFY2(shown(app->historyWindow()->statsLabel()).contains("Probes (1 h): 0"),
             qPrintable(app->historyWindow()->statsLabel()->text()));
}

// Escape from the control that has the focus (a closed list box passes it on) closes the window.
void TestHistoryWindow::escapeClosesTheWindow() {
    start();
    openFromGridRow(2, {"b", "127.0.0.2", 0});
    QPointer<HistoryWindow> w = app->historyWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->spanCombo()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w->spanCombo());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!w || !w->isVisible());
    QTRY_VERIFY(!app->historyWindow());
}

// A host that answers slowly (above the default 100 ms for 5 probes): its slow period is listed
// with its worst round trip, marked on the graph, and counted in the statistics.
void TestHistoryWindow::slowPeriodsListedAndMarked() {
    start();
    for (const qint32 r : {150, 160, 180, 150, 150, 150})
        pass(r);
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    QCOMPARE(w->spans().size() >= 1, true);
    const HostSpan& slow = w->spans().front();
    QCOMPARE(slow.kind, HostSpan::Kind::Slow);
    QVERIFY(slow.ongoing);
    QCOMPARE(slow.worstUs, 180000);
    QCOMPARE(w->spanList()->topLevelItem(0)->text(0), QStringLiteral("Slow"));
    QCOMPARE(w->graph()->marks().size(), 1);
    QCOMPARE(w->graph()->marks()[0].first, slow.from);
    QVERIFY2(shown(w->statsLabel()).contains("Slow for "), qPrintable(w->statsLabel()->text()));
    // A pass later the period goes on, and its mark with it to the pass's time.
    pass(150);
    settle();
    QCOMPARE(w->graph()->marks().size(), 1);
    QCOMPARE(w->graph()->marks()[0].second, fake->clock->when.toMSecsSinceEpoch());
}

// A flapping host: its outages listed newest first with their end or "ongoing", the statistics
// counting them; a click on one marks its time range on the graph, and it stays chosen as the
// passes come.
void TestHistoryWindow::outagesListedAndMarked() {
    start(); // b: outages of one probe at the 3rd and 6th pass
    // Two more: of three probes (ended) and one going on.
    for (const qint32 r : {7, -11010, -11003, -11010, 8, 9, -11010, -11010})
        pass(r);
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    QTreeWidget* list = w->spanList();
    QCOMPARE(list->topLevelItemCount(), 4);
    QCOMPARE(w->spans().size(), 4);
    for (int i = 1; i < w->spans().size(); ++i)
        QVERIFY(w->spans()[i - 1].from > w->spans()[i].from);
    const QTreeWidgetItem* newest = list->topLevelItem(0);
    QCOMPARE(newest->text(0), QStringLiteral("Down"));
    QCOMPARE(newest->text(2), QStringLiteral("ongoing"));
    QCOMPARE(newest->text(4), QStringLiteral("REQUEST_TIMED_OUT, 2 probes lost"));
    const QTreeWidgetItem* three = list->topLevelItem(1);
    QCOMPARE(three->text(3), QStringLiteral("30 s")); // from its first failure to the answer
    QCOMPARE(three->text(4), QStringLiteral("REQUEST_TIMED_OUT, 3 probes lost"));
    QVERIFY2(shown(w->statsLabel()).contains("Outages (1 h): 4, for 1 min 00 s"),
             qPrintable(w->statsLabel()->text()));
    QVERIFY2(shown(w->statsLabel()).contains("Uptime (1 h): "),
             qPrintable(w->statsLabel()->text()));

    // A click marks the span on the graph.
    HistoryGraph* g = w->graph();
    QCOMPARE(g->highlight().second < g->highlight().first, true);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(1)).center());
    QCOMPARE(g->highlight(), std::pair(w->spans()[1].from, w->spans()[1].to));
    // The marker is drawn there.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QImage drawn = g->grab().toImage();
    const QPointF inside = g->pointAt((w->spans()[1].from + w->spans()[1].to) / 2, 0);
    const QColor mark = drawn.pixelColor(QPoint(int(inside.x()), int(g->height() / 3)));
    QVERIFY2(mark.blue() > mark.red() + 20, qPrintable(mark.name()));
    // The next pass ends the ongoing outage: the chosen one stays chosen.
    fake->clock->when = fake->clock->when.addSecs(10);
    fake->echo->script("127.0.0.2", 5);
    main->monitor().runPass();
    QCOMPARE(list->topLevelItem(0)->text(2) == QStringLiteral("ongoing"), false);
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->indexOfTopLevelItem(list->selectedItems().front()), 1);
    QCOMPARE(g->highlight(), std::pair(w->spans()[1].from, w->spans()[1].to));
    // Another host: nothing of the list stays.
    w->showHost({"a", "127.0.0.1", 0});
    settle();
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(g->highlight().second < g->highlight().first);
}

void TestHistoryWindow::statisticsFollowTheSpan_data() {
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("name");
    QTest::newRow("15 min") << int(HistoryWindow::Span15Min) << "15 min";
    QTest::newRow("6 h") << int(HistoryWindow::Span6Hours) << "6 h";
    QTest::newRow("7 days") << int(HistoryWindow::Span7Days) << "7 days";
    QTest::newRow("30 days") << int(HistoryWindow::Span30Days) << "30 days";
}

// The figures count over the span shown and say so; the older probes count in the long spans
// only. Beyond the raw day the jitter tells its own span.
void TestHistoryWindow::statisticsFollowTheSpan() {
    QFETCH(int, span);
    QFETCH(QString, name);
    start();                     // nine probes of b, seven answered, two outages of a probe
    for (int i = 0; i < 13; ++i) // and one of 130 s: a whole minute or more without an answer
        pass(-11010);
    fake->clock->when = fake->clock->when.addSecs(3 * 24 * 3600); // three days on
    for (int i = 0; i < 3; ++i)
        pass(9);
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    w->setSpan(span);
    settle();
    const QString text = shown(w->statsLabel());
    const bool long_ = span >= HistoryWindow::Span7Days;
    QVERIFY2(text.contains(QStringLiteral("Probes (%1): %2, answered: %3")
                               .arg(name)
                               .arg(long_ ? 25 : 3)
                               .arg(long_ ? 10 : 3)),
             qPrintable(text));
    // The long spans know the outages of a probe only as loss, the long one as whole minutes.
    QVERIFY2(text.contains(QStringLiteral("Outages (%1): %2").arg(name).arg(long_ ? 1 : 0)),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Uptime (%1): ").arg(name)), qPrintable(text));
    QVERIFY2(text.contains(long_ ? "Jitter (24 h): " : "Jitter: "), qPrintable(text));
    QVERIFY2(!text.contains("(24 h)") || long_, qPrintable(text));
    QCOMPARE(w->spanList()->topLevelItemCount(), long_ ? 1 : 0);
    if (long_)
        QVERIFY2(w->spanList()->topLevelItem(0)->text(4).startsWith("no answer, "),
                 qPrintable(w->spanList()->topLevelItem(0)->text(4)));
    QCOMPARE(w->spansNote()->isVisibleTo(w), long_);
}

// Answers under a millisecond: drawn above the axis' bottom, not on the frame, the axis labelled
// in fractions and the hover telling "0.35 ms".
void TestHistoryWindow::subMillisecondRoundTripsDrawn() {
    fake->echo->scriptUs("127.0.0.1", 350);
    start("a,127.0.0.1,0\r\n");
    for (const qint32 us : {420, 380, 610, 350}) {
        fake->echo->scriptUs("127.0.0.1", us);
        pass(0); // b's result: there is no b
    }
    app->showHistory(0);
    settle();
    HistoryWindow* w = app->historyWindow();
    HistoryGraph* g = w->graph();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QList<QPointF> points = g->roundTripPoints();
    QVERIFY(!points.isEmpty());
    double lowest = 1e9, highest = 0;
    for (const QPointF& p : points) {
        lowest = std::min(lowest, p.y());
        highest = std::max(highest, p.y());
    }
    QCOMPARE(highest, 0.61);
    QCOMPARE(lowest, 0.35);
    const HistoryGraph::Axis axis = g->roundTripAxis();
    QVERIFY2(axis.bottom < lowest && axis.top > highest && axis.top < 1,
             qPrintable(QStringLiteral("%1..%2").arg(axis.bottom).arg(axis.top)));
    // The lowest answer lies above the frame's bottom line, the highest below its top.
    const QPointF low = g->pointAt(0, lowest), high = g->pointAt(0, highest);
    QVERIFY(low.y() < g->markerAt(0).y() - 3);
    QVERIFY(high.y() < low.y() - 50);
    const QPointF last = points.last();
    QCOMPARE(g->roundTripTip(qint64(last.x())).endsWith("  0.35 ms"), true);
    // The line passes through the lowest answer (within a pixel).
    const QImage drawn = g->grab().toImage();
    const QPoint at = g->pointAt(qint64(last.x()), last.y()).toPoint();
    bool blue = false;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QColor c = drawn.pixelColor(at + QPoint(dx, dy));
            blue = blue || (c.blue() > 150 && c.red() < 80);
        }
    QVERIFY(blue);
}

// At the 1 h span a bucket holds a probe or two: the band shows the rate over the last twenty
// probes or so, not 0, 50 and 100 % by turns.
void TestHistoryWindow::lossBandIsARate() {
    start();
    for (int i = 0; i < 90; ++i)
        pass(i % 4 == 0 ? -11010 : 7); // a quarter lost
    app->showHistory(1);
    settle();
    HistoryWindow* w = app->historyWindow();
    const QList<HistoryGraph::Loss> bands = w->graph()->lossBands();
    QVERIFY(bands.size() > 60);
    // After the first probes (the start's third ones lost too) the rate stays near a quarter.
    for (const HistoryGraph::Loss& band : bands.mid(30))
        QVERIFY2(band.percent >= 15 && band.percent <= 35,
                 qPrintable(QString::number(band.percent)));
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
