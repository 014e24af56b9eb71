#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

class Clock;

// The locale's long time format without its time-zone field, so that a date-time text has the
// same shape as a desktop's "long time".
QString longTimeFormatWithoutZone(const QLocale& locale);

// The date-time text of logs and error lines: the locale's short date, a blank and its long time.
QString formatDateTime(const QDateTime& when, const QLocale& locale = QLocale());
// The same for a time in ms since the epoch, in the local time zone.
QString formatDateTimeMs(qint64 msSinceEpoch);

// text followed by copies of fill until it is width long (a longer text is returned whole).
QString padText(const QString& text, const QString& fill, qint16 width);

// formatDateTime of a clock's time, made anew only when its second changed: a pass asks for it
// at every logged failure and report.
class DateTimeText {
public:
    const QString& of(const Clock& clock);

private:
    qint64 m_second = -1;
    QString m_text;
};
