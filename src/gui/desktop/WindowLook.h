#pragma once

#include <QFont>
#include <QString>

// The frame of the program's fixed windows: a title bar with a close box only, not resizable.
inline const Qt::WindowFlags kFixedFrame = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint |
                                           Qt::MSWindowsFixedSizeDialogHint;

// The main window's frame: a title bar with a maximise and a close box; it may be resized.
inline const Qt::WindowFlags kResizableFrame = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowMaximizeButtonHint |
                                               Qt::WindowCloseButtonHint;

// The frame that Windows draws round a fixed window, in twips: borders of 3 pixels (45 twips) on
// every side and a title bar of 19 pixels (285 twips). Places and heights that the layouts give
// for a whole window on Windows are turned into client-area terms with it, so that the frame a
// window manager draws here, however tall its title bar, moves nothing.
constexpr int kWindowsBorderTwips = 45;
constexpr int kWindowsTitleBarTwips = 285;
// From the outer top edge to the client area, and the outer height beyond the client area's.
constexpr int kWindowsFrameTopTwips = kWindowsBorderTwips + kWindowsTitleBarTwips;
constexpr int kWindowsFrameHeightTwips = kWindowsFrameTopTwips + kWindowsBorderTwips;

// The windows' font: Arial at 8.25 points (its metric twin Liberation Sans where Arial is
// missing).
inline QFont windowFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    return font;
}
