#pragma once

#include "core/hosts/HostAddress.h"
#include "core/hosts/HostId.h"
#include "core/names/NameCache.h"
#include "core/quality/HostQuality.h"
#include "platform/ProbeResult.h"

#include <QDateTime>

// A host's current run of failures: what a monitor that restarts (korvane-monitor) carries over
// so that the outage goes on instead of starting again. A host with none has the empty run.
struct HostOutage {
    int count = 0;         // failures toward the next report: restarts at 0 at each report
    quint64 streak = 0;    // failures in a row, not restarted by a report
    QDateTime downSince;   // when the pass with the first failure of the run started
    bool reported = false; // the run has made a report
    bool isEmpty() const { return *this == HostOutage{}; }
    friend bool operator==(const HostOutage&, const HostOutage&) = default;
};

// One host of the watched list as the monitor holds it: who it is, whether its failures are
// logged, what its last probe gave and its current run of failures. The grid shows these.
struct WatchedHost {
    HostId id;
    // What its address field is probed as, read with the list.
    HostTarget target;
    bool logOn = false;
    // The probe of the pass under way is out and its result not yet in.
    bool testing = false;
    // A probe of this host has a result: lastResult holds it.
    bool probed = false;
    ProbeResult lastResult;
    // When the pass that probed the host last started (invalid before its first pass).
    QDateTime lastPing;
    // The host has been reported since the list was read.
    bool reportedSinceRead = false;
    HostOutage outage;
    // Whether it is slow or lossy, fed every probe of the passes (a reload keeps it for a host
    // still listed, as its outage).
    HostQuality quality;
    // A host given by name: what its name gave the pass that probed it last (the address it was
    // probed at and when the answer came, or why it had none).
    NameResolution resolution;
};
