#include "gui/desktop/QtUserMessages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

int captionWidth(const QString& caption) {
    // Window managers draw captions in a bold face of their own, often larger than the
    // program's: bold, at least 10 points, and six text heights for the icon, the minimize,
    // maximize and close buttons and the padding between them.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() < 10) font.setPointSizeF(10);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(caption) + 6 * metrics.height() + 24;
}

void fitCaption(QMessageBox& box) {
    // The box's grid takes a spacer across every column: its width becomes the box's least.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const int width = captionWidth(box.windowTitle());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

std::unique_ptr<QMessageBox> QtUserMessages::makeBox(const QString& caption, const QString& text,
                                                     QWidget* parent) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    fitCaption(*box);
    return box;
}

void QtUserMessages::message(const QString& caption, const QString& text) {
    makeBox(caption, text, QApplication::activeWindow())->exec();
}
