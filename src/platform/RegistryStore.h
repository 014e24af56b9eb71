#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// A store of named values under key paths, in the manner of the Windows registry: each value has
// a kind (binary or string) and its exact bytes. Keys live below one of the predefined roots. A
// sub-key path is key names separated by "\" (an empty name, from a leading, trailing or doubled
// "\", makes the path unusable); key names and value names compare case-insensitively.
class RegistryStore {
public:
    enum class Root {
        ClassesRoot,
        CurrentUser,
        LocalMachine,
        Users,
        PerformanceData,
        CurrentConfig,
        DynData
    };
    enum class Kind { Binary, String };

    static constexpr std::array<Root, 7> Roots{
        Root::ClassesRoot,     Root::CurrentUser,   Root::LocalMachine, Root::Users,
        Root::PerformanceData, Root::CurrentConfig, Root::DynData};
    // The registry's name of a root, e.g. "HKEY_LOCAL_MACHINE".
    static constexpr const char* rootName(Root root) {
        switch (root) {
        case Root::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case Root::CurrentUser:
            return "HKEY_CURRENT_USER";
        case Root::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case Root::Users:
            return "HKEY_USERS";
        case Root::PerformanceData:
            return "HKEY_PERFORMANCE_DATA";
        case Root::CurrentConfig:
            return "HKEY_CURRENT_CONFIG";
        case Root::DynData:
            return "HKEY_DYN_DATA";
        }
        return "";
    }

    struct Value {
        Kind kind = Kind::Binary;
        QByteArray data;
    };

    virtual ~RegistryStore() = default;

    // Creates the key (and any missing key above it); an existing key keeps its values.
    virtual bool createKey(Root root, const QString& subKey) = 0;
    // Whether the key exists (an empty subKey is the root itself, which always exists).
    virtual bool keyExists(Root root, const QString& subKey) const = 0;
    // Stores a value under an existing key; false (and nothing stored) when the key is missing or
    // the store cannot be written.
    virtual bool setValue(Root root, const QString& subKey, const QString& name, Kind kind,
                          const QByteArray& data) = 0;
    // The value, or nullopt when the key or the value does not exist or cannot be read.
    virtual std::optional<Value> value(Root root, const QString& subKey,
                                       const QString& name) const = 0;
    // A text for the user about the store's file, once: what the latest read found wrong with it
    // (a file it cannot read, lines it cannot read) and a copy of the file it kept before writing
    // it anew. Empty when there is nothing to tell.
    virtual QString takeNotice() = 0;
    // The file the store keeps its keys in, as the user would look for it; empty when it keeps
    // them elsewhere.
    virtual QString filePath() const { return {}; }
    // The part of takeNotice() that changes bring: a copy of a damaged file kept before it was
    // written anew (told with the lines it could not read). Empty when none was kept since.
    virtual QString takeChangeNotice() { return {}; }
};
