#pragma once

#include "service/HostMetrics.h"

#include <QByteArray>
#include <QString>

// The content type of the text exposition format that metricsText writes.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the text exposition format writes it between its double quotes: backslash,
// double quote and line feed escaped, everything else as UTF-8.
QByteArray escapeLabelValue(const QString& value);

// A float as Prometheus' Go client writes it, in a sample or a label value such as le: the
// shortest text that reads back as the same number, in Go's 'g' form ("0.0001", "0.2", "1",
// "5e-05", "1e+06"), and "+Inf", "-Inf", "NaN".
QByteArray prometheusFloat(double value);

// The whole /metrics body for a snapshot, in the Prometheus text exposition format (0.0.4).
// Every family has its HELP and TYPE lines, its samples together; hosts come in grid order,
// labelled name and address (and occurrence, from the second row with the same pair on).
QByteArray metricsText(const MetricsSnapshot& snapshot);
