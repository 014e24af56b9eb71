/*
 * Draws each toolbar picture in code on a transparent 24 by 24 pixmap and wraps it in an icon.
 * Coordinates are pixels of that square, so changing kSize alone would not scale the pictures.
 */
#include "gui/desktop/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {
constexpr int kSize = 24;

QPixmap draw(ToolPicture picture) {
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the pen is replaced here; the brush stays as last set, so each picture must set its own
    // before a filled shape.
    auto pen = [&](const QColor& c, qreal w) {
        p.setPen(QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    switch (picture) {
    case ToolPicture::Menu:
        p.setBrush(QColor(250, 250, 250));
        pen(QColor(70, 70, 70), 1.2);
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
        pen(QColor(40, 80, 160), 2);
        for (qreal y : {8.5, 12.0, 15.5})
            p.drawLine(QPointF(7, y), QPointF(17, y));
        break;
    case ToolPicture::Ping: {
        pen(QColor(0, 130, 60), 1.8);
        p.setBrush(Qt::NoBrush);
        // Quarter circles around (3, 21), from three o'clock counter-clockwise to twelve; drawArc
        // takes sixteenths of a degree, hence 90 * 16. The largest runs from (14, 21) to (3, 10).
        for (qreal r : {4.0, 7.5, 11.0})
            p.drawArc(QRectF(3 - r, 21 - r, 2 * r, 2 * r), 0, 90 * 16);
        p.setBrush(QColor(0, 130, 60));
        p.drawEllipse(QPointF(3.5, 20.5), 1.8, 1.8);
        p.setBrush(QColor(30, 90, 200));
        pen(QColor(20, 60, 150), 1);
        p.drawRect(QRectF(14.5, 3.5, 7, 7));
        break;
    }
    case ToolPicture::Add:
        pen(QColor(0, 140, 0), 4);
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case ToolPicture::Delete:
        pen(QColor(200, 0, 0), 3.5);
        p.drawLine(QPointF(5, 5), QPointF(19, 19));
        p.drawLine(QPointF(19, 5), QPointF(5, 19));
        break;
    case ToolPicture::Minimize: {
        p.setBrush(QColor(235, 235, 235));
        pen(QColor(90, 90, 90), 1.2);
        p.drawRect(QRectF(2.5, 15.5, 19, 5));
        pen(QColor(30, 90, 200), 2.2);
        p.drawLine(QPointF(12, 3), QPointF(12, 12));
        QPainterPath head;
        head.moveTo(7.5, 8.5);
        head.lineTo(12, 13);
        head.lineTo(16.5, 8.5);
        // The arrowhead is an open path, which a brush would fill as if it were closed.
        p.setBrush(Qt::NoBrush);
        p.drawPath(head);
        break;
    }
    case ToolPicture::Exit:
        p.setBrush(QColor(210, 40, 40));
        pen(QColor(150, 20, 20), 1);
        p.drawEllipse(QRectF(3, 3, 18, 18));
        pen(Qt::white, 2.4);
        p.drawLine(QPointF(12, 7), QPointF(12, 12.5));
        // The arc starts at 120 degrees and spans 300, ending at 60: the 60 degree gap at the top
        // leaves room for the upright stroke, which ends at the arc's centre (12, 12.5).
        p.drawArc(QRectF(7.5, 8, 9, 9), 120 * 16, 300 * 16);
        break;
    }
    return pm;
}
} // namespace

QIcon toolbarIcon(ToolPicture picture) {
    return QIcon(draw(picture));
}
