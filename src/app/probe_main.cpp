// korvane-probe: pings address texts the way the monitor does and prints one result per text:
// dotted IPv4 texts, IPv6 literals and host names (looked up first, each over the family its
// text asks for or the system's order; a name still without an answer after the resolver's
// time-outs fails as the monitor's pass has it).
//
//   korvane-probe [--sequential] [--timeout MS] ADDRESS...
//   korvane-probe [--sequential] [--timeout MS] -f FILE
//   korvane-probe --version
//
// Prints "ADDRESS<TAB>RESULT" per input in input order (RESULT: round-trip ms, or minus an IP
// status code), then "probes=N answered=M wall_ms=X". Exit status 0 when it ran, 2 on bad usage.
// --version prints the version and the program folder that korvane beside this binary uses.

#include "core/names/NameCache.h"
#include "core/pass/Probe.h"
#include "platform/AresNameLookup.h"
#include "platform/Clock.h"
#include "platform/LinuxIcmpEcho.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kUsageError = 2;

void printErr(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int usage(const QString& problem) {
    if (!problem.isEmpty()) printErr(QStringLiteral("korvane-probe: %1\n").arg(problem));
    printErr(QStringLiteral("usage: korvane-probe [--sequential] [--timeout MS] ADDRESS...\n"
                            "       korvane-probe [--sequential] [--timeout MS] -f FILE\n"
                            "       korvane-probe --version\n"));
    return kUsageError;
}

// Every line of the file, each without its line end; a final line end starts no new line.
bool readLines(const QString& path, QList<QString>& lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray data = file.readAll();
    if (data.endsWith('\n')) data.chop(1);
    if (data.isEmpty()) return true;
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        lines.append(QString::fromLocal8Bit(line));
    }
    return true;
}

// One batch over every text, the names looked up first (waiting for every lookup to end).
QList<ProbeResult> pingWithNames(EchoService& echo, const QList<QString>& texts, int timeoutMs) {
    QList<HostTarget> targets;
    targets.reserve(texts.size());
    QList<NameQuery> queries;
    for (const QString& text : texts) {
        targets.append(parseHostTarget(text));
        if (targets.back().kind == HostTarget::Kind::Name)
            queries.append(nameQueryOf(targets.back(), AddressFamily::Any));
    }
    const auto target = [&targets](qsizetype i) -> const HostTarget& { return targets[i]; };
    if (queries.isEmpty()) return pingTargets(echo, targets.size(), target, {}, timeoutMs);
    AresNameLookup lookup;
    SystemClock clock;
    NameCache cache(lookup, clock);
    cache.resolve(queries);
    // Every lookup ends within the resolver's own time-outs; the bound is only a guard.
    cache.waitForLookups(60000);
    return pingTargets(echo, targets.size(), target, {&cache, AddressFamily::Any}, timeoutMs);
}

// The version, and the folders that korvane in the same folder as this binary uses.
int version() {
    const ProgramFolders folders = programFolderFor(QCoreApplication::applicationDirPath());
    const QString text =
        QStringLiteral("korvane-probe %1\nprogram folder: %2 (%3)\nlicence: %4\n")
            .arg(QStringLiteral(KORVANE_VERSION), folders.folder,
                 folders.installed ? QStringLiteral("installed copy: the user's data folder")
                                   : QStringLiteral("the folder of the binary"),
                 folders.licence);
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    bool sequential = false;
    int timeoutMs = kEchoTimeoutMs;
    QString listFile;
    bool haveListFile = false;
    QList<QString> texts;
    bool optionsDone = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // "-4 NAME" and "-6 NAME" (one argument) are addresses as machines.dat holds them.
        if (optionsDone || !a.startsWith(u'-') || a.startsWith(QLatin1String("-4 ")) ||
            a.startsWith(QLatin1String("-6 "))) {
            texts.append(a);
        } else if (a == QLatin1String("--")) {
            optionsDone = true;
        } else if (a == QLatin1String("--sequential")) {
            sequential = true;
        } else if (a == QLatin1String("--timeout") || a.startsWith(QLatin1String("--timeout="))) {
            QString value;
            if (a.size() > 9) {
                value = a.mid(10);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return usage(QStringLiteral("--timeout needs a value"));
            }
            bool ok = false;
            timeoutMs = value.toInt(&ok);
            if (!ok || timeoutMs < 0) return usage(QStringLiteral("bad time-out: %1").arg(value));
        } else if (a == QLatin1String("-f")) {
            if (i + 1 >= args.size() || haveListFile)
                return usage(QStringLiteral("-f needs one file"));
            listFile = args[++i];
            haveListFile = true;
        } else if (a == QLatin1String("--version")) {
            return version();
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            usage({});
            return 0;
        } else {
            return usage(QStringLiteral("unknown option: %1").arg(a));
        }
    }
    if (haveListFile) {
        if (!texts.isEmpty()) return usage(QStringLiteral("give addresses or -f FILE, not both"));
        if (!readLines(listFile, texts))
            return usage(QStringLiteral("cannot read %1").arg(listFile));
    } else if (texts.isEmpty()) {
        return usage(QStringLiteral("no address given"));
    }

    LinuxIcmpEcho echo;
    QElapsedTimer wall;
    wall.start();
    QList<ProbeResult> results;
    if (sequential) {
        results.reserve(texts.size());
        for (const QString& text : texts)
            results.append(pingWithNames(echo, {text}, timeoutMs).constFirst());
    } else {
        results = pingWithNames(echo, texts, timeoutMs);
    }
    const qint64 wallMs = wall.elapsed();

    const QString reason = echo.unavailableReason();
    if (!reason.isEmpty()) printErr(reason + u'\n');

    QByteArray out;
    out.reserve(texts.size() * 24 + 64);
    qsizetype answered = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        out += texts[i].toLocal8Bit();
        out += '\t';
        // An answer's whole ms; a failure as the history stores it, minus its status code.
        const ProbeResult& r = results[i];
        out += QByteArray::number(r.answered() ? r.roundTripMs() : r.toStoredValue());
        out += '\n';
        if (r.answered()) ++answered;
    }
    out += "probes=" + QByteArray::number(texts.size()) +
           " answered=" + QByteArray::number(answered) + " wall_ms=" + QByteArray::number(wallMs) +
           '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
