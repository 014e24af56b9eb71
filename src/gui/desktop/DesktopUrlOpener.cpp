/*
 * Opens addresses through the desktop, sending local files to a watched xdg-open when a runner is
 * set and the command is found.
 */
#include "gui/desktop/DesktopUrlOpener.h"

#include "platform/ProgramRunner.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

bool DesktopUrlOpener::openUrl(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void DesktopUrlOpener::openUrl(const QString& url, FailureHandler onFailure) {
    const QUrl address(url, QUrl::StrictMode);
    const QString opener = QStringLiteral("xdg-open");
    // If any condition fails, the base class takes over, handler included.
    if (!m_runner || !address.isLocalFile() || QStandardPaths::findExecutable(opener).isEmpty()) {
        UrlOpener::openUrl(url, std::move(onFailure));
        return;
    }
    m_runner->startWatched(opener, {address.toLocalFile()}, std::move(onFailure));
}
