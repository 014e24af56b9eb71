#pragma once

#include <QString>
#include <functional>
#include <memory>

class Beeper;
class Clock;
class EchoService;
class NameLookup;
class NotifyIcon;
class Notifier;
class ProgramRunner;
class UrlOpener;
class RegistryStore;
class UserMessages;

// The services the rest of the program may use. main.cpp builds the native set
// (makeNativePlatform); tests build one from fakes.
struct Platform {
    Platform();
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    std::unique_ptr<EchoService> echo;
    std::unique_ptr<RegistryStore> registry;
    std::unique_ptr<Beeper> beeper;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserMessages> messages;
    std::unique_ptr<ProgramRunner> runner;
    std::unique_ptr<UrlOpener> urls;
    // Makes the notification-area icon (it needs the window toolkit, like messages and urls).
    std::function<std::unique_ptr<NotifyIcon>()> makeNotifyIcon;
    // The desktop's notification service (none: the tray's balloon or nothing).
    std::unique_ptr<Notifier> notifier;
    // Looks up the hosts given by name (none: names are bad destinations). Last, so that it
    // stops before the services its answers use go.
    std::unique_ptr<NameLookup> names;
    // The folder that holds the program file: machines.dat, pinglog.txt, Ping Results.
    QString programFolder;
    // The probe history's database (history.db in the program folder); empty: no history.
    QString historyFile;
    // The licence that the about box shows; empty means License.txt in the program folder.
    QString licenceFile;
    QString licencePath() const;
    // The documentation that Help opens (README.md); empty when none was found.
    QString documentationFile;
};

// The Linux services; messages, urls and makeNotifyIcon are left for the caller (they need the
// window toolkit).
std::unique_ptr<Platform> makeNativePlatform(const QString& programFolder);
