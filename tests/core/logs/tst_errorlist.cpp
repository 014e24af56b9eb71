/*
 * Checks a list model that keeps text lines sorted, holds no more than a limit and, once it has
 * dropped old lines, shows a note above the rest. Several tests feed it lines and compare the
 * result with a plain list sorted by ErrorList::lessThan, so test and model share one ordering.
 * Others watch the model's signals and persistent indexes while lines are dropped. Random input
 * comes from generators with fixed seeds, so every run sees the same lines.
 */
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
    void keepsTheNewestLines_data();
    void keepsTheNewestLines();
    void dropsReachViewsInFewSignals_data();
    void dropsReachViewsInFewSignals();
    void rowsSeenByAViewSurviveADrop_data();
    void rowsSeenByAViewSurviveADrop();
    void clearAfterADropTakesTheNote();
};

namespace {
// Lines in the order a test adds them: in text order, each sorting first, or anywhere.
enum class Order { Ascending, Descending, Random };

QString nthLine(Order order, int i, QRandomGenerator& rng) {
    switch (order) {
    case Order::Ascending:
        return QStringLiteral("line %1").arg(i, 8, 10, QChar(u'0'));
    case Order::Descending:
        return QStringLiteral("line %1").arg(99999999 - i, 8, 10, QChar(u'0'));
    case Order::Random:
        break;
    }
    // The serial i makes each line unique even when the host number repeats, and tests that search
    // for a dropped line by its text depend on that.
    return QStringLiteral("host%1 %2").arg(rng.bounded(5000)).arg(i);
}

// The rows as the model gives them, the note included.
QStringList rows(const ErrorList& list) {
    // Goes through index() and data() as a view does, whereas lines() leaves the note out.
    QStringList out;
    for (int row = 0; row < list.rowCount(); ++row)
        out << list.data(list.index(row), Qt::DisplayRole).toString();
    return out;
}
} // namespace

void TestErrorList::keepsSortedOrderAcrossChunks_data() {
    QTest::addColumn<int>("lines");
    // The upper bound for the random host number, not a count of different lines: 7 gives the
    // numbers 0 to 6, each in two letter cases.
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
    // The tester is declared after the list it watches, so it is destroyed first.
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
        // The returned row is valid only until the next change, as a later line that sorts earlier
        // moves it down. It is therefore read back at once.
        const int row = list.add(line);
        QCOMPARE(list.line(row), line);
    }
    QStringList expected = added;
    // A stable sort leaves lines that lessThan holds equal in the order they were added, so where
    // such lines differ at all, the model must put the newer one after the older.
    std::stable_sort(expected.begin(), expected.end(), ErrorList::lessThan);
    QCOMPARE(list.count(), lines);
    QCOMPARE(list.lines(), expected);
    // Samples the rows, to check that data() agrees with lines(): 1200 lines give the 13 rows 0,
    // 97 and so on up to 1164.
    for (int row = 0; row < lines; row += 97)
        QCOMPARE(list.data(list.index(row), Qt::DisplayRole).toString(), expected[row]);
}

// Letters are compared without case first, and only a tie puts the capital in front. Comparing
// plain character codes would give A, B, a, b, c instead.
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
    // These lines differ from "ac" at their second letter, before the non-ASCII one is reached;
    // among themselves they are told apart by case alone.
    QTest::newRow("non-ASCII after the difference")
        << QStringList{QString::fromUtf8("ab\u00e9"), QString::fromUtf8("aB\u00c9"), "ac",
                       QString::fromUtf8("ab\u00c9")};
}

void TestErrorList::nonAsciiLinesKeepTheTextOrder() {
    QFETCH(QStringList, lines);
    // Adds the lines forwards and backwards, so that the position found for a line is tested
    // against different neighbours. The expected list is sorted anew from each order, since ties
    // follow the order of adding.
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

// 1500 lines stay below the default limit, so no note is involved. Clearing must reach views as a
// single reset and leave a list that can be filled again from row 0.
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

void TestErrorList::keepsTheNewestLines_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("checkModel"); // the model tester's checks cost O(rows) per change
    const int a = int(Order::Ascending), d = int(Order::Descending), r = int(Order::Random);
    // A full list drops the oldest hundredth of its limit (at least one line) before it adds.
    QTest::newRow("below the limit") << 1000 << 999 << r << 999 << true;
    QTest::newRow("exactly at the limit") << 1000 << 1000 << r << 1000 << true;
    // The 1001st line finds the list full, so 10 lines go and one comes: 1000 - 10 + 1 = 991.
    QTest::newRow("one over, in text order") << 1000 << 1001 << a << 991 << true;
    QTest::newRow("one over, each line first") << 1000 << 1001 << d << 991 << true;
    QTest::newRow("one over, anywhere") << 1000 << 1001 << r << 991 << true;
    // Here 2 lines go at a time, so once full the list swings between 199 and 200 lines; after an
    // odd number of additions it holds 199.
    QTest::newRow("many drops, anywhere") << 200 << 1111 << r << 199 << true;
    QTest::newRow("a limit of one") << 1 << 5 << r << 1 << true;
    // A hundredth of 50 is less than one line, so the minimum of one applies: each new line
    // replaces the oldest and the count stays at 50.
    QTest::newRow("one at a time") << 50 << 77 << r << 50 << true;
    QTest::newRow("default, exactly at the limit")
        << ErrorList::DefaultLimit << ErrorList::DefaultLimit << r << 100000 << false;
    QTest::newRow("default, one over")
        << ErrorList::DefaultLimit << ErrorList::DefaultLimit + 1 << r << 99001 << false;
    // The 900000 lines beyond the limit make 900 drops of 1000. The last line fills the last gap,
    // so the list ends exactly full.
    QTest::newRow("default, a million in text order")
        << ErrorList::DefaultLimit << 1000000 << a << 100000 << false;
}

void TestErrorList::keepsTheNewestLines() {
    QFETCH(int, limit);
    QFETCH(int, lines);
    QFETCH(int, order);
    QFETCH(int, held);
    QFETCH(bool, checkModel);
    ErrorList list(limit);
    std::unique_ptr<QAbstractItemModelTester> tester;
    if (checkModel)
        tester = std::make_unique<QAbstractItemModelTester>(
            &list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QRandomGenerator rng(11);
    QStringList added;
    added.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        added << nthLine(Order(order), i, rng);
        // The row returned by add() counts the note, as line() does, so the check also holds after
        // lines were dropped.
        const int row = list.add(added.back());
        if (checkModel) QCOMPARE(list.line(row), added.back());
    }
    // Each added line is either held or dropped. count() leaves out the note, while rowCount()
    // includes it.
    const qint64 dropped = lines - held;
    QCOMPARE(list.count(), held);
    QCOMPARE(list.dropped(), dropped);
    QCOMPARE(list.added(), qint64(lines));
    // The lines held are the newest, in text order; the note, when lines were dropped, is on top.
    QStringList expected = added.mid(lines - held);
    std::stable_sort(expected.begin(), expected.end(), ErrorList::lessThan);
    QCOMPARE(list.lines(), expected);
    // The note is put in front after the sort, because it takes no part in the text order.
    if (dropped > 0) expected.prepend(ErrorList::noteText(dropped));
    QCOMPARE(list.rowCount(), expected.size());
    // Limits the work on long lists: 100001 rows give a step of 100 and so 1001 reads, while short
    // lists are read row by row.
    for (int row = 0; row < expected.size(); row += std::max<int>(1, int(expected.size()) / 997))
        QCOMPARE(list.data(list.index(row), Qt::DisplayRole).toString(), expected[row]);
    if (expected.size() < 5000) QCOMPARE(rows(list), expected);
}

void TestErrorList::dropsReachViewsInFewSignals_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("maxSignals"); // removals and layout changes per drop
    // Lines that come in text order leave from the top, those that sort first from the bottom:
    // one removal each; lines that lie anywhere go in a few removals or one layout change.
    QTest::newRow("in text order") << int(Order::Ascending) << 1;
    QTest::newRow("each line first") << int(Order::Descending) << 1;
    QTest::newRow("anywhere") << int(Order::Random) << 16;
}

void TestErrorList::dropsReachViewsInFewSignals() {
    QFETCH(int, order);
    QFETCH(int, maxSignals);
    ErrorList list(10000);
    QRandomGenerator rng(5);
    // Fills the list exactly to its limit, so nothing is dropped yet. The spies come afterwards
    // and do not count these insertions.
    for (int i = 0; i < list.limit(); ++i)
        list.add(nthLine(Order(order), i, rng));
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    constexpr int drops = 5;
    // With a limit of 10000 a batch is 100 lines. The first of the 500 new lines makes room for
    // 100, and so does every hundredth after it, which gives exactly five drops.
    for (int i = 0; i < drops * list.dropBatch(); ++i)
        list.add(nthLine(Order(order), list.limit() + i, rng));
    QCOMPARE(list.dropped(), qint64(drops * list.dropBatch()));
    // The note came once, at the top, and its number changed with each drop.
    QCOMPARE(inserted.size(), drops * list.dropBatch() + 1);
    // Arguments 1 and 2 of rowsInserted are the first and last row. The note must come before any
    // other insertion, alone at row 0.
    QCOMPARE(inserted.front().at(1).toInt(), 0);
    QCOMPARE(inserted.front().at(2).toInt(), 0);
    QCOMPARE(changed.size(), drops);
    for (const QList<QVariant>& c : changed)
        QCOMPARE(c.at(0).toModelIndex().row(), 0);
    // The bound covers all drops together: with 16 allowed per drop, five drops may send 80
    // signals.
    QVERIFY2(removed.size() + layout.size() <= drops * maxSignals,
             qPrintable(QStringLiteral("%1 removals, %2 layout changes for %3 drops")
                            .arg(removed.size())
                            .arg(layout.size())
                            .arg(drops)));
    int removedRows = 0;
    for (const QList<QVariant>& r : removed) {
        QVERIFY(r.at(1).toInt() >= 1); // never the note
        // Both ends of the removed range are inclusive, hence the added one.
        removedRows += r.at(2).toInt() - r.at(1).toInt() + 1;
    }
    // Rows that leave through a layout change send no rowsRemoved, so the total can be checked
    // only when there was no such change.
    if (layout.isEmpty()) QCOMPARE(removedRows, drops * list.dropBatch());
}

void TestErrorList::rowsSeenByAViewSurviveADrop_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("layoutChange"); // the drops go as one layout change each
    QTest::newRow("in text order") << int(Order::Ascending) << false;
    QTest::newRow("each line first") << int(Order::Descending) << false;
    QTest::newRow("anywhere") << int(Order::Random) << true;
}

// A view's current row and selection are persistent indexes: after a drop, those on lines that
// stay still show the same lines, and those on lines that went are gone.
void TestErrorList::rowsSeenByAViewSurviveADrop() {
    QFETCH(int, order);
    QFETCH(bool, layoutChange);
    ErrorList list(2000);
    QRandomGenerator rng(3);
    for (int i = 0; i < list.limit(); ++i)
        list.add(nthLine(Order(order), i, rng));
    // Attached after the list is full, so its costly checks run only for the additions that cause
    // drops.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
    std::vector<QPersistentModelIndex> held;
    QStringList texts;
    // The list has no note yet, so these rows are all lines. Every third of 2000 rows gives 667
    // persistent indexes, each stored with its text.
    for (int row = 0; row < list.rowCount(); row += 3) {
        held.emplace_back(list.index(row));
        texts << list.line(row);
    }
    // Three drops of 20 lines each take 60 of the first 2000 lines.
    for (int i = 0; i < 3 * list.dropBatch(); ++i)
        list.add(nthLine(Order(order), list.limit() + i, rng));
    QCOMPARE(!layout.isEmpty(), layoutChange);
    const QStringList now = list.lines();
    int gone = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].isValid()) {
            // The row may have changed, through the note above and the lines added or dropped, but
            // the index must still lead to the same text.
            QCOMPARE(list.line(held[i].row()), texts[int(i)]);
        } else {
            ++gone;
            // Looking for the text proves that the line is gone only because no two lines are
            // equal.
            QVERIFY(!now.contains(texts[int(i)]));
        }
    }
    // Makes sure that both branches above were taken. In text order the drops take the lines first
    // at rows 0 to 59, and with them 20 of the held indexes.
    QVERIFY(gone > 0);
    QVERIFY(gone < int(held.size()));
}

void TestErrorList::clearAfterADropTakesTheNote() {
    ErrorList list(100);
    for (int i = 0; i < 250; ++i)
        list.add(QString::number(i));
    // With a limit of 100 a drop is a single line, so 250 additions leave 100 lines and a count of
    // 150 in the note.
    QCOMPARE(list.line(0), ErrorList::noteText(list.dropped()));
    QCOMPARE(list.line(0), QStringLiteral("(150 older lines are not shown; pinglog.txt keeps "
                                          "every line)"));
    list.clear();
    QCOMPARE(list.rowCount(), 0);
    // Both counters start again with the list; otherwise the note further down would still count
    // the 150 lines from before.
    QCOMPARE(list.dropped(), 0);
    QCOMPARE(list.added(), 0);
    // Filled again to the limit, the list shows no note; one more line and it comes back.
    for (int i = 0; i < list.limit(); ++i)
        list.add(QStringLiteral("again %1").arg(i));
    QCOMPARE(list.rowCount(), list.limit());
    // "again 0" is the first line in text order and also the oldest, so the next addition must
    // drop it and the note takes its row.
    QCOMPARE(list.line(0), QStringLiteral("again 0"));
    list.add(QStringLiteral("again more"));
    QCOMPARE(list.line(0), QStringLiteral("(1 older line is not shown; pinglog.txt keeps every "
                                          "line)"));
    // lines() holds the limit of 100 without the note.
    QCOMPARE(list.lines().size(), list.limit());
    QVERIFY(!list.lines().contains(QStringLiteral("again 0")));
}

QTEST_GUILESS_MAIN(TestErrorList)
#include "tst_errorlist.moc"
