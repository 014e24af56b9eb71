#pragma once

#include <QList>
#include <QString>
#include <functional>

// One desktop notification as the program wants it shown.
struct Notification {
    enum class Urgency { Normal, Critical };

    quint32 id = 0;        // the program's own number for it, counted from 1
    quint32 replaces = 0;  // the id of an earlier notification it takes the place of, or 0
    QList<quint32> closes; // earlier notifications it makes out of date (besides the replaced one)
    QString summary;
    QString body;
    Urgency urgency = Urgency::Normal;

    friend bool operator==(const Notification&, const Notification&) = default;
};

// A way to put notifications on the desktop (the desktop's notification service, the tray
// icon's balloon). Showing never blocks and never fails loudly: a notification that cannot be
// shown is dropped.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Whether notifications can be shown this way at this moment.
    virtual bool isAvailable() = 0;
    virtual void show(const Notification& notification) = 0;

    // The user chose a notification's "Show": the program's main window is to come up.
    std::function<void()> onShow;
};
