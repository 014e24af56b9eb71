#pragma once
// What the benchmarks share: an echo service that answers every address at once, and a host
// list of local addresses.

#include "platform/EchoService.h"

#include <QByteArray>
#include <QList>

// Every address gives `result` (an answer of 1 ms unless set), without a packet sent.
class FixedEcho : public EchoService {
public:
    ProbeResult result = ProbeResult::answeredUs(1000);
    QList<ProbeResult> echoBatchUs(const QList<quint32>& addresses, int) override {
        return QList<ProbeResult>(addresses.size(), result);
    }
    QString unavailableReason() const override { return {}; }
};

// `rows` hosts "hostN" at 127.1.0.1 onwards, 250 to a /24, with the log flag set or not.
inline QByteArray BenchHostList(int rows, bool logged = false) {
    QByteArray out;
    for (int i = 0; i < rows; ++i)
        out += "host" + QByteArray::number(i) + ",127." + QByteArray::number(1 + i / 62500) + "." +
               QByteArray::number(i / 250 % 250) + "." + QByteArray::number(i % 250 + 1) + "," +
               (logged ? "1" : "0") + "\r\n";
    return out;
}
