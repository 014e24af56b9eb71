#include "Platform.h"

#include "Beeper.h"
#include "Clock.h"
#include "EchoService.h"
#include "Notifier.h"
#include "NotifyIcon.h"
#include "ProgramRunner.h"
#include "RegistryStore.h"
#include "UrlOpener.h"
#include "UserMessages.h"

#include <QDir>

Platform::Platform() = default;
Platform::~Platform() = default;

QString Platform::licencePath() const {
    return licenceFile.isEmpty() ? QDir(programFolder).filePath(QStringLiteral("License.txt"))
                                 : licenceFile;
}
