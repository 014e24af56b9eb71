#pragma once

#include "core/hosts/HostAddress.h"
#include "core/names/NameCache.h"
#include "platform/ProbeResult.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class EchoService;

// How long each request of a pass waits for its answer.
inline constexpr int kEchoTimeoutMs = 200;

// The address of a dotted text: o1 + o2*2^8 + o3*2^16 + o4*2^24, each part taken modulo 256.
// 0 for a text of fewer than four parts; nullopt (the conversion error) for an empty or
// non-numeric part, a number outside the 32-bit signed range, or more than four parts.
std::optional<quint32> ipToAddress(const QString& text);

// The status name of a probe's result: "SUCCESS" for an answer.
QString resultStatusName(ProbeResult result);

// One probe of an address text: a dotted IPv4 text or an IPv6 literal (a name, which needs a
// lookup, and a text that is neither give BadDestination, as does a dotted text that converts to
// address 0, and send nothing).
ProbeResult pingHost(EchoService& echo, const QString& addressText);

// Probes of many address texts in one batch, results in input order, each as pingHost gives it.
QList<ProbeResult> pingHosts(EchoService& echo, const QList<QString>& addressTexts,
                             int timeoutMs = kEchoTimeoutMs);

// Where a pass finds its names: the cache of their answers and the family of a name whose field
// asks for none.
struct NameSource {
    NameCache* cache = nullptr;
    AddressFamily family = AddressFamily::Any;
};

// The probes of count targets (targetAt(i) for i in [0, count)) in one batch over both families,
// results in input order. A literal is probed at its address; a name at the address of its
// newest answer in names.cache, or it fails with why it has none (NameNotResolved, NameNotFound,
// ...); without a cache a name is a BadDestination. resolutions, when given, receives each
// target's resolution (an empty one for a target that is no name).
QList<ProbeResult> pingTargets(EchoService& echo, qsizetype count,
                               const std::function<const HostTarget&(qsizetype)>& targetAt,
                               NameSource names, int timeoutMs = kEchoTimeoutMs,
                               QList<NameResolution>* resolutions = nullptr);
