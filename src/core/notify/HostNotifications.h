#pragma once

#include "core/notify/NotifyDecider.h"

#include <QList>
#include <QObject>
#include <functional>

class Clock;
class Monitor;
class Notifier;
struct HostSample;

// Desktop notifications about the monitor's hosts: listens to the monitor's passes, decides with
// NotifyDecider, and shows each pass's notifications through the first of the notifiers that is
// available at that moment (the desktop's service first, then the tray's balloon). While the
// switch is off the decisions go on, so an outage is not told twice, but nothing is shown and
// no notifier is asked anything; an outage that began then is not told when it ends.
//
// The decider hears of the host list at each read of it, and in a pass only of the hosts whose
// state changes (one that goes on failing, or on answering, costs it nothing).
class HostNotifications : public QObject {
    Q_OBJECT
public:
    HostNotifications(Monitor& monitor, const Clock& clock, std::function<bool()> switchedOn,
                      QList<Notifier*> notifiers, QObject* parent = nullptr);

private:
    struct Watched {
        NotifyDecider::Host host;
        NotifyDecider::State state = NotifyDecider::State::Up;
    };
    // The hosts of a new host list, in list order, as the decider knows them.
    void takeHosts(const QList<Watched>& hosts);
    void apply(const QList<HostSample>& samples);
    void deliver(const QList<Notification>& notifications);

    const Clock& m_clock;
    std::function<bool()> m_switchedOn;
    QList<Notifier*> m_notifiers;
    NotifyDecider m_decider;
    QList<Watched> m_hosts; // the monitor's hosts, in the order of a pass's samples
};
