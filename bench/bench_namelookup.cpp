// Looks up every name of a file (one a line) for both families and prints how long it took from
// the first lookup to the last answer, and how the lookups ended:
//
//   bench_namelookup korvane FILE [MAX_FRESH]  AresNameLookup, every name at once (MAX_FRESH:
//                                              its maxFreshLookups instead of the default)
//   bench_namelookup getaddrinfo_a FILE        the C library's batch of lookups (getaddrinfo_a,
//                                              GAI_WAIT: its own threads, the system's resolver)
//   bench_namelookup getaddrinfo FILE          getaddrinfo for one name after the other
//
// One line: "MODE names=N found=N notfound=N timedout=N failed=N ms=T".

#include "platform/AresNameLookup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Tally {
    int found = 0;
    int notFound = 0;
    int timedOut = 0;
    int failed = 0;
    // From the first lookup to the last answer.
    qint64 ms = 0;
};

Tally viaKorvane(const QList<QByteArray>& names, const AresNameLookup::Settings& settings) {
    std::mutex mutex;
    std::condition_variable allDone;
    Tally tally;
    int answered = 0;
    AresNameLookup lookup(settings);
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& name : names)
        lookup.lookUp(QString::fromLatin1(name), AddressFamily::Any, [&](const NameAnswer& a) {
            std::lock_guard lock(mutex);
            if (a.outcome == NameAnswer::Outcome::Found)
                ++tally.found;
            else if (a.outcome == NameAnswer::Outcome::NotFound)
                ++tally.notFound;
            else if (a.outcome == NameAnswer::Outcome::TimedOut)
                ++tally.timedOut;
            else
                ++tally.failed;
            if (++answered == names.size()) allDone.notify_all();
        });
    std::unique_lock lock(mutex);
    allDone.wait(lock, [&] { return answered == names.size(); });
    tally.ms = timer.elapsed();
    return tally;
}

void count(Tally& tally, int status) {
    if (status == 0)
        ++tally.found;
    else if (status == EAI_NONAME)
        ++tally.notFound;
    else if (status == EAI_AGAIN) // no server answered
        ++tally.timedOut;
    else
        ++tally.failed;
}

addrinfo bothFamilies() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    return hints;
}

Tally viaGetaddrinfo(const QList<QByteArray>& names) {
    Tally tally;
    const addrinfo hints = bothFamilies();
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& name : names) {
        addrinfo* list = nullptr;
        const int status = getaddrinfo(name.constData(), nullptr, &hints, &list);
        count(tally, status);
        if (status == 0) freeaddrinfo(list);
    }
    tally.ms = timer.elapsed();
    return tally;
}

Tally viaGetaddrinfoA(const QList<QByteArray>& names) {
    const addrinfo hints = bothFamilies();
    std::vector<gaicb> requests(names.size());
    std::vector<gaicb*> list(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        requests[i] = gaicb{};
        requests[i].ar_name = names[i].constData();
        requests[i].ar_request = &hints;
        list[i] = &requests[i];
    }
    Tally tally;
    QElapsedTimer timer;
    timer.start();
    getaddrinfo_a(GAI_WAIT, list.data(), int(list.size()), nullptr);
    tally.ms = timer.elapsed();
    for (gaicb& request : requests) {
        const int status = gai_error(&request);
        count(tally, status);
        if (status == 0) freeaddrinfo(request.ar_result);
    }
    return tally;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s korvane|getaddrinfo_a|getaddrinfo FILE [MAX_FRESH]\n",
                     argv[0]);
        return 2;
    }
    const QByteArray mode = argv[1];
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    QList<QByteArray> names;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) names << line.trimmed();

    Tally tally;
    if (mode == "korvane") {
        AresNameLookup::Settings settings;
        if (argc == 4) settings.maxFreshLookups = std::atoi(argv[3]);
        tally = viaKorvane(names, settings);
    } else if (mode == "getaddrinfo_a") {
        tally = viaGetaddrinfoA(names);
    } else if (mode == "getaddrinfo") {
        tally = viaGetaddrinfo(names);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    std::printf("%s names=%lld found=%d notfound=%d timedout=%d failed=%d ms=%lld\n",
                mode.constData(), static_cast<long long>(names.size()), tally.found, tally.notFound,
                tally.timedOut, tally.failed, static_cast<long long>(tally.ms));
    return 0;
}
