#pragma once

#include "platform/IpAddress.h"

#include <QList>
#include <QString>
#include <functional>

// The outcome of one lookup of a host name.
struct NameAnswer {
    enum class Outcome : quint8 {
        Found,     // addresses holds at least one address
        NotFound,  // the name does not exist (NXDOMAIN)
        NoAddress, // the name exists but has no address of the family asked for
        Failed,    // the server failed (SERVFAIL), refused, or gave a reply that could not be read
        TimedOut,  // no server answered in time
    };
    Outcome outcome = Outcome::Failed;
    // Found: the addresses in the order to try them (the system's preference for Any).
    QList<IpAddress> addresses;
    // Found: how long the answer may be used, as its records say (0 when they say nothing, as
    // for a name from /etc/hosts).
    int ttlSeconds = 0;
};

// Looks host names up in the system's resolver configuration (/etc/hosts, /etc/resolv.conf)
// without blocking the caller. Many lookups run at once.
class NameLookup {
public:
    using Done = std::function<void(const NameAnswer&)>;
    virtual ~NameLookup() = default;
    // Starts a lookup of name for family (Any: A and AAAA records, sorted as the system sorts
    // them). done is called exactly once, on the lookup's own thread (possibly before lookUp
    // returns); it must not call back into the lookup.
    virtual void lookUp(const QString& name, AddressFamily family, Done done) = 0;
};
