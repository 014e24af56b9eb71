#pragma once

#include <QRect>

class QWidget;

// Window layouts are given in twips (1/1440 inch); these convert them with the real DPI of the
// screen the widget is on (the primary screen when there is none yet).
int twipsToPixelsX(int twips, const QWidget* widget = nullptr);
int twipsToPixelsY(int twips, const QWidget* widget = nullptr);
QRect twipsRect(int left, int top, int width, int height, const QWidget* widget = nullptr);
