/*
 * Shows a message in a modal box and returns only when the user has closed it.
 */
#include "QtUserMessages.h"

#include <QApplication>
#include <QMessageBox>

void QtUserMessages::message(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}
