#pragma once

#include "core/quality/HostQuality.h"
#include "platform/Notifier.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <functional>

// Which notifications a sequence of ping passes gives. Pure: it learns each pass's results
// through the calls below and hands back that pass's notifications at its end.
//
// - A host is down from the pass that reports it (it reached Pings failures in a row) until the
//   pass in which it answers again; the outage is counted from its first failed ping in a row.
//   One down notification when it goes down, one recovery notification when it answers again,
//   nothing for failures that are not reported and nothing more while the outage lasts.
// - Flood control: when one pass has FloodAt or more hosts of one kind of event (going down,
//   answering again, flapping, stable again), they share one summary notification. A summary
//   of recoveries tells the outages' lengths, or their range.
// - A recovery notification replaces the down notification of its host once every host that
//   notification named is up again; any further such down notifications are closed with it.
//   The hosts of one summary that come back together are told together, in one notification
//   that replaces the summary.
// - Flapping: a host that goes down more than FlapDowns times within FlapWindow seconds is told
//   once as flapping (instead of that down) and then no more of its downs and recoveries, until
//   it has neither gone down nor come back for StableFor seconds: then one notification, which
//   replaces the flapping one, says that it is stable again and whether it answers. A host
//   stable again and down is told of when it answers again, as after a down notification.
// - A pass whose notifications are not shown (the switch is off) changes what the decider holds
//   as any other, but an outage or a flapping that began in it was never told: its recovery,
//   or its stable again, is not told either.
// - Slow and lossy: a host that becomes slow or lossy is told once ("router is slow: 180 ms for 5
//   probes (usually 42 ms)", "router loses 35 % of probes"), and once more when that ends by its
//   getting better ("router is back to 40 ms after 12 min", "router no longer loses probes after
//   12 min"), which replaces the first. An end because the host went down, or because the count
//   restarted, is not told (its outage, or nothing, says the rest). Flood control as above.
// - A host that no longer takes part in the passes (it left the host list) is forgotten.
//
// A caller either tells every host's result in each pass, and a host not told of in a pass is
// taken to have left; or it gives the host list with setHosts whenever the list changes and then
// tells only the results that change what the decider holds (see state()): a failure of a host
// that is failing already, or an answer of one that is up, need not be told. Hosts that left
// the list given are forgotten at the end of the next pass.
class NotifyDecider {
public:
    static constexpr int FloodAt = 3;
    static constexpr int NamesInSummary = 3;
    // A host that is down and back four times in ten minutes is not having a bad moment: its
    // link or the host itself comes and goes (a lossy line at a low Pings is reported every few
    // passes). Its downs and recoveries would be most of the notifications; one "flapping" says
    // more. Three outages in ten minutes are still told one by one: a host being restarted
    // twice, or a cable changed, goes down and up that often and each is worth telling.
    static constexpr int FlapDowns = 3;
    static constexpr qint64 FlapWindow = 10 * 60;
    // Stable once nothing changed for as long as the window that found the flapping: by then no
    // down of the flapping is left in the window, so the next down starts a new count.
    static constexpr qint64 StableFor = FlapWindow;

    // A host's identity across passes (its HostId text), its name and address.
    struct Host {
        QString key;
        QString name;
        QString address;
    };

    void beginPass(const QDateTime& at);
    // A failed ping of a host.
    void failed(const Host& host);
    // The host reached Pings failures in a row.
    void reported(const Host& host, const QString& status);
    void answered(const Host& host);
    // A change of the host's quality in this pass (it became slow or lossy, or ceased to be).
    void qualityChanged(const Host& host, const QualityChange& change);
    // The pass's notifications; none when they are not to be shown (see above).
    QList<Notification> endPass(bool shown = true);

    // The keys of the hosts that take part in the passes from now on (see above).
    void setHosts(const QList<QString>& keys);
    // What the decider holds of a host: up (or unknown), failing, or failing and reported.
    enum class State { Up, Failing, Down };
    State state(const QString& key) const;

    // "4 min 10 s", "45 s", "2 h 5 min", "3 d 4 h": an outage's length in words.
    static QString durationText(qint64 seconds);
    // A text from the host list as a notification shows it: each control character (a NUL
    // would cut the text short on the bus) becomes a blank where it is a tab or line break, else
    // U+FFFD.
    static QString withoutControls(const QString& text);
    // A host's name as a notification's summary shows it: without controls, and a name of more
    // than NameLength characters cut to NameLength - 1 of them and "…" (the grid shows it whole).
    static QString shownName(const QString& name);
    static constexpr int NameLength = 64;

private:
    // The kinds of events a pass tells, in the order their notifications come.
    enum class Kind { Down, Flapping, Up, Stable, Slow, Lossy, Faster, Cleaner };
    struct Event {
        Kind kind = Kind::Down;
        Host host;
        QString status;     // Down, Stable while down: the last report's status
        qint64 seconds = 0; // Up: how long it was down; Flapping, Stable: the span told of
        quint32 note = 0;   // Up: the notification that told it down; Stable: the flapping one
        int times = 0;      // Flapping, Stable: how often it went down
        bool down = false;  // Stable: whether it is down
    };
    // A host's last downs, a ring; kept for every host that went down.
    struct Downs {
        std::array<qint64, FlapDowns> at{}; // seconds since the epoch
        quint8 count = 0;
        quint8 next = 0; // the slot of the next down: the oldest once the ring is full
    };
    // A host that flaps: what its stable again will tell.
    struct Flapping {
        quint32 note = 0;      // the flapping notification, 0 if it was not told
        qint64 since = 0;      // the first of the downs that made it flap
        qint64 lastChange = 0; // its last down or recovery
        int times = 0;         // downs since then
        Host host;
        QString status; // of its last down
    };
    // Counts a down of a host; true if it flaps (it did already, or this down makes it).
    bool flaps(const Host& host, const QString& status);
    // The flapping hosts that have been stable for StableFor end their flapping.
    void stableAgain();
    void forgetLeft();

    Notification next(Notification::Urgency urgency);
    // How the events of one kind are told. own fills the notification of one event; named is
    // called with each event and the notification that names its host; floodBody, if any,
    // gives a summary's body.
    struct Texts {
        Notification::Urgency urgency;
        QString floodSummary; // "%1 hosts ...: %2"
        std::function<void(const Event&, Notification&)> own;
        std::function<void(const Event&, Notification&)> named;
        std::function<QString(const QList<Event>&)> floodBody = {};
    };
    // The notifications of events of one kind: one for each event, or one summary for floodAt
    // or more.
    void notes(const QList<Event>& events, const Texts& texts, QList<Notification>& out,
               qsizetype floodAt = FloodAt);
    // A notification of a lasting state names one more host; a host named leaves that state,
    // true if it was the last.
    void stands(quint32 note);
    bool release(quint32 note);
    // The notification n tells the end of a state that note told: if none of note's hosts is
    // left in it (note is in open), n replaces note, or closes it if n replaces another already
    // (a summary is replaced rather than closed). Taken from open.
    void followUp(quint32 note, Notification& n, QSet<quint32>& open) const;
    // n told e's host down.
    void tellsDown(const Event& e, const Notification& n);
    void downNotes(const QList<Event>& events, QList<Notification>& out);
    void flapNotes(const QList<Event>& events, QList<Notification>& out);
    void upNotes(const QList<Event>& events, QList<Notification>& out);
    void stableNotes(const QList<Event>& events, QList<Notification>& out);
    // Slow and lossy hosts, and those that got better.
    void qualityNotes(Kind began, const QList<Event>& events, QList<Notification>& out);
    void betterNotes(Kind better, const QList<Event>& events, QList<Notification>& out);

    QDateTime m_passAt;
    QHash<QString, QDateTime> m_failingSince; // hosts failing now: their first failure in a row
    QHash<QString, quint32> m_down; // hosts reported: the notification that told it, 0 if none
    // Notifications of a state that lasts (down, flapping): how many of the hosts they named
    // are still in it, and which named several.
    QHash<quint32, int> m_standing;
    QSet<quint32> m_summaries;
    QHash<QString, Downs> m_downs; // hosts that went down: when, lately
    QHash<QString, Flapping> m_flapping;
    // Slow and lossy hosts: the notification that told it (0 while it is not told).
    QHash<QString, quint32> m_slowNote;
    QHash<QString, quint32> m_lossyNote;
    QSet<QString> m_seen;       // hosts that took part in this pass
    QSet<QString> m_listed;     // the hosts of setHosts' list
    bool m_listGiven = false;   // setHosts was called: m_seen is not kept
    bool m_listChanged = false; // since the last pass's end
    QList<Event> m_events;      // this pass's, in the order they happened
    QList<quint32> m_ended;     // this pass's: standing notifications none of whose hosts
                                // is in the state any more
    quint32 m_lastId = 0;
};
