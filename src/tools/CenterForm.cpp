#include "CenterForm.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {
// difference / 2, rounded to the nearest whole number, halves to the even one.
int halfToEven(qint64 difference) {
    qint64 half = difference >= 0 ? difference / 2 : -((-difference + 1) / 2); // the floor
    if ((difference & 1) != 0 && (half & 1) != 0) ++half;
    return int(half);
}

void placeFrame(QWidget& window, CentreArea area) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QRect rect = screen->availableGeometry();
    if (area == CentreArea::Screen) rect = screen->geometry();
    if (area == CentreArea::Owner && owner) rect = owner->frameGeometry();
    window.move(rect.topLeft() + CenteredPosition(rect.size(), window.frameGeometry().size()));
}

// Places the window once more at its first exposure, when the window manager has put its frame
// round it, and then goes.
class CentreWhenFramed : public QObject {
public:
    CentreWhenFramed(QWidget& window, CentreArea area)
        : QObject(&window), m_window(&window), m_area(area) {
        setObjectName(QStringLiteral("CentreWhenFramed"));
        watch();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The native window exists once the widget is being shown.
        if (watched == m_window && event->type() == QEvent::Show) watch();
        if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed()) {
            m_handle->removeEventFilter(this);
            if (m_window) placeFrame(*m_window, m_area);
            deleteLater();
        }
        return false;
    }

private:
    void watch() {
        if (m_handle || !m_window) return;
        m_handle = m_window->windowHandle();
        if (m_handle) {
            m_window->removeEventFilter(this);
            m_handle->installEventFilter(this);
        } else {
            m_window->installEventFilter(this);
        }
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    CentreArea m_area;
};
} // namespace

QPoint CenteredPosition(QSize screen, QSize window) {
    return {halfToEven(qint64(screen.width()) - window.width()),
            halfToEven(qint64(screen.height()) - window.height())};
}

void CentreFrame(QWidget& window, CentreArea area) {
    placeFrame(window, area);
    // A window that is already exposed has its frame; one placement is enough then.
    if (window.windowHandle() && window.windowHandle()->isExposed()) return;
    delete window.findChild<QObject*>(QStringLiteral("CentreWhenFramed"),
                                      Qt::FindDirectChildrenOnly);
    new CentreWhenFramed(window, area);
}

void CenterForm(QWidget& window, bool onTop) {
    // Changing the band of a shown window makes Qt hide it; it is shown again below.
    if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        window.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);

    // Shown first, so that the frame round the window is known as far as it can be.
    window.setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (!window.isVisible()) window.show();
    CentreFrame(window, CentreArea::Screen);
}

void CentreOnScreen(QWidget& window) {
    CentreFrame(window, CentreArea::Available);
}
