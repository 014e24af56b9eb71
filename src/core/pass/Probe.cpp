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
        const quint32 octet = quint32(((n % 256) + 256) % 256);
        address |= octet << (8 * i);
    }
    return address;
}


QString resultStatusName(ProbeResult result) {
    return ipStatusName(result.status());
}

QList<ProbeResult> pingHosts(EchoService& echo, const QList<QString>& addressTexts, int timeoutMs) {
    QList<ProbeResult> results(addressTexts.size(), ProbeResult::failed(IpStatus::BadDestination));
    QList<quint32> toSend;
    QList<qsizetype> sentIndex;
    toSend.reserve(addressTexts.size());
    sentIndex.reserve(addressTexts.size());
    for (qsizetype i = 0; i < addressTexts.size(); ++i) {
        const std::optional<quint32> address = ipToAddress(addressTexts[i]);
        // Address 0 would reach the local host on this system and show as an answer.
        if (!address || *address == 0) continue;
        toSend.append(*address);
        sentIndex.append(i);
    }
    if (toSend.isEmpty()) return results;
    const QList<ProbeResult> answers = echo.echoBatchUs(toSend, timeoutMs);
    for (qsizetype k = 0; k < sentIndex.size(); ++k)
        results[sentIndex[k]] =
            k < answers.size() ? answers[k] : ProbeResult::failed(IpStatus::GeneralFailure);
    return results;
}

ProbeResult pingHost(EchoService& echo, const QString& addressText) {
    return pingHosts(echo, {addressText}).constFirst();
}
