/*
 * Follows each request by its index k from Unsent through Open to Done, in vectors with one entry
 * per request. The caller opens a request and notes each try with sentAt, which answer needs to
 * time the reply; answer, fail and expire then all finish it through settle. The caller's
 * addresses and results are kept as pointers, so they must outlive the round.
 */
#include "platform/EchoRound.h"

#include <algorithm>
#include <cassert>

namespace {

bool sameHost(std::uint32_t request, std::uint32_t other) {
    return request == other;
}

bool sameHost(const Ipv6Address& request, const Ipv6Address& other) {
    return request.bytes == other.bytes &&
           (request.scopeId == other.scopeId || request.scopeId == 0 || other.scopeId == 0);
}

} // namespace

template <class Address> std::size_t BasicEchoRound<Address>::lanesFor(std::size_t count) {
    // Rounds up: 32768 requests need one lane, 32769 need two.
    return std::max<std::size_t>(1, (count + kLaneShare - 1) / kLaneShare);
}

template <class Address>
BasicEchoRound<Address>::BasicEchoRound(const Address* addresses, ProbeResult* results,
                                        std::size_t count, std::uint16_t* nextSequence,
                                        std::size_t lanes)
    : m_addresses(addresses), m_results(results), m_count(count),
      m_lanes(std::max<std::size_t>(lanes, 1)), m_first(m_lanes), m_sent(count), m_sentWall(count),
      m_deadline(count), m_state(count, State::Unsent) {
    assert(count <= m_lanes * kLaneShare);
    // With 10 requests on 3 lanes, lane 0 carries 0, 3, 6 and 9, and the others carry three each.
    for (std::size_t lane = 0; lane < m_lanes; ++lane) {
        // Requests lane, lane + L, lane + 2L, ... below count.
        const std::size_t onLane = lane < count ? (count - lane + m_lanes - 1) / m_lanes : 0;
        // Sequences wrap at 16 bits: a lane starting at 65534 with four requests uses 65534,
        // 65535, 0 and 1, and leaves 2 for the next round.
        m_first[lane] = nextSequence[lane];
        nextSequence[lane] = std::uint16_t(nextSequence[lane] + onLane);
    }
}

template <class Address> void BasicEchoRound<Address>::open(std::size_t k, TimePoint deadline) {
    // Opening a request again changes nothing, so a retry does not extend its deadline.
    if (m_state[k] != State::Unsent) return;
    m_state[k] = State::Open;
    m_deadline[k] = deadline;
    ++m_openCount;
    m_opened = std::max(m_opened, k + 1);
}

template <class Address> void BasicEchoRound<Address>::settle(std::size_t k, ProbeResult result) {
    // The first outcome wins; a late or duplicate one cannot overwrite the result or lower the
    // count twice.
    if (m_state[k] != State::Open) return;
    m_results[k] = result;
    m_state[k] = State::Done;
    --m_openCount;
}

template <class Address>
std::size_t BasicEchoRound<Address>::find(std::size_t lane, std::uint16_t sequence,
                                          const Address& address) const {
    if (lane >= m_lanes) return m_count;
    // The 16-bit subtraction undoes the wrap: with first 65534 and 3 lanes, sequence 1 on lane 0
    // is offset 3, so k is 9. A sequence just before first becomes offset 65535, far past the end
    // of a small round.
    const std::size_t k = std::size_t(std::uint16_t(sequence - m_first[lane])) * m_lanes + lane;
    if (k >= m_count || m_state[k] != State::Open || !sameHost(m_addresses[k], address))
        return m_count;
    return k;
}

template <class Address>
bool BasicEchoRound<Address>::answer(std::size_t lane, std::uint16_t sequence,
                                     const Address& source, TimePoint now, WallTime received) {
    const std::size_t k = find(lane, sequence, source);
    if (k == m_count) return false;
    // The reader may wake up long after the reply came; the kernel's stamp says when it did.
    // The time until now bounds it: both clocks run at the same rate.
    auto roundTrip = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_sent[k]);
    if (received != WallTime{} && m_sentWall[k] != WallTime{}) {
        const auto stamped =
            std::chrono::duration_cast<std::chrono::nanoseconds>(received - m_sentWall[k]);
        // For a reply stamped 20 ms after the send but read after 35 ms, 20 ms counts.
        if (stamped.count() >= 0 && stamped <= roundTrip) roundTrip = stamped;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(roundTrip).count();
    // Less than a microsecond becomes 0, and the upper bound keeps the cast from overflowing.
    settle(k, ProbeResult::answeredUs(std::int32_t(std::clamp<long long>(us, 0, INT32_MAX))));
    return true;
}

template <class Address>
bool BasicEchoRound<Address>::fail(std::size_t lane, std::uint16_t sequence,
                                   const Address& destination, IpStatus status) {
    const std::size_t k = find(lane, sequence, destination);
    if (k == m_count) return false;
    settle(k, ProbeResult::failed(status));
    return true;
}

template <class Address> void BasicEchoRound<Address>::expire(TimePoint now) {
    while (m_firstOpen < m_opened) {
        if (m_state[m_firstOpen] == State::Open) {
            // Stopping here relies on deadlines that never decrease with k. A deadline equal to
            // now has expired.
            if (m_deadline[m_firstOpen] > now) return;
            settle(m_firstOpen, ProbeResult::failed(kTimedOut));
        }
        ++m_firstOpen;
    }
}

template <class Address>
typename BasicEchoRound<Address>::TimePoint BasicEchoRound<Address>::nextDeadline() const {
    // m_firstOpen moves only in expire, so requests settled since then may have to be skipped. The
    // first open one has the earliest deadline because of the order in which they are opened.
    for (std::size_t k = m_firstOpen; k < m_opened; ++k)
        if (m_state[k] == State::Open) return m_deadline[k];
    return TimePoint::max();
}

// The member templates are defined only in this source file, so a further address type needs its
// own instantiation here.
template class BasicEchoRound<std::uint32_t>;
template class BasicEchoRound<Ipv6Address>;
