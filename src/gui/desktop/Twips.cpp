/*
 * Turns lengths in twips into whole pixels, across and down separately, by the logical DPI of the
 * widget's screen or else the primary one, and by 96 DPI when there is no screen.
 */
#include "gui/desktop/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace {
const QScreen* screenOf(const QWidget* widget) {
    if (widget && widget->screen()) return widget->screen();
    return QGuiApplication::primaryScreen();
}

int convert(int twips, qreal dpi) {
    // At 96 DPI 15 twips make a pixel: 100 twips give 6.67, rounded to 7.
    return int(std::lround(twips * dpi / 1440.0));
}
} // namespace

int twipsToPixelsX(int twips, const QWidget* widget) {
    const QScreen* s = screenOf(widget);
    return convert(twips, s ? s->logicalDotsPerInchX() : 96.0);
}

int twipsToPixelsY(int twips, const QWidget* widget) {
    const QScreen* s = screenOf(widget);
    return convert(twips, s ? s->logicalDotsPerInchY() : 96.0);
}

QRect twipsRect(int left, int top, int width, int height, const QWidget* widget) {
    return {twipsToPixelsX(left, widget), twipsToPixelsY(top, widget),
            twipsToPixelsX(width, widget), twipsToPixelsY(height, widget)};
}
