/*
 * Loads the program's settings from the store, brings them into the ranges it can run with, and
 * writes changed ones back. Each function makes its own short-lived RegistryAccess and recognises
 * a missing value by the error text a read returns, which mostly leads to a default without a
 * message. Values that are present but unusable are collected as lines of text and shown together
 * by the loading functions. The storing functions write first and then update the Settings in
 * memory, whatever the store did with the write.
 */
#include "core/settings/Settings.h"

#include "core/settings/RegistryAccess.h"
#include "platform/RegistryStore.h"
#include "platform/UserMessages.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

namespace {
// value taken into Min to Max.
template <qint32 Min, qint32 Max> qint32 clamped(qint64 value) {
    // The clamp runs in 64 bits and the cast comes after it, so 5000000000 ends at Max instead of
    // wrapping to some value inside the range.
    return qint32(std::clamp<qint64>(value, Min, Max));
}
} // namespace

qint32 usablePings(qint64 pings) {
    return clamped<Settings::MinPings, Settings::MaxPings>(pings);
}

qint32 usableDelay(qint64 delay) {
    return clamped<Settings::MinDelay, Settings::MaxDelay>(delay);
}

namespace {

// A decimal whole number (surrounding whitespace and a sign allowed); one beyond 64 bits counts
// as the largest or smallest 64-bit number.
std::optional<qint64> wholeNumber(const QString& text) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (ok) return number;
    // toLongLong fails both for text that is no number and for one too large, so the digits are
    // looked at again to tell them apart: "12x" or a lone "-" gives nothing, while a sign followed
    // by twenty nines is still a number.
    QStringView digits = QStringView(text).trimmed();
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+')) digits = digits.sliced(1);
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // The extreme value keeps the direction of the overflow, so the caller's clamp lands on the
    // proper bound and its message says "above" or "below" correctly.
    return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// A stored number as the program runs with it. What is not taken as stored goes into told, as a
// line for the user; a value that does not exist ("Error") takes its default without a word.
qint32 usableNumber(const QString& name, const QString& stored, qint32 fallback,
                    qint32 (*usable)(qint64), QStringList& told) {
    if (stored == RegistryAccess::ErrorText) return fallback;
    QString shown = stored.trimmed();
    // Shortens only what the message shows; the number is parsed from the whole stored text.
    if (shown.size() > 40) shown = shown.first(40) + QStringLiteral("...");
    const std::optional<qint64> number = wholeNumber(stored);
    if (!number) {
        told.append(QStringLiteral("%1 \"%2\" is no whole number; its default %3 is used.")
                        .arg(name, shown, QString::number(fallback)));
        return fallback;
    }
    // The comparison below is made in 64 bits against the unclamped number, so each correction is
    // noticed. SlowMs stored as 500 becomes 199 and tells "SlowMs 500 is above 199; 199 is used."
    const qint32 used = usable(*number);
    if (used != *number) {
        told.append(QStringLiteral("%1 %2 is %3 %4; %4 is used.")
                        .arg(name, shown,
                             *number < used ? QStringLiteral("below") : QStringLiteral("above"),
                             QString::number(used)));
    }
    return used;
}

// The store's notice (empty for none) and the stored values not taken as they are, in one
// message that begins with the file's path.
void tellUnusable(RegistryStore& store, UserMessages& messages, QString text,
                  const QStringList& told) {
    // A non-empty text already begins with the file's path, so the path is asked for only when
    // there is no notice to lead the message.
    if (!told.isEmpty()) {
        const QString values =
            QStringLiteral("Some settings cannot be used as they are stored:\n") + told.join(u'\n');
        if (!text.isEmpty())
            text += QStringLiteral("\n\n") + values;
        else if (const QString where = store.filePath(); !where.isEmpty())
            text = where + QStringLiteral("\n\n") + values;
        else
            text = values;
    }
    if (!text.isEmpty()) messages.message(QStringLiteral("Korvane"), text);
}

} // namespace

void loadSettingsAtStart(Settings& settings, RegistryStore& store, UserMessages& messages) {
    RegistryAccess registry(store, messages);
    const QString& key = RegistryAccess::SettingsKey;
    QStringList told;

    // Only the presence of Installed matters, not its content: the "True" written below is binary
    // and reads back as "Tru" here, which is still not the error text.
    if (registry.getStringValue(key, QStringLiteral("Installed")) == RegistryAccess::ErrorText) {
        registry.createKey(key);
        registry.setBinaryValue(key, QStringLiteral("Installed"), QStringLiteral("True"));
        // Stored as binary and read with getBinaryValue, which keeps every character. Through
        // getStringValue a binary "30" would come back as "3".
        registry.setBinaryValue(key, QStringLiteral("Pings"),
                                QString::number(Settings::DefaultPings));
        registry.setBinaryValue(key, QStringLiteral("Delay"),
                                QString::number(Settings::DefaultDelay));
        // Whatever the writes achieved: a store that cannot be written runs on the defaults.
        settings.pings = Settings::DefaultPings;
        settings.delay = Settings::DefaultDelay;
    } else {
        settings.pings = usableNumber(QStringLiteral("Pings"),
                                      registry.getBinaryValue(key, QStringLiteral("Pings")),
                                      Settings::DefaultPings, usablePings, told);
        settings.delay = usableNumber(QStringLiteral("Delay"),
                                      registry.getBinaryValue(key, QStringLiteral("Delay")),
                                      Settings::DefaultDelay, usableDelay, told);
    }

    // One message for all of it; the store's notice begins with the file's path.
    tellUnusable(store, messages, store.takeNotice(), told);
}

// Looks at the form of the stored values, not at their range: an out-of-range number that fits 32
// bits passes and is clamped by the load. A missing value reads as the error text, fails the
// conversion and so is named as well. Returns an empty text when there is nothing to tell.
QString storedSettingsProblem(RegistryStore& store, UserMessages& messages) {
    RegistryAccess registry(store, messages);
    const QString& key = RegistryAccess::SettingsKey;
    if (registry.getStringValue(key, QStringLiteral("Installed")) == RegistryAccess::ErrorText)
        return QStringLiteral("The settings do not hold the key %1.").arg(key);
    QStringList bad;
    for (const QString& name : {QStringLiteral("Pings"), QStringLiteral("Delay")}) {
        bool ok = false;
        registry.getBinaryValue(key, name).toInt(&ok, 10);
        if (!ok) bad << name;
    }
    if (bad.isEmpty()) return {};
    // The loop tries two names, so a list that does not hold exactly one holds both.
    return bad.size() == 1
               ? QStringLiteral("%1 is missing or no whole number.").arg(bad.constFirst())
               : QStringLiteral("Pings and Delay are missing or no whole numbers.");
}

QString reloadStoredSettings(Settings& settings, RegistryStore& store, UserMessages& messages) {
    // This check has to come before the load, which would answer a missing Installed value by
    // writing the defaults to the store. Returning here also leaves the running settings as they
    // were.
    QString problem = storedSettingsProblem(store, messages);
    if (!problem.isEmpty()) return problem;
    // The key is there, so the start's load reads and writes nothing.
    Settings read = settings;
    // Loads into a copy, and only Pings and Delay are taken over from it; the other settings keep
    // their running values.
    loadSettingsAtStart(read, store, messages);
    settings.pings = read.pings;
    settings.delay = read.delay;
    return {};
}

bool readNotify(RegistryStore& store, UserMessages& messages) {
    return notifyIsOn(RegistryAccess(store, messages)
                          .getStringValue(RegistryAccess::SettingsKey, QStringLiteral("Notify")));
}

// Only the exact text "0" turns notices off. A missing value arrives as the error text and so
// counts as on, as do "00" and "false".
bool notifyIsOn(const QString& notify) {
    return notify != QLatin1String("0");
}

void storeNotify(Settings& settings, RegistryStore& store, UserMessages& messages, bool on) {
    const QString text = on ? QStringLiteral("1") : QStringLiteral("0");
    // Written as a string value because readNotify uses getStringValue, which drops the last
    // character of a binary one: a binary "0" would read as empty, and so as on.
    RegistryAccess(store, messages)
        .setStringValue(RegistryAccess::SettingsKey, QStringLiteral("Notify"), text);
    settings.notify = on;
}

// A missing Beep gives the error text, which is neither "False" nor a number, so the beep is on by
// default.
bool readBeep(RegistryStore& store, UserMessages& messages) {
    return !beepReadsFalse(
        RegistryAccess(store, messages)
            .getStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep")));
}

QString readMetricsListen(RegistryStore& store, UserMessages& messages) {
    const QString value =
        RegistryAccess(store, messages)
            .getStringValue(RegistryAccess::SettingsKey, QStringLiteral("MetricsListen"))
            .trimmed();
    // A missing value becomes the empty text, so callers need not know the error word.
    return value == RegistryAccess::ErrorText ? QString() : value;
}

bool beepReadsFalse(const QString& beep) {
    const QString t = beep.trimmed();
    if (t.compare(u"False", Qt::CaseInsensitive) == 0) return true;
    bool isNumber = false;
    // The C locale fixes the decimal point whatever the user's language, so "0", "0.0" and "-0"
    // read as false on every system. Text that is no number, the empty one included, does not.
    const double n = QLocale::c().toDouble(t, &isNumber);
    return isNumber && n == 0;
}

AddressFamily readAddressFamily(RegistryStore& store, UserMessages& messages, QString* why) {
    const QString text =
        RegistryAccess(store, messages)
            .getStringValue(RegistryAccess::SettingsKey, QStringLiteral("AddressFamily"))
            .trimmed();
    // A value that does not exist reads as the store's "Error".
    if (text == RegistryAccess::ErrorText) return AddressFamily::Any;
    if (text == QLatin1String("4")) return AddressFamily::V4;
    if (text == QLatin1String("6")) return AddressFamily::V6;
    // The value is Any in either case; the comparison only decides whether there is something to
    // tell. A value that exists but is empty is told too. A caller that wants no explanation
    // passes null for why.
    if (text.compare(QLatin1String("any"), Qt::CaseInsensitive) != 0 && why)
        *why = QStringLiteral("AddressFamily \"%1\" is not any, 4 or 6; any is used.").arg(text);
    return AddressFamily::Any;
}

void loadAddressFamily(Settings& settings, RegistryStore& store, UserMessages& messages) {
    QString why;
    settings.addressFamily = readAddressFamily(store, messages, &why);
    if (!why.isEmpty()) messages.message(QStringLiteral("Korvane"), why);
}

QualitySettings readQualitySettings(RegistryStore& store, UserMessages& messages,
                                    QStringList* told) {
    using Q = QualitySettings;
    RegistryAccess registry(store, messages);
    const auto stored = [&registry](const char* name) {
        return registry.getStringValue(RegistryAccess::SettingsKey, QLatin1String(name));
    };
    QStringList lines;
    // Starts out with the defaults, so a missing or unknown SlowMode needs no assignment below and
    // stays fixed.
    QualitySettings q;
    static_assert(Q::DefaultSlowMode == SlowMode::Fixed, "the text below names the default");
    const QString mode = stored("SlowMode").trimmed();
    if (mode.compare(u"off", Qt::CaseInsensitive) == 0)
        q.slowMode = SlowMode::Off;
    else if (mode.compare(u"fixed", Qt::CaseInsensitive) == 0)
        q.slowMode = SlowMode::Fixed;
    else if (mode.compare(u"dynamic", Qt::CaseInsensitive) == 0)
        q.slowMode = SlowMode::Dynamic;
    else if (mode != RegistryAccess::ErrorText)
        lines.append(QStringLiteral("SlowMode \"%1\" is not off, fixed or dynamic; fixed is used.")
                         .arg(mode));
    // The ranges of QualitySettings are applied one value at a time, each with its own line in the
    // message: a LossWindow of 1 becomes 2, while a LossPct of 0 is in range and switches the loss
    // check off.
    q.slowMs = usableNumber(QStringLiteral("SlowMs"), stored("SlowMs"), Q::DefaultSlowMs,
                            clamped<Q::MinSlowMs, Q::MaxSlowMs>, lines);
    q.slowPings =
        usableNumber(QStringLiteral("SlowPings"), stored("SlowPings"), Q::DefaultSlowPings,
                     clamped<Q::MinSlowPings, Q::MaxSlowPings>, lines);
    q.lossPct = usableNumber(QStringLiteral("LossPct"), stored("LossPct"), Q::DefaultLossPct,
                             clamped<Q::MinLossPct, Q::MaxLossPct>, lines);
    q.lossWindow =
        usableNumber(QStringLiteral("LossWindow"), stored("LossWindow"), Q::DefaultLossWindow,
                     clamped<Q::MinLossWindow, Q::MaxLossWindow>, lines);
    // Lines are added to what the caller has already collected; with null the corrected values are
    // used without a word.
    if (told) *told += lines;
    return q;
}

void loadQualitySettings(Settings& settings, RegistryStore& store, UserMessages& messages) {
    QStringList told;
    settings.quality = readQualitySettings(store, messages, &told);
    // No store notice is passed, so the message begins with the store's file path if it has one.
    // With nothing to tell, no message appears.
    tellUnusable(store, messages, {}, told);
}

// These words must stay the ones readQualitySettings compares with, or a stored mode would not
// survive the next read.
QString slowModeText(SlowMode mode) {
    switch (mode) {
    case SlowMode::Off:
        return QStringLiteral("off");
    case SlowMode::Fixed:
        return QStringLiteral("fixed");
    case SlowMode::Dynamic:
        return QStringLiteral("dynamic");
    }
    // Reached only by a value outside the enumerators; it gives the same mode the reader falls
    // back to.
    return QStringLiteral("fixed");
}

void storeQualitySettings(Settings& settings, RegistryStore& store, UserMessages& messages,
                          const QualitySettings& quality) {
    RegistryAccess registry(store, messages);
    const auto set = [&registry](const char* name, const QString& text) {
        // Numbers go in as string values too, since they are read with getStringValue: a binary
        // "100" would come back as 10.
        registry.setStringValue(RegistryAccess::SettingsKey, QLatin1String(name), text);
    };
    set("SlowMode", slowModeText(quality.slowMode));
    set("SlowMs", QString::number(quality.slowMs));
    set("SlowPings", QString::number(quality.slowPings));
    set("LossPct", QString::number(quality.lossPct));
    set("LossWindow", QString::number(quality.lossWindow));
    // Taken over as given, without clamping. A value outside its range would run until the next
    // read, which brings it to the nearest bound.
    settings.quality = quality;
}
