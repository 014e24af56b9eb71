/*
 * Sorts the text of an address field into an IPv4 address, an IPv6 address, a name to look up or a
 * bad destination. parseHostTarget tries them in that order and the first match wins;
 * connectTarget only strips the text for another program.
 */
#include "core/hosts/HostAddress.h"

#include "core/pass/Probe.h"

namespace {
bool isLabelChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_';
}

// The family flag in front of a field ("-4 " or "-6 "), and the rest after its blanks.
AddressFamily takeFamilyFlag(QStringView& text) {
    // The text is shortened only when a flag is found; "-4router" has no blank after the digit and
    // stays whole.
    if (text.size() < 3 || text[0] != u'-' || (text[1] != u'4' && text[1] != u'6') ||
        (text[2] != u' ' && text[2] != u'\t'))
        return AddressFamily::Any;
    const AddressFamily family = text[1] == u'4' ? AddressFamily::V4 : AddressFamily::V6;
    text = text.mid(3).trimmed();
    return family;
}
} // namespace

bool isHostName(QStringView text) {
    if (text.endsWith(u'.')) text.chop(1);
    if (text.isEmpty() || text.size() > 253) return false;
    qsizetype labelStart = 0;
    bool lastAllDigits = true;
    // The loop runs one step past the end so that the last label is checked like the others;
    // lastAllDigits then speaks of that label.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'.') {
            const qsizetype length = i - labelStart;
            if (length == 0 || length > 63) return false;
            if (text[labelStart] == u'-' || text[i - 1] == u'-') return false;
            labelStart = i + 1;
            if (i == text.size()) return !lastAllDigits;
            lastAllDigits = true;
            continue;
        }
        if (!isLabelChar(text[i])) return false;
        if (!text[i].isDigit()) lastAllDigits = false;
    }
    return false;
}

HostTarget parseHostTarget(const QString& field) {
    HostTarget target;
    if (const std::optional<quint32> v4 = ipToAddress(field); v4 && *v4 != 0) {
        target.kind = HostTarget::Kind::Ipv4;
        target.address = IpAddress::fromV4(*v4);
        return target;
    }
    QStringView text = QStringView(field).trimmed();
    if (const std::optional<Ipv6Address> v6 = parseIpv6Literal(text)) {
        target.kind = HostTarget::Kind::Ipv6;
        target.address = IpAddress::fromV6(*v6);
        return target;
    }
    const AddressFamily family = takeFamilyFlag(text);
    if (!isHostName(text)) return target;
    target.kind = HostTarget::Kind::Name;
    target.family = family;
    if (text.endsWith(u'.')) text.chop(1);
    // The field itself when it is the name, so that the two share their characters.
    target.name = text.size() == field.size() ? field : text.toString();
    return target;
}

QString connectTarget(const QString& field) {
    QStringView text = QStringView(field).trimmed();
    takeFamilyFlag(text);
    // Brackets come off only around a valid IPv6 literal; other bracketed text is passed on as
    // written.
    if (text.size() >= 2 && text.front() == u'[' && text.back() == u']' && parseIpv6Literal(text))
        text = text.mid(1, text.size() - 2);
    return text.toString();
}
