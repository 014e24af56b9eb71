/*
 * Paints a grid cell entirely by hand: background first, then picture, then elided text, then the
 * current-row marker, each over what came before. Colours and picture come from the model's roles,
 * text and font from the style option. Nothing is kept between calls, so each cell works out its
 * own part of the row's frame.
 */
#include "gui/main/HostGridDelegate.h"

#include "gui/main/HostGridModel.h"
#include "gui/main/Pictures.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {
QColor colourOf(const QVariant& v) {
    // The value is packed as 0xRRGGBB: 0xFF8000 gives 255, 128, 0. Bits above the low 24 are
    // ignored.
    const quint32 rgb = v.toUInt();
    return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}
} // namespace

void HostGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QVariant background = index.data(HostGridModel::BackgroundRgbRole);
    const QVariant foreground = index.data(HostGridModel::ForegroundRgbRole);
    if (background.isValid()) painter->fillRect(opt.rect, colourOf(background));
    const QPixmap& pm = picturePixmap(Picture(index.data(HostGridModel::PictureRole).toInt()));
    QRect textRect = opt.rect.adjusted(2, 0, -2, 0);
    if (!pm.isNull()) {
        // Width and height are limited separately, so a 16x16 picture in a cell 12 high is drawn
        // squeezed to 16x12.
        const QSize size = pm.size().boundedTo(opt.rect.size());
        const QRect target(
            QPoint(opt.rect.left() + 1, opt.rect.center().y() - size.height() / 2 + 1), size);
        painter->drawPixmap(target, pm);
        // QRect::right() is the last pixel inside, so +3 leaves two clear pixels before the text.
        textRect.setLeft(target.right() + 3);
    }
    if (!opt.text.isEmpty()) {
        // The view passes one painter from cell to cell, so the font and pen must not leak.
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(foreground.isValid() ? colourOf(foreground)
                                             : opt.palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }
    // The grid selects nothing, so the host the keys act on is shown by a dotted frame round its
    // whole row while the grid has the focus (or the find box has it for the grid).
    const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
    if (view && (view->hasFocus() || view->property(ShowCurrentProperty).toBool()) &&
        view->currentIndex().row() == index.row()) {
        const QRect r = opt.rect.adjusted(0, 0, -1, -1);
        painter->save();
        painter->setPen(QPen(opt.palette.color(QPalette::Text), 1, Qt::DotLine));
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
        if (index.column() == index.model()->columnCount() - 1)
            painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
}
