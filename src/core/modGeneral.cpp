/*
 * Writes a date and time in a locale's own formats with the zone left out, and tells whether a
 * setting's text means false.
 */
#include "modGeneral.h"

QString LongTimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // Quoted text is literal, so a t inside it stays: "HH 't' mm t" gives "HH 't' mm".
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            // Drop the zone field and the separator that stood before it.
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

QString DateTimeText(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), LongTimeFormatWithoutZone(locale));
}

bool BeepReadsFalse(const QString& beep) {
    const QString t = beep.trimmed();
    if (t.compare(u"False", Qt::CaseInsensitive) == 0) return true;
    bool isNumber = false;
    // The C locale keeps the user's number format out of it: "0" and "0.00" read false, while "1"
    // and an empty text do not.
    const double n = QLocale::c().toDouble(t, &isNumber);
    return isNumber && n == 0;
}
