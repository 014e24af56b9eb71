/*
 * Turns address texts into IPv4 numbers and probes many hosts in one batch. pingHost goes through
 * pingHosts, which parses the texts and hands them to pingTargets. There literals are queued at
 * once and names once the cache has resolved them; the queues then go out together, and the
 * answers return to input order through index lists kept beside the queues.
 */
#include "core/pass/Probe.h"

#include "platform/EchoService.h"

namespace {
// The address of a text of four parts of 1 to 9 ASCII digits each, the form nearly every address
// has, read without making a list of parts; nullopt for any other text.
std::optional<quint32> plainDottedQuad(const QString& text) {
    quint32 address = 0;
    int part = 0;
    quint32 value = 0;
    int digits = 0;
    for (const QChar c : text) {
        if (c == u'.') {
            if (digits == 0 || part == 3) return std::nullopt;
            address |= (value % 256) << (8 * part++);
            value = 0;
            digits = 0;
        } else if (c >= u'0' && c <= u'9' && digits < 9) {
            value = value * 10 + quint32(c.unicode() - u'0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || part != 3) return std::nullopt;
    return address | (value % 256) << 24;
}
} // namespace

std::optional<quint32> ipToAddress(const QString& text) {
    if (const std::optional<quint32> plain = plainDottedQuad(text)) return plain;
    const QList<QStringView> parts = QStringView(text).split(u'.');
    if (parts.size() > 4) return std::nullopt;
    // The count is judged before any part is converted, so a short text gives 0 even when its
    // parts are no numbers: a.b gives 0, a.b.c.d gives nullopt.
    if (parts.size() < 4) return 0u;
    quint32 address = 0;
    for (int i = 0; i < 4; ++i) {
        QStringView part = parts[i];
        while (!part.isEmpty() && (part.front() == u' ' || part.front() == u'\t'))
            part = part.mid(1);
        while (!part.isEmpty() && (part.back() == u' ' || part.back() == u'\t'))
            part.chop(1);
        bool ok = false;
        const qint64 n = part.toLongLong(&ok, 10);
        if (!ok || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
        // The remainder of a negative number is negative or 0 in C++, hence the second modulo: -1
        // gives 255, 300 gives 44.
        const quint32 octet = quint32(((n % 256) + 256) % 256);
        address |= octet << (8 * i);
    }
    return address;
}

QString resultStatusName(ProbeResult result) {
    return ipStatusName(result.status());
}

QList<ProbeResult> pingTargets(EchoService& echo, qsizetype count,
                               const std::function<const HostTarget&(qsizetype)>& targetAt,
                               NameSource names, int timeoutMs,
                               QList<NameResolution>* resolutions) {
    // BadDestination stays as the result of a target that sends nothing: a Bad one, or a name
    // without a cache.
    QList<ProbeResult> results(count, ProbeResult::failed(IpStatus::BadDestination));
    if (resolutions) *resolutions = QList<NameResolution>(count);
    QList<quint32> v4;
    QList<Ipv6Address> v6;
    // Where each request's result goes: v4 first, then v6.
    QList<qsizetype> v4Index;
    QList<qsizetype> v6Index;
    v4.reserve(count);
    v4Index.reserve(count);
    QList<NameQuery> queries;
    QList<qsizetype> queryIndex;
    // Queue and index list must grow together: entry k of the index list is the target of request
    // k.
    const auto send = [&](qsizetype i, const IpAddress& a) {
        if (a.isV6) {
            v6.append(a.v6);
            v6Index.append(i);
        } else {
            v4.append(a.v4);
            v4Index.append(i);
        }
    };
    for (qsizetype i = 0; i < count; ++i) {
        const HostTarget& t = targetAt(i);
        switch (t.kind) {
        case HostTarget::Kind::Ipv4:
        case HostTarget::Kind::Ipv6:
            send(i, t.address);
            break;
        case HostTarget::Kind::Name:
            if (!names.cache) break;
            queries.append(nameQueryOf(t, names.family));
            queryIndex.append(i);
            break;
        case HostTarget::Kind::Bad:
            break;
        }
    }
    // Resolved names queue behind the literals, so the request order can differ from the input
    // order.
    if (!queries.isEmpty()) {
        const QList<NameResolution> found = names.cache->resolve(queries);
        for (qsizetype k = 0; k < found.size(); ++k) {
            const qsizetype i = queryIndex[k];
            if (resolutions) (*resolutions)[i] = found[k];
            if (found[k].status == IpStatus::Success)
                send(i, found[k].address);
            else
                results[i] = ProbeResult::failed(found[k].status);
        }
    }
    if (v4.isEmpty() && v6.isEmpty()) return results;
    const EchoResults answers = v6.isEmpty() ? EchoResults{echo.echoBatchUs(v4, timeoutMs), {}}
                                             : echo.echoMixedBatchUs(v4, v6, timeoutMs);
    // When fewer answers than requests come back, the rest become GeneralFailure: of three
    // requests with two answers, the third fails so.
    const auto take = [&results](const QList<qsizetype>& index, const QList<ProbeResult>& got) {
        for (qsizetype k = 0; k < index.size(); ++k)
            results[index[k]] =
                k < got.size() ? got[k] : ProbeResult::failed(IpStatus::GeneralFailure);
    };
    take(v4Index, answers.v4);
    take(v6Index, answers.v6);
    return results;
}

QList<ProbeResult> pingHosts(EchoService& echo, const QList<QString>& addressTexts, int timeoutMs) {
    QList<HostTarget> targets;
    targets.reserve(addressTexts.size());
    for (const QString& text : addressTexts)
        targets.append(parseHostTarget(text));
    // The lambda spells out its reference return type: a deduced one would return a copy, and the
    // std::function a reference to a dead temporary.
    return pingTargets(
        echo, targets.size(), [&targets](qsizetype i) -> const HostTarget& { return targets[i]; },
        {}, timeoutMs);
}

ProbeResult pingHost(EchoService& echo, const QString& addressText) {
    return pingHosts(echo, {addressText}).constFirst();
}
