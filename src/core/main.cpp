#include "App.h"
#include "frmMain.h"
#include "platform/Platform.h"
#include "platform/RegistryStore.h"
#include "settings/Settings.h"
#include "platform/UrlOpener.h"
#include "shell/DesktopUrlOpener.h"
#include "shell/QtUserMessages.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<Platform> platform = makeNativePlatform(QApplication::applicationDirPath());
    platform->messages = std::make_unique<QtUserMessages>();
    platform->urls = std::make_unique<DesktopUrlOpener>();

    App app(*platform);
    LoadSettingsAtStart(app.settings(), *platform->registry, *platform->messages);
    app.showMain();
    return QApplication::exec();
}
