#pragma once

#include "platform/RegistryStore.h"

#include <QString>
#include <optional>

class UserMessages;

// The access layer through which every read and write of the settings store goes. Paths are full
// key paths: a root name ("HKEY_LOCAL_MACHINE"), then "\" and the sub-key path.
//
// Writes report nothing to the caller: a path or key that cannot be used leaves the store
// unchanged; but when a write has kept a copy of a damaged store file before writing it anew, the
// user is told at once where it is. Reads give
// "Error" when the key cannot be opened or the value does not exist, and nothing (an empty text)
// when the path is malformed or names no root. Texts are stored in the locale's 8-bit encoding.
class RegistryAccess {
public:
    using Root = RegistryStore::Root;

    static inline const QString SettingsKey =
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ICMP Korvane");
    static inline const QString ErrorText = QStringLiteral("Error");

    struct KeyPath {
        std::optional<Root> root; // none: the calling operation does nothing
        QString subKey;           // empty: the root key itself
    };

    RegistryAccess(RegistryStore& store, UserMessages& messages);

    void createKey(const QString& path);
    // An empty text stores an empty binary value.
    void setBinaryValue(const QString& path, const QString& name, const QString& text);
    void setStringValue(const QString& path, const QString& name, const QString& text);
    // The stored bytes as text, nothing trimmed (an empty value gives the empty text).
    QString getBinaryValue(const QString& path, const QString& name);
    // The value read into a 255-byte buffer: "Error" when it does not fit with the terminator a
    // string value gets; otherwise its text with spaces trimmed from both ends. A binary value has
    // no terminator, so the one dropped is its own last character ("True" reads "Tru").
    QString getStringValue(const QString& path, const QString& name);

    // Root and sub-key of a path. A path not beginning with "HKEY_" or ending in "\" shows the
    // "Incorrect Format:" message and gives no root.
    KeyPath splitKeyPath(const QString& path);
    // Exact, case-sensitive match of the seven root names.
    static std::optional<Root> rootKeyHandle(const QString& name);

private:
    void tellNotice();

    RegistryStore& m_store;
    UserMessages& m_messages;
};
