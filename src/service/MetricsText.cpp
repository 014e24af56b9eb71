/*
 * Turns one metrics snapshot into the text that Prometheus scrapes, as one byte array built from
 * front to back. metricsText first makes the label text of each host, then writes family after
 * family: a HELP and a TYPE line, then the samples of that family for the hosts in turn. The name
 * lookups and the figures of the program itself come last. Times kept as whole milli- or
 * microseconds are written with integer arithmetic, so they are not rounded on the way;
 * prometheusFloat serves the values that are doubles. Nothing is kept between calls, and the
 * snapshot is only read.
 */
#include "service/MetricsText.h"

#include "platform/IpStatus.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

void appendNumber(QByteArray& out, quint64 value) {
    // The longest quint64 has 20 digits, so 24 bytes suffice and the error code of to_chars need
    // not be looked at. It writes no terminator, so the length comes from the returned end
    // pointer. Unlike printf or streams it ignores the locale, which could otherwise add group
    // separators.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end - buffer);
}

void appendSigned(QByteArray& out, qint64 value) {
    // The longest value, the lowest qint64, takes 20 characters with its sign.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end - buffer);
}

// Milliseconds as seconds with three decimals, exactly.
void appendSecondsFromMs(QByteArray& out, qint64 ms) {
    // The sign is written on its own because the whole part alone would lose it: -500 / 1000 is 0,
    // yet the text has to be -0.500. It also keeps the remainder below positive, so that each
    // digit can be added to '0'.
    if (ms < 0) {
        out.append('-');
        ms = -ms;
    }
    appendSigned(out, ms / 1000);
    const int frac = int(ms % 1000);
    out.append('.');
    // The three digits are taken one by one to keep leading zeros: 12005 ms gives the whole part
    // 12 and frac 5, written as 12.005 and not 12.5.
    out.append(char('0' + frac / 100));
    out.append(char('0' + frac / 10 % 10));
    out.append(char('0' + frac % 10));
}

// Microseconds as seconds, exactly and without trailing zeros: 1500 is 0.0015, 2000000 is 2.
void appendSecondsFromUs(QByteArray& out, qint64 us) {
    if (us < 0) {
        out.append('-');
        us = -us;
    }
    appendSigned(out, us / 1000000);
    int frac = int(us % 1000000);
    // A whole number of seconds gets no decimal point. The return also guarantees a digit other
    // than 0 further down, without which the loop that drops trailing zeros would run off the
    // front of the array.
    if (frac == 0) return;
    char digits[6];
    // Filled from the right, so that leading zeros stay: 1500 us gives 001500, which the next loop
    // shortens to 0015, and the result is 0.0015.
    for (int i = 5; i >= 0; --i, frac /= 10)
        digits[i] = char('0' + frac % 10);
    int length = 6;
    while (digits[length - 1] == '0')
        --length;
    out.append('.').append(digits, length);
}

// Opens a metric family. The text format wants the samples of a family together under these two
// lines, which is why the callers loop over the hosts once per family and not over the families
// once per host. The help text is copied unescaped, so it must hold no line break or backslash.
void family(QByteArray& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(' ').append(help).append('\n');
    out.append("# TYPE ").append(name).append(' ').append(type).append('\n');
}

// One sample line: name{labels} value; labels is the host's label text (may be empty).
struct Line {
    QByteArray& out;
    // Writes everything up to the value; the caller appends the value and the line break. The
    // labels must be escaped already and come without braces.
    void start(const char* name, const QByteArray& labels) {
        out.append(name);
        if (!labels.isEmpty()) out.append('{').append(labels).append('}');
        out.append(' ');
    }
};

// The label text that marks every sample of a host. It has no braces, so that callers can add a
// further label such as le, status or ip behind it.
QByteArray hostLabels(const HostMetrics& h) {
    QByteArray labels;
    labels.reserve(h.name.size() + h.address.size() + 32);
    labels.append("name=\"").append(escapeLabelValue(h.name)).append("\",address=\"");
    labels.append(escapeLabelValue(h.address)).append('"');
    // Only a positive occurrence becomes a label; a host with 0 keeps the plain pair of name and
    // address. Changing this rule would rename the series of existing hosts and cut their history
    // in Prometheus.
    if (h.occurrence > 0) {
        labels.append(",occurrence=\"");
        appendSigned(labels, h.occurrence);
        labels.append('"');
    }
    return labels;
}

// A family of one sample without labels: a whole number, or milliseconds given as seconds.
enum class Unit { Whole, Seconds };
// The header and the single sample of a family that is not per host. Being one call, it can be
// used once per name in a text, as a family may not appear twice.
void appendSingle(QByteArray& out, const char* name, const char* type, const char* help,
                  qint64 value, Unit unit) {
    family(out, name, type, help);
    out.append(name).append(' ');
    if (unit == Unit::Seconds)
        appendSecondsFromMs(out, value);
    else
        appendSigned(out, value);
    out.append('\n');
}

// How the last read of a file went, in a program that keeps the last good read when one fails:
// PREFIX_successful and PREFIX_success_timestamp_seconds (left out before the first good read).
template <typename Reload>
void appendReload(QByteArray& out, const QByteArray& prefix, const char* what, const char* whatWas,
                  const char* kept, const Reload& reload) {
    // The joined names and help texts are kept in local arrays because the calls below take plain
    // pointers into them.
    const QByteArray successful = prefix + "_successful";
    const QByteArray at = prefix + "_success_timestamp_seconds";
    const QByteArray help = "1 when the last read of " + QByteArray(what) +
                            " was taken; 0 when it failed and " + kept + ".";
    appendSingle(out, successful.constData(), "gauge", help.constData(), reload.successful ? 1 : 0,
                 Unit::Whole);
    const QByteArray atHelp =
        "When " + QByteArray(whatWas) + " last read successfully, in seconds since the epoch.";
    family(out, at.constData(), "gauge", atHelp.constData());
    // A negative time stands for no good read yet. The sample is then left out, since a 0 or -1
    // would read as a moment around 1970; the header above it stays, which the format allows.
    if (reload.lastSuccessMsUtc >= 0) {
        out.append(at).append(' ');
        appendSecondsFromMs(out, reload.lastSuccessMsUtc);
        out.append('\n');
    }
}

// The lookups of host names: how long they took and why they gave no address.
void appendNameLookups(QByteArray& out, const NameCache::Stats& st) {
    family(out, "korvane_dns_lookup_seconds", "histogram",
           "How long the lookups of host names took, answered or not.");
    const QList<double>& bounds = NameCache::Stats::bucketBounds();
    // Prometheus buckets are cumulative: each counts everything up to its bound, while
    // bucketCounts holds the lookups of each bucket alone. Counts of 3, 2 and 0 are written as 3,
    // 5 and 5.
    quint64 cumulative = 0;
    for (qsizetype b = 0; b < bounds.size(); ++b) {
        // value() gives 0 for a bucket that has no entry, so a list of counts shorter than the
        // bounds is harmless.
        cumulative += st.bucketCounts.value(b);
        out.append("korvane_dns_lookup_seconds_bucket{le=\"").append(prometheusFloat(bounds[b]));
        out.append("\"} ");
        appendNumber(out, cumulative);
        out.append('\n');
    }
    out.append("korvane_dns_lookup_seconds_bucket{le=\"+Inf\"} ");
    // The +Inf bucket takes the total, which brings in lookups slower than the last bound. It has
    // to equal the _count sample below, so both are written from the same number.
    appendNumber(out, st.lookups);
    out.append("\nkorvane_dns_lookup_seconds_sum ").append(prometheusFloat(st.lookupSeconds));
    out.append("\nkorvane_dns_lookup_seconds_count ");
    appendNumber(out, st.lookups);
    out.append('\n');
    family(out, "korvane_dns_lookup_failures_total", "counter",
           "Lookups of host names that gave no address, by reason: not_found (no such name), "
           "no_address (none of the family asked for), failed (the server failed or refused), "
           "timed_out (no server answered).");
    const std::pair<IpStatus, const char*> reasons[] = {
        {IpStatus::NameNotFound, "not_found"},
        {IpStatus::NameNoAddress, "no_address"},
        {IpStatus::NameLookupFailed, "failed"},
        {IpStatus::NameLookupTimedOut, "timed_out"},
    };
    // Each reason gets a line even at 0, so that its series exists before the first failure and a
    // rate over it sees the step from 0 to 1.
    for (const auto& [status, reason] : reasons) {
        out.append("korvane_dns_lookup_failures_total{reason=\"").append(reason).append("\"} ");
        appendNumber(out, st.failures.value(status));
        out.append('\n');
    }
}

// The program itself: its build, what it read and could open, and what the process costs (the
// process_* family as the Prometheus client libraries name it). A value not known yet is left out.
void appendSelf(QByteArray& out, const SelfMetrics& self) {
    if (!self.version.isEmpty()) {
        family(out, "korvane_build_info", "gauge",
               "The version and source revision of this build; the value is always 1.");
        out.append("korvane_build_info{version=\"").append(escapeLabelValue(self.version));
        out.append("\",revision=\"").append(escapeLabelValue(self.revision)).append("\"} 1\n");
    }
    const auto single = [&](const char* name, const char* type, const char* help, qint64 value,
                            Unit unit = Unit::Whole) {
        appendSingle(out, name, type, help, value, unit);
    };
    // A negative count means that the rows have not been read yet, while 0 is a real result and is
    // shown.
    if (self.hostsRead >= 0)
        single("korvane_hosts", "gauge", "Host rows read from machines.dat at its last reading.",
               self.hostsRead);
    // The condition asks whether the value is known, the dereference below what it is; a known
    // false is written as 0.
    if (self.icmpAvailable)
        single("korvane_icmp_available", "gauge",
               "1 when the last pass could send its requests, 0 when no ICMP socket could be "
               "opened.",
               *self.icmpAvailable ? 1 : 0);
    // Everything after this line needs the process figures, so a new metric that does not need
    // them has to go above it.
    if (!self.process) return;
    const ProcessStats& p = *self.process;
    single("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.",
           p.cpuMs, Unit::Seconds);
    single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           qint64(p.residentBytes));
    single("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
           qint64(p.virtualBytes));
    // The two descriptor figures can be missing on their own, marked by a negative number, while
    // the rest of the process figures are known.
    if (p.openFds >= 0)
        single("process_open_fds", "gauge", "Number of open file descriptors.", p.openFds);
    if (p.maxFds >= 0)
        single("process_max_fds", "gauge", "Maximum number of open file descriptors.", p.maxFds);
    single("process_start_time_seconds", "gauge",
           "Start time of the process since the Unix epoch in seconds.", p.startTimeMs,
           Unit::Seconds);
}

} // namespace

// Writes a double the way Go's shortest 'g' format does. The result ends up in le labels, where
// 1e+06 and 1000000 would be two different series, so a change of spelling breaks stored queries.
QByteArray prometheusFloat(double value) {
    if (std::isnan(value)) return QByteArrayLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // Catches negative zero as well, which compares equal to 0 and would otherwise come out with a
    // sign.
    if (value == 0) return QByteArrayLiteral("0");
    // The shortest digits that read back as the value, as d.ddde[+-]x.
    char scientific[40];
    // The scientific form of a double in its shortest digits needs at most 24 characters, so the
    // buffer cannot run out.
    const char* const end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                          std::chars_format::scientific)
                                .ptr;
    QByteArray out;
    const char* p = scientific;
    if (*p == '-') {
        out.append('-');
        ++p;
    }
    // The digits without their point, which is set anew below: 2.5e-03 leaves the digits 25 and
    // the exponent -3.
    QByteArray digits;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits.append(*p);
    // The exponent: a sign, then digits up to end (to_chars writes no terminator).
    int exponent = 0;
    if (p + 2 <= end) {
        // Parsing starts behind the sign because from_chars takes no plus sign; the minus is
        // applied afterwards.
        std::from_chars(p + 2, end, exponent);
        if (p[1] == '-') exponent = -exponent;
    }
    // Go's 'g' with the shortest digits: an exponent below -4 or from 6 on is written as one.
    if (exponent < -4 || exponent >= 6) {
        out.append(digits[0]);
        if (digits.size() > 1) out.append('.').append(digits.mid(1));
        out.append('e').append(exponent < 0 ? '-' : '+');
        // The exponent gets at least two digits, as in Go: 1500000 becomes 1.5e+06.
        if (std::abs(exponent) < 10) out.append('0');
        appendSigned(out, std::abs(exponent));
        return out;
    }
    // Three cases follow. 0.0025 has the digits 25 and point -2, so two zeros go in front: 0.0025.
    // 10 has the digit 1 and point 2, so one zero goes behind: 10. 2.5 has the digits 25 and point
    // 1, so the decimal point falls between them.
    const qsizetype point = exponent + 1; // digits before the decimal point
    if (point <= 0) {
        out.append("0.").append(QByteArray(-point, '0')).append(digits);
    } else if (digits.size() <= point) {
        out.append(digits).append(QByteArray(point - digits.size(), '0'));
    } else {
        out.append(digits.left(point)).append('.').append(digits.mid(point));
    }
    return out;
}

// Escapes the three characters that the text format reserves within quoted label values; the
// quotes themselves are the caller's. Without it a quote or line break in a host's name would end
// the label early and spoil the whole scrape.
QByteArray escapeLabelValue(const QString& value) {
    QByteArray utf8 = value.toUtf8();
    // Most values need no escaping and are returned as they are. Looking at single bytes is sound
    // in UTF-8, as the bytes of a multi-byte character all lie above the ASCII range.
    if (!utf8.contains('\\') && !utf8.contains('"') && !utf8.contains('\n')) return utf8;
    QByteArray out;
    out.reserve(utf8.size() + 8);
    for (char c : utf8) {
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case '"':
            out.append("\\\"");
            break;
        case '\n':
            out.append("\\n");
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

QByteArray metricsText(const MetricsSnapshot& s) {
    // Made once per host and used in all the families below; labels[i] belongs to s.hosts[i], so
    // both must keep the same order and length.
    QList<QByteArray> labels;
    labels.reserve(s.hosts.size());
    qsizetype labelBytes = 0;
    for (const HostMetrics& h : s.hosts) {
        labels.append(hostLabels(h));
        labelBytes += labels.back().size();
    }
    QByteArray out;
    // A rough guess at the final size that spares reallocations while the text grows. It is no
    // limit: the array grows further if the text is longer.
    out.reserve(4096 + (labelBytes + 40) * 30 + s.hosts.size() * 400);
    Line line{out};

    const auto single = [&](const char* name, const char* type, const char* help, qint64 value,
                            Unit unit = Unit::Whole) {
        appendSingle(out, name, type, help, value, unit);
    };
    single("korvane_pings_threshold", "gauge",
           "Failures in a row after which a host is reported (the Pings setting).", s.pings);
    single("korvane_delay_seconds", "gauge", "Seconds between passes (the Delay setting).",
           s.delaySeconds);
    single("korvane_slow_probes_threshold", "gauge",
           "Answers in a row above the limit that make a host slow, and under it that end it "
           "(the SlowPings setting).",
           s.quality.slowPings);
    single("korvane_loss_threshold_percent", "gauge",
           "The loss over the loss window that makes a host lossy, in % (the LossPct setting; 0: "
           "no host is lossy).",
           s.quality.lossPct);
    single("korvane_loss_window_probes", "gauge",
           "The probes a host's loss is counted over (the LossWindow setting).",
           s.quality.lossWindow);
    single("korvane_passes_total", "counter", "Passes over the host list since start.",
           qint64(s.pass.passes));
    // Before the first pass there is no duration, start time or result to show. The counter above
    // is written even then, at 0, so that its first increase is visible.
    if (s.pass.passes > 0) {
        single("korvane_pass_duration_seconds", "gauge",
               "How long the last pass took: its probes and their effects.", s.pass.durationMs,
               Unit::Seconds);
        single("korvane_last_pass_timestamp_seconds", "gauge",
               "When the last pass started, in seconds since the epoch.", s.pass.startedMsUtc,
               Unit::Seconds);
        single("korvane_pass_hosts_answered", "gauge", "Hosts that answered in the last pass.",
               s.pass.answered);
        single("korvane_pass_hosts_failing", "gauge", "Hosts that did not answer in the last pass.",
               s.pass.failing);
    }

    // Present only in a program that tells how its reloads went; otherwise both families are
    // absent, headers included.
    if (s.hostFile)
        appendReload(out, "korvane_hosts_file_last_reload", "machines.dat", "machines.dat was",
                     "the hosts of the last good read are still watched", *s.hostFile);
    // The settings as read at the start and at each reload (korvane-monitor only).
    if (s.settings)
        appendReload(out, "korvane_config_last_reload", "the settings (Pings, Delay)",
                     "the settings were", "the values of the last good read are still used",
                     *s.settings);

    const qsizetype n = s.hosts.size();
    // A 0/1 gauge a host.
    const auto flag = [&](const char* name, const char* help, bool HostMetrics::*field) {
        // The member pointer picks the field, so one loop serves every yes-or-no gauge of the
        // hosts.
        family(out, name, "gauge", help);
        for (qsizetype i = 0; i < n; ++i) {
            line.start(name, labels[i]);
            out.append(s.hosts[i].*field ? '1' : '0').append('\n');
        }
    };
    flag("korvane_host_up", "1 when the host answered its last probe, else 0.", &HostMetrics::up);
    // A time a host, in seconds from its microseconds; none for a host whose value is negative.
    const auto seconds = [&](const char* name, const char* help, qint32 HostMetrics::*field) {
        family(out, name, "gauge", help);
        for (qsizetype i = 0; i < n; ++i) {
            // Skipping the host leaves a gap in its series, where a 0 would look like an immediate
            // answer. The header is written even if no host has a value.
            if (s.hosts[i].*field < 0) continue;
            line.start(name, labels[i]);
            appendSecondsFromUs(out, s.hosts[i].*field);
            out.append('\n');
        }
    };
    seconds("korvane_host_last_round_trip_seconds", "The round trip of the host's last answer.",
            &HostMetrics::lastRoundTripUs);
    family(out, "korvane_host_round_trip_seconds", "histogram",
           "Round trips of the host's answers.");
    // The le values as Prometheus' own client libraries write them, which queries match exactly.
    QList<QByteArray> bounds;
    // Formatted once here and not per host, as the same bounds serve every host.
    for (double bound : s.roundTripBuckets)
        bounds.append(prometheusFloat(bound));
    for (qsizetype i = 0; i < n; ++i) {
        const HostMetrics& h = s.hosts[i];
        // Ends inside the open quote of le, so each bucket line needs just the bound, the closing
        // quote and brace, and the count.
        const QByteArray prefix = "korvane_host_round_trip_seconds_bucket{" + labels[i] + ",le=\"";
        // Starts again for each host; within a host it sums the separate bucket counts into the
        // cumulative ones that the format asks for.
        quint64 cumulative = 0;
        for (qsizetype b = 0; b < bounds.size(); ++b) {
            cumulative += h.bucketCounts.value(b);
            out.append(prefix).append(bounds[b]).append("\"} ");
            appendNumber(out, cumulative);
            out.append('\n');
        }
        // Only answered probes have a round trip. Both counters are unsigned, so failures must not
        // exceed probes, or the difference wraps to a huge number. The result serves as the +Inf
        // bucket and as _count, which have to agree.
        const quint64 answers = h.probes - h.failures;
        out.append(prefix).append("+Inf\"} ");
        appendNumber(out, answers);
        out.append('\n');
        line.start("korvane_host_round_trip_seconds_sum", labels[i]);
        appendSecondsFromUs(out, qint64(h.roundTripSumUs));
        out.append('\n');
        line.start("korvane_host_round_trip_seconds_count", labels[i]);
        appendNumber(out, answers);
        out.append('\n');
    }
    const auto counter = [&](const char* name, const char* type, const char* help,
                             quint64 HostMetrics::*field) {
        // The type is a parameter because a field can be an unsigned count and still fall again:
        // failuresInRow goes through here as a gauge.
        family(out, name, type, help);
        for (qsizetype i = 0; i < n; ++i) {
            line.start(name, labels[i]);
            appendNumber(out, s.hosts[i].*field);
            out.append('\n');
        }
    };
    counter("korvane_host_probes_total", "counter", "Probes sent to the host.",
            &HostMetrics::probes);
    counter("korvane_host_failures_total", "counter", "Probes the host did not answer.",
            &HostMetrics::failures);
    family(out, "korvane_host_status_failures_total", "counter",
           "Probes the host did not answer, by the status of the failure.");
    for (qsizetype i = 0; i < n; ++i) {
        // One line for each status recorded for the host; a host with none recorded adds no line.
        // The labels are put together by hand since status has to come inside the same braces.
        for (const auto& [code, count] : s.hosts[i].failuresByStatus) {
            out.append("korvane_host_status_failures_total{").append(labels[i]);
            out.append(",status=\"").append(escapeLabelValue(ipStatusName(code))).append("\"} ");
            appendNumber(out, count);
            out.append('\n');
        }
    }
    counter("korvane_host_failures_in_row", "gauge",
            "The host's current run of failed probes (a report does not end it).",
            &HostMetrics::failuresInRow);
    counter("korvane_host_reports_total", "counter",
            "Reports made for the host (each time its failures in a row reach Pings).",
            &HostMetrics::reports);
    flag("korvane_host_slow",
         "1 while the host is slow: its round trip above its limit for SlowPings answers in a "
         "row, until as many answer under it; else 0.",
         &HostMetrics::slow);
    flag("korvane_host_lossy",
         "1 while the host is lossy: it loses at least LossPct of its last LossWindow probes "
         "without being down, until the loss falls below half of that; else 0.",
         &HostMetrics::lossy);
    family(out, "korvane_host_loss_ratio", "gauge",
           "The share of the host's last LossWindow probes it did not answer (0 to 1).");
    for (qsizetype i = 0; i < n; ++i) {
        line.start("korvane_host_loss_ratio", labels[i]);
        // Prometheus prefers ratios to percentages: a loss of 25 % is written as 0.25. Dividing by
        // 100.0 keeps the fraction even if the percentage is a whole number.
        out.append(prometheusFloat(s.hosts[i].lossPct / 100.0)).append('\n');
    }
    seconds("korvane_host_slow_limit_seconds",
            "The round trip above which the host's answers are slow: SlowMs, or its usual round "
            "trip plus SlowMs (none while there is no limit).",
            &HostMetrics::slowLimitUs);
    family(out, "korvane_host_resolved_info", "gauge",
           "The address (ip) a host given by name was probed at in the last pass, from the "
           "newest answer for its name.");
    for (qsizetype i = 0; i < n; ++i) {
        // Hosts without a known resolved address get no line. For the others the information is in
        // the ip label and the value is a constant 1, so a new address starts a new series.
        if (!s.hosts[i].resolvedKnown) continue;
        out.append("korvane_host_resolved_info{").append(labels[i]).append(",ip=\"");
        out.append(escapeLabelValue(s.hosts[i].resolved.text())).append("\"} 1\n");
    }
    // Written only when the snapshot carries lookup statistics. Like every block before it, it
    // ends with a line break, which the format requires after the last line too.
    if (s.names) appendNameLookups(out, *s.names);
    appendSelf(out, s.self);
    return out;
}
