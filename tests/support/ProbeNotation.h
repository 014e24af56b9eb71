#pragma once

// The tests' compact notation of a probe result, so that their tables stay readable: a number
// >= 0 is an answer (in whole ms, or in microseconds for the ...Us forms), a negative number
// minus the failure's status code (-11010: timed out).

#include "platform/ProbeResult.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>

// An answer of ms whole milliseconds, or a failure with the status -ms.
inline ProbeResult resultMs(qint32 ms) {
    return ms >= 0 ? ProbeResult::answeredUs(qint32(std::min<qint64>(ms * 1000LL, INT32_MAX)))
                   : ProbeResult::fromStoredValue(ms);
}
// An answer of us microseconds, or a failure with the status -us.
inline ProbeResult resultUs(qint32 us) {
    return ProbeResult::fromStoredValue(us);
}
// A result in the notation: the whole ms of an answer, or minus the status.
inline qint32 notationMs(ProbeResult r) {
    return r.answered() ? r.roundTripMs() : r.toStoredValue();
}
// The same with an answer's microseconds.
inline qint32 notationUs(ProbeResult r) {
    return r.toStoredValue();
}
inline QList<qint32> notationMs(const QList<ProbeResult>& results) {
    QList<qint32> out;
    for (const ProbeResult& r : results)
        out.append(notationMs(r));
    return out;
}
inline QList<qint32> notationUs(const QList<ProbeResult>& results) {
    QList<qint32> out;
    for (const ProbeResult& r : results)
        out.append(notationUs(r));
    return out;
}

// How QCOMPARE shows a result (found by argument-dependent look-up): "1234 us" or
// "REQUEST_TIMED_OUT (11010)".
inline char* toString(const ProbeResult& r) {
    const QString text =
        r.answered()
            ? QStringLiteral("%1 us").arg(r.roundTripUs())
            : QStringLiteral("%1 (%2)").arg(ipStatusName(r.status())).arg(qint32(r.status()));
    return qstrdup(text.toUtf8().constData());
}
