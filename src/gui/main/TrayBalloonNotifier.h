#pragma once

#include "platform/Notifier.h"

class App;

// Notifications as balloon messages of the tray icon, for a desktop without a notification
// service. Available only while the main window is in the tray (the icon exists only then); a
// click on the balloon brings the window back as the icon's double click does.
class TrayBalloonNotifier final : public Notifier {
public:
    explicit TrayBalloonNotifier(App& app) : m_app(app) {}

    bool isAvailable() override;
    void show(const Notification& notification) override;

private:
    App& m_app;
};
