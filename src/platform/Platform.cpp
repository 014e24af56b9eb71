#include "Platform.h"

#include "Beeper.h"
#include "Clock.h"
#include "EchoService.h"
#include "RegistryStore.h"
#include "UserMessages.h"

Platform::Platform() = default;
Platform::~Platform() = default;
