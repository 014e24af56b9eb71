/*
 * Checks and makes bcrypt hashes with libxcrypt. A check tests the form of the stored text, hashes
 * the password with that text as the setting and compares the two; making a hash draws a fresh
 * setting first and runs the same function. Each call has its own work area, and the one thing
 * calls share is an atomic counter.
 */
#include "platform/PasswordHash.h"

#include <crypt.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {
std::atomic<quint64> g_checksMade{0};
} // namespace

quint64 bcryptChecksMade() {
    return g_checksMade.load();
}

bool isBcryptHash(const QByteArray& hash) {
    // The size test comes first, so the fixed indexes below are in range even for an empty text.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
    // "12" gives 1 * 10 + 2 = 12; "03" gives 3 and is refused.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (qsizetype i = 7; i < hash.size(); ++i) {
        const char c = hash[i];
        const bool alphabet = c == '.' || c == '/' || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphabet) return false;
    }
    return true;
}

bool bcryptMatches(const QByteArray& password, const QByteArray& hash) {
    // A password with a NUL byte cannot reach crypt whole; bcrypt would see a shorter one.
    if (!isBcryptHash(hash) || password.contains('\0')) return false;
    // On the heap because the struct takes tens of kilobytes, much for a thread's stack;
    // make_unique also zeroes it.
    auto data = std::make_unique<crypt_data>();
    ++g_checksMade;
    const char* result =
        crypt_rn(password.constData(), hash.constData(), data.get(), int(sizeof(crypt_data)));
    // crypt reports a failure as null or as a text that starts with "*", which no bcrypt hash
    // does.
    if (!result || result[0] == '*') return false;
    const size_t length = std::strlen(result);
    if (length != size_t(hash.size())) return false;
    // Compared in full whatever the first difference, so the time tells nothing of the hash.
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(result[i] ^ hash[qsizetype(i)]);
    return difference == 0;
}

QByteArray bcryptHash(const QByteArray& password, int cost) {
    if (password.contains('\0')) return {};
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in (null, 0), libxcrypt takes them from the system's random
    // source.
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt,
                          int(sizeof salt)))
        return {};
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_rn(password.constData(), salt, data.get(), int(sizeof(crypt_data)));
    if (!result || result[0] == '*') return {};
    return QByteArray(result);
}
