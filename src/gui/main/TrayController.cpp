/*
 * Moves the main window between the screen and the notification area. minimize() makes the icon on
 * first use, follows the ping monitor so that a finished pass updates badge and tip, adds the
 * icon, remembers the window's place and hides it; restoreFromTray() takes the icon out and puts
 * the window back at that place. m_inTray decides which of the two may act. The icon object is
 * kept between stays and merely added and removed, while the flying outline is a separate window
 * that owns its own animation.
 */
#include "gui/main/TrayController.h"

#include "core/pass/Monitor.h"
#include "core/pass/WatchedHost.h"
#include "gui/App.h"
#include "gui/desktop/WindowCentring.h"
#include "gui/main/MainWindow.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QWidget>

namespace {
const QString kTip = QStringLiteral("Korvane");

// The flying rectangle: an outline only, cut out by a mask, so it needs no compositor to look
// right and never takes a click or the focus.
class TrayGhost : public QWidget {
public:
    TrayGhost()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus) {
        setObjectName(QStringLiteral("trayAnimation"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    // Follows the size changes of the flight. The edge narrows for a small rectangle: 100 by 4
    // gives min(3, 50, 2) = 2, which leaves no hole, so the ghost is solid there.
    void resizeEvent(QResizeEvent*) override {
        const QRect outer = rect();
        const int w = std::min({kEdge, outer.width() / 2, outer.height() / 2});
        setMask(QRegion(outer).subtracted(QRegion(outer.adjusted(w, w, -w, -w))));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), palette().color(QPalette::Highlight));
    }

private:
    static constexpr int kEdge = 3;
};
} // namespace

TrayController::TrayController(App& app, QObject* parent) : QObject(parent), m_app(app) {}

TrayController::~TrayController() {
    // The animation is a child of the ghost it moves, so deleting its target frees both. Once a
    // flight's ghost is gone, m_animation is null and nothing is deleted here.
    if (m_animation) delete m_animation->targetObject();
    if (m_icon) m_icon->remove();
}

// One failure outweighs any number of answers: (5, 1) gives SomeFailing, (5, 0) AllAnswered and
// (0, 0) NotPinged.
NotifyIcon::State TrayController::stateOf(int answered, int failed) {
    if (failed > 0) return NotifyIcon::State::SomeFailing;
    if (answered > 0) return NotifyIcon::State::AllAnswered;
    return NotifyIcon::State::NotPinged;
}

NotifyIcon::State TrayController::stateOf(const QList<WatchedHost>& hosts) {
    int answered = 0;
    for (const WatchedHost& h : hosts)
        answered += h.probed && h.lastResult.answered();
    return stateOf(answered, failingIn(hosts));
}

// A host that has not been probed counts neither here nor as answered, so a table of such hosts
// alone gives NotPinged and the plain tip.
int TrayController::failingIn(const QList<WatchedHost>& hosts) {
    int failed = 0;
    for (const WatchedHost& h : hosts)
        failed += h.probed && !h.lastResult.answered();
    return failed;
}

QString TrayController::tipOf(int failed) {
    if (failed <= 0) return kTip;
    return kTip + (failed == 1 ? QStringLiteral("\n1 host failing")
                               : QStringLiteral("\n%1 hosts failing").arg(failed));
}

bool TrayController::ensureIcon() {
    if (m_icon) return true;
    const auto& make = m_app.platform().makeNotifyIcon;
    if (!make) return false;
    m_icon = make();
    if (!m_icon) return false;
    // The callbacks capture this object, which owns the icon; the icon is made once, so they are
    // set once.
    m_icon->onLeftDoubleClick = [this] { restoreFromTray(); };
    m_icon->onRightPress = [this] { showTrayMenu(); };
    m_icon->onMessageClicked = [this] { restoreFromTray(); };
    return true;
}

void TrayController::follow(Monitor& monitor) {
    // Connecting twice to the same monitor would handle each pass twice. A change of monitor drops
    // the old connection first.
    if (m_followed == &monitor) return;
    if (m_followed) disconnect(m_followed, nullptr, this, nullptr);
    m_followed = &monitor;
    connect(&monitor, &Monitor::passFinished, this, [this](int answered, int failed) {
        if (!m_icon) return;
        m_icon->setIcon(stateOf(answered, failed));
        m_icon->setTip(tipOf(failed));
    });
}

void TrayController::minimize() {
    MainWindow* window = m_app.main();
    if (!window || m_inTray) return;
    const bool haveIcon = ensureIcon();
    if (haveIcon) {
        follow(m_app.monitor());
        // Passes that ran before the icon existed are on the grid.
        m_icon->setIcon(stateOf(m_app.monitor().hosts()));
    }
    // Tested left to right, so add() is called only on an existing icon that reports itself
    // available. When a test fails, m_inTray stays false and the next Minimize tries again.
    if (!haveIcon || !m_icon->isAvailable() ||
        !m_icon->add(tipOf(failingIn(m_app.monitor().hosts())))) {
        window->showMinimized();
        return;
    }
    m_inTray = true;
    m_window = window;
    m_windowPos = window->pos();
    m_windowFrame = window->frameGeometry();
    // It comes back where it is now, even if its first frame has not come yet.
    stopCentring(*window);
    // The icon has to be added by now, because its place is where the flight ends.
    animateTray(1, m_windowFrame, m_icon->geometry());
    window->hide();
}

void TrayController::restoreFromTray() {
    if (!m_inTray) return;
    // Cleared first: the processEvents() calls below can deliver another double click, which then
    // returns at once.
    m_inTray = false;
    // Read before remove(), while the icon still has a place in the area.
    const QRect tray = m_icon->geometry();
    m_icon->remove();
    MainWindow* window = m_window;
    // The window may have been destroyed in the meantime, which empties m_window; the icon is
    // taken away in either case.
    if (!window) return;
    animateTray(0, m_windowFrame, tray);
    QApplication::processEvents();
    window->move(m_windowPos);
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::processEvents();
}

void TrayController::showTrayMenu() {
    if (!m_inTray || !m_window) return;
    QMenu* menu = m_window->hostMenu();
    // Made on the first press and reused. They belong to this object, so taking them off the menu
    // does not delete them.
    if (!m_show) {
        m_separator = new QAction(this);
        m_separator->setSeparator(true);
        m_show = new QAction(QStringLiteral("Show"), this);
        m_show->setObjectName(QStringLiteral("mnuTrayShow"));
        m_exit = new QAction(QStringLiteral("Exit"), this);
        m_exit->setObjectName(QStringLiteral("mnuTrayExit"));
        connect(m_show, &QAction::triggered, this, &TrayController::restoreFromTray);
        connect(m_exit, &QAction::triggered, this, [this] { m_app.exitProgram(); });
    }
    menu->addActions({m_separator, m_show, m_exit});
    // Taken off again once the menu has closed and its command has run: the grid's host menu
    // has neither.
    connect(
        menu, &QMenu::aboutToHide, this,
        [this, menu = QPointer<QMenu>(menu)] {
            QMetaObject::invokeMethod(
                this,
                [this, menu] {
                    // The queued call can come after the menu has been deleted; the guarded
                    // pointer is null then.
                    if (!menu) return;
                    for (QAction* a : {m_separator, m_show, m_exit})
                        menu->removeAction(a);
                },
                Qt::QueuedConnection);
        },
        Qt::SingleShotConnection);
    m_window->popupHostMenu(QCursor::pos());
}

QPropertyAnimation* TrayController::animation() const {
    return m_animation;
}

void TrayController::animateTray(int direction, const QRect& window, const QRect& tray) {
    if ((direction != 0 && direction != 1) || tray.isEmpty() || window.isEmpty()) return;
    // A new flight replaces a running one.
    if (m_animation) delete m_animation->targetObject();

    auto* ghost = new TrayGhost;
    auto* flight = new QPropertyAnimation(ghost, "geometry", ghost);
    flight->setDuration(AnimationMs);
    flight->setEasingCurve(QEasingCurve::InOutQuad);
    flight->setStartValue(direction == 1 ? window : tray);
    flight->setEndValue(direction == 1 ? tray : window);
    // Closing deletes the ghost, as WA_DeleteOnClose is set, and the animation with it;
    // m_animation then turns null by itself.
    connect(flight, &QPropertyAnimation::finished, ghost, &QWidget::close);
    // Placed before it is shown, so that it does not flash up elsewhere: at the window's frame for
    // direction 1, at the tray's rectangle for 0.
    ghost->setGeometry(flight->startValue().toRect());
    ghost->show();
    m_animation = flight;
    flight->start();
}
