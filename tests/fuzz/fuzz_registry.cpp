// The settings store's file: whatever parses must write out to a text that parses to the same
// keys and values (writing it out again gives the same text).
#include "platform/FileRegistryStore.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QByteArray> once = ReformatRegistryFile(raw);
    if (!once) return 0;
    const std::optional<QByteArray> twice = ReformatRegistryFile(*once);
    if (!twice || *twice != *once) std::abort();
    return 0;
}
