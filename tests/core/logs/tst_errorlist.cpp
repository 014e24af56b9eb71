#include "core/logs/ErrorList.h"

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
    void nonAsciiLinesKeepTheTextOrder_data();
    void nonAsciiLinesKeepTheTextOrder();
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

void TestErrorList::nonAsciiLinesKeepTheTextOrder_data() {
    QTest::addColumn<QStringList>("lines");
    // The Kelvin sign folds to "k": it sorts among the k's, though its bytes are not ASCII.
    QTest::newRow("a sign that folds to ASCII")
        << QStringList{QString::fromUtf8("host\u212A1"), "hostk2", "hostK0", "hostj9"};
    QTest::newRow("the same non-ASCII start")
        << QStringList{QString::fromUtf8("Z\u00fcrich b"), QString::fromUtf8("Z\u00fcrich A"),
                       QString::fromUtf8("z\u00fcrich a"), QString::fromUtf8("Z\u00fcrich")};
    QTest::newRow("non-ASCII after the difference")
        << QStringList{QString::fromUtf8("ab\u00e9"), QString::fromUtf8("aB\u00c9"), "ac",
                       QString::fromUtf8("ab\u00c9")};
}

void TestErrorList::nonAsciiLinesKeepTheTextOrder() {
    QFETCH(QStringList, lines);
    for (bool reversed : {false, true}) {
        QStringList added = lines;
        if (reversed) std::reverse(added.begin(), added.end());
        ErrorList list;
        for (const QString& l : added)
            list.add(l);
        QStringList expected = added;
        std::stable_sort(expected.begin(), expected.end(), ErrorList::lessThan);
        QCOMPARE(list.lines(), expected);
    }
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
