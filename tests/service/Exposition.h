/*
 * Turns an exposition text into families keyed by name, each with its type, its help and its
 * samples, and stops at the first line that breaks a rule. ParseExposition moves through a line
 * with the expo_detail helpers and files each sample under the family that the latest HELP or TYPE
 * line opened. A caller looks at error first, because what was read before the fault stays in the
 * result. CheckHistograms then runs on a parsed result, since its rules span several samples of a
 * family, while find() picks out single samples for a test to compare.
 */
#pragma once

// A strict reader of the Prometheus text exposition format (0.0.4) for tests: it refuses what
// Prometheus would refuse and what the format forbids (a sample before its TYPE, a family split
// in two, a repeated series, an unknown escape, a bad name or value).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <cmath>

struct ExpoSample {
    QByteArray name; // the sample's own name (with _bucket, _sum, _count)
    // Sorted by label name, so two samples that list the same labels in another order are equal,
    // both for find() and for the check on repeated series.
    QMap<QString, QString> labels;
    double value = 0;
};

struct ExpoFamily {
    // Stays empty after a HELP line alone; samples are refused until a TYPE line has filled it.
    QByteArray type;
    // The rest of the HELP line as it stands, with its escapes left in.
    QByteArray help;
    QList<ExpoSample> samples;
};

struct Exposition {
    QMap<QByteArray, ExpoFamily> families;
    QString error; // empty when the text is valid

    // The one sample of a family with these labels (nullptr when there is none).
    const ExpoSample* find(const QByteArray& sampleName,
                           const QMap<QString, QString>& labels) const {
        // The label set has to match whole: a sample with one label more is not found. The pointer
        // leads into this object, so it must not outlive it or a change to its families.
        for (const ExpoFamily& f : families)
            for (const ExpoSample& s : f.samples)
                if (s.name == sampleName && s.labels == labels) return &s;
        return nullptr;
    }
};

namespace expo_detail {
// The colon is allowed in metric and family names but not in label names, so the caller says which
// kind it reads.
inline bool isNameStart(char c, bool colon) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}
inline bool isNameChar(char c, bool colon) {
    return isNameStart(c, colon) || (c >= '0' && c <= '9');
}
// Returns the index just after the name that starts at i, or -1 when no name starts there: for
// "up{" from 0 it gives 2.
inline qsizetype readName(const QByteArray& line, qsizetype i, bool colon) {
    if (i >= line.size() || !isNameStart(line[i], colon)) return -1;
    while (i < line.size() && isNameChar(line[i], colon))
        ++i;
    return i;
}
inline bool readValue(const QByteArray& text, double* value) {
    if (text == "+Inf") return *value = INFINITY, true;
    if (text == "-Inf") return *value = -INFINITY, true;
    if (text == "NaN") return *value = NAN, true;
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}
} // namespace expo_detail

inline Exposition ParseExposition(const QByteArray& text) {
    using namespace expo_detail;
    Exposition out;
    auto fail = [&](int lineNo, const QString& why) {
        out.error = QStringLiteral("line %1: %2").arg(lineNo).arg(why);
        return out;
    };
    if (!text.isEmpty() && !text.endsWith('\n')) return fail(0, "no line feed at the end");
    const QList<QByteArray> lines = text.split('\n');
    QByteArray current; // the family whose samples come now
    QList<QByteArray> finished;
    QHash<QByteArray, bool> seenSeries;
    // The text ends with a line feed, so split() leaves one empty piece at the end, which is not a
    // line. An empty text gives that piece alone and is valid without families.
    for (int n = 0; n < lines.size() - 1; ++n) {
        const QByteArray& line = lines[n];
        const int lineNo = n + 1;
        if (line.isEmpty()) continue;
        if (line.startsWith('#')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 3 || parts[0] != "#" || (parts[1] != "HELP" && parts[1] != "TYPE"))
                continue; // a comment
            const QByteArray& name = parts[2];
            if (readName(name, 0, true) != name.size()) return fail(lineNo, "bad family name");
            if (finished.contains(name)) return fail(lineNo, "family given twice: " + name);
            // HELP and TYPE of one family follow each other under the same name; a family counts
            // as finished only when another name takes over, and may not come back after that.
            if (current != name && !current.isEmpty()) finished.append(current);
            current = name;
            ExpoFamily& f = out.families[name];
            if (parts[1] == "TYPE") {
                if (!f.type.isEmpty()) return fail(lineNo, "second TYPE");
                if (!f.samples.isEmpty()) return fail(lineNo, "TYPE after samples");
                if (parts.size() != 4) return fail(lineNo, "bad TYPE line");
                static const QList<QByteArray> types = {"counter", "gauge", "histogram", "summary",
                                                        "untyped"};
                if (!types.contains(parts[3])) return fail(lineNo, "unknown type " + parts[3]);
                f.type = parts[3];
            } else {
                // 8 is "# HELP " (7) and the blank after the name: with the name "up" the help
                // starts at index 10. Without help text the result is empty.
                f.help = line.mid(8 + name.size());
            }
            continue;
        }
        ExpoSample sample;
        qsizetype i = readName(line, 0, true);
        if (i < 0) return fail(lineNo, "bad metric name");
        sample.name = line.left(i);
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                const qsizetype end = readName(line, i, false);
                if (end < 0) return fail(lineNo, "bad label name");
                const QString label = QString::fromUtf8(line.mid(i, end - i));
                i = end;
                if (i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"')
                    return fail(lineNo, "label without =\"");
                i += 2;
                QByteArray value;
                // Ends on the closing quote. A comma or brace inside the quotes is consumed here
                // as text and so cannot end the label or the label set.
                for (;; ++i) {
                    if (i >= line.size()) return fail(lineNo, "unterminated label value");
                    const char c = line[i];
                    if (c == '"') break;
                    if (c == '\\') {
                        if (++i >= line.size()) return fail(lineNo, "escape at the end");
                        const char e = line[i];
                        if (e == '\\' || e == '"')
                            value.append(e);
                        else if (e == 'n')
                            value.append('\n');
                        else
                            return fail(lineNo, QStringLiteral("unknown escape \\%1").arg(e));
                    } else {
                        value.append(c);
                    }
                }
                ++i;
                if (sample.labels.contains(label)) return fail(lineNo, "label twice: " + label);
                sample.labels.insert(label, QString::fromUtf8(value));
                if (i < line.size() && line[i] == ',') ++i;
            }
            if (i >= line.size()) return fail(lineNo, "no closing brace");
            ++i;
        }
        if (i >= line.size() || line[i] != ' ') return fail(lineNo, "no blank before the value");
        const QList<QByteArray> rest = line.mid(i + 1).split(' ');
        if (rest.size() > 2 || !readValue(rest[0], &sample.value))
            return fail(lineNo, "bad value " + line.mid(i + 1));
        // The family: the sample's own name, or a histogram's with its suffix taken off.
        QByteArray familyName = sample.name;
        // The full name goes first, so a family that is itself called something_count is not taken
        // for part of a histogram. Otherwise "lat_bucket" goes to "lat", provided that is a
        // histogram.
        if (!out.families.contains(familyName)) {
            for (const char* suffix : {"_bucket", "_sum", "_count"})
                if (familyName.endsWith(suffix)) {
                    const QByteArray base = familyName.chopped(qsizetype(qstrlen(suffix)));
                    if (out.families.value(base).type == "histogram") familyName = base;
                }
        }
        if (!out.families.contains(familyName) || out.families[familyName].type.isEmpty())
            return fail(lineNo, "sample without TYPE: " + sample.name);
        if (familyName != current) return fail(lineNo, "family split: " + familyName);
        QByteArray series = sample.name;
        // The zero bytes keep names and values apart: without them a="bc" and ab="c" would give
        // the same key.
        for (auto it = sample.labels.cbegin(); it != sample.labels.cend(); ++it)
            series += '\0' + it.key().toUtf8() + '\0' + it.value().toUtf8();
        if (seenSeries.contains(series)) return fail(lineNo, "series twice: " + sample.name);
        seenSeries.insert(series, true);
        out.families[familyName].samples.append(sample);
    }
    return out;
}

// The histogram rules: per label set, buckets cumulative in the order of their bounds, a +Inf
// bucket equal to _count, and a _sum. Returns the first fault found (empty when none).
inline QString CheckHistograms(const Exposition& e) {
    for (auto f = e.families.cbegin(); f != e.families.cend(); ++f) {
        if (f->type != "histogram") continue;
        // Per label set (written out as one text), in the order of the samples.
        QMap<QString, QList<QPair<double, double>>> buckets;
        QMap<QString, double> counts, sums;
        const auto keyOf = [](const QMap<QString, QString>& labels) {
            QString key;
            for (auto it = labels.cbegin(); it != labels.cend(); ++it)
                key += it.key() + QChar(0) + it.value() + QChar(0);
            return key;
        };
        for (const ExpoSample& s : f->samples) {
            QMap<QString, QString> labels = s.labels;
            // Taking le out gives the buckets of one series the same key as its _sum and _count,
            // which carry no le.
            const QString le = labels.take(QStringLiteral("le"));
            const QString key = keyOf(labels);
            if (s.name == f.key() + "_bucket") {
                bool ok = false;
                const double bound = le == "+Inf" ? INFINITY : le.toDouble(&ok);
                if (le != "+Inf" && !ok) return "bad le " + le;
                buckets[key].append({bound, s.value});
            } else if (s.name == f.key() + "_count") {
                counts[key] = s.value;
            } else if (s.name == f.key() + "_sum") {
                sums[key] = s.value;
            } else {
                return "unexpected sample " + QString::fromUtf8(s.name);
            }
        }
        for (auto b = buckets.cbegin(); b != buckets.cend(); ++b) {
            const QList<QPair<double, double>>& list = *b;
            for (qsizetype i = 1; i < list.size(); ++i) {
                // Written as a negation so that a bound that is not a number fails too. Equal
                // bounds fail, while equal counts in the next check are allowed.
                if (!(list[i].first > list[i - 1].first)) return "bounds out of order";
                if (list[i].second < list[i - 1].second) return "buckets not cumulative";
            }
            // The bounds are known to rise here, so a +Inf bucket can only be the last one.
            if (list.isEmpty() || !std::isinf(list.back().first)) return "no +Inf bucket";
            if (!counts.contains(b.key())) return "no _count";
            if (!sums.contains(b.key())) return "no _sum";
            if (list.back().second != counts[b.key()]) return "+Inf differs from _count";
        }
        // Each bucket key has been found in counts by now, so a difference in size means a _count
        // whose label set has no buckets.
        if (counts.size() != buckets.size()) return "_count without buckets";
    }
    return {};
}
