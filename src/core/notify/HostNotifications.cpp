/*
 * Turns the monitor's signals into calls on the decider and hands the notifications that come back
 * to a notifier. The host list is read once at construction and again at each reset; a pass then
 * runs from beginPass through quality changes and samples to endPass, whose result is delivered.
 * m_hosts mirrors the decider's state of each host, so that samples which change nothing are
 * dropped here.
 */
#include "core/notify/HostNotifications.h"

#include "core/pass/Monitor.h"
#include "core/pass/Probe.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"

HostNotifications::HostNotifications(Monitor& monitor, const Clock& clock,
                                     std::function<bool()> switchedOn, QList<Notifier*> notifiers,
                                     QObject* parent)
    : QObject(parent), m_clock(clock), m_switchedOn(std::move(switchedOn)),
      m_notifiers(std::move(notifiers)) {
    // deliver calls the entries without a null check.
    m_notifiers.removeAll(nullptr);
    const auto listed = [](const QList<WatchedHost>& hosts) {
        QList<Watched> out;
        out.reserve(hosts.size());
        for (const WatchedHost& h : hosts)
            out.append(Watched{{h.id.text(), h.id.name, h.id.address}});
        return out;
    };
    takeHosts(listed(monitor.hosts()));
    connect(&monitor, &Monitor::hostsReset, this,
            [this, &monitor, listed] { takeHosts(listed(monitor.hosts())); });
    // One clock reading serves as the time of the whole pass.
    connect(&monitor, &Monitor::probing, this, [this] { m_decider.beginPass(m_clock.now()); });
    // Told before the pass's samples, within the pass.
    connect(
        &monitor, &Monitor::qualityChanged, this, [this](const QList<HostQualityChange>& changes) {
            for (const HostQualityChange& c : changes)
                m_decider.qualityChanged({c.host.text(), c.host.name, c.host.address}, c.change);
        });
    connect(&monitor, &Monitor::passApplied, this,
            [this](const QDateTime&, qint64, const QList<HostSample>& samples) {
                // endPass comes last because it gathers what apply has just told. An empty
                // m_switchedOn counts as on.
                apply(samples);
                deliver(m_decider.endPass(!m_switchedOn || m_switchedOn()));
            });
}

void HostNotifications::takeHosts(const QList<Watched>& hosts) {
    m_hosts = hosts;
    QList<QString> keys;
    keys.reserve(m_hosts.size());
    for (Watched& w : m_hosts) {
        // A host kept from the old list goes on in its state. If a down host started as Up, apply
        // would drop its next answer and the decider would never end that outage.
        w.state = m_decider.state(w.host.key);
        keys.append(w.host.key);
    }
    m_decider.setHosts(keys);
}

void HostNotifications::apply(const QList<HostSample>& samples) {
    // A pass gives one sample for each host of the list, in its order; anything else is a list
    // this object did not hear of, taken from the samples themselves.
    if (samples.size() != m_hosts.size()) {
        QList<Watched> hosts;
        hosts.reserve(samples.size());
        for (const HostSample& s : samples)
            hosts.append(
                Watched{{HostId{s.name, s.address, s.occurrence}.text(), s.name, s.address}});
        takeHosts(hosts);
    }
    using State = NotifyDecider::State;
    // For a failure, a second one, a reported one, another failure and then an answer, the decider
    // hears of the first, third and fifth only.
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const HostSample& s = samples[i];
        Watched& w = m_hosts[i];
        if (s.result.answered()) {
            if (w.state != State::Up) m_decider.answered(w.host);
            w.state = State::Up;
        } else if (s.reported) {
            // A host down already is the same outage, told already.
            if (w.state != State::Down) m_decider.reported(w.host, resultStatusName(s.result));
            w.state = State::Down;
        } else if (w.state == State::Up) {
            m_decider.failed(w.host);
            w.state = State::Failing;
        }
    }
}

void HostNotifications::deliver(const QList<Notification>& notifications) {
    if (notifications.isEmpty()) return;
    for (Notifier* notifier : std::as_const(m_notifiers)) {
        if (!notifier->isAvailable()) continue;
        for (const Notification& n : notifications)
            notifier->show(n);
        return;
    }
}
