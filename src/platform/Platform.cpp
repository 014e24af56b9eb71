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

Platform::Platform() = default;
Platform::~Platform() = default;
