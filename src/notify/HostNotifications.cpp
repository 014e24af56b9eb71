/*
 * Feeds the monitor's signals into a decider and shows what it returns when a pass ends. probing
 * opens a pass, results and status texts are collected while it runs, and passFinished closes it
 * and hands the notifications to the first notifier that is available.
 */
#include "HostNotifications.h"

#include "core/Monitor.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"

HostNotifications::HostNotifications(Monitor& monitor, const Clock& clock,
                                     std::function<bool()> switchedOn, QList<Notifier*> notifiers,
                                     QObject* parent)
    : QObject(parent), m_clock(clock), m_switchedOn(std::move(switchedOn)),
      m_notifiers(std::move(notifiers)) {
    // deliver calls through these pointers unchecked, so null entries are dropped here; the order
    // of the rest is their priority.
    m_notifiers.removeAll(nullptr);
    connect(&monitor, &Monitor::probing, this, [this] { m_decider.beginPass(m_clock.now()); });
    connect(&monitor, &Monitor::hostResult, this,
            [this](const QString& key, const QString& name, const QString& address, qint32 result) {
                // Zero counts as an answer: 0 goes to answered, -1 to failed.
                if (result >= 0)
                    m_decider.answered({key, name, address});
                else
                    m_decider.failed({key, name, address});
            });
    connect(&monitor, &Monitor::reported, this,
            [this](const QString& key, const QString& name, const QString& address,
                   const QString& status) {
                m_decider.reported({key, name, address}, status);
            });
    connect(&monitor, &Monitor::passFinished, this, [this] { deliver(m_decider.endPass()); });
}

void HostNotifications::deliver(const QList<Notification>& notifications) {
    // Without a switch function notifications count as on. The switch is asked at delivery, after
    // the decider has closed the pass.
    if (notifications.isEmpty() || (m_switchedOn && !m_switchedOn())) return;
    for (Notifier* notifier : std::as_const(m_notifiers)) {
        if (!notifier->isAvailable()) continue;
        for (const Notification& n : notifications)
            notifier->show(n);
        return;
    }
}
