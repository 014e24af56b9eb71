/*
 * Renders the program icon into raw RGBA bytes and hands them to a notifier on the session bus.
 */
#include "gui/desktop/SessionNotifier.h"

#include "gui/desktop/ProgramIcon.h"
#include "platform/DBusNotifier.h"

#include <QImage>

std::unique_ptr<Notifier> makeSessionNotifier() {
    constexpr int kSize = 64;
    const QImage image =
        programIconPixmap(kSize).toImage().convertToFormat(QImage::Format_RGBA8888);
    NotificationImage icon;
    icon.width = image.width();
    icon.height = image.height();
    // Copying row by row keeps any scan line padding out: 64 rows of 256 bytes.
    for (int y = 0; y < image.height(); ++y)
        icon.rgba.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return std::make_unique<DBusNotifier>(QDBusConnection::sessionBus(), icon);
}
