#include "core/logs/LogText.h"

#include "platform/Clock.h"

namespace {
bool isOpening(QChar c) {
    return c == u'(' || c == u'[' || c == u'\uFF08' || c == u'\u3010' || c == u'{';
}
bool isClosing(QChar c) {
    return c == u')' || c == u']' || c == u'\uFF09' || c == u'\u3011' || c == u'}';
}
} // namespace

QString longTimeFormatWithoutZone(const QLocale& locale) {
    // Some locales put the zone first ("t HH:mm:ss") or in brackets ("H:mm:ss (t)",
    // "Bh:mm:ss [t]"): the field goes together with its brackets and the blanks around it.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    bool skipAfterZone = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (skipAfterZone && !quoted && (c.isSpace() || isClosing(c))) continue;
        if (skipAfterZone) {
            skipAfterZone = false;
            if (!out.isEmpty()) out += u' ';
        }
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            while (i + 1 < format.size() && format[i + 1] == u't')
                ++i;
            while (!out.isEmpty() && (out.back().isSpace() || isOpening(out.back())))
                out.chop(1);
            skipAfterZone = true;
        } else if (!quoted && c == u'B') {
            // A day period ("B", as in zh_TW) is not a field Qt knows and would show as a
            // letter: the morning/afternoon marker stands in for it.
            while (i + 1 < format.size() && format[i + 1] == u'B')
                ++i;
            out += QStringLiteral("AP");
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

QString formatDateTime(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), longTimeFormatWithoutZone(locale));
}

QString formatDateTimeMs(qint64 msSinceEpoch) {
    return formatDateTime(QDateTime::fromMSecsSinceEpoch(msSinceEpoch));
}

QString padText(const QString& text, const QString& fill, qint16 width) {
    QString result = text;
    const qsizetype n = qsizetype(width) - text.size();
    if (n > 0) result.reserve(text.size() + n * fill.size());
    for (qsizetype i = 0; i < n; ++i)
        result += fill;
    return result;
}

const QString& DateTimeText::of(const Clock& clock) {
    const qint64 second = clock.secondsSinceEpoch();
    if (m_text.isEmpty() || second != m_second) {
        m_text = formatDateTime(clock.now());
        m_second = second;
    }
    return m_text;
}
