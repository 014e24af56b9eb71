#pragma once

#include "RegistryStore.h"

// Placeholder until the file-backed store lands: stores nothing.
class FileRegistryStore final : public RegistryStore {
public:
    explicit FileRegistryStore(const QString&) {}
    static QString defaultPath() { return {}; }
    bool createKey(Root, const QString&) override { return false; }
    bool keyExists(Root, const QString&) const override { return false; }
    bool setValue(Root, const QString&, const QString&, Kind, const QByteArray&) override {
        return false;
    }
    std::optional<Value> value(Root, const QString&, const QString&) const override { return {}; }
    QString takeNotice() override { return {}; }
};
