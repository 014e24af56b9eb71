#include "core/modGeneral.h"

#include <QTest>
#include <QTimeZone>

class TestGeneral : public QObject {
    Q_OBJECT
private slots:
    void dateTimeTextHasNoZone_data();
    void dateTimeTextHasNoZone();
};

void TestGeneral::dateTimeTextHasNoZone_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("en_US") << "en_US";
    QTest::newRow("en_GB") << "en_GB";
    QTest::newRow("de_DE") << "de_DE";
    QTest::newRow("fr_FR") << "fr_FR";
    QTest::newRow("ja_JP") << "ja_JP";
    QTest::newRow("C") << "C";
}

void TestGeneral::dateTimeTextHasNoZone() {
    QFETCH(QString, locale);
    const QLocale l(locale);
    const QDateTime when(QDate(2026, 12, 20), QTime(16, 5, 9), QTimeZone("Europe/Berlin"));
    const QString text = DateTimeText(when, l);
    const QString zoneName = l.toString(when, QStringLiteral("t"));
    QVERIFY(!zoneName.isEmpty());
    QVERIFY2(!text.contains(zoneName), qPrintable(text));
    QVERIFY2(!text.endsWith(u' '), qPrintable(text));
    // The short date, one blank, and a long time that still shows the seconds.
    QVERIFY2(text.startsWith(l.toString(when.date(), QLocale::ShortFormat) + u' '),
             qPrintable(text));
    QVERIFY2(text.contains(u"05") && text.contains(u"09"), qPrintable(text)); // minutes and seconds
}

QTEST_GUILESS_MAIN(TestGeneral)
#include "tst_general.moc"
