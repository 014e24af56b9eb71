#include "CenterForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
// difference / 2, rounded to the nearest whole number, halves to the even one.
int halfToEven(qint64 difference) {
    qint64 half = difference >= 0 ? difference / 2 : -((-difference + 1) / 2); // the floor
    if ((difference & 1) != 0 && (half & 1) != 0) ++half;
    return int(half);
}
} // namespace

QPoint CenteredPosition(QSize screen, QSize window) {
    return {halfToEven(qint64(screen.width()) - window.width()),
            halfToEven(qint64(screen.height()) - window.height())};
}

void CenterForm(QWidget& window, bool onTop) {
    // Changing the band of a shown window makes Qt hide it; it is shown again below.
    if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        window.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);

    // Shown first, so that the frame round the window is known and the outer size is centred.
    window.setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (!window.isVisible()) window.show();
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        window.move(area.topLeft() + CenteredPosition(area.size(), window.frameGeometry().size()));
    }
}

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}
