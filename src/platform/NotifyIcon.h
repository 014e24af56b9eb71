#pragma once

#include <QRect>
#include <QString>
#include <functional>

// An icon in the desktop's notification area (the tray). It reports two mouse gestures to its
// owner and nothing else: a left double click and a right-button press. A single click, a
// middle click or a hover reaches no callback.
class NotifyIcon {
public:
    // What the icon shows besides the program icon: the outcome of the monitor's last pass.
    enum class State {
        NotPinged,   // no pass yet, or no host in the list: a grey badge
        AllAnswered, // every host answered: a green badge
        SomeFailing, // at least one host failed: a red badge
    };

    virtual ~NotifyIcon() = default;

    // Whether the desktop offers a notification area at all.
    virtual bool isAvailable() const = 0;
    // Puts the icon with the given tip into the notification area. False when it cannot be
    // shown; the icon is then not in the area.
    virtual bool add(const QString& tip) = 0;
    // Takes the icon out of the notification area; nothing when it is not there.
    virtual void remove() = 0;
    virtual bool isShown() const = 0;
    // The picture: the program icon with the badge of the state. Takes effect at once when the
    // icon is shown, and at the next add otherwise.
    virtual void setIcon(State state) = 0;
    // The tip shown when the pointer rests on the icon, from now on (add gives the first).
    virtual void setTip(const QString& tip) = 0;
    // The icon's place on the screen; empty when the desktop does not tell.
    virtual QRect geometry() const = 0;
    // A balloon message beside the icon while it is shown; nothing otherwise.
    virtual void showMessage(const QString& title, const QString& text, bool critical) = 0;

    std::function<void()> onLeftDoubleClick;
    std::function<void()> onRightPress;
    // A click on the balloon message.
    std::function<void()> onMessageClicked;
};
