#pragma once

#include "platform/NotifyIcon.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The program icon: a monitor whose screen shows a radar sweep with one echo on it. It is
// drawn, not loaded, at each size an icon is asked for.
QIcon programIcon();
QPixmap programIconPixmap(int size);

// The colour of the badge that the tray icon carries for a state of the monitor.
QColor badgeColor(NotifyIcon::State state);
// The program icon with a round badge of the state's colour in its lower right corner.
QIcon badgedProgramIcon(NotifyIcon::State state);
QPixmap badgedProgramIconPixmap(int size, NotifyIcon::State state);
// The badge's centre in a pixmap of the given size (its radius is a fifth of the size).
QPointF badgeCentre(int size);
