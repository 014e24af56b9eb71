#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "core/settings/Settings.h"
#include "gui/App.h"
#include "gui/desktop/DesktopUrlOpener.h"
#include "gui/desktop/ProgramIcon.h"
#include "gui/desktop/QtNotifyIcon.h"
#include "gui/desktop/QtUserMessages.h"
#include "gui/desktop/SessionNotifier.h"
#include "gui/main/MainWindow.h"
#include "platform/Notifier.h"
#include "platform/Platform.h"
#include "platform/ProgramFolder.h"
#include "platform/RegistryStore.h"
#include "platform/UrlOpener.h"
#include "service/MetricsEndpoint.h"

#include <QApplication>

#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// The version, and the folders this copy uses (as korvane-probe --version prints them).
void printVersion(int& argc, char** argv) {
    // applicationDirPath needs an application object; this one reaches no window system.
    const QCoreApplication core(argc, argv);
    const ProgramFolders folders = programFolderFor(QCoreApplication::applicationDirPath());
    print(stdout,
          QStringLiteral("korvane %1\nprogram folder: %2 (%3)\nlicence: %4\n")
              .arg(QStringLiteral(KORVANE_VERSION), folders.folder,
                   folders.installed ? QStringLiteral("installed copy: the user's data folder")
                                     : QStringLiteral("the folder of the binary"),
                   folders.licence));
}

} // namespace

int main(int argc, char** argv) {
    // Before QApplication, which needs a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::Action::Run:
        break;
    case CommandLine::Action::Help:
        print(stdout, commandLineUsage());
        return 0;
    case CommandLine::Action::Version:
        printVersion(argc, argv);
        return 0;
    case CommandLine::Action::BadUsage:
        print(stderr,
              QStringLiteral("korvane: %1\n").arg(commandLine.problem) + commandLineUsage());
        return 2;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon());

    const ProgramFolders folders = prepareProgramFolder(QApplication::applicationDirPath());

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
    case SingleInstance::Start::InUse: {
        // Another program (korvane-monitor) works in the folder: both would write its logs.
        const QString text = folderInUseText(folders.folder, instance.holder());
        qWarning("%s",
                 qPrintable(QString(text).replace(QStringLiteral("\n\n"), QStringLiteral(": "))));
        QtUserMessages().message(QStringLiteral("Korvane"), text);
        return 1;
    }
    }

    std::unique_ptr<Platform> platform = makeNativePlatform(folders.folder);
    platform->licenceFile = folders.licence;
    platform->documentationFile = findDocumentation(QApplication::applicationDirPath());
    platform->messages = std::make_unique<QtUserMessages>();
    platform->urls = std::make_unique<DesktopUrlOpener>(platform->runner.get());
    platform->makeNotifyIcon = [] { return std::make_unique<QtNotifyIcon>(); };
    platform->notifier = makeSessionNotifier();

    App app(*platform);
    // The window takes events while a pass or a read of the host list is under way.
    app.monitor().useOwnThread(true);
    QObject::connect(&instance, &SingleInstance::showRequested, &instance,
                     [&app] { app.bringToFront(); });
    loadSettingsAtStart(app.settings(), *platform->registry, *platform->messages);
    app.showMain();

    // The metrics endpoint, when the settings name an address for it.
    std::unique_ptr<MetricsService> metrics;
    const QString listen = readMetricsListen(*platform->registry, *platform->messages);
    if (!listen.isEmpty() && app.main()) {
        metrics = std::make_unique<MetricsService>(app.monitor(), app.settings());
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
