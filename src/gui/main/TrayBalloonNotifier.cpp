/*
 * Forwards a notification's summary, body and critical flag to the tray icon; show() repeats the
 * availability test, so a call at other times is dropped silently.
 */
#include "gui/main/TrayBalloonNotifier.h"

#include "gui/App.h"
#include "gui/main/TrayController.h"

bool TrayBalloonNotifier::isAvailable() {
    const TrayController* tray = m_app.tray();
    return tray && tray->inTray() && tray->icon() && tray->icon()->isShown();
}

void TrayBalloonNotifier::show(const Notification& n) {
    if (!isAvailable()) return;
    m_app.tray()->icon()->showMessage(n.summary, n.body,
                                      n.urgency == Notification::Urgency::Critical);
}
