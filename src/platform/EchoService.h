#pragma once

#include <QList>
#include <QString>

// A probe's result at full precision: the round trip in microseconds (0 or more), or minus an IP
// status code, as echoBatchUs gives it. Its whole milliseconds are what the grid and the logs
// show: the microseconds cut down, never rounded up (1,999 us is 1 ms).
inline qint32 echoResultMs(qint32 resultUs) {
    return resultUs < 0 ? resultUs : resultUs / 1000;
}

// The ICMP echo service. An address is the IPv4 address as a 32-bit value whose lowest byte is
// the first number of the dotted text (o1 + o2*2^8 + o3*2^16 + o4*2^24).
//
// echoBatchUs sends one request to every address at once and gives one result per address, in
// input order: the round-trip time in microseconds (0 or more), or minus an IP status code
// (-11010 when no answer came within timeoutMs of that request's own sending). A failure never
// gives 0 or more.
class EchoService {
public:
    virtual ~EchoService() = default;
    virtual QList<qint32> echoBatchUs(const QList<quint32>& addresses, int timeoutMs) = 0;
    // The same results with the round trips in whole milliseconds (echoResultMs).
    QList<qint32> echoBatch(const QList<quint32>& addresses, int timeoutMs) {
        QList<qint32> results = echoBatchUs(addresses, timeoutMs);
        for (qint32& r : results)
            r = echoResultMs(r);
        return results;
    }
    // Empty while requests can be sent; otherwise a text for the user saying why none can be
    // sent and how to fix it.
    virtual QString unavailableReason() const = 0;
};
