#include "core/logs/LogText.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimeZone>

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void dateTimeTextHasNoZone_data();
    void dateTimeTextHasNoZone();
    void dayPeriodShowsAsAmPm();
};

void TestLogText::dateTimeTextHasNoZone_data() {
    // Every locale Qt knows: the zone field stands first, last or in brackets in some of them.
    QTest::addColumn<QLocale>("locale");
    QSet<QString> seen;
    for (const QLocale& l : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                                     QLocale::AnyTerritory)) {
        const QString name = l.bcp47Name() + u'|' + l.timeFormat(QLocale::LongFormat) + u'|' +
                             l.dateFormat(QLocale::ShortFormat);
        if (!seen.contains(name)) QTest::newRow(qPrintable(name)) << l;
        seen.insert(name);
    }
}

void TestLogText::dateTimeTextHasNoZone() {
    QFETCH(QLocale, locale);
    const QLocale& l = locale;
    const QDateTime when(QDate(2026, 12, 20), QTime(16, 5, 9), QTimeZone("Europe/Berlin"));
    const QString text = formatDateTime(when, l);
    const QString zoneName = l.toString(when, QStringLiteral("t"));
    QVERIFY(!zoneName.isEmpty());
    QVERIFY2(!text.contains(zoneName), qPrintable(text));
    // Nothing is left of the zone's brackets or blanks.
    static const QRegularExpression leftOver(QStringLiteral(
        "[\\s()\\[\\]\\x{FF08}\\x{FF09}\\x{3010}\\x{3011}]$|\\(\\s*\\)|\\[\\s*\\]|\\s\\s"));
    QVERIFY2(!text.contains(leftOver), qPrintable(text));
    // The short date, one blank, and a long time that still shows the minutes and seconds.
    QVERIFY2(text.startsWith(l.toString(when.date(), QLocale::ShortFormat) + u' '),
             qPrintable(text));
    QVERIFY2(text.contains(l.toString(when.time(), QStringLiteral("m"))) &&
                 text.contains(l.toString(when.time(), QStringLiteral("s"))),
             qPrintable(text));
}

void TestLogText::dayPeriodShowsAsAmPm() {
    // zh_TW's long time is "Bh:mm:ss [t]": its day period must not come out as a letter B.
    const QLocale l(QStringLiteral("zh_TW"));
    const QString text = formatDateTime(QDateTime(QDate(2026, 12, 20), QTime(16, 5, 9)), l);
    QVERIFY2(!text.contains(u'B'), qPrintable(text));
    QVERIFY2(text.endsWith(l.pmText() + QStringLiteral("4:05:09")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
