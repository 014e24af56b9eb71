/*
 * Starts the program for one program folder and returns the event loop's result as the exit
 * status. The single-instance check comes first; a start that passes it fills in the platform's
 * services, builds the App on them, loads the settings, shows the main window and may serve
 * metrics. Later objects are built from earlier ones, and the locals are destroyed in reverse
 * order: metrics, then app, then platform.
 */
#include "App.h"
#include "frmMain.h"
#include "platform/Notifier.h"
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
#include "shell/SessionNotifier.h"
#include "shell/SingleInstance.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    // Closing the last window does not end the process: exec() runs on until something asks the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());

    const ProgramFolders folders = ProgramFolder(QApplication::applicationDirPath());

    // One copy per program folder. A later start shows the running copy's window and ends here,
    // before it has read or written a file or made a window.
    SingleInstance instance(folders.folder);
    switch (instance.start()) {
    case SingleInstance::Start::Run:
        break;
    case SingleInstance::Start::HandedOver:
        return 0;
    case SingleInstance::Start::NoAnswer:
        // Nothing was started: say so in the exit status too.
        qWarning("Korvane already runs on this program folder but does not answer.");
        return 1;
    }

    std::unique_ptr<Platform> platform = makeNativePlatform(folders.folder);
    platform->licenceFile = folders.licence;
    platform->documentationFile = FindDocumentation(QApplication::applicationDirPath());
    platform->messages = std::make_unique<QtUserMessages>();
    platform->urls = std::make_unique<DesktopUrlOpener>(platform->runner.get());
    platform->makeNotifyIcon = [] { return std::make_unique<QtNotifyIcon>(); };
    platform->notifier = makeSessionNotifier();

    // App takes the platform by reference, so the services above are set before it is made.
    App app(*platform);
    QObject::connect(&instance, &SingleInstance::showRequested, &instance,
                     [&app] { app.bringToFront(); });
    LoadSettingsAtStart(app.settings(), *platform->registry, *platform->messages);
    app.showMain();

    // The metrics endpoint, when the settings name an address for it.
    std::unique_ptr<MetricsService> metrics;
    const QString listen = ReadMetricsListen(*platform->registry, *platform->messages);
    // The endpoint reads the main window's monitor, so without a main window there is nothing to
    // serve.
    if (!listen.isEmpty() && app.main()) {
        metrics = std::make_unique<MetricsService>(app.main()->monitor(), app.settings());
        QString error;
        if (!metrics->listen(listen, &error)) {
            // A failed listen is not fatal: the endpoint is dropped, the user is told why and the
            // program runs on.
            metrics.reset();
            platform->messages->message(
                QStringLiteral("Korvane"),
                QStringLiteral("The metrics cannot be served on %1.\n\n%2").arg(listen, error));
        }
    }
    return QApplication::exec();
}
