#pragma once

#include "core/quality/HostQuality.h"
#include "platform/IpAddress.h"

#include <QString>
#include <QtGlobal>

class RegistryStore;
class UserMessages;

// The working copies of the settings the program runs with. One instance lives in the program's
// App object; the windows that change a setting store it and update the copy at the same time.
struct Settings {
    static constexpr qint32 DefaultPings = 10;
    static constexpr qint32 DefaultDelay = 30;
    // The numbers the program runs with: what the Configuration dialog offers (1 to 100 failures,
    // up to 1000 seconds), and a Delay down to 1 second, which a hand-written file may hold. Below
    // 1 every failure would be reported and a pass run each second; far above, a pass never again.
    static constexpr qint32 MinPings = 1;
    static constexpr qint32 MaxPings = 100;
    static constexpr qint32 MinDelay = 1;
    static constexpr qint32 MaxDelay = 1000;

    qint32 pings = DefaultPings; // failures in a row after which a host is reported
    qint32 delay = DefaultDelay; // seconds between ping passes
    // A beep at each failure: the stored "Beep" as beepReadsFalse reads it (on while unset).
    bool beep = true;
    // Desktop notifications: the stored "Notify" as notifyIsOn reads it (on while unset).
    bool notify = true;
    // The family of a host given by name whose address field asks for none: the stored
    // "AddressFamily" as readAddressFamily reads it.
    AddressFamily addressFamily = AddressFamily::Any;
    // When a host that answers counts as slow or lossy: the stored SlowMode, SlowMs, SlowPings,
    // LossPct and LossWindow as readQualitySettings reads them (QualitySettings' defaults while
    // unset).
    QualitySettings quality;
};

// Program start: a store without "Installed" gets its first-run values (Installed, Pings, Delay)
// and the working copies 10 and 30; otherwise Pings and Delay come from the store, each taking
// its default when it is missing or no whole number, and the nearest end of its range when it
// lies outside (nothing is written then). Beep is left alone. The user is told once, in one
// message, what the store found wrong with its file and which stored numbers were not taken as
// they are (a missing value is not told).
void loadSettingsAtStart(Settings& settings, RegistryStore& store, UserMessages& messages);

// A number as the program runs with it: within [MinPings, MaxPings] or [MinDelay, MaxDelay].
qint32 usablePings(qint64 pings);
qint32 usableDelay(qint64 delay);
// A reload of Pings and Delay (korvane-monitor's SIGHUP), which never writes the store: when the
// settings key holds both as 32-bit whole numbers, the working copies take them as the start
// takes them; otherwise they keep their values, and the result says why (the end of a sentence).
// Empty: read.
QString reloadStoredSettings(Settings& settings, RegistryStore& store, UserMessages& messages);
// Why the stored Pings and Delay cannot be taken as they stand: the settings key is missing, or
// a value is missing or no 32-bit whole number. Empty when both can. Nothing is written.
QString storedSettingsProblem(RegistryStore& store, UserMessages& messages);

// Whether a Beep setting text means "silent": a number equal to 0, or "False" in any letter case.
// Every other text ("1", "True", the store's "Error" for a missing value, the empty text) means
// beep.
bool beepReadsFalse(const QString& beep);
// The stored "Beep" as the pass takes it: beep unless its text reads false.
bool readBeep(RegistryStore& store, UserMessages& messages);

// The stored "MetricsListen": the ADDRESS:PORT where the program serves its metrics, empty (the
// default, also while it does not exist) for none.
QString readMetricsListen(RegistryStore& store, UserMessages& messages);
// The stored "Notify" as the notifications take it: on unless it is "0".
bool readNotify(RegistryStore& store, UserMessages& messages);
// Whether a Notify text switches the notifications on: every text but "0" (they are on until
// the user first switches them off).
bool notifyIsOn(const QString& notify);
// The switch as the host menu sets it: "1" or "0" stored as a string value, and the working copy
// set to it whether or not the store could be written.
void storeNotify(Settings& settings, RegistryStore& store, UserMessages& messages, bool on);

// The stored "AddressFamily": "any" (the default, also while it does not exist), "4" or "6". why
// receives the end of a sentence when a stored text is none of these (it is then taken as any).
AddressFamily readAddressFamily(RegistryStore& store, UserMessages& messages,
                                QString* why = nullptr);
// The working copy takes readAddressFamily's value; a stored text that is none of the three is
// told (once per call).
void loadAddressFamily(Settings& settings, RegistryStore& store, UserMessages& messages);

// The stored string values SlowMode ("off", "fixed" or "dynamic", in any letter case), SlowMs,
// SlowPings, LossPct and LossWindow (whole numbers) as the monitor runs with them. A value that
// does not exist takes its default without a word; a number outside its range (QualitySettings'
// Min and Max) is taken as the nearest end, one that is no whole number and a SlowMode that is
// none of the three as the default, and told receives a line for each of those.
QualitySettings readQualitySettings(RegistryStore& store, UserMessages& messages,
                                    QStringList* told = nullptr);
// The working copy takes readQualitySettings' values; what was not taken as stored is told in
// one message (once per call: at the start, and at each reload of korvane-monitor).
void loadQualitySettings(Settings& settings, RegistryStore& store, UserMessages& messages);
// The values as the Configuration dialog sets them: stored as string values ("off", "fixed",
// "dynamic"; whole numbers), and the working copy set to them whether or not the store could be
// written.
void storeQualitySettings(Settings& settings, RegistryStore& store, UserMessages& messages,
                          const QualitySettings& quality);
// The stored text of a SlowMode.
QString slowModeText(SlowMode mode);
