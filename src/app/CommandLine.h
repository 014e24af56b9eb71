#pragma once

#include <QString>
#include <QStringList>

// The desktop program's command line. It is read before the window system is reached, so that
// --help and --version work without a display. Qt's own options (-platform, -style, -session
// as a session manager restarts the program, ...) are left for QApplication to take.
struct CommandLine {
    enum class Action { Run, Help, Version, BadUsage };
    Action action = Action::Run;
    QString problem; // what is wrong, for BadUsage
};

// The arguments without the program's name. The first of --help, --version or a bad argument
// decides.
CommandLine parseCommandLine(const QStringList& arguments);

// The usage text that --help prints and a bad usage follows with.
QString commandLineUsage();
