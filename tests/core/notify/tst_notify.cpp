/*
 * Checks the path from host passes to desktop notifications at three depths: the decider alone,
 * the decider driven by a real monitor over fakes, and the small helpers for durations, names,
 * markup and the stored switch. The decider is fed in a fixed order: beginPass with the time, then
 * the hosts' answers, failures, reports or quality changes, then endPass, which hands back what to
 * show. Its memory runs from pass to pass, so the rows are short histories whose ids, replacements
 * and closings depend on what was told earlier. Where a monitor is used, scripted echo results and
 * a clock moved by hand stand for the network and the time, and a recording notifier keeps what
 * was shown.
 */
#include "core/notify/HostNotifications.h"
#include "core/notify/NotifyDecider.h"
#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "core/settings/RegistryAccess.h"
#include "core/settings/Settings.h"
#include "platform/DBusNotifier.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
// A result that the scripted echo gives for a host that fails; the tests script 1 for one that
// answers. Bodies are expected to name it request_timed_out.
constexpr qint32 kTimedOut = -11010;

// A notification in one line: "#id !|summary|body" (! critical, . normal), then " r<id>" for
// the one it replaces and " c<id>" for each it closes.
QString line(const Notification& n) {
    // Summary and body go in with one arg() call, so a "%" followed by a digit in a summary is not
    // taken for the body's place.
    QString s = QStringLiteral("#%1 %2|%3|%4")
                    .arg(n.id)
                    .arg(QLatin1String(n.urgency == Notification::Urgency::Critical ? "!" : "."))
                    .arg(n.summary, n.body);
    // An id of 0 stands for "replaces nothing", so ids have to start at 1.
    if (n.replaces) s += QStringLiteral(" r%1").arg(n.replaces);
    // The closed ids keep the order of the list, so the comparisons check that order too.
    for (quint32 c : n.closes)
        s += QStringLiteral(" c%1").arg(c);
    return s;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data slot once for each of
// its rows.
class TestNotify : public QObject {
    Q_OBJECT
private slots:
    void slowAndLossy();
    void decisions_data();
    void decisions();
    void durationText_data();
    void durationText();
    void textsFromTheHostList_data();
    void textsFromTheHostList();
    void escapeMarkup_data();
    void escapeMarkup();

    void passesOfTheMonitor();
    void switchedOffAsksNoNotifier();
    void firstAvailableNotifierShows_data();
    void firstAvailableNotifierShows();
    void toldOnlyOfChangesAsOfEveryHost_data();
    void toldOnlyOfChangesAsOfEveryHost();

    void notifySwitchInTheStore_data();
    void notifySwitchInTheStore();
};

// Each pass is "<seconds>:<one mark per host>": "." answers, "x" fails, "R" fails and is
// reported (it reached Pings failures in a row), "-" is not in the list this pass; " off" after
// it: the pass's notifications are not shown (the switch is off).
void TestNotify::decisions_data() {
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QStringList>("passes");
    QTest::addColumn<QStringList>("expected"); // all notifications of all passes, in order

    const QStringList one{"router"};
    const QStringList abc{"a", "b", "c"};
    const QStringList five{"a", "b", "c", "d", "e"};
    // The decider does not count up to Pings itself: without a call of reported() three failures
    // tell nothing, and neither does the answer between them.
    QTest::newRow("failures below Pings")
        << one << QStringList{"0:x", "30:x", "60:.", "90:x"} << QStringList{};
    // 250 s from the failure at 0 make 4 min 10 s; counted from the report at 30 it would be 3 min
    // 40 s.
    QTest::newRow("down, then up: the outage counts from the first failure")
        << one << QStringList{"0:x", "30:R", "250:."}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|router is answering again after 4 min 10 s|10.0.0.1 r1"};
    // The plain failure at 60 does not end the outage either, so the report at 90 still belongs to
    // the one begun at 0, and the answer at 120 gives 2 min.
    QTest::newRow("reported again in the same outage: told once")
        << one << QStringList{"0:R", "30:R", "60:x", "90:R", "120:."}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|router is answering again after 2 min|10.0.0.1 r1"};
    // The answer at 30 drops the failure at 0, so the outage begins at 60 and lasts 40 s, not 100
    // s.
    QTest::newRow("an answer ends a run of failures that was never reported")
        << one << QStringList{"0:x", "30:.", "60:x", "90:R", "100:."}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|router is answering again after 40 s|10.0.0.1 r1"};
    // Ids run on over outages, and a recovery replaces the down notification of its own outage: #4
    // takes the place of #3, not of #1.
    QTest::newRow("a second outage is told again")
        << one << QStringList{"0:R", "5:.", "10:R", "15:."}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|router is answering again after 5 s|10.0.0.1 r1",
                       "#3 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#4 .|router is answering again after 5 s|10.0.0.1 r3"};
    // Two is below the number that makes a summary; the notifications then follow the order in
    // which the hosts were told.
    QTest::newRow("two hosts in one pass stay apart")
        << QStringList{"a", "b", "c"} << QStringList{"0:RR.", "10:..."}
        << QStringList{"#1 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#2 !|b stopped answering|10.0.0.2: request_timed_out",
                       "#3 .|a is answering again after 10 s|10.0.0.1 r1",
                       "#4 .|b is answering again after 10 s|10.0.0.2 r2"};
    // From three hosts on, one notification stands for all. It has no address in its body, and its
    // recovery takes the outage's length there instead.
    QTest::newRow("three hosts in one pass: one summary each way")
        << abc << QStringList{"0:RRR", "60:..."}
        << QStringList{"#1 !|3 hosts stopped answering: a, b and c|",
                       "#2 .|3 hosts are answering again: a, b and c|after 1 min r1"};
    QTest::newRow("five hosts: three names and the rest counted")
        << five << QStringList{"0:RRRRR", "60:....."}
        << QStringList{"#1 !|5 hosts stopped answering: a, b, c and 2 more|",
                       "#2 .|5 hosts are answering again: a, b, c and 2 more|after 1 min r1"};
    // While b and c are still down the summary stays, so a's recovery at 10 replaces nothing. The
    // last two share one notification although they are fewer than three, since they end the same
    // summary.
    QTest::newRow("a summary's last hosts back together replace it together")
        << abc << QStringList{"0:RRR", "10:.RR", "20:..."}
        << QStringList{"#1 !|3 hosts stopped answering: a, b and c|",
                       "#2 .|a is answering again after 10 s|10.0.0.1",
                       "#3 .|2 hosts are answering again: b and c|after 20 s r1"};
    // At 10 a and b share a notification as hosts of one summary, but it must not replace #1,
    // which still stands for c. Only c's answer at 25 does.
    QTest::newRow("a summary's last host back alone replaces it")
        << abc << QStringList{"0:RRR", "10:..R", "25:..."}
        << QStringList{"#1 !|3 hosts stopped answering: a, b and c|",
                       "#2 .|2 hosts are answering again: a and b|after 10 s",
                       "#3 .|c is answering again after 25 s|10.0.0.3 r1"};
    // The first failures are at 0, 60 and 100, so at 180 the outages have lasted 3 min, 2 min and
    // 1 min 20 s; the body gives the shortest and the longest.
    QTest::newRow("a summary's recovery tells the range of the outages' lengths")
        << abc << QStringList{"0:x..", "60:xx.", "100:xxx", "120:RRR", "180:..."}
        << QStringList{"#1 !|3 hosts stopped answering: a, b and c|",
                       "#2 .|3 hosts are answering again: a, b and c|after 1 min 20 s to 3 min r1"};
    // Host d is first in the list and so has 10.0.0.1. It fails 10 s later than the others, which
    // gives the range 10 s to 20 s. A notification can replace only one other, so the second one
    // has to be closed.
    QTest::newRow("a mass recovery replaces the summary and closes the host's own")
        << QStringList{"d", "a", "b", "c"} << QStringList{"0:.RRR", "10:RRRR", "20:...."}
        << QStringList{
               "#1 !|3 hosts stopped answering: a, b and c|",
               "#2 !|d stopped answering|10.0.0.1: request_timed_out",
               QStringLiteral(
                   "#3 .|4 hosts are answering again: d, a, b and 1 more|after 10 s to 20 s") +
                   " r1 c2"};
    // In the pass at 10 the reports for a, b and c belong to a known outage, so the second summary
    // counts d, e and f alone.
    QTest::newRow("hosts of two summaries back together: one replaced, one closed")
        << QStringList{"a", "b", "c", "d", "e", "f"}
        << QStringList{"0:RRR...", "10:RRRRRR", "20:......"}
        << QStringList{
               "#1 !|3 hosts stopped answering: a, b and c|",
               "#2 !|3 hosts stopped answering: d, e and f|",
               QStringLiteral(
                   "#3 .|6 hosts are answering again: a, b, c and 3 more|after 10 s to 20 s") +
                   " r1 c2"};
    // The reports come one in each pass, so none of them reaches a summary. All three failed first
    // at 0, so the recovery has one length, 30 s, and no range.
    QTest::newRow("a mass recovery replaces one down notification and closes the others")
        << abc << QStringList{"0:Rxx", "10:RRx", "20:RRR", "30:..."}
        << QStringList{"#1 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#2 !|b stopped answering|10.0.0.2: request_timed_out",
                       "#3 !|c stopped answering|10.0.0.3: request_timed_out",
                       "#4 .|3 hosts are answering again: a, b and c|after 30 s r1 c2 c3"};
    // Downs are told before recoveries: b's down is #2 although a, which recovers, comes first in
    // the list.
    QTest::newRow("down and up in one pass are told apart")
        << QStringList{"a", "b"} << QStringList{"0:R.", "10:.R"}
        << QStringList{"#1 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#2 !|b stopped answering|10.0.0.2: request_timed_out",
                       "#3 .|a is answering again after 10 s|10.0.0.1 r1"};
    // Names as summaries show them: a NUL or a line break does not cut or break the text, and a
    // long name is cut to 64 characters.
    const QString longName(70, u'n');
    // The cut name has 63 letters and the ellipsis, 64 characters in all.
    const QString cutName = QString(63, u'n') + QChar(0x2026);
    // The NUL is added as a QChar, because a plain literal would end at it. The third name shows
    // up only in the row where all three go down.
    const QStringList odd{longName, QStringLiteral("x") + QChar(0) + "y", "p\nq"};
    QTest::newRow("names made fit for a summary")
        << odd << QStringList{"0:RR.", "10:..."}
        << QStringList{"#1 !|" + cutName + " stopped answering|10.0.0.1: request_timed_out",
                       "#2 !|x\uFFFDy stopped answering|10.0.0.2: request_timed_out",
                       "#3 .|" + cutName + " is answering again after 10 s|10.0.0.1 r1",
                       "#4 .|x\uFFFDy is answering again after 10 s|10.0.0.2 r2"};
    QTest::newRow("names made fit for a summary of many")
        << odd << QStringList{"0:RRR"}
        << QStringList{"#1 !|3 hosts stopped answering: " + cutName + ", x\uFFFDy and p q|"};

    // Flapping: more than three downs within ten minutes.
    // The notifications of the router's outages of 10 s, told from id first on.
    const auto outages = [](int first, int count) {
        // Each outage takes two ids, the down and the recovery that replaces it, so outages(1, 3)
        // covers #1 to #6 and the next notification is #7.
        QStringList out;
        for (int id = first; id < first + 2 * count; id += 2)
            out << QStringLiteral("#%1 !|router stopped answering|10.0.0.1: request_timed_out")
                       .arg(id)
                << QStringLiteral("#%1 .|router is answering again after 10 s|10.0.0.1 r%2")
                       .arg(id + 1)
                       .arg(id);
        return out;
    };
    // At 601 the down at 0 is 601 s old and no longer counts, which leaves three. At 700 the downs
    // at 200, 400, 601 and 700 lie within ten minutes: four, over 500 s or 8 min 20 s. The answer
    // at 710 is then kept quiet.
    QTest::newRow("four downs in more than ten minutes are told; a fourth within ten flaps")
        << one << QStringList{"0:R",   "10:.",  "200:R", "210:.", "400:R",
                              "410:.", "601:R", "611:.", "700:R", "710:."}
        << outages(1, 4) +
               QStringList{"#9 !|router is flapping|10.0.0.1: down 4 times in 8 min 20 s"};
    // The downs at 0, 20, 40 and 60 make the fourth one flapping. It is told as #7 instead of
    // another "stopped answering", and the rows below go on from there.
    const QStringList flapsTill60{"0:R", "10:.", "20:R", "30:.", "40:R", "50:.", "60:R"};
    const QStringList toldTill60 =
        outages(1, 3) + QStringList{"#7 !|router is flapping|10.0.0.1: down 4 times in 1 min"};
    // The last change is the answer at 90, so ten minutes are full at 690 and not yet at 689. The
    // fifth down, at 80, counts, and 0 to 90 gives 1 min 30 s. The down at 700 is again an
    // ordinary one and replaces nothing.
    QTest::newRow("flapping: told once, then quiet until stable for ten minutes")
        << one << flapsTill60 + QStringList{"70:.", "80:R", "90:.", "689:.", "690:.", "700:R"}
        << toldTill60 +
               QStringList{
                   QStringLiteral("#8 .|router is stable again: answering|10.0.0.1: down 5 ") +
                       "times in 1 min 30 s r7",
                   "#9 !|router stopped answering|10.0.0.1: request_timed_out"};
    // Here the last change is the down at 80, so 680 is the first stable pass. The notification is
    // critical because the host is still down, and it serves as the outage's down notification:
    // the recovery at 700 replaces it and counts 620 s from 80.
    QTest::newRow("stable again while down: its recovery is told")
        << one << flapsTill60 + QStringList{"70:.", "80:R", "679:R", "680:R", "700:."}
        << toldTill60 +
               QStringList{QStringLiteral("#8 !|router is stable again: not answering|10.0.0.1: ") +
                               "request_timed_out, down 5 times in 1 min 20 s r7",
                           "#9 .|router is answering again after 10 min 20 s|10.0.0.1 r8"};
    // Host b stays down after 60 and is stable at 660, while a and c changed last at 70 and are
    // stable at 670. At 660 the summary #7 still stands for a and c, so #8 replaces nothing. At
    // 670 both leave it in one pass: the first one told replaces it, the second has nothing left
    // to replace.
    QTest::newRow("hosts flapping together: one summary, replaced by the last stable again")
        << abc << QStringList{"0:RRR",  "10:...", "20:RRR",  "30:...",  "40:RRR", "50:...",
                              "60:RRR", "70:.R.", "660:.R.", "670:.R.", "680:..."}
        << QStringList{
               "#1 !|3 hosts stopped answering: a, b and c|",
               "#2 .|3 hosts are answering again: a, b and c|after 10 s r1",
               "#3 !|3 hosts stopped answering: a, b and c|",
               "#4 .|3 hosts are answering again: a, b and c|after 10 s r3",
               "#5 !|3 hosts stopped answering: a, b and c|",
               "#6 .|3 hosts are answering again: a, b and c|after 10 s r5",
               "#7 !|3 hosts are flapping: a, b and c|",
               QStringLiteral(
                   "#8 !|b is stable again: not answering|10.0.0.2: request_timed_out, down ") +
                   "4 times in 1 min",
               "#9 .|a is stable again: answering|10.0.0.1: down 4 times in 1 min 10 s r7",
               "#10 .|c is stable again: answering|10.0.0.3: down 4 times in 1 min 10 s",
               "#11 .|b is answering again after 10 min 20 s|10.0.0.2 r8"};
    // At 60 three hosts are reported, but a's fourth down turns into flapping. That leaves b and
    // c, too few for a summary, and the flapping is told after the downs.
    QTest::newRow("a flapping host among hosts going down")
        << abc << QStringList{"0:R..", "10:...", "20:R..", "30:...", "40:R..", "50:...", "60:RRR"}
        << QStringList{"#1 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|a is answering again after 10 s|10.0.0.1 r1",
                       "#3 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#4 .|a is answering again after 10 s|10.0.0.1 r3",
                       "#5 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#6 .|a is answering again after 10 s|10.0.0.1 r5",
                       "#7 !|b stopped answering|10.0.0.2: request_timed_out",
                       "#8 !|c stopped answering|10.0.0.3: request_timed_out",
                       "#9 !|a is flapping|10.0.0.1: down 4 times in 1 min"};

    // The switch: what began while it was off is not told, neither its end.
    QTest::newRow("an outage begun while off: its recovery is not told")
        << one << QStringList{"0:R off", "10:R", "20:.", "30:R", "40:."}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|router is answering again after 10 s|10.0.0.1 r1"};
    // The pass that is off does not forget #1, so the first pass shown again can still replace it,
    // with the length counted from 0.
    QTest::newRow("an outage told, then off: its recovery is told once on")
        << one << QStringList{"0:R", "10:R off", "20:."}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 .|router is answering again after 20 s|10.0.0.1 r1"};
    // The recovery is used up in the pass at 10, although it was not shown. The outage at 30 is
    // therefore a new one, and it does not take the place of #1.
    QTest::newRow("a recovery while off is not told later")
        << one << QStringList{"0:R", "10:. off", "20:.", "30:R"}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out",
                       "#2 !|router stopped answering|10.0.0.1: request_timed_out"};
    // At 10 only b and c begin an outage, one short of a summary. At 20 all three answer, but a's
    // down was never told, so two recoveries remain and are told apart.
    QTest::newRow("a summary's recovery leaves out a host down since the switch was off")
        << abc << QStringList{"0:R.. off", "10:RRR", "20:..."}
        << QStringList{"#1 !|b stopped answering|10.0.0.2: request_timed_out",
                       "#2 !|c stopped answering|10.0.0.3: request_timed_out",
                       "#3 .|b is answering again after 10 s|10.0.0.2 r1",
                       "#4 .|c is answering again after 10 s|10.0.0.3 r2"};
    // The fourth down, at 60, starts the flapping unseen. The down at 80 falls into it and stays
    // quiet though the switch is on by then. Stability at 690, ten minutes after the answer at 90,
    // ends it silently, so the down at 700 is the first one told and gets id 1.
    QTest::newRow("flapping begun while off: neither it nor its stable again is told")
        << one
        << QStringList{"0:R off",  "10:. off", "20:R off", "30:. off", "40:R off", "50:. off",
                       "60:R off", "70:.",     "80:R",     "90:.",     "690:.",    "700:R"}
        << QStringList{"#1 !|router stopped answering|10.0.0.1: request_timed_out"};
    // With the mark "-" nothing is told of a in the pass at 10. Its down at 20 is then a new
    // outage: it is told again, does not replace #1, and lasts 10 s rather than 30 s.
    QTest::newRow("a host that left the list is forgotten")
        << QStringList{"a", "b"} << QStringList{"0:R.", "10:-.", "20:R.", "30:.."}
        << QStringList{"#1 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#2 !|a stopped answering|10.0.0.1: request_timed_out",
                       "#3 .|a is answering again after 10 s|10.0.0.1 r2"};
}

// Plays a row's passes into a fresh decider and compares all that came out as one list, so an
// extra or missing notification fails as much as a wrong text.
void TestNotify::decisions() {
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, passes);
    QFETCH(QStringList, expected);
    NotifyDecider decider;
    // The date itself does not matter: the texts hold only differences between pass times, which
    // are offsets from here.
    const QDateTime start(QDate(2026, 12, 20), QTime(9, 0));
    QStringList got;
    for (const QString& pass : passes) {
        const qsizetype colon = pass.indexOf(u':');
        // The pass's time has to be set before its hosts are told; outage lengths and the ten
        // minutes of flapping are measured from these times.
        decider.beginPass(start.addSecs(pass.left(colon).toInt()));
        const QString marks = pass.mid(colon + 1).section(u' ', 0, 0);
        const bool shown = !pass.endsWith(QLatin1String(" off"));
        // Catches a row with too few or too many marks, which would otherwise be indexed past the
        // end below or leave marks unused.
        QCOMPARE(marks.size(), hosts.size());
        for (int i = 0; i < hosts.size(); ++i) {
            // The key is the name with "#" added, so a text built from the key instead of the name
            // would not match.
            const NotifyDecider::Host h{hosts[i] + u'#', hosts[i],
                                        QStringLiteral("10.0.0.%1").arg(i + 1)};
            if (marks[i] == u'.') decider.answered(h);
            // "R" needs both calls, the failure here and the report after it. The comparison with
            // every host further down makes them in the other order, so the decider has to take
            // either.
            if (marks[i] == u'x' || marks[i] == u'R') decider.failed(h);
            // The status goes in as capitals, and the expected bodies have it in small letters.
            if (marks[i] == u'R') decider.reported(h, "REQUEST_TIMED_OUT");
        }
        const QList<Notification> notes = decider.endPass(shown);
        // Checked for each pass, since a notification from a pass that is off would otherwise show
        // only as a difference in the whole list.
        QVERIFY(shown || notes.isEmpty());
        for (const Notification& n : notes)
            got << line(n);
    }
    QCOMPARE(got, expected);
}

// At most two units are shown, the largest first, and a part that is zero is left out: 3600 gives
// "1 h", not "1 h 0 min".
void TestNotify::durationText_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "0 s";
    // A clock moved back during an outage gives a negative length, which is shown as zero.
    QTest::newRow("clock set back") << qint64(-5) << "0 s";
    QTest::newRow("59 s") << qint64(59) << "59 s";
    QTest::newRow("a minute") << qint64(60) << "1 min";
    QTest::newRow("4 min 10 s") << qint64(250) << "4 min 10 s";
    QTest::newRow("an hour") << qint64(3600) << "1 h";
    // 3725 s are 1 h 2 min 5 s, and the 5 s are dropped rather than rounded.
    QTest::newRow("seconds drop after an hour") << qint64(3725) << "1 h 2 min";
    QTest::newRow("a day and 4 h") << qint64(86400 + 4 * 3600 + 59) << "1 d 4 h";
    QTest::newRow("two days") << qint64(2 * 86400) << "2 d";
}

void TestNotify::durationText() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(NotifyDecider::durationText(seconds), text);
}

// Each row gives one text and what both functions make of it: one replaces control characters and
// keeps the length, the other also cuts at 64 characters.
void TestNotify::textsFromTheHostList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain"); // withoutControls
    QTest::addColumn<QString>("name");  // shownName

    const QString ell(QChar(0x2026));
    // This emoji takes two UTF-16 units in a QString, which is what tells counting characters from
    // counting units.
    const QString smile = QStringLiteral("\U0001F600");
    QTest::newRow("plain") << "router"
                           << "router"
                           << "router";
    QTest::newRow("markup is left to the notifier") << "<b>a</b> &amp;"
                                                    << "<b>a</b> &amp;"
                                                    << "<b>a</b> &amp;";
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + "b"
                         << "a\uFFFDb"
                         << "a\uFFFDb";
    // Each of these becomes one space and runs are not joined, so "\r\n" leaves two.
    QTest::newRow("tab and line breaks") << "a\tb\r\nc"
                                         << "a b  c"
                                         << "a b  c";
    // Each control character becomes one U+FFFD. The rest of the escape sequence, "[1m", is
    // ordinary text and stays.
    QTest::newRow("escape, DEL, C1") << "a\x1b[1m\x7f\u0085z"
                                     << "a\uFFFD[1m\uFFFD\uFFFDz"
                                     << "a\uFFFD[1m\uFFFD\uFFFDz";
    QTest::newRow("not controls: accents, emoji, no-break space")
        << "caf\u00e9 " + smile + "\u00a0x"
        << "caf\u00e9 " + smile + "\u00a0x"
        << "caf\u00e9 " + smile + "\u00a0x";
    QTest::newRow("64 characters: whole")
        << QString(64, u'a') << QString(64, u'a') << QString(64, u'a');
    // The ellipsis counts towards the limit, so 63 letters remain.
    QTest::newRow("65 characters: cut")
        << QString(65, u'a') << QString(65, u'a') << QString(63, u'a') + ell;
    // These are 128 UTF-16 units; a limit on size() would cut them.
    QTest::newRow("64 emoji are 64 characters")
        << smile.repeated(64) << smile.repeated(64) << smile.repeated(64);
    // 62 letters and 3 emoji are 65 characters, so 63 stay, the last of them an emoji. Cutting
    // after 63 units would leave half of its surrogate pair.
    QTest::newRow("an emoji at the cut stays whole")
        << QString(62, u'a') + smile.repeated(3) << QString(62, u'a') + smile.repeated(3)
        << QString(62, u'a') + smile + ell;
    QTest::newRow("controls are counted once replaced")
        << QString(64, QChar(0)) << QString(64, QChar(0xfffd)) << QString(64, QChar(0xfffd));
}

// shownName gets the raw text, not the result of withoutControls, so it has to replace the
// controls itself.
void TestNotify::textsFromTheHostList() {
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QFETCH(QString, name);
    QCOMPARE(NotifyDecider::withoutControls(text), plain);
    QCOMPARE(NotifyDecider::shownName(text), name);
}

void TestNotify::escapeMarkup_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "127.0.0.2: request_timed_out"
                           << "127.0.0.2: request_timed_out";
    QTest::newRow("bold") << "<b>x</b>"
                          << "&lt;b&gt;x&lt;/b&gt;";
    // An ampersand is escaped even where it already begins an entity, so the user sees the text as
    // it was written. The ones that escaping adds must not be escaped again, or "<" would end up
    // as "&amp;lt;".
    QTest::newRow("an entity stays as written") << "a &amp; b"
                                                << "a &amp;amp; b";
    QTest::newRow("a link") << "<a href=\"file:///etc/passwd\">x</a>"
                            << "&lt;a href=\"file:///etc/passwd\"&gt;x&lt;/a&gt;";
    QTest::newRow("unclosed tag") << "<i"
                                  << "&lt;i";
    QTest::newRow("quotes are no markup outside a tag") << "it's \"x\""
                                                        << "it's \"x\"";
}

void TestNotify::escapeMarkup() {
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(DBusNotifier::escapeMarkup(text), escaped);
}

// The monitor's own passes: a report notifies at the pass that writes the error line, the
// answer after it notifies with the time since the first failure.
void TestNotify::passesOfTheMonitor() {
    FakePlatform fake;
    Settings settings;
    // With two failures to a report, the first pass stays silent and the second one reports.
    settings.pings = 2;
    Monitor monitor(fake.platform, settings);
    // Declared after the monitor, and so destroyed before it. The function passed in is the
    // switch, here always on.
    HostNotifications notifications(monitor, *fake.clock, [] { return true; }, {fake.notifier});
    // The host "up" has no scripted result and is not expected in any notification. The two equal
    // rows are there to be told apart by their occurrence.
    fake.write("machines.dat", "up,127.0.0.1,0\r\nrouter,127.0.0.2,0\r\nrouter,127.0.0.2,0\r\n");
    fake.echo->script("127.0.0.2", kTimedOut);
    monitor.load();
    monitor.reloadAndRunPass(); // first failure of both "router" rows
    QVERIFY(fake.notifier->shown.isEmpty());
    fake.clock->when = fake.clock->when.addSecs(30);
    monitor.runPass(); // reported: two rows of the same name and address are two hosts
    // One error line for each of the two rows. Two hosts are also too few for a summary, so two
    // notifications are expected.
    QCOMPARE(monitor.errors().count(), 2);
    QCOMPARE(fake.notifier->summaries(),
             (QStringList{"router stopped answering", "router stopped answering"}));
    QCOMPARE(fake.notifier->shown[0].body, QStringLiteral("127.0.0.2: request_timed_out"));
    QCOMPARE(fake.notifier->shown[0].urgency, Notification::Urgency::Critical);
    fake.clock->when = fake.clock->when.addSecs(30);
    monitor.runPass();
    // The count to two starts again after a report, so the third and fourth failures write two
    // more error lines, while the notifications stay at two.
    monitor.runPass(); // reported again: the same outage
    QCOMPARE(monitor.errors().count(), 4);
    QCOMPARE(fake.notifier->shown.size(), 2);

    fake.echo->script("127.0.0.2", 1);
    // 30, 30 and 190 s since the first failure make 250 s, or 4 min 10 s.
    fake.clock->when = fake.clock->when.addSecs(190);
    monitor.runPass();
    QCOMPARE(fake.notifier->shown.size(), 4);
    QCOMPARE(fake.notifier->shown[2].summary,
             QStringLiteral("router is answering again after 4 min 10 s"));
    QCOMPARE(fake.notifier->shown[2].urgency, Notification::Urgency::Normal);
    // Each row's recovery replaces that row's own down; with a key of name and address alone the
    // two could not be kept apart.
    QCOMPARE(fake.notifier->shown[2].replaces, fake.notifier->shown[0].id);
    QCOMPARE(fake.notifier->shown[3].replaces, fake.notifier->shown[1].id);
    // A further answer after the recovery tells nothing new.
    monitor.runPass();
    QCOMPARE(fake.notifier->shown.size(), 4);
}

// Off: no notifier is asked anything; the outage is remembered, so the down is not told late,
// and its recovery after switching on is not told either (its down never was); the next outage
// is told both ways.
void TestNotify::switchedOffAsksNoNotifier() {
    FakePlatform fake;
    Settings settings;
    // One failure is enough for a report, so each failing pass below writes an error line.
    settings.pings = 1;
    bool on = false;
    Monitor monitor(fake.platform, settings);
    // The switch is read through a reference to "on", so a change takes effect without building
    // the object anew.
    HostNotifications notifications(monitor, *fake.clock, [&on] { return on; }, {fake.notifier});
    fake.write("machines.dat", "router,127.0.0.2,0\r\n");
    fake.echo->script("127.0.0.2", kTimedOut);
    monitor.load();
    monitor.reloadAndRunPass();
    monitor.runPass();
    // The switch governs notifications alone: the error lines are still written.
    QCOMPARE(monitor.errors().count(), 2);
    QCOMPARE(fake.notifier->availabilityQuestions, 0);
    QVERIFY(fake.notifier->shown.isEmpty());
    on = true;
    monitor.runPass();
    QVERIFY(fake.notifier->shown.isEmpty());
    fake.echo->script("127.0.0.2", 1);
    monitor.runPass();
    QVERIFY(fake.notifier->shown.isEmpty());
    fake.echo->script("127.0.0.2", kTimedOut);
    monitor.runPass();
    fake.echo->script("127.0.0.2", 1);
    monitor.runPass();
    // The clock is not moved in this test, so the outage lasts 0 s.
    QCOMPARE(fake.notifier->summaries(),
             (QStringList{"router stopped answering", "router is answering again after 0 s"}));
}

void TestNotify::firstAvailableNotifierShows_data() {
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("balloon");
    QTest::addColumn<int>("byService");
    QTest::addColumn<int>("byBalloon");
    // Both could show it here, and only the first in the list may.
    QTest::newRow("service") << true << true << 1 << 0;
    QTest::newRow("no service: the balloon") << false << true << 0 << 1;
    QTest::newRow("neither: nothing") << false << false << 0 << 0;
}

void TestNotify::firstAvailableNotifierShows() {
    QFETCH(bool, service);
    QFETCH(bool, balloon);
    QFETCH(int, byService);
    QFETCH(int, byBalloon);
    FakePlatform fake;
    // Declared before the notifications object that holds its address, so that it outlives it.
    RecordingNotifier second;
    fake.notifier->available = service;
    second.available = balloon;
    Settings settings;
    settings.pings = 1;
    Monitor monitor(fake.platform, settings);
    // An empty switch function counts as on, and a null entry in the list is skipped: in the
    // second row the balloon is reached only past it.
    HostNotifications notifications(monitor, *fake.clock, {}, {fake.notifier, nullptr, &second});
    fake.write("machines.dat", "router,127.0.0.2,0\r\n");
    fake.echo->script("127.0.0.2", kTimedOut);
    monitor.load();
    monitor.reloadAndRunPass();
    QCOMPARE(fake.notifier->shown.size(), byService);
    QCOMPARE(second.shown.size(), byBalloon);
}

void TestNotify::toldOnlyOfChangesAsOfEveryHost_data() {
    QTest::addColumn<int>("pings");
    QTest::addColumn<int>("flipPercent"); // the chance that a host turns, each pass
    QTest::addColumn<int>("reloadEvery"); // passes between reads of a changed host list
    // The three numbers are pings, the percentage of turns and the passes between lists. Few turns
    // give single notifications, many give summaries and flapping.
    QTest::newRow("few changes, a new list now and then") << 2 << 10 << 7;
    QTest::newRow("floods, a new list often") << 1 << 40 << 3;
    QTest::newRow("reported late, lists between passes") << 3 << 25 << 2;
}

// The monitor's hosts told to the decider only when their state changes give the notifications
// that every host told in every pass gives (a decider beside it, fed from the same passes), over
// random outages, floods, flapping, hosts that leave the list and come back, and lists read
// twice between two passes.
void TestNotify::toldOnlyOfChangesAsOfEveryHost() {
    QFETCH(int, pings);
    QFETCH(int, flipPercent);
    QFETCH(int, reloadEvery);
    FakePlatform fake;
    Settings settings;
    settings.pings = pings;
    settings.beep = false;
    Monitor monitor(fake.platform, settings);
    HostNotifications notifications(monitor, *fake.clock, [] { return true; }, {fake.notifier});
    // The reference: it hears of every sample in every pass, so it does not depend on noticing
    // what changed.
    NotifyDecider everyHost;
    QList<Notification> expected;
    // The clock stands still while a pass runs, so both deciders get the same time.
    QObject::connect(&monitor, &Monitor::probing, [&] { everyHost.beginPass(fake.clock->now()); });
    // Lossy hosts come and go with the outages: both deciders hear of them.
    QObject::connect(
        &monitor, &Monitor::qualityChanged, [&](const QList<HostQualityChange>& changes) {
            for (const HostQualityChange& c : changes)
                everyHost.qualityChanged({c.host.text(), c.host.name, c.host.address}, c.change);
        });
    QObject::connect(&monitor, &Monitor::passApplied,
                     [&](const QDateTime&, qint64, const QList<HostSample>& samples) {
                         for (const HostSample& s : samples) {
                             // The occurrence goes into the key, because hosts 0 and 1 would
                             // otherwise be one host to this decider.
                             const NotifyDecider::Host host{
                                 HostId{s.name, s.address, s.occurrence}.text(), s.name, s.address};
                             if (s.reported) everyHost.reported(host, resultStatusName(s.result));
                             if (s.result.answered())
                                 everyHost.answered(host);
                             else
                                 everyHost.failed(host);
                         }
                         // Ending the pass in this handler is right because its samples have all
                         // been told just above.
                         expected += everyHost.endPass();
                     });
    // The seed comes from the row (2010, 1040 and 3025), so the random course differs between rows
    // but repeats in every run.
    QRandomGenerator rng(quint32(pings * 1000 + flipPercent));
    constexpr int hosts = 24;
    QList<bool> failing(hosts, false);
    // A list of some of the hosts; hosts 0 and 1 share their name and address (two entries).
    const auto writeList = [&] {
        QByteArray list;
        for (int i = 0; i < hosts; ++i) {
            // Hosts 0 and 1 are always kept, so the pair of equal entries is in every list. The
            // others are left out one time in four.
            if (i > 1 && rng.bounded(4) == 0) continue;
            const int n = i == 1 ? 0 : i;
            list +=
                "h" + QByteArray::number(n) + ",127.0.0." + QByteArray::number(n + 1) + ",0\r\n";
        }
        fake.write("machines.dat", list);
    };
    writeList();
    monitor.load();
    monitor.reloadAndRunPass();
    for (int pass = 1; pass < 120; ++pass) {
        for (int i = 0; i < hosts; ++i) {
            // bounded(100) gives 0 to 99, so "less than 10" is true in 10 of 100 cases. A turn
            // flips the state, which makes outages last several passes.
            if (int(rng.bounded(100)) < flipPercent) failing[i] = !failing[i];
            fake.echo->script(QStringLiteral("127.0.0.%1").arg(i + 1), failing[i] ? kTimedOut : 1);
        }
        if (pass % reloadEvery == 0) {
            writeList();
            monitor.reloadHostList();
            // Every second time a new list is due, another follows with no pass between, so a host
            // can leave and return without any pass having seen it gone.
            if (pass % (2 * reloadEvery) == 0) {
                writeList();
                monitor.reloadHostList();
            }
        }
        // Steps of 10 to 59 s, short enough for several downs to fall within ten minutes.
        fake.clock->when = fake.clock->when.addSecs(10 + rng.bounded(50));
        monitor.runPass();
    }
    // Then calm, with one host down for good: flapping hosts become stable again.
    for (int i = 0; i < hosts; ++i)
        fake.echo->script(QStringLiteral("127.0.0.%1").arg(i + 1), i == 2 ? kTimedOut : 1);
    // 15 minutes of calm are more than the ten a flapping host needs to be stable again.
    for (int pass = 0; pass < 15; ++pass) {
        fake.clock->when = fake.clock->when.addSecs(60);
        monitor.runPass();
    }
    // Keeps the comparison from succeeding on two empty or nearly empty lists.
    QVERIFY(expected.size() > 20);
    QStringList shown, wanted;
    for (const Notification& n : fake.notifier->shown)
        shown << line(n);
    for (const Notification& n : expected)
        wanted << line(n);
    // The lines hold ids, replacements and closings, so one notification too many or too few
    // shifts all that follow and shows up here.
    QCOMPARE(shown, wanted);
}

void TestNotify::notifySwitchInTheStore_data() {
    QTest::addColumn<QString>("stored"); // "" for no value
    QTest::addColumn<bool>("on");
    QTest::newRow("never set: on") << "" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    // Only "0" switches off; any other text counts as on.
    QTest::newRow("something else") << "yes" << true;
}

void TestNotify::notifySwitchInTheStore() {
    QFETCH(QString, stored);
    QFETCH(bool, on);
    FakePlatform fake;
    FileRegistryStore store(fake.path("registry.reg"));
    RegistryAccess registry(store, *fake.messages);
    // The key is made first in all rows, so the row without a value tests a missing value and not
    // a missing key.
    registry.createKey(RegistryAccess::SettingsKey);
    if (!stored.isEmpty()) registry.setStringValue(RegistryAccess::SettingsKey, "Notify", stored);
    // A missing value reads as the text "Error". That is not "0", which agrees with the switch
    // being on when it was never set.
    QCOMPARE(registry.getStringValue(RegistryAccess::SettingsKey, "Notify"),
             stored.isEmpty() ? QStringLiteral("Error") : stored);
    QCOMPARE(readNotify(store, *fake.messages), on);

    Settings settings;
    // Stores the opposite of what was read, so a call that wrote nothing would fail the checks
    // below. It has to change both the settings in memory and the store.
    storeNotify(settings, store, *fake.messages, !on);
    QCOMPARE(settings.notify, !on);
    QCOMPARE(readNotify(store, *fake.messages), !on);
    // A string value beside the others, as "Beep" is kept.
    QVERIFY(fake.read("registry.reg").contains(on ? "\"Notify\"=\"0\"" : "\"Notify\"=\"1\""));
    // Neither a missing nor an unexpected value may bring up a message.
    QVERIFY(fake.messages->shown.isEmpty());
}

// Slow and lossy hosts are told when the state begins and when it ends by the host getting
// better (replacing the first); an end by going down, or of a state never told, is not told.
void TestNotify::slowAndLossy() {
    NotifyDecider d;
    const QDateTime t0(QDate(2026, 12, 21), QTime(10, 0));
    const NotifyDecider::Host gw{"gw", "gw", "gw.lan"}, wifi{"wifi", "wifi", "fd00::7"};
    // The meaning of value depends on the kind: microseconds for slow, percent for lossy. The
    // usual time is given only where a slow state begins and is -1 otherwise.
    const auto change = [](QualityChange::Kind kind, QualityChange::End end, qint32 value) {
        QualityChange c;
        c.kind = kind;
        c.end = end;
        c.value = value;
        c.probes = 5;
        c.usualUs = kind == QualityChange::Kind::SlowBegan ? 42000 : -1;
        c.sinceMs = 0;
        // 12 minutes after sinceMs, the same as the 720 s between the two passes below.
        c.atMs = 12 * 60 * 1000;
        return c;
    };
    using K = QualityChange::Kind;
    using E = QualityChange::End;
    // No host is told as answering or failing in this test; this call alone names the hosts in the
    // list, by the keys used below.
    d.setHosts({"gw", "wifi", "a", "b", "c"});
    d.beginPass(t0);
    d.qualityChanged(gw, change(K::SlowBegan, E::None, 180000));
    d.qualityChanged(wifi, change(K::LossyBegan, E::None, 35));
    QList<Notification> out = d.endPass();
    QCOMPARE(out.size(), 2);
    // 180000 and 42000 microseconds appear as 180 ms and 42 ms.
    QCOMPARE(out[0].summary, QStringLiteral("gw is slow: 180 ms for 5 probes (usually 42 ms)"));
    QCOMPARE(out[0].body, QStringLiteral("gw.lan"));
    QCOMPARE(out[1].summary, QStringLiteral("wifi loses 35 % of probes"));
    // Kept because "out" is overwritten by the next pass.
    const quint32 slowNote = out[0].id;
    d.beginPass(t0.addSecs(720));
    d.qualityChanged(gw, change(K::SlowEnded, E::Recovered, 40000));
    d.qualityChanged(wifi, change(K::LossyEnded, E::Down, 0));
    out = d.endPass();
    // Only gw's recovery is left: wifi's loss ended by going down, which is not the host getting
    // better.
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].summary, QStringLiteral("gw is back to 40 ms after 12 min"));
    QCOMPARE(out[0].replaces, slowNote);
    // Three at once share a summary; a state begun while not shown ends untold.
    const NotifyDecider::Host a{"a", "a", "10.0.0.1"}, b{"b", "b", "10.0.0.2"},
        c{"c", "c", "10.0.0.3"};
    d.beginPass(t0.addSecs(800));
    // Three is the number for a summary here as it is for outages, and the single times are left
    // out of it.
    for (const auto& h : {a, b, c})
        d.qualityChanged(h, change(K::SlowBegan, E::None, 150000));
    out = d.endPass();
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].summary, QStringLiteral("3 hosts are slow: a, b and c"));
    d.beginPass(t0.addSecs(900));
    d.qualityChanged(gw, change(K::LossyBegan, E::None, 30));
    // The state is still remembered although nothing is shown; the next pass relies on that to
    // know that its beginning was not told.
    QVERIFY(d.endPass(false).isEmpty());
    d.beginPass(t0.addSecs(1000));
    d.qualityChanged(gw, change(K::LossyEnded, E::Recovered, 5));
    // The host did get better, but no notification told of the loss, so there is nothing to take
    // back.
    QVERIFY(d.endPass().isEmpty());
}

// The tests need an event loop object but no window system, so a QCoreApplication is enough. The
// .moc include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestNotify)
#include "tst_notify.moc"
