/*
 * Fills a Platform with the concrete Linux services that the aliases below pick, so another
 * implementation is put in by changing its alias alone. Fields not set here keep their empty
 * defaults.
 */
#include "platform/AlsaBeeper.h"
#include "platform/AresNameLookup.h"
#include "platform/Clock.h"
#include "platform/FileRegistryStore.h"
#include "platform/LinuxIcmpEcho.h"
#include "platform/Platform.h"
#include "platform/ProgramRunner.h"

// The implementations this system uses.
using EchoImpl = LinuxIcmpEcho;
using BeeperImpl = AlsaBeeper;
using RegistryImpl = FileRegistryStore;
using NameLookupImpl = AresNameLookup;

std::unique_ptr<Platform> makeNativePlatform(const QString& programFolder) {
    auto platform = std::make_unique<Platform>();
    platform->echo = std::make_unique<EchoImpl>();
    platform->names = std::make_unique<NameLookupImpl>();
    platform->beeper = std::make_unique<BeeperImpl>();
    platform->registry = std::make_unique<RegistryImpl>(RegistryImpl::defaultPath());
    platform->clock = std::make_unique<SystemClock>();
    platform->runner = std::make_unique<ProcessRunner>();
    platform->programFolder = programFolder;
    // Joined as text with a slash of its own: "/opt/k" gives "/opt/k/history.db".
    platform->historyFile = programFolder + QStringLiteral("/history.db");
    return platform;
}
