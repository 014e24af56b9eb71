#pragma once

#include "platform/IpAddress.h"
#include "platform/ProbeResult.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// One round of echo requests in flight: which lane and sequence each request carries, and which
// request a reply or an ICMP error settles. Pure code with no system dependency; the engine sends
// and receives, this decides.
//
// A lane is one 16-bit sequence space: an identifier of its own on a raw socket, or a ping socket
// of its own (the kernel gives each ping socket one identifier). Request k of a round over L
// lanes goes out on lane k % L with sequence first(lane) + k / L, so no two requests of a round
// share a lane and a sequence, and a reply settles at most one request: the open one with the
// reply's lane, sequence and source. A lane carries at most kLaneShare requests in a round and
// goes on from where its previous round ended, so two rounds that follow each other on a lane
// never share a sequence there: a late reply from the round before cannot be taken for one of
// this round, however many lanes either round used.
//
// Address is the family's: an IPv4 address (EchoRound), or an IPv6 one (EchoRound6), whose source
// must match in all 128 bits. The kernel gives a received IPv6 address a scope only when it is
// link-local, so a scope counts only when both sides have one: a reply from fe80::1 on another
// interface than the request's answers nothing.
template <class Address> class BasicEchoRound {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    // The clock of the kernel's receive time-stamps (CLOCK_REALTIME).
    using WallClock = std::chrono::system_clock;
    using WallTime = WallClock::time_point;

    // Half the sequence space.
    static constexpr std::size_t kLaneShare = 32768;
    // The IP status of a request that got no answer in time.
    static constexpr IpStatus kTimedOut = IpStatus::RequestTimedOut;

    // The lanes a round of count requests needs: at least 1.
    static std::size_t lanesFor(std::size_t count);

    // A round of count requests to addresses over lanes lanes (count at most lanes * kLaneShare).
    // nextSequence holds one entry per lane, the sequence that lane goes on with; the round
    // takes its sequences from there and moves each entry past them. results receives one
    // result per request as it settles: an answer with its round-trip time in microseconds, or a
    // failure with its IP status.
    BasicEchoRound(const Address* addresses, ProbeResult* results, std::size_t count,
                   std::uint16_t* nextSequence, std::size_t lanes);

    std::size_t count() const { return m_count; }
    std::size_t lanes() const { return m_lanes; }
    std::size_t laneOf(std::size_t k) const { return k % m_lanes; }
    std::uint16_t sequenceOf(std::size_t k) const {
        return std::uint16_t(m_first[k % m_lanes] + k / m_lanes);
    }
    const Address& addressOf(std::size_t k) const { return m_addresses[k]; }

    // Request k is tried for the first time; it times out at deadline. Requests are opened in
    // order (0, 1, 2, ...) with deadlines that do not decrease.
    void open(std::size_t k, TimePoint deadline);
    // Request k goes out (again) at t, wall on the clock of the receive time-stamps: its
    // round-trip time counts from the last try.
    void sentAt(std::size_t k, TimePoint t, WallTime wall = {}) {
        m_sent[k] = t;
        m_sentWall[k] = wall;
    }
    TimePoint deadlineOf(std::size_t k) const { return m_deadline[k]; }
    bool isOpen(std::size_t k) const { return m_state[k] == State::Open; }
    // Gives request k its result, if it is still open.
    void settle(std::size_t k, ProbeResult result);

    // An echo reply from source on lane with sequence, read at now: settles the open request it
    // answers, if any, with the time from that request's last try to the kernel's receive
    // time-stamp `received` (or to now without one). A stamp that does not fit between the send
    // and now (the wall clock was set meanwhile) gives way to now. False when it answers none.
    bool answer(std::size_t lane, std::uint16_t sequence, const Address& source, TimePoint now,
                WallTime received = {});
    // An ICMP error (its IP status) about our request to destination on lane with
    // sequence: settles that request if it is still open. False when it concerns none.
    bool fail(std::size_t lane, std::uint16_t sequence, const Address& destination,
              IpStatus status);

    // Times out every open request whose deadline is not after now.
    void expire(TimePoint now);
    // Requests opened and not settled.
    std::size_t openCount() const { return m_openCount; }
    // The earliest deadline of an open request; TimePoint::max() when none is open.
    TimePoint nextDeadline() const;

private:
    enum class State : std::uint8_t { Unsent, Open, Done };
    // The open request on lane with sequence to address, or count() when there is none.
    std::size_t find(std::size_t lane, std::uint16_t sequence, const Address& address) const;

    const Address* m_addresses;
    ProbeResult* m_results;
    std::size_t m_count;
    std::size_t m_lanes;
    std::vector<std::uint16_t> m_first;
    std::vector<TimePoint> m_sent;
    std::vector<WallTime> m_sentWall;
    std::vector<TimePoint> m_deadline;
    std::vector<State> m_state;
    std::size_t m_opened = 0;
    std::size_t m_openCount = 0;
    std::size_t m_firstOpen = 0;
};

using EchoRound = BasicEchoRound<std::uint32_t>;
using EchoRound6 = BasicEchoRound<Ipv6Address>;
extern template class BasicEchoRound<std::uint32_t>;
extern template class BasicEchoRound<Ipv6Address>;
