/*
 * Shows notifications as balloons of the tray icon; without a shown icon in the tray a
 * notification is dropped silently, with no return value to tell the caller.
 */
#include "TrayBalloonNotifier.h"

#include "basMain.h"
#include "core/App.h"

bool TrayBalloonNotifier::isAvailable() {
    const basMain* tray = m_app.tray();
    return tray && tray->inTray() && tray->icon() && tray->icon()->isShown();
}

void TrayBalloonNotifier::show(const Notification& n) {
    if (!isAvailable()) return;
    m_app.tray()->icon()->showMessage(n.summary, n.body,
                                      n.urgency == Notification::Urgency::Critical);
}
