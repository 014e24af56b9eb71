#include "gui/desktop/ListDialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

int titleBarWidth(const QString& title) {
    // Title bars use the desktop's font in bold, often a little larger than the windows' own;
    // beside the caption sit the window's icon and up to three buttons, with some padding.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(std::max(font.pointSizeF(), 10.0));
    constexpr int kIconAndButtons = 4 * 24 + 24;
    return QFontMetrics(font).horizontalAdvance(title) + kIconAndButtons;
}

ListDialogParts layoutListDialog(QDialog* dialog, QWidget* list, const QString& frameName,
                                 const QString& commandText, const QString& commandName) {
    auto* frame = new QFrame(dialog);
    frame->setObjectName(frameName);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    list->setParent(frame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    frameLayout->addWidget(list);

    auto* command = new QPushButton(commandText, dialog);
    command->setObjectName(commandName);
    auto* done = new QPushButton(QStringLiteral("&Done"), dialog);
    done->setObjectName(QStringLiteral("cmdDone"));
    for (QPushButton* b : {command, done}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(command);
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wide enough that a window manager's title bar shows the whole caption beside its buttons.
    const QMargins margins = layout->contentsMargins();
    const int frameWidth = titleBarWidth(dialog->windowTitle()) - margins.left() - margins.right();
    frame->setMinimumWidth(frameWidth);
    // A list of fixed size grows with it rather than leave a gap beside it.
    const int listWidth = frameWidth - 8 - 2 * frame->frameWidth();
    if (list->minimumWidth() == list->maximumWidth() && list->width() < listWidth)
        list->setFixedWidth(listWidth);

    QWidget::setTabOrder(list, command);
    QWidget::setTabOrder(command, done);
    return {frame, command, done};
}

QTreeWidget* makeHostListView(QWidget* parent) {
    auto* view = new QTreeWidget(parent);
    view->setObjectName(QStringLiteral("Lsv"));
    view->setColumnCount(3);
    view->setHeaderLabels(
        {QStringLiteral("Host Name"), QStringLiteral("IP"), QStringLiteral("Log")});
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false);
    return view;
}

void fillHostListView(QTreeWidget* view, const QList<HostRecord>& hosts) {
    QList<QTreeWidgetItem*> items;
    items.reserve(hosts.size());
    for (const HostRecord& h : hosts)
        items.append(new QTreeWidgetItem(QStringList{h.name, h.address, h.flag}));
    view->addTopLevelItems(items);
}
