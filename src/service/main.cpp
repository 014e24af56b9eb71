// korvane-monitor: the host monitor without a window, for a server. It watches the hosts of
// machines.dat in its program folder as the desktop program does (passes every Delay seconds,
// failure counts, reports, pinglog.txt, Ping Results) and serves the state at /metrics for
// Prometheus.
//
//   korvane-monitor [--folder DIR] [--listen ADDRESS:PORT]... [--web.config.file FILE]
//                   [--buckets SECONDS,...]
//
// Messages go to the standard error. SIGTERM and SIGINT end it (logs closed), SIGHUP reads
// machines.dat and the settings (Pings, Delay) again; a list or settings that cannot be read then
// leave the hosts, or the values, of the last good read in use. Each host's outage is kept in
// monitor-state.json in the program folder, so that a restart continues it. Exit status 0 after a
// signal, 1 when the endpoint cannot listen, the web configuration cannot be used, the folder is
// missing or another copy (of korvane-monitor or korvane) works in it, 2 on bad usage.

#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "platform/Clock.h"
#include "platform/FileRegistryStore.h"
#include "platform/FolderLock.h"
#include "platform/Platform.h"
#include "platform/ProgramFolder.h"
#include "platform/RegistryStore.h"
#include "platform/SilentBeeper.h"
#include "platform/UnixSignals.h"
#include "platform/UserMessages.h"
#include "service/MetricsEndpoint.h"
#include "service/MonitorState.h"
#include "service/WebConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
const QString kDefaultListen = QStringLiteral("127.0.0.1:9427");

void printErr(const QString& text) {
    const QByteArray bytes = (QStringLiteral("korvane-monitor: ") + text + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// What the desktop program shows in a message box goes to the standard error: its first
// paragraph (a file's path, where it names one) and the second on one line, any further lines
// indented below.
class StderrMessages final : public UserMessages {
public:
    void message(const QString&, const QString& text) override {
        QString flat = text.trimmed();
        const qsizetype paragraph = flat.indexOf(QStringLiteral("\n\n"));
        if (paragraph > 0 && !flat.left(paragraph).contains(u'\n'))
            flat.replace(paragraph, 2, QStringLiteral(": "));
        flat.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
        flat.replace(u'\n', QStringLiteral("\n  "));
        printErr(flat);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    UnixSignals unixSignals;
    QCoreApplication::setApplicationName(QStringLiteral("korvane-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches the hosts of machines.dat in the program folder and serves their "
                       "state at /metrics for Prometheus."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption folderOption(
        QStringLiteral("folder"),
        QStringLiteral("The program folder: machines.dat, pinglog.txt, Ping Results "
                       "(default: as for korvane, the folder of this program, or the user's data "
                       "folder for an installed copy)."),
        QStringLiteral("DIR"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Where /metrics is served (default: %1; :PORT for every address; may be "
                       "given more than once).")
            .arg(kDefaultListen),
        QStringLiteral("ADDRESS:PORT"), kDefaultListen);
    const QCommandLineOption webConfigOption(
        QStringLiteral("web.config.file"),
        QStringLiteral("TLS and basic authentication for /metrics, in the web configuration "
                       "format of Prometheus exporters."),
        QStringLiteral("FILE"));
    const QCommandLineOption bucketsOption(
        QStringLiteral("buckets"),
        QStringLiteral("The upper bounds of the round-trip histogram in seconds, increasing and "
                       "separated by commas (default: %1).")
            .arg(QString::fromLatin1(kDefaultRoundTripBuckets)),
        QStringLiteral("SECONDS,..."), QString::fromLatin1(kDefaultRoundTripBuckets));
    parser.addOption(folderOption);
    parser.addOption(listenOption);
    parser.addOption(webConfigOption);
    parser.addOption(bucketsOption);
    if (!parser.parse(QCoreApplication::arguments())) {
        printErr(parser.errorText() + QStringLiteral(" (see --help)"));
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        printErr(QStringLiteral("unexpected argument \"%1\" (see --help)")
                     .arg(parser.positionalArguments().constFirst()));
        return kUsageError;
    }

    QString bucketsWhy;
    const std::optional<QList<double>> buckets =
        parseRoundTripBuckets(parser.value(bucketsOption), &bucketsWhy);
    if (!buckets) {
        printErr(QStringLiteral("--buckets: %1 (see --help)").arg(bucketsWhy));
        return kUsageError;
    }

    // Without --folder the same folder as korvane's beside it: an installed copy must not keep
    // its files beside its binary (in /usr/bin).
    const QString folder =
        QDir(parser.isSet(folderOption)
                 ? parser.value(folderOption)
                 : prepareProgramFolder(QCoreApplication::applicationDirPath()).folder)
            .absolutePath();
    if (!QFileInfo(folder).isDir()) {
        printErr(
            QStringLiteral("%1: the program folder does not exist or is no folder").arg(folder));
        return kFailed;
    }

    WebSecurity security;
    if (parser.isSet(webConfigOption)) {
        QString error;
        if (!loadWebConfig(parser.value(webConfigOption), &security, &error)) {
            printErr(error);
            return kFailed;
        }
    }

    auto messages = std::make_unique<StderrMessages>();
    // One copy per folder, korvane's own included, before any file of the folder is opened.
    FolderLock lock(folder);
    switch (lock.tryLock()) {
    case FolderLock::Outcome::Taken:
        break;
    case FolderLock::Outcome::Held:
        messages->message(QString(), folderInUseText(folder, lock.holder()));
        return kFailed;
    case FolderLock::Outcome::NoLock:
        printErr(QStringLiteral("%1: the program folder cannot be locked (%2); another copy "
                                "could run on it as well")
                     .arg(folder, lock.error()));
        break;
    }

    std::unique_ptr<Platform> platform = makeNativePlatform(folder);
    platform->beeper = std::make_unique<SilentBeeper>();
    platform->messages = std::move(messages);

    Settings settings;
    const QDateTime started = platform->clock->now();
    loadSettingsAtStart(settings, *platform->registry, *platform->messages);
    loadAddressFamily(settings, *platform->registry, *platform->messages);
    loadQualitySettings(settings, *platform->registry, *platform->messages);
    // A value the start had to replace by its default is no good read, for /metrics.
    const bool settingsRead =
        storedSettingsProblem(*platform->registry, *platform->messages).isEmpty();
    Monitor monitor(*platform, settings);
    // Scrapes are answered while a pass is under way.
    monitor.useOwnThread(true);
    QObject::connect(&monitor, &Monitor::hostLogShortened, &monitor, printErr);
    // Before the endpoint listens: a scrape right after a restart finds the outages going on.
    MonitorStateKeeper outages(monitor, *platform, settings);
    const QHash<HostId, HostOutage> continued = outages.restore();
    MetricsService metrics(monitor, settings);
    metrics.continueStreaks(continued);
    metrics.settingsReloaded(settingsRead, started);
    metrics.setRoundTripBuckets(*buckets);
    metrics.secure(security);
    QStringList urls;
    for (const QString& listen : parser.values(listenOption)) {
        QString error;
        if (!metrics.listen(listen, &error)) {
            printErr(QStringLiteral("cannot serve the metrics on %1: %2").arg(listen, error));
            return kFailed;
        }
        const QHostAddress address = metrics.address();
        const QString shown = address == QHostAddress::Any ? QStringLiteral("*")
                              : address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]").arg(address.toString())
                                  : address.toString();
        urls.append(QStringLiteral("%1://%2:%3/metrics")
                        .arg(security.tls ? QStringLiteral("https") : QStringLiteral("http"), shown)
                        .arg(metrics.port()));
    }
    printErr(
        QStringLiteral("program folder %1; metrics at %2%3")
            .arg(folder, urls.join(QStringLiteral(", ")),
                 security.users.isEmpty() ? QString() : QStringLiteral(" (basic authentication)")));

    // The reload of the start reads only the host list: the settings were read just before. A
    // reload waits for the end of a pass under way and then runs to its end in one go, before
    // the next signal is taken.
    const auto end = [&monitor] {
        monitor.shutDown();
        QCoreApplication::quit();
    };
    // A list that cannot be read leaves the hosts of the last good read watched: an operator's
    // slip must not stop the monitoring. /metrics tells whether the last reload was taken.
    QDateTime lastGoodRead;
    const QString settingsPath = FileRegistryStore::defaultPath();
    // The settings first, so that a pass the reload starts (no host before) runs on them. A
    // changed Delay counts for the wait under way, which goes on: no pass is added.
    const auto reloadSettings = [&](const QDateTime& at) {
        const QString problem =
            reloadStoredSettings(settings, *platform->registry, *platform->messages);
        loadAddressFamily(settings, *platform->registry, *platform->messages);
        loadQualitySettings(settings, *platform->registry, *platform->messages);
        if (!problem.isEmpty())
            platform->messages->message(
                QString(), QStringLiteral("%1\n\nThe settings cannot be read: %2 Pings %3 and "
                                          "Delay %4 stay in use.")
                               .arg(QDir::toNativeSeparators(settingsPath), problem)
                               .arg(settings.pings)
                               .arg(settings.delay));
        metrics.settingsReloaded(problem.isEmpty(), at);
    };
    const auto reloadOnce = [&](bool settingsToo) {
        const QDateTime at = platform->clock->now();
        if (settingsToo) reloadSettings(at);
        const Monitor::HostListReload outcome = monitor.reloadKeepingHosts();
        // Outages shown before the first pass end with a start that watches no host.
        if (monitor.hasNoHosts()) metrics.continueStreaks({});
        if (outcome.read) lastGoodRead = at;
        if (outcome.kept) {
            const qsizetype hosts = monitor.hosts().size();
            platform->messages->message(
                QString(),
                outcome.why + QStringLiteral("\n\nThe %1 of the last good read (%2) "
                                             "%3 still watched.")
                                  .arg(hosts == 1 ? QStringLiteral("host")
                                                  : QStringLiteral("%1 hosts").arg(hosts),
                                       lastGoodRead.toString(Qt::ISODate),
                                       hosts == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        }
        metrics.hostFileReloaded(outcome.read, at);
    };
    QObject::connect(&unixSignals, &UnixSignals::terminateRequested, &app, end);
    // A reload that comes during a pass runs at its end.
    QObject::connect(&unixSignals, &UnixSignals::reloadRequested, &monitor,
                     [&] { monitor.whenIdle([&reloadOnce] { reloadOnce(true); }); });

    monitor.load();
    QTimer::singleShot(0, &monitor,
                       [&] { monitor.whenIdle([&reloadOnce] { reloadOnce(false); }); });
    const int status = QCoreApplication::exec();
    monitor.shutDown();
    return status;
}
