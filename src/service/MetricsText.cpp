#include "MetricsText.h"

#include "core/modTCPIP.h"

#include <charconv>

namespace {

void appendNumber(QByteArray& out, quint64 value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end - buffer);
}

void appendSigned(QByteArray& out, qint64 value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end - buffer);
}

// Milliseconds as seconds with three decimals, exactly.
void appendSecondsFromMs(QByteArray& out, qint64 ms) {
    if (ms < 0) {
        out.append('-');
        ms = -ms;
    }
    appendSigned(out, ms / 1000);
    const int frac = int(ms % 1000);
    out.append('.');
    out.append(char('0' + frac / 100));
    out.append(char('0' + frac / 10 % 10));
    out.append(char('0' + frac % 10));
}

void family(QByteArray& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(' ').append(help).append('\n');
    out.append("# TYPE ").append(name).append(' ').append(type).append('\n');
}

// One sample line: name{labels} value; labels is the host's label text (may be empty).
struct Line {
    QByteArray& out;
    void start(const char* name, const QByteArray& labels) {
        out.append(name);
        if (!labels.isEmpty()) out.append('{').append(labels).append('}');
        out.append(' ');
    }
};

QByteArray hostLabels(const HostMetrics& h) {
    QByteArray labels;
    labels.reserve(h.name.size() + h.address.size() + 32);
    labels.append("name=\"").append(EscapeLabelValue(h.name)).append("\",address=\"");
    labels.append(EscapeLabelValue(h.address)).append('"');
    if (h.occurrence > 0) {
        labels.append(",occurrence=\"");
        appendSigned(labels, h.occurrence);
        labels.append('"');
    }
    return labels;
}

const QByteArray& bucketBound(size_t i) {
    static const QList<QByteArray> bounds = [] {
        QList<QByteArray> list;
        for (qint32 ms : kRoundTripBucketsMs) {
            QByteArray text;
            appendSecondsFromMs(text, ms);
            list.append(text);
        }
        return list;
    }();
    return bounds[qsizetype(i)];
}

} // namespace

QByteArray EscapeLabelValue(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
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

QByteArray MetricsText(const MetricsSnapshot& s) {
    QList<QByteArray> labels;
    labels.reserve(s.hosts.size());
    qsizetype labelBytes = 0;
    for (const HostMetrics& h : s.hosts) {
        labels.append(hostLabels(h));
        labelBytes += labels.back().size();
    }
    QByteArray out;
    out.reserve(4096 + (labelBytes + 40) * 30 + s.hosts.size() * 400);
    Line line{out};

    // A family of one sample without labels: a whole number, or milliseconds given as seconds.
    enum class Unit { Whole, Seconds };
    const auto single = [&](const char* name, const char* type, const char* help, qint64 value,
                            Unit unit = Unit::Whole) {
        family(out, name, type, help);
        out.append(name).append(' ');
        if (unit == Unit::Seconds)
            appendSecondsFromMs(out, value);
        else
            appendSigned(out, value);
        out.append('\n');
    };
    single("korvane_pings_threshold", "gauge",
           "Failures in a row after which a host is reported (the Pings setting).", s.pings);
    single("korvane_delay_seconds", "gauge", "Seconds between passes (the Delay setting).",
           s.delaySeconds);
    single("korvane_passes_total", "counter", "Passes over the host list since start.",
           qint64(s.pass.passes));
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

    if (s.hostFile) {
        single("korvane_hosts_file_last_reload_successful", "gauge",
               "1 when the last read of machines.dat was taken; 0 when it failed and the hosts of "
               "the last good read are still watched.",
               s.hostFile->successful ? 1 : 0);
        family(out, "korvane_hosts_file_last_reload_success_timestamp_seconds", "gauge",
               "When machines.dat was last read successfully, in seconds since the epoch.");
        if (s.hostFile->lastSuccessMsUtc >= 0) {
            out.append("korvane_hosts_file_last_reload_success_timestamp_seconds ");
            appendSecondsFromMs(out, s.hostFile->lastSuccessMsUtc);
            out.append('\n');
        }
    }

    // The settings as read at the start and at each reload (korvane-monitor only).
    if (s.settings) {
        single("korvane_config_last_reload_successful", "gauge",
               "1 when the last read of the settings (Pings, Delay) was taken; 0 when it failed "
               "and the values of the last good read are still used.",
               s.settings->successful ? 1 : 0);
        family(out, "korvane_config_last_reload_success_timestamp_seconds", "gauge",
               "When the settings were last read successfully, in seconds since the epoch.");
        if (s.settings->lastSuccessMsUtc >= 0) {
            out.append("korvane_config_last_reload_success_timestamp_seconds ");
            appendSecondsFromMs(out, s.settings->lastSuccessMsUtc);
            out.append('\n');
        }
    }

    const qsizetype n = s.hosts.size();
    family(out, "korvane_host_up", "gauge", "1 when the host answered its last probe, else 0.");
    for (qsizetype i = 0; i < n; ++i) {
        line.start("korvane_host_up", labels[i]);
        out.append(s.hosts[i].up ? '1' : '0').append('\n');
    }
    family(out, "korvane_host_last_round_trip_seconds", "gauge",
           "The round trip of the host's last answer.");
    for (qsizetype i = 0; i < n; ++i) {
        if (s.hosts[i].lastRoundTripMs < 0) continue;
        line.start("korvane_host_last_round_trip_seconds", labels[i]);
        appendSecondsFromMs(out, s.hosts[i].lastRoundTripMs);
        out.append('\n');
    }
    family(out, "korvane_host_round_trip_seconds", "histogram",
           "Round trips of the host's answers.");
    for (qsizetype i = 0; i < n; ++i) {
        const HostMetrics& h = s.hosts[i];
        const QByteArray prefix = "korvane_host_round_trip_seconds_bucket{" + labels[i] + ",le=\"";
        quint64 cumulative = 0;
        for (size_t b = 0; b < kRoundTripBucketsMs.size(); ++b) {
            cumulative += h.bucketCounts[b];
            out.append(prefix).append(bucketBound(b)).append("\"} ");
            appendNumber(out, cumulative);
            out.append('\n');
        }
        const quint64 answers = h.probes - h.failures;
        out.append(prefix).append("+Inf\"} ");
        appendNumber(out, answers);
        out.append('\n');
        line.start("korvane_host_round_trip_seconds_sum", labels[i]);
        appendSecondsFromMs(out, qint64(h.roundTripSumMs));
        out.append('\n');
        line.start("korvane_host_round_trip_seconds_count", labels[i]);
        appendNumber(out, answers);
        out.append('\n');
    }
    const auto counter = [&](const char* name, const char* type, const char* help,
                             quint64 HostMetrics::*field) {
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
        for (const auto& [code, count] : s.hosts[i].failuresByStatus) {
            out.append("korvane_host_status_failures_total{").append(labels[i]);
            out.append(",status=\"").append(EscapeLabelValue(StatusName(code))).append("\"} ");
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
    return out;
}
