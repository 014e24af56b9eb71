#pragma once

#include <QFont>
#include <QString>

// The frame of the program's fixed windows: a title bar with a close box only, not resizable.
inline const Qt::WindowFlags kFixedFrame = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint |
                                           Qt::MSWindowsFixedSizeDialogHint;

// The windows' font: Arial at 8.25 points (its metric twin Liberation Sans where Arial is
// missing).
inline QFont windowFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    return font;
}
