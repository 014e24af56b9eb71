#include "core/ErrorList.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

class TestErrorList : public QObject {
    Q_OBJECT
private slots:
    void keepsSortedOrderAcrossChunks_data();
    void keepsSortedOrderAcrossChunks();
    void caseDecidesOnlyBetweenEqualLines();
    void clearEmptiesTheModel();
};

void TestErrorList::keepsSortedOrderAcrossChunks_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("distinct");
    QTest::addColumn<bool>("checkModel"); // the model tester's checks cost O(rows) per change
    QTest::newRow("a few") << 20 << 1000 << true;
    QTest::newRow("a few chunks") << 1200 << 100000 << true;
    QTest::newRow("many chunks, mostly distinct") << 20000 << 100000 << false;
    QTest::newRow("many chunks, many equal lines") << 20000 << 7 << false;
}

void TestErrorList::keepsSortedOrderAcrossChunks() {
    QFETCH(int, lines);
    QFETCH(int, distinct);
    QFETCH(bool, checkModel);
    ErrorList list;
    std::unique_ptr<QAbstractItemModelTester> tester;
    if (checkModel)
        tester = std::make_unique<QAbstractItemModelTester>(
            &list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QRandomGenerator rng(42);
    QStringList added;
    for (int i = 0; i < lines; ++i) {
        const int n = int(rng.bounded(distinct));
        // Equal lines in different letter cases, and a serial so equal lines can be told apart.
        QString line = QStringLiteral("12/%1/2026 host%2   ").arg(n % 31).arg(n);
        if (rng.bounded(2)) line = line.toUpper();
        added << line;
        const int row = list.add(line);
        QCOMPARE(list.line(row), line);
    }
    QStringList expected = added;
    std::stable_sort(expected.begin(), expected.end(), ErrorList::lessThan);
    QCOMPARE(list.count(), lines);
    QCOMPARE(list.lines(), expected);
    for (int row = 0; row < lines; row += 97)
        QCOMPARE(list.data(list.index(row), Qt::DisplayRole).toString(), expected[row]);
}

void TestErrorList::caseDecidesOnlyBetweenEqualLines() {
    ErrorList list;
    for (const char* l : {"b", "B", "a", "A", "c"})
        list.add(QString::fromLatin1(l));
    QCOMPARE(list.lines(), (QStringList{"A", "a", "B", "b", "c"}));
}

void TestErrorList::clearEmptiesTheModel() {
    ErrorList list;
    for (int i = 0; i < 1500; ++i)
        list.add(QString::number(i));
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    list.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(list.rowCount(), 0);
    QCOMPARE(list.add("x"), 0);
    QCOMPARE(list.lines(), QStringList{"x"});
}

QTEST_GUILESS_MAIN(TestErrorList)
#include "tst_errorlist.moc"
