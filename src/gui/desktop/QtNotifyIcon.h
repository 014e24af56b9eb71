#pragma once

#include "platform/NotifyIcon.h"

#include <QObject>
#include <QSystemTrayIcon>

// The notification-area icon over QSystemTrayIcon. It carries no context menu of its own: the
// right-button press is reported, and the owner shows what it likes.
class QtNotifyIcon final : public QObject, public NotifyIcon {
    Q_OBJECT
public:
    explicit QtNotifyIcon(QObject* parent = nullptr);
    ~QtNotifyIcon() override;

    bool isAvailable() const override;
    bool add(const QString& tip) override;
    void remove() override;
    bool isShown() const override;
    void setIcon(State state) override;
    void setTip(const QString& tip) override;
    QRect geometry() const override;
    void showMessage(const QString& title, const QString& text, bool critical) override;

    State state() const { return m_state; }
    QSystemTrayIcon& trayIcon() { return m_icon; }

    // The tray's report of a mouse gesture: a double click (the left button's) and the context
    // gesture (the right button's press) reach the callbacks; a single click, a middle click and
    // anything else do not.
    void activate(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon m_icon;
    State m_state = State::NotPinged;
};
