// machines.dat as the loader reads it (fields, records, the lines it cannot place), the edits a
// click and Delete make to it, and the lines the writers produce for what it read.
#include "core/hosts/HostFile.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

bool sameHost(const HostRecord& a, const HostRecord& b) {
    return a.name == b.name && a.address == b.address && a.flag == b.flag;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const HostList list = readHostList(bytes);
    // Every record takes at least its three delimiters, but the last one's may be the end.
    check(list.hosts.size() <= bytes.size() / 3 + 1);
    // The unplaced lines come in order, apart, and hold every host that is not whole.
    int last = 0;
    for (const HostLineRange& r : list.unplaced) {
        check(r.first > last + 1 || last == 0);
        check(r.first >= 1 && r.first <= r.last);
        last = r.last;
    }
    for (const HostRecord& h : list.hosts) {
        check(h.begin < h.end && h.flagBegin <= h.flagEnd && h.flagEnd <= h.end);
        check(h.end <= bytes.size());
        const bool placed =
            std::none_of(list.unplaced.begin(), list.unplaced.end(), [&](const HostLineRange& r) {
                return r.first <= h.line && h.line <= r.last;
            });
        check(placed == h.whole);
    }
    hostListUnplacedText(QStringLiteral("/f/machines.dat"), list);

    // A few hosts: an edit of a whole one changes its own bytes only and reads back with that
    // change alone; one that is not whole is never edited.
    const qsizetype edited = std::min<qsizetype>(list.hosts.size(), 4);
    for (qsizetype i = 0; i < edited; ++i) {
        const HostRecord& h = list.hosts[i];
        const std::optional<HostList> flagged = withLogFlag(list, int(i), h.flag != u"1");
        const std::optional<HostList> without = withoutHosts(list, {int(i)});
        check(h.whole || (!flagged && !without));
        if (flagged) {
            check(flagged->data.left(h.flagBegin) == bytes.left(h.flagBegin));
            check(flagged->data.mid(h.flagBegin + 1) == bytes.mid(h.flagEnd));
            const HostList& back = *flagged;
            check(back.hosts.size() == list.hosts.size());
            check((back.hosts[i].flag == u"1") != (h.flag == u"1"));
        }
        if (without) {
            const QByteArray cut = bytes.left(h.begin) + bytes.mid(h.end);
            check(without->data == cut || without->data == "\xef\xbb\xbf" + cut);
            const HostList& back = *without;
            check(back.hosts.size() == list.hosts.size() - 1);
            for (qsizetype j = 0; j < back.hosts.size(); ++j)
                check(sameHost(back.hosts[j], list.hosts[j < i ? j : j + 1]));
        }
    }

    // What the Add dialog writes for a host it was given reads back as that one whole host.
    for (qsizetype i = 0; i < edited; ++i) {
        const HostRecord& h = list.hosts[i];
        const std::optional<QByteArray> line = hostLine(h.name, h.address, true, list.encoding);
        if (!line) continue;
        const HostList back = readHostList("a,1.1.1.1,0\r\n" + *line + "\r\n");
        check(back.readsWhole() && back.hosts.size() == 2);
        check(back.hosts[1].name == h.name && back.hosts[1].address == h.address);
    }
    return 0;
}
