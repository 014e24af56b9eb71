#include "App.h"
#include "frmMain.h"
#include "platform/Platform.h"
#include "platform/ProgramFolder.h"
#include "platform/RegistryStore.h"
#include "platform/UrlOpener.h"
#include "service/MetricsEndpoint.h"
#include "settings/Settings.h"
#include "shell/DesktopUrlOpener.h"
#include "shell/ProgramIcon.h"
#include "shell/QtNotifyIcon.h"
#include "shell/QtUserMessages.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());

    const ProgramFolders folders = ProgramFolder(QApplication::applicationDirPath());
    std::unique_ptr<Platform> platform = makeNativePlatform(folders.folder);
    platform->licenceFile = folders.licence;
    platform->messages = std::make_unique<QtUserMessages>();
    platform->urls = std::make_unique<DesktopUrlOpener>();
    platform->makeNotifyIcon = [] { return std::make_unique<QtNotifyIcon>(); };

    App app(*platform);
    LoadSettingsAtStart(app.settings(), *platform->registry, *platform->messages);
    app.showMain();

    // The metrics endpoint, when the settings name an address for it.
    std::unique_ptr<MetricsService> metrics;
    const QString listen = ReadMetricsListen(*platform->registry, *platform->messages);
    if (!listen.isEmpty() && app.main()) {
        metrics = std::make_unique<MetricsService>(app.main()->monitor(), app.settings());
        QString error;
        if (!metrics->listen(listen, &error)) {
            metrics.reset();
            platform->messages->message(
                QStringLiteral("Korvane"),
                QStringLiteral("The metrics cannot be served on %1.\n\n%2").arg(listen, error));
        }
    }
    return QApplication::exec();
}
