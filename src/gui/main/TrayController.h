#pragma once

#include "platform/NotifyIcon.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <memory>

class App;
struct WatchedHost;
class Monitor;
class QAction;
class QPropertyAnimation;
class MainWindow;

// The main window's trip to the notification area and back. Minimize puts the program icon
// with the tip "Korvane" into the area and hides the window; the ping cycle runs on and its
// reports reach the hidden window. A left double click on the icon brings the window back where
// it was and takes the icon away; a right-button press shows the host menu at the pointer with
// the window still hidden, and below it "Show" (the window back, as the double click) and
// "Exit" (the program ends, as the toolbar's "E&xit"). The tip says how many hosts fail. Each
// Minimize adds exactly one icon, each restore removes it.
//
// Where the desktop has no notification area, hiding the window would leave nothing to bring it
// back from; Minimize then minimizes the window to the taskbar and adds no icon.
//
// After each pass the icon's badge shows how the pass went (see NotifyIcon::State).
class TrayController : public QObject {
    Q_OBJECT
public:
    explicit TrayController(App& app, QObject* parent = nullptr);
    ~TrayController() override;

    // The toolbar's "Minimize". Nothing while the window is already in the tray.
    void minimize();
    // The icon's left double click.
    void restoreFromTray();
    // The icon's right-button press.
    void showTrayMenu();

    bool inTray() const { return m_inTray; }
    NotifyIcon* icon() const { return m_icon.get(); }

    // Draws a rectangle that flies from the window's place to the tray's (direction 1) or back
    // (direction 0), and returns at once. Nothing for any other direction or an empty tray
    // rectangle (the desktop does not tell where its icons are).
    void animateTray(int direction, const QRect& window, const QRect& tray);
    // The rectangle's flight while it lasts.
    QPropertyAnimation* animation() const;
    static constexpr int AnimationMs = 180;

    // The badge for a pass with these counts, and for what the host table shows now.
    static NotifyIcon::State stateOf(int answered, int failed);
    static NotifyIcon::State stateOf(const QList<WatchedHost>& hosts);
    // The icon's tip: "Korvane", and on a second line how many hosts failed the last pass
    // ("Korvane\n3 hosts failing").
    static QString tipOf(int failed);
    static int failingIn(const QList<WatchedHost>& hosts);

private:
    bool ensureIcon();
    void follow(Monitor& monitor);

    App& m_app;
    std::unique_ptr<NotifyIcon> m_icon;
    QPointer<Monitor> m_followed;
    QPointer<MainWindow> m_window;
    QPoint m_windowPos;
    QRect m_windowFrame;
    bool m_inTray = false;
    QPointer<QPropertyAnimation> m_animation;
    // "Show" and "Exit", added below the host menu while the tray shows it.
    QAction* m_show = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_separator = nullptr;
};
