/*
 * Holds the parts of Platform that need more than its header's forward declarations.
 */
#include "platform/Platform.h"

#include "platform/Beeper.h"
#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/NameLookup.h"
#include "platform/Notifier.h"
#include "platform/NotifyIcon.h"
#include "platform/ProgramRunner.h"
#include "platform/RegistryStore.h"
#include "platform/UrlOpener.h"
#include "platform/UserMessages.h"

#include <QDir>

// Defined here because the unique_ptr members can delete their services only where those types are
// complete.
Platform::Platform() = default;
Platform::~Platform() = default;

QString Platform::licencePath() const {
    return licenceFile.isEmpty() ? QDir(programFolder).filePath(QStringLiteral("License.txt"))
                                 : licenceFile;
}
