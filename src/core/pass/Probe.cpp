#include "core/pass/Probe.h"

#include "platform/EchoService.h"

#include <QHash>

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

QString padText(const QString& text, const QString& fill, qint16 width) {
    QString result = text;
    const qsizetype n = qsizetype(width) - text.size();
    if (n > 0) result.reserve(text.size() + n * fill.size());
    for (qsizetype i = 0; i < n; ++i)
        result += fill;
    return result;
}

QString resultStatusName(qint32 result) {
    return ipStatusName(result >= 0 ? 0 : qint32(-qint64(result)));
}

QString ipStatusName(qint32 code) {
    static const QHash<qint32, QString> names = {
        {0, QStringLiteral("SUCCESS")},
        {200, QStringLiteral("PING_TIMEOUT")},
        {11000, QStringLiteral("STATUS_BASE")},
        {11001, QStringLiteral("BUFFER_TOO_SMALL")},
        {11002, QStringLiteral("DEST_NET_UNREACHABLE")},
        {11003, QStringLiteral("DEST_HOST_UNREACHABLE")},
        {11004, QStringLiteral("DEST_PROT_UNREACHABLE")},
        {11005, QStringLiteral("DEST_PORT_UNREACHABLE")},
        {11006, QStringLiteral("NO_RESOURCES")},
        {11007, QStringLiteral("BAD_OPTION")},
        {11008, QStringLiteral("HARDWARE_ERROR")},
        {11009, QStringLiteral("PACKET_TOO_BIG")},
        {11010, QStringLiteral("REQUEST_TIMED_OUT")},
        {11011, QStringLiteral("BAD_REQUEST")},
        {11012, QStringLiteral("BAD_ROUTE")},
        {11013, QStringLiteral("TTL_EXPIRED_TRANSIT")},
        {11014, QStringLiteral("TTL_EXPIRED_REASSEM")},
        {11015, QStringLiteral("PARAM_PROBLEM")},
        {11016, QStringLiteral("SOURCE_QUENCH")},
        {11017, QStringLiteral("OPTION_TOO_BIG")},
        {11018, QStringLiteral("BAD_DESTINATION")},
        {11019, QStringLiteral("ADDRESS_DELETED")},
        {11020, QStringLiteral("SPEC_MTU_CHANGE")},
        {11021, QStringLiteral("MTU_CHANGE")},
        {11022, QStringLiteral("UNLOAD")},
        {11023, QStringLiteral("ADDRESS_ADDED")},
        {11050, QStringLiteral("GENERAL_FAILURE")},
        {11051, QStringLiteral("MAXIMUM_IP_STATUS")},
        {11255, QStringLiteral("PENDING")},
    };
    return names.value(code, QStringLiteral("UNKNOWN ERROR"));
}

QList<qint32> pingHostsUs(EchoService& echo, const QList<QString>& addressTexts, int timeoutMs) {
    QList<qint32> results(addressTexts.size(), -probe::kStatusBadDestination);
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
    const QList<qint32> answers = echo.echoBatchUs(toSend, timeoutMs);
    for (qsizetype k = 0; k < sentIndex.size(); ++k) {
        qint32 r = k < answers.size() ? answers[k] : -probe::kStatusGeneralFailure;
        results[sentIndex[k]] = r;
    }
    return results;
}

QList<qint32> pingHosts(EchoService& echo, const QList<QString>& addressTexts, int timeoutMs) {
    QList<qint32> results = pingHostsUs(echo, addressTexts, timeoutMs);
    for (qint32& r : results)
        r = echoResultMs(r);
    return results;
}

qint32 pingHost(EchoService& echo, const QString& addressText) {
    return pingHosts(echo, {addressText}).constFirst();
}
