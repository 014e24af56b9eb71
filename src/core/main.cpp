#include "App.h"
#include "frmMain.h"
#include "platform/Notifier.h"
#include "platform/Platform.h"
#include "platform/RegistryStore.h"
#include "settings/Settings.h"
#include "platform/UrlOpener.h"
#include "shell/DesktopUrlOpener.h"
#include "shell/ProgramIcon.h"
#include "shell/QtNotifyIcon.h"
#include "shell/QtUserMessages.h"
#include "shell/SessionNotifier.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());

    std::unique_ptr<Platform> platform = makeNativePlatform(QApplication::applicationDirPath());
    platform->messages = std::make_unique<QtUserMessages>();
    platform->urls = std::make_unique<DesktopUrlOpener>();
    platform->makeNotifyIcon = [] { return std::make_unique<QtNotifyIcon>(); };
    platform->notifier = makeSessionNotifier();

    App app(*platform);
    LoadSettingsAtStart(app.settings(), *platform->registry, *platform->messages);
    app.showMain();
    return QApplication::exec();
}
