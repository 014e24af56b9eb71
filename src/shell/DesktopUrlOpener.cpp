/*
 * Hands an address to the desktop's own handler. Strict parsing rejects a malformed address
 * instead of repairing it.
 */
#include "DesktopUrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

bool DesktopUrlOpener::openUrl(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}
