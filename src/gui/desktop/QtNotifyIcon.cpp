/*
 * Shows the monitor's state as a badged tray icon and passes the tray's signals on to the owner's
 * callbacks, each of which may be left empty. The last state is kept in m_state, so it can be set
 * before the icon is added or while it is hidden. Messages and geometry depend on the icon being
 * visible.
 */
#include "gui/desktop/QtNotifyIcon.h"

#include "gui/desktop/ProgramIcon.h"

QtNotifyIcon::QtNotifyIcon(QObject* parent) : QObject(parent) {
    m_icon.setIcon(badgedProgramIcon(m_state));
    connect(&m_icon, &QSystemTrayIcon::activated, this, &QtNotifyIcon::activate);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (onMessageClicked) onMessageClicked();
    });
}

QtNotifyIcon::~QtNotifyIcon() {
    m_icon.hide();
}

bool QtNotifyIcon::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtNotifyIcon::add(const QString& tip) {
    // The tray may have gone since the owner asked; Qt would accept the icon and show nothing.
    if (!isAvailable()) return false;
    m_icon.setToolTip(tip);
    m_icon.setIcon(badgedProgramIcon(m_state));
    m_icon.show();
    return m_icon.isVisible();
}

void QtNotifyIcon::remove() {
    m_icon.hide();
}

bool QtNotifyIcon::isShown() const {
    return m_icon.isVisible();
}

void QtNotifyIcon::setIcon(State state) {
    // An unchanged state returns early, which saves redrawing the icon at all its sizes. This
    // relies on the constructor having already drawn the initial state.
    if (state == m_state) return;
    m_state = state;
    m_icon.setIcon(badgedProgramIcon(state));
}

void QtNotifyIcon::setTip(const QString& tip) {
    if (m_icon.toolTip() != tip) m_icon.setToolTip(tip);
}

QRect QtNotifyIcon::geometry() const {
    // A hidden icon gives a null rectangle, so callers must check before placing anything by it.
    return m_icon.isVisible() ? m_icon.geometry() : QRect();
}

void QtNotifyIcon::showMessage(const QString& title, const QString& text, bool critical) {
    if (!m_icon.isVisible()) return;
    m_icon.showMessage(title, text,
                       critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

void QtNotifyIcon::activate(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        if (onLeftDoubleClick) onLeftDoubleClick();
        break;
    case QSystemTrayIcon::Context:
        if (onRightPress) onRightPress();
        break;
    default:
        break;
    }
}
