#pragma once

#include "platform/IpStatus.h"

#include <QtGlobal>

// The outcome of one probe: an answer with its round trip in microseconds (0 or more), or a
// failure with its status. Two 32-bit fields: a pass carries one per host, 100,000 of them.
class ProbeResult {
public:
    // An answer of 0 us.
    constexpr ProbeResult() = default;

    // An answer after us microseconds (a negative count is taken as 0).
    static constexpr ProbeResult answeredUs(qint32 us) {
        return ProbeResult(us < 0 ? 0 : us, IpStatus::Success);
    }
    // A failure with its status (Success, which no failure has, gives an answer of 0 us).
    static constexpr ProbeResult failed(IpStatus status) { return ProbeResult(0, status); }

    constexpr bool answered() const { return m_status == IpStatus::Success; }
    // The round trip of an answer in microseconds; 0 for a failure.
    constexpr qint32 roundTripUs() const { return m_us; }
    // The round trip in whole milliseconds, as the grid and the logs show it: the microseconds
    // cut down, never rounded up (1,999 us is 1 ms); 0 for a failure.
    constexpr qint32 roundTripMs() const { return m_us / 1000; }
    // Success for an answer, otherwise the failure's status.
    constexpr IpStatus status() const { return m_status; }

    // The signed number the history file stores for a result: the round trip (>= 0) or minus
    // the status code. A stored value is read back as the same result (every status the table
    // names included); a value that is no round trip reads as a failure with the code it gives.
    constexpr qint32 toStoredValue() const {
        // Minus a code, modulo 2^32: a code of -2^31 stays as it was, as it always has.
        return answered() ? m_us : qint32(quint32(0) - quint32(m_status));
    }
    static constexpr ProbeResult fromStoredValue(qint32 value) {
        if (value >= 0) return answeredUs(value);
        return failed(IpStatus(qint32(quint32(0) - quint32(value))));
    }

    friend constexpr bool operator==(const ProbeResult&, const ProbeResult&) = default;

private:
    constexpr ProbeResult(qint32 us, IpStatus status) : m_us(us), m_status(status) {}

    qint32 m_us = 0;
    IpStatus m_status = IpStatus::Success;
};

static_assert(sizeof(ProbeResult) == 8);
