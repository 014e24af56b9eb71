#pragma once

#include <QList>
#include <QString>
#include <optional>

class EchoService;

namespace probe {

inline constexpr int kEchoTimeoutMs = 200;
inline constexpr qint32 kStatusTimedOut = 11010;
inline constexpr qint32 kStatusBadDestination = 11018;
inline constexpr qint32 kStatusGeneralFailure = 11050;

} // namespace probe

// The address of a dotted text: o1 + o2*2^8 + o3*2^16 + o4*2^24, each part taken modulo 256.
// 0 for a text of fewer than four parts; nullopt (the conversion error) for an empty or
// non-numeric part, a number outside the 32-bit signed range, or more than four parts.
std::optional<quint32> ipToAddress(const QString& text);

// text followed by copies of fill until it is width long (a longer text is returned whole).
QString padText(const QString& text, const QString& fill, qint16 width);

// The name of an IP status code ("UNKNOWN ERROR" for codes outside the table).
QString ipStatusName(qint32 code);
// The status name of a probe's result (a round trip, >= 0, or minus a status): "SUCCESS" for a
// round trip.
QString resultStatusName(qint32 result);

// One probe of an address text: round-trip ms, or minus a status. A text that does not convert,
// or converts to address 0, gives -11018 and sends nothing.
qint32 pingHost(EchoService& echo, const QString& addressText);

// Probes of many address texts in one batch, results in input order, each as pingHost gives it.
QList<qint32> pingHosts(EchoService& echo, const QList<QString>& addressTexts,
                        int timeoutMs = probe::kEchoTimeoutMs);
// The same with the round trips in microseconds (echoResultMs gives pingHosts' results).
QList<qint32> pingHostsUs(EchoService& echo, const QList<QString>& addressTexts,
                          int timeoutMs = probe::kEchoTimeoutMs);
