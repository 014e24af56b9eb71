// The settings store's file: what it reads must write out to a text that reads to the same keys
// and values with no line left out (writing it out again gives the same text), and a line that
// cannot be read costs nothing but itself.
#include "platform/FileRegistryStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype unread = 0;
    const QByteArray once = reformatRegistryFile(raw, &unread);
    qsizetype unreadAgain = -1;
    const QByteArray twice = reformatRegistryFile(once, &unreadAgain);
    if (unreadAgain != 0 || twice != once) std::abort();

    // One more line that cannot be read, after the others: the same keys and values.
    qsizetype unreadMore = 0;
    if (reformatRegistryFile(raw + "\n\x01\n", &unreadMore) != once || unreadMore != unread + 1)
        std::abort();
    return 0;
}
