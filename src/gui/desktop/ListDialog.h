#pragma once

#include "core/hosts/HostFile.h"

#include <QList>
#include <QString>

class QDialog;
class QFrame;
class QPushButton;
class QTreeWidget;
class QWidget;

// What the list dialogs (Delete Host, the log viewer, the launcher) share: a list in a framed
// panel, and below it on the right a command button and "&Done". Neither button is a default
// button: what Enter does is each dialog's own business.
struct ListDialogParts {
    QFrame* frame;
    QPushButton* command;
    QPushButton* done;
};
// The width a fixed window needs so that a window manager's title bar shows its whole caption.
int titleBarWidth(const QString& title);
// Lays out the dialog; its caption must be set before, so that the window is made wide enough.
ListDialogParts layoutListDialog(QDialog* dialog, QWidget* list, const QString& frameName,
                                 const QString& commandText, const QString& commandName);

// The host list of the Delete and launcher dialogs: a report view with the columns "Host Name",
// "IP" and "Log", one row per host of machines.dat as the host table reads it, no icons.
QTreeWidget* makeHostListView(QWidget* parent);
void fillHostListView(QTreeWidget* view, const QList<HostRecord>& hosts);
