#pragma once

#include "platform/Notifier.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

// Which notifications a sequence of ping passes gives. Pure: it learns each pass's results
// through the calls below and hands back that pass's notifications at its end.
//
// - A host is down from the pass that reports it (it reached Pings failures in a row) until the
//   pass in which it answers again; the outage is counted from its first failed ping in a row.
//   One down notification when it goes down, one recovery notification when it answers again,
//   nothing for failures that are not reported and nothing more while the outage lasts.
// - Flood control: when one pass has FloodAt or more hosts going down, they share one summary
//   notification; the same for hosts answering again.
// - A recovery notification replaces the down notification of its host once every host that
//   notification named is up again; any further such down notifications are closed with it.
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
    QList<Notification> endPass();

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
    struct Event {
        Host host;
        QString status;       // for a host going down
        qint64 seconds = 0;   // for a host answering again: how long it was down
        quint32 downNote = 0; // for a host answering again: the notification that told it down
    };
    Notification next(Notification::Urgency urgency);
    // A pass's notifications of one kind: one for each event, filled by own, or one summary
    // for a flood; named is called with each event and the notification that names its host.
    void notes(const QList<Event>& events, Notification::Urgency urgency, const QString& floodText,
               const std::function<void(const Event&, Notification&)>& own,
               const std::function<void(const Event&, Notification&)>& named,
               QList<Notification>& out);
    void downNotes(QList<Notification>& out);
    void upNotes(QList<Notification>& out);

    QDateTime m_passAt;
    QHash<QString, QDateTime> m_failingSince; // hosts failing now: their first failure in a row
    QHash<QString, quint32> m_down;           // hosts reported: the notification that said so
    QHash<quint32, int> m_stillDown;          // down notifications: how many of their hosts
    QSet<QString> m_seen;                     // hosts that took part in this pass
    QSet<QString> m_listed;                   // the hosts of setHosts' list
    bool m_listGiven = false;                 // setHosts was called: m_seen is not kept
    bool m_listChanged = false;               // since the last pass's end
    QList<Event> m_goneDown;
    QList<Event> m_backUp;
    QList<quint32> m_recoveredNotes; // down notifications all of whose hosts answer again
    quint32 m_lastId = 0;
};
