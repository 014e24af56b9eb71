#include "gui/desktop/WindowCentring.h"

#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

class TestWindowCentring : public QObject {
    Q_OBJECT
private slots:
    void position_data();
    void position();
    void apply_data();
    void apply();
    void placedAgainWhenExposed_data();
    void placedAgainWhenExposed();
    void hiddenBeforeFramedIsNotPlacedAgain();
    void fixedSizeOverStaleNotice();
};

void TestWindowCentring::position_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("1024 x 768, 400 x 300")
        << QSize(1024, 768) << QSize(400, 300) << QPoint(312, 234);
    QTest::newRow("as large as the screen") << QSize(800, 600) << QSize(800, 600) << QPoint(0, 0);
    QTest::newRow("halves up to even") << QSize(1023, 767) << QSize(400, 300) << QPoint(312, 234);
    QTest::newRow("halves down to even") << QSize(1025, 769) << QSize(400, 300) << QPoint(312, 234);
    QTest::newRow("larger than the screen")
        << QSize(800, 600) << QSize(1000, 700) << QPoint(-100, -50);
    QTest::newRow("larger by odd amounts") << QSize(800, 600) << QSize(801, 603) << QPoint(0, -2);
}

void TestWindowCentring::position() {
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(centeredPosition(screen, window), expected);
}

void TestWindowCentring::apply_data() {
    QTest::addColumn<bool>("wasOnTop");
    QTest::addColumn<bool>("wasShown");
    QTest::addColumn<bool>("onTop");
    QTest::newRow("hidden window into the topmost band") << false << false << true;
    QTest::newRow("shown window into the topmost band") << false << true << true;
    QTest::newRow("topmost window back among the others") << true << true << false;
    QTest::newRow("hidden window stays ordinary") << false << false << false;
}

void TestWindowCentring::apply() {
    QFETCH(bool, wasOnTop);
    QFETCH(bool, wasShown);
    QFETCH(bool, onTop);
    QWidget w;
    w.setWindowFlag(Qt::WindowStaysOnTopHint, wasOnTop);
    w.resize(300, 200);
    w.move(5, 5);
    if (wasShown) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
    centreWindow(w, onTop);
    QVERIFY(w.isVisible());
    QCOMPARE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
    QVERIFY(w.testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect screen = w.screen()->geometry();
    QTRY_COMPARE(w.frameGeometry().topLeft(),
                 screen.topLeft() + centeredPosition(screen.size(), w.frameGeometry().size()));
    QCOMPARE(w.size(), QSize(300, 200));
}

// A window manager puts its frame round a window only after it is shown, so the outer size that
// the first placement centres is the client's own, and the frame then pushes the window off the
// centre. The window is placed again at its first exposure, when the frame is known: here a move
// stands for the frame's push.
void TestWindowCentring::placedAgainWhenExposed_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("CenterForm, topmost") << 0;
    QTest::newRow("CenterForm, ordinary") << 1;
    QTest::newRow("a dialog on the available area") << 2;
    QTest::newRow("a dialog on its owner, placed before it is shown") << 3;
}

void TestWindowCentring::placedAgainWhenExposed() {
    QFETCH(int, how);
    QWidget owner;
    owner.resize(500, 400);
    owner.move(40, 30);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QWidget w(how == 3 ? &owner : nullptr, Qt::Dialog);
    w.resize(300, 200);
    if (how == 3) {
        centreFrame(w, CentreArea::Owner);
        w.show();
    } else if (how == 2) {
        w.show();
        centreOnScreen(w);
    } else {
        centreWindow(w, how == 0);
    }
    w.move(w.pos() + QPoint(3, 11));
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect area = how == 3   ? owner.frameGeometry()
                       : how == 2 ? w.screen()->availableGeometry()
                                  : w.screen()->geometry();
    QTRY_COMPARE(w.frameGeometry().topLeft(),
                 area.topLeft() + centeredPosition(area.size(), w.frameGeometry().size()));
    // Only the first exposure places it: the user may move it afterwards.
    w.move(20, 30);
    w.hide();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    QCOMPARE(w.pos(), QPoint(20, 30));
}

// A window sent to the tray before the window manager framed it comes back where it was: once
// its centring is stopped, nothing waits on for a frame to move it by. Without a frame (as here)
// the window waits on for one until then.
void TestWindowCentring::hiddenBeforeFramedIsNotPlacedAgain() {
    QWidget w(nullptr, Qt::Window | Qt::FramelessWindowHint);
    w.resize(300, 200);
    w.show();
    centreOnScreen(w);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.windowHandle()->frameMargins().isNull());
    const auto waiting = [&w] {
        return w.findChild<QObject*>(QStringLiteral("CentreWhenFramed")) != nullptr;
    };
    QVERIFY(waiting());
    w.hide();
    stopCentring(w);
    QVERIFY(!waiting());
}

// On a busy display the notice of an earlier size can reach Qt after the newer size was set: the
// window then believes for a while that it has the old size. A window of fixed size is centred for
// that fixed size all the same, and given it: a resize of the native window stands for the notice.
void TestWindowCentring::fixedSizeOverStaleNotice() {
    QWidget w(nullptr, Qt::Dialog);
    w.setFixedSize(294, 237);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.windowHandle()->resize(100, 30);
    QTRY_COMPARE(w.size(), QSize(100, 30));
    centreFrame(w, CentreArea::Screen);
    const QRect screen = w.screen()->geometry();
    QTRY_COMPARE(w.size(), QSize(294, 237));
    QCOMPARE(w.frameGeometry().topLeft(),
             screen.topLeft() + centeredPosition(screen.size(), w.frameGeometry().size()));
}

QTEST_MAIN(TestWindowCentring)
#include "tst_windowcentring.moc"
