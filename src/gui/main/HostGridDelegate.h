#pragma once

#include <QStyledItemDelegate>

// Paints the host grid's cells as the host table holds them: the cell's own background and text
// colours where set, and its picture at the left.
class HostGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A view with this property true frames its current row even without the focus (while the
    // find box has it).
    static constexpr const char* ShowCurrentProperty = "showsCurrentRow";
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
