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
    m_notifiers.removeAll(nullptr);
    connect(&monitor, &Monitor::probing, this, [this] { m_decider.beginPass(m_clock.now()); });
    connect(&monitor, &Monitor::passApplied, this,
            [this](const QDateTime&, qint64, const QList<HostSample>& samples) {
                for (const HostSample& s : samples) {
                    const NotifyDecider::Host host{HostId{s.name, s.address, s.occurrence}.text(),
                                                   s.name, s.address};
                    if (s.reported) m_decider.reported(host, resultStatusName(s.result));
                    if (s.result.answered())
                        m_decider.answered(host);
                    else
                        m_decider.failed(host);
                }
                deliver(m_decider.endPass());
            });
}

void HostNotifications::deliver(const QList<Notification>& notifications) {
    if (notifications.isEmpty() || (m_switchedOn && !m_switchedOn())) return;
    for (Notifier* notifier : std::as_const(m_notifiers)) {
        if (!notifier->isAvailable()) continue;
        for (const Notification& n : notifications)
            notifier->show(n);
        return;
    }
}
