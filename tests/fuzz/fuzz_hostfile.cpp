// machines.dat as the loader reads it (fields and records) and writes it back, and as the Delete
// and launcher dialogs read it (lines split at their first two commas, written back).
#include "core/HostFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool truncated = false;
    HostTextEncoding encoding = HostTextEncoding::Utf8;
    const QList<HostRecord> hosts = ParseHostRecords(bytes, &truncated, &encoding);
    // Every record takes at least its three delimiters, but the last one's may be the end.
    if (hosts.size() > bytes.size() / 3 + 1) std::abort();
    // Whatever the loader read, the grid's rewrite writes so that it reads back the same.
    const std::optional<QByteArray> text = HostFileText(hosts, &encoding);
    if (!text) std::abort();
    bool cut = true;
    const QList<HostRecord> back = ParseHostRecords(*text, &cut);
    if (cut || back.size() != hosts.size()) std::abort();
    for (qsizetype i = 0; i < hosts.size(); ++i)
        if (back[i].name != hosts[i].name || back[i].address != hosts[i].address ||
            (back[i].flag == u"1") != (hosts[i].flag == u"1"))
            std::abort();

    bool mark = false;
    const QList<HostRow> rows = SplitHostRows(bytes, &mark);
    const QByteArray written = HostRowsText(rows, mark);
    // Written back and read again, the rows are the same rows.
    const QList<HostRow> again = SplitHostRows(written);
    if (again.size() != rows.size()) std::abort();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (HostRowLine(again[i]) != HostRowLine(rows[i])) std::abort();
    return 0;
}
