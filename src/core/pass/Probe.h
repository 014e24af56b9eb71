#pragma once

#include "platform/ProbeResult.h"

#include <QList>
#include <QString>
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

// One probe of an address text. A text that does not convert, or converts to address 0, gives
// BadDestination and sends nothing.
ProbeResult pingHost(EchoService& echo, const QString& addressText);

// Probes of many address texts in one batch, results in input order, each as pingHost gives it.
QList<ProbeResult> pingHosts(EchoService& echo, const QList<QString>& addressTexts,
                             int timeoutMs = kEchoTimeoutMs);
