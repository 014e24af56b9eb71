/*
 * Paints the grid's small pictures in code on the first request and hands out references to the
 * shared pixmaps from then on.
 */
#include "gui/main/Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {
QPixmap drawCheck(const QColor& colour) {
    QPixmap pm(16, 16);
    // A new pixmap's pixels are uninitialised, so they are cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    // The points stay 2.5 or more from the edges, so the round pen, reaching 1.3 out, isn't
    // clipped.
    path.moveTo(2.5, 8.5);
    path.lineTo(6.5, 12.5);
    path.lineTo(13.5, 3.5);
    p.drawPath(path);
    return pm;
}

QPixmap drawCross() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(220, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    return pm;
}

QPixmap drawWhite() {
    QPixmap pm(30, 15);
    pm.fill(Qt::white);
    return pm;
}
} // namespace

const QPixmap& picturePixmap(Picture picture) {
    // Local statics, because a QPixmap needs the QGuiApplication to exist first; the references
    // last until exit.
    static const QPixmap none;
    static const QPixmap failure = drawCross();
    static const QPixmap success = drawCheck(QColor(0, 160, 0));
    static const QPixmap logOn = drawCheck(QColor(0, 0, 220));
    static const QPixmap logOff = drawWhite();
    switch (picture) {
    case Picture::Failure:
        return failure;
    case Picture::Success:
        return success;
    case Picture::LogOn:
        return logOn;
    case Picture::LogOff:
        return logOff;
    // Falls through to the null pixmap, so the reference is still valid.
    case Picture::None:
        break;
    }
    return none;
}
