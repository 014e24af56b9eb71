#include "gui/desktop/WindowCentring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {
// difference / 2, rounded to the nearest whole number, halves to the even one.
int halfToEven(qint64 difference) {
    qint64 half = difference >= 0 ? difference / 2 : -((-difference + 1) / 2); // the floor
    if ((difference & 1) != 0 && (half & 1) != 0) ++half;
    return int(half);
}

// The size the window is placed with. A window of fixed size has that size whatever Qt last heard
// from the display: on a busy display the notice of an earlier size can come in after the newer
// one was asked for, and the window would be centred for the old size, given it again, then grown
// back by its layout from that corner.
QSize placedSize(const QWidget& window) {
    const QSize fixed = window.minimumSize();
    return fixed == window.maximumSize() && !fixed.isEmpty() ? fixed : window.size();
}

// Centres the outer frame: the client's size and the frame round it, once the window has been
// exposed. Before that the frame is not asked for: asked too early, Qt keeps the answer (no frame
// yet) until the window next moves, and the placement at the exposure would use it.
void placeFrame(QWidget& window, CentreArea area, bool exposed) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QRect rect = screen->availableGeometry();
    if (area == CentreArea::Screen) rect = screen->geometry();
    if (area == CentreArea::Owner && owner) rect = owner->frameGeometry();
    QWindow* handle = window.windowHandle();
    const QMargins frame = handle && exposed ? handle->frameMargins() : QMargins();
    const QSize size = placedSize(window);
    const QPoint at = rect.topLeft() + centeredPosition(rect.size(), size.grownBy(frame));
    // A native window is placed by its client area, which asks nothing of the frame.
    if (handle)
        window.setGeometry(QRect(at + QPoint(frame.left(), frame.top()), size));
    else
        window.move(at);
}

// Places the window again at its first exposure, once the window manager has put its frame round
// it. The frame is sometimes known only a little after that exposure; until it is, for a short
// while (ten seconds), the window is placed again when the frame turns up (without a window manager
// it never does), and again if the window manager moves it before it has stayed in place for half
// a second.
class CentreWhenFramed : public QObject {
public:
    CentreWhenFramed(QWidget& window, CentreArea area)
        : QObject(&window), m_window(&window), m_area(area) {
        setObjectName(QStringLiteral("CentreWhenFramed"));
        m_check.setInterval(kCheckMs);
        connect(&m_check, &QTimer::timeout, this, [this] {
            if (m_handle && !m_handle->frameMargins().isNull()) {
                // Framed: placed once more if the window manager put it elsewhere meanwhile (a
                // busy one places a window it framed a while after it was shown), or if a window
                // of fixed size has another size meanwhile; then left to the user once it stayed
                // put for a while.
                if (!m_framed || m_window->pos() != m_placed ||
                    m_window->size() != placedSize(*m_window)) {
                    place();
                    m_steady = 0;
                } else if (++m_steady >= kSteadyChecks) {
                    return finish();
                }
            }
            if (++m_checks >= kChecks) finish();
        });
        watch();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The native window exists once the widget is being shown.
        if (watched == m_window && event->type() == QEvent::Show) watch();
        if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed() &&
            !m_check.isActive()) {
            m_check.start();
            place();
        }
        return false;
    }

private:
    static constexpr int kCheckMs = 50;
    // A busy window manager may take seconds to frame a window.
    static constexpr int kChecks = 200;
    // Looks at a framed window in place before it is left alone (half a second).
    static constexpr int kSteadyChecks = 10;

    // Placed with the frame as now known.
    void place() {
        if (!m_window || !m_handle) return finish();
        placeFrame(*m_window, m_area, true);
        m_framed = !m_handle->frameMargins().isNull();
        m_placed = m_window->pos();
    }

    void finish() {
        if (m_window) m_window->removeEventFilter(this);
        if (m_handle) m_handle->removeEventFilter(this);
        m_check.stop();
        deleteLater();
    }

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
    QTimer m_check;
    int m_checks = 0;
    bool m_framed = false; // placed with its frame
    QPoint m_placed;       // where it was placed last (its frame's corner)
    int m_steady = 0;      // looks since, that found it there
};
} // namespace

QPoint centeredPosition(QSize screen, QSize window) {
    return {halfToEven(qint64(screen.width()) - window.width()),
            halfToEven(qint64(screen.height()) - window.height())};
}

void centreFrame(QWidget& window, CentreArea area) {
    const bool exposed = window.windowHandle() && window.windowHandle()->isExposed();
    placeFrame(window, area, exposed);
    // A window that is already exposed has its frame; one placement is enough then.
    if (exposed) return;
    stopCentring(window);
    new CentreWhenFramed(window, area);
}

void stopCentring(QWidget& window) {
    delete window.findChild<QObject*>(QStringLiteral("CentreWhenFramed"),
                                      Qt::FindDirectChildrenOnly);
}

void centreWindow(QWidget& window, bool onTop) {
    // Changing the band of a shown window makes Qt hide it; it is shown again below.
    if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        window.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);

    // Shown first, so that the frame round the window is known as far as it can be.
    window.setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (!window.isVisible()) window.show();
    centreFrame(window, CentreArea::Screen);
}

void centreOnScreen(QWidget& window) {
    centreFrame(window, CentreArea::Available);
}
