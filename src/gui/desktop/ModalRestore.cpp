#include "gui/desktop/ModalRestore.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

ModalRestore::ModalRestore(std::function<QWidget*()> mainWindow, QObject* parent)
    : QObject(parent), m_mainWindow(std::move(mainWindow)) {
    qApp->installEventFilter(this);
}

ModalRestore::~ModalRestore() {
    if (qApp) qApp->removeEventFilter(this);
}

bool ModalRestore::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || !widget->isMinimized() || !widget->isModal()) return false;
    m_dialog = widget;
    // After the window manager is done with the change: showing a window back in the middle of
    // its iconifying is lost on some.
    if (!m_queued) {
        m_queued = true;
        QTimer::singleShot(0, this, &ModalRestore::restore);
    }
    return false;
}

void ModalRestore::restore() {
    m_queued = false;
    QWidget* dialog = m_dialog;
    if (!dialog || !dialog->isVisible() || !dialog->isModal()) return;
    // The main window first, so the dialog comes up above it. A main window hidden in the
    // notification area stays there.
    QWidget* main = m_mainWindow ? m_mainWindow() : nullptr;
    if (main && main->isMinimized()) main->showNormal();
    if (dialog->isMinimized()) dialog->showNormal();
    dialog->raise();
    dialog->activateWindow();
}
