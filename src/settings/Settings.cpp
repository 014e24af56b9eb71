/*
 * Moves the settings between the registry store and the working copy in Settings, each access
 * going through a short-lived modRegistry. The start's load repairs what it finds: without the
 * Installed marker it writes the defaults, and a number it cannot parse is replaced by its default
 * in memory only. A reload is strict instead: it first has the stored values checked and changes
 * nothing when there is a problem. The remaining functions read or write single text values, where
 * a failed read comes back as modRegistry::ErrorText.
 */
#include "Settings.h"

#include "modRegistry.h"
#include "platform/RegistryStore.h"
#include "platform/UserMessages.h"

#include <QStringList>

namespace {

// A decimal whole number that fits 32 bits (surrounding whitespace and a sign allowed), else the
// fallback; "Error" from a failed read is no number either.
qint32 wholeNumberOr(const QString& text, qint32 fallback) {
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // "12.5" and "3000000000" both give the fallback: the first is no whole number, the second
    // does not fit an int.
    return ok ? number : fallback;
}

} // namespace

void LoadSettingsAtStart(Settings& settings, RegistryStore& store, UserMessages& messages) {
    modRegistry registry(store, messages);
    const QString& key = modRegistry::SettingsKey;

    // Only the marker decides: when it can be read, a missing Pings or Delay is not written back.
    if (registry.GetStringValue(key, QStringLiteral("Installed")) == modRegistry::ErrorText) {
        registry.CreateKey(key);
        registry.SetBinaryValue(key, QStringLiteral("Installed"), QStringLiteral("True"));
        registry.SetBinaryValue(key, QStringLiteral("Pings"),
                                QString::number(Settings::DefaultPings));
        registry.SetBinaryValue(key, QStringLiteral("Delay"),
                                QString::number(Settings::DefaultDelay));
        // Whatever the writes achieved: a store that cannot be written runs on the defaults.
        settings.Pings = Settings::DefaultPings;
        settings.Delay = Settings::DefaultDelay;
    } else {
        settings.Pings = wholeNumberOr(registry.GetBinaryValue(key, QStringLiteral("Pings")),
                                       Settings::DefaultPings);
        settings.Delay = wholeNumberOr(registry.GetBinaryValue(key, QStringLiteral("Delay")),
                                       Settings::DefaultDelay);
    }

    // Taken after the reads and writes above, so that a notice they give rise to is shown in this
    // same call.
    const QString notice = store.takeNotice();
    if (!notice.isEmpty()) messages.message(QStringLiteral("Korvane"), notice);
}

// Empty means both numbers can be used. With Pings "5" and Delay "abc" the result is "Delay is
// missing or no whole number."
QString StoredSettingsProblem(RegistryStore& store, UserMessages& messages) {
    modRegistry registry(store, messages);
    const QString& key = modRegistry::SettingsKey;
    // Leaving here also keeps ReloadSettings from reaching the branch of the load that writes
    // defaults.
    if (registry.GetStringValue(key, QStringLiteral("Installed")) == modRegistry::ErrorText)
        return QStringLiteral("The settings do not hold the key %1.").arg(key);
    QStringList bad;
    for (const QString& name : {QStringLiteral("Pings"), QStringLiteral("Delay")}) {
        bool ok = false;
        registry.GetBinaryValue(key, name).toInt(&ok, 10);
        if (!ok) bad << name;
    }
    if (bad.isEmpty()) return {};
    return bad.size() == 1
               ? QStringLiteral("%1 is missing or no whole number.").arg(bad.constFirst())
               : QStringLiteral("Pings and Delay are missing or no whole numbers.");
}

QString ReloadSettings(Settings& settings, RegistryStore& store, UserMessages& messages) {
    const QString problem = StoredSettingsProblem(store, messages);
    if (!problem.isEmpty()) return problem;
    // The key is there, so the start's load reads and writes nothing.
    Settings read = settings;
    LoadSettingsAtStart(read, store, messages);
    // Only these two are taken over; the other fields of settings keep their values.
    settings.Pings = read.Pings;
    settings.Delay = read.Delay;
    return {};
}

QString ReadNotify(RegistryStore& store, UserMessages& messages) {
    return modRegistry(store, messages)
        .GetStringValue(modRegistry::SettingsKey, QStringLiteral("Notify"));
}

// Only the exact text "0" turns it off: an empty text or the error text of a failed read counts as
// on.
bool NotifyIsOn(const QString& notify) {
    return notify != QLatin1String("0");
}

void StoreNotify(Settings& settings, RegistryStore& store, UserMessages& messages, bool on) {
    const QString text = on ? QStringLiteral("1") : QStringLiteral("0");
    modRegistry(store, messages)
        .SetStringValue(modRegistry::SettingsKey, QStringLiteral("Notify"), text);
    // Set whether or not the write succeeded, so the choice holds for this run.
    settings.Notify = text;
}

QString ReadBeep(RegistryStore& store, UserMessages& messages) {
    return modRegistry(store, messages)
        .GetStringValue(modRegistry::SettingsKey, QStringLiteral("Beep"));
}

QString ReadMetricsListen(RegistryStore& store, UserMessages& messages) {
    const QString value =
        modRegistry(store, messages)
            .GetStringValue(modRegistry::SettingsKey, QStringLiteral("MetricsListen"))
            .trimmed();
    // A failed read looks the same to the caller as an empty value.
    return value == modRegistry::ErrorText ? QString() : value;
}
