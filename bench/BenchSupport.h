#pragma once
// What the benchmarks share: an echo service that answers every address at once, messages on
// standard error, and a host list of local addresses.

#include "platform/Clock.h"
#include "platform/EchoService.h"
#include "platform/Platform.h"
#include "platform/SilentBeeper.h"
#include "platform/UserMessages.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <vector>

// Every address gives `result` (an answer of 1 ms unless set), without a packet sent.
class FixedEcho : public EchoService {
public:
    ProbeResult result = ProbeResult::answeredUs(1000);
    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int) override {
        return QList<ProbeResult>(addresses.size(), result);
    }
    QString unavailableReason() const override { return {}; }
};

// The middle value of a benchmark's runs (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A message is printed on standard error, nobody waits for it.
class StderrBenchMessages final : public UserMessages {
public:
    void message(const QString&, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

// A platform for a monitor on `folder`: no sound, the system's clock, messages on standard
// error; the echo is the caller's to choose.
inline void benchPlatform(Platform& platform, const QString& folder) {
    platform.programFolder = folder;
    platform.beeper = std::make_unique<SilentBeeper>();
    platform.clock = std::make_unique<SystemClock>();
    platform.messages = std::make_unique<StderrBenchMessages>();
}

// `rows` hosts "hostN" at 127.1.0.1 onwards, 250 to a /24, with the log flag set or not.
inline QByteArray BenchHostList(int rows, bool logged = false) {
    QByteArray out;
    for (int i = 0; i < rows; ++i)
        out += "host" + QByteArray::number(i) + ",127." + QByteArray::number(1 + i / 62500) + "." +
               QByteArray::number(i / 250 % 250) + "." + QByteArray::number(i % 250 + 1) + "," +
               (logged ? "1" : "0") + "\r\n";
    return out;
}
