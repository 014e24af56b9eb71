#include "QtUserMessages.h"

#include <QApplication>
#include <QMessageBox>

void QtUserMessages::message(const QString& caption, const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), caption, text, QMessageBox::Ok);
}
