/*
 * Paints a monitor from shapes given as fractions of the pixmap's side, so one routine serves
 * every size in kSizes. The badged pixmap starts as the plain one and gets a disc in the state's
 * colour painted over it. Nothing is cached: each call draws its pixmaps anew.
 */
#include "gui/desktop/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128};

void drawMonitor(QPainter& p, qreal s) {
    // Casing with its screen.
    const QRectF casing(0.04 * s, 0.06 * s, 0.92 * s, 0.68 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(55, 71, 79));
    p.drawRoundedRect(casing, 0.08 * s, 0.08 * s);
    const QRectF screen = casing.adjusted(0.06 * s, 0.06 * s, -0.06 * s, -0.06 * s);
    p.setBrush(QColor(10, 40, 28));
    p.drawRect(screen);

    // Stand and foot.
    p.setBrush(QColor(55, 71, 79));
    QPainterPath stand;
    // The stand starts at 0.74, the casing's bottom edge (0.06 + 0.68), and the foot at 0.86
    // overlaps its end at 0.88, so no gap shows.
    stand.moveTo(0.42 * s, 0.74 * s);
    stand.lineTo(0.58 * s, 0.74 * s);
    stand.lineTo(0.62 * s, 0.88 * s);
    stand.lineTo(0.38 * s, 0.88 * s);
    stand.closeSubpath();
    p.drawPath(stand);
    p.drawRoundedRect(QRectF(0.24 * s, 0.86 * s, 0.52 * s, 0.09 * s), 0.03 * s, 0.03 * s);

    // Radar: two rings, a sweep fading behind its beam, and one echo.
    p.save();
    p.setClipRect(screen);
    const QPointF centre = screen.center();
    // The screen is 0.80 s by 0.56 s, so its height sets the radius: 0.28 s - 0.02 s = 0.26 s,
    // about 16.6 pixels at size 64.
    const qreal r = 0.5 * std::min(screen.width(), screen.height()) - 0.02 * s;
    // A conical gradient runs counter-clockwise from its angle, here twelve o'clock: the glow is
    // strongest at the beam and gone at nine o'clock. The echo lies within that quarter.
    QConicalGradient sweep(centre, 90);
    sweep.setColorAt(0.0, QColor(80, 255, 120, 200));
    sweep.setColorAt(0.25, QColor(80, 255, 120, 0));
    sweep.setColorAt(1.0, QColor(80, 255, 120, 0));
    p.setBrush(sweep);
    p.drawEllipse(centre, r, r);
    QPen ring(QColor(80, 220, 120), std::max<qreal>(1.0, 0.025 * s));
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    p.drawEllipse(centre, 0.5 * r, 0.5 * r);
    p.drawLine(centre, centre + QPointF(0, -r));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 255, 200));
    const qreal blip = std::max<qreal>(1.0, 0.045 * s);
    p.drawEllipse(centre + QPointF(-0.55 * r, -0.45 * r), blip, blip);
    p.restore();
}

QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap's pixels are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}
} // namespace

QPixmap programIconPixmap(int size) {
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    drawMonitor(p, size);
    return pixmap;
}

QIcon programIcon() {
    QIcon icon;
    for (int size : kSizes)
        icon.addPixmap(programIconPixmap(size));
    return icon;
}

QColor badgeColor(NotifyIcon::State state) {
    switch (state) {
    case NotifyIcon::State::AllAnswered:
        return QColor(0, 200, 0);
    case NotifyIcon::State::SomeFailing:
        return QColor(230, 0, 0);
    case NotifyIcon::State::NotPinged:
        break;
    }
    return QColor(150, 150, 150);
}

// Centre, radius and half the rim reach 0.76 + 0.2 + 0.025 = 0.985 of the size, so the badge is
// not cut off. At 16 the rim is held at one pixel and the edge is at 15.86.
QPointF badgeCentre(int size) {
    return QPointF(0.76 * size, 0.76 * size);
}

QPixmap badgedProgramIconPixmap(int size, NotifyIcon::State state) {
    QPixmap pixmap = programIconPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = 0.2 * size;
    // A light rim keeps the badge apart from the casing and from a dark panel behind it.
    p.setPen(QPen(Qt::white, std::max<qreal>(1.0, 0.05 * size)));
    p.setBrush(badgeColor(state));
    p.drawEllipse(badgeCentre(size), radius, radius);
    return pixmap;
}

QIcon badgedProgramIcon(NotifyIcon::State state) {
    QIcon icon;
    for (int size : kSizes)
        icon.addPixmap(badgedProgramIconPixmap(size, state));
    return icon;
}
