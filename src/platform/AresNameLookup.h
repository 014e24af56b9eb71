#pragma once

#include "platform/NameLookup.h"

#include <memory>
#include <thread>

// The name lookups of this system, on c-ares (ares_getaddrinfo). A thread of its own
// ("name-lookup") runs the resolver; lookUp only queues the lookup and wakes that thread, so it
// never blocks and may be called from any thread. done is called on that thread.
//
// Names are looked up as /etc/nsswitch.conf orders it (files, then DNS), in /etc/hosts (an
// answer from there has no TTL: 0) and from the servers of /etc/resolv.conf. Any asks for A and
// AAAA records and gives the addresses sorted by RFC 6724; V4 and V6 ask for their family only.
// The TTL of an answer is the smallest of the records it gives.
//
// Each try waits Settings::tryTimeoutMs (1 s) for an answer and each server is tried
// Settings::tries (2) times, each round after the first waiting twice as long as the one before:
// with one silent server a lookup ends TimedOut after 1 s + 2 s = 3 s, with two after
// 1 + 1 + 2 + 2 = 6 s. A server that fails (SERVFAIL) or refuses is left for the next one; when
// none is left the lookup ends Failed.
//
// Lookups start in the order they come. At most maxFreshLookups (64) of those started less than
// freshMs (250 ms) ago are out at once: 128 queries for Any, under the 150 that a dnsmasq (a
// router's, most often) forwards at once by default, so that a burst of thousands is not met with
// dropped queries and a second's wait for each try again; a local dnsmasq answers 10,000 lookups
// in about a third of a second so (bench/name-lookup), and in over a second with 256. Lookups that
// a silent server leaves unanswered stop counting after freshMs, so they do not hold up the ones
// behind them: against such a server 256 lookups start a second.
//
// The resolver configuration is read when the lookup is made, and again once /etc/resolv.conf
// changed: when a lookup starts, the file's modification time, size and inode are compared with
// those it was read at, at most every resolvConfCheckMs (2 s). The lookups still out on the
// former configuration are started again on the new one.
//
// The destructor stops the thread. Every lookup still out or waiting to start then ends Failed:
// its done is called on the lookup's thread before the destructor returns, never later.
class AresNameLookup final : public NameLookup {
public:
    struct Settings {
        int tryTimeoutMs = 1000;
        int tries = 2;
        int maxFreshLookups = 64;
        int freshMs = 250;
        int resolvConfCheckMs = 2000;
    };

    AresNameLookup();
    explicit AresNameLookup(const Settings& settings);
    ~AresNameLookup() override;
    AresNameLookup(const AresNameLookup&) = delete;
    AresNameLookup& operator=(const AresNameLookup&) = delete;

    void lookUp(const QString& name, AddressFamily family, Done done) override;

private:
    struct Loop;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
};
