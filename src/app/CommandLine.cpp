/*
 * Sorts the arguments into run, help, version or bad usage without needing an application object.
 * The parser walks the list once, left to right, and returns at the first argument that decides.
 * Qt's options are only recognised and stepped over, so the caller's own argv still carries them
 * to QApplication.
 */
#include "app/CommandLine.h"

#include <QSet>

namespace {

// The options QGuiApplication, QApplication and the X11 platform take, without their leading
// dash (Qt takes them with one or two).
const QSet<QString>& qtOptionsWithValue() {
    // A name belongs here only if it takes a value: the parser skips the argument after it, so a
    // plain flag listed here would hide the next option.
    static const QSet<QString> options{QStringLiteral("platform"),
                                       QStringLiteral("platformpluginpath"),
                                       QStringLiteral("platformtheme"),
                                       QStringLiteral("plugin"),
                                       QStringLiteral("qwindowgeometry"),
                                       QStringLiteral("qwindowicon"),
                                       QStringLiteral("qwindowtitle"),
                                       QStringLiteral("session"),
                                       QStringLiteral("display"),
                                       QStringLiteral("geometry"),
                                       QStringLiteral("title"),
                                       QStringLiteral("icon"),
                                       QStringLiteral("name"),
                                       QStringLiteral("visual"),
                                       QStringLiteral("style"),
                                       QStringLiteral("stylesheet"),
                                       QStringLiteral("qmljsdebugger")};
    return options;
}

const QSet<QString>& qtFlags() {
    static const QSet<QString> flags{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                     QStringLiteral("nograb"),  QStringLiteral("dograb"),
                                     QStringLiteral("sync"),    QStringLiteral("testability")};
    return flags;
}

CommandLine badUsage(const QString& problem) {
    return {CommandLine::Action::BadUsage, problem};
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return {CommandLine::Action::Help, {}};
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return {CommandLine::Action::Version, {}};
        // Refuses plain words, an empty argument and a lone "-".
        if (!argument.startsWith(u'-') || argument.size() < 2)
            return badUsage(QStringLiteral("unexpected argument: %1").arg(argument));
        // "-style=fusion" and "--style=fusion" both come down to "style", with equals at 5.
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(u'=');
        if (equals >= 0) name.truncate(equals);
        if (qtOptionsWithValue().contains(name)) {
            // The index moves only when there is no "=": for "-style fusion" it steps onto
            // "fusion" and the loop then passes it. The value is not looked at, so "-title --help"
            // makes "--help" the title.
            if (equals < 0 && ++i == arguments.size())
                return badUsage(QStringLiteral("%1 needs a value").arg(argument));
            continue;
        }
        // A flag given a value, such as "-sync=1", falls through to the unknown options.
        if (equals < 0 && qtFlags().contains(name)) continue;
        return badUsage(QStringLiteral("unknown option: %1").arg(argument));
    }
    // The default action is Run; an empty list ends here too.
    return {};
}

QString commandLineUsage() {
    return QStringLiteral(
        "usage: korvane [--help | --version]\n"
        "Watches the hosts of machines.dat in the program folder by ICMP echo and shows them in a\n"
        "window.\n"
        "  -h, --help     print this text and end\n"
        "  -v, --version  print the version, the program folder and the licence's path, and end\n"
        "Qt's own options (-platform, -style, -session, ...) go to Qt.\n");
}
