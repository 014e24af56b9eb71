#pragma once

#include <QString>
#include <memory>

class Beeper;
class Clock;
class EchoService;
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
    // The folder that holds the program file: machines.dat, pinglog.txt, Ping Results.
    QString programFolder;
};

// The Linux services; messages is left for the caller (it needs the window toolkit).
std::unique_ptr<Platform> makeNativePlatform(const QString& programFolder);
