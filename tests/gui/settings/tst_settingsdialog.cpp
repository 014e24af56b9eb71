/*
 * Drives the settings dialog as a user would, against a platform and registry store built anew for
 * each test, and compares what the dialog shows with what the store and the running program hold.
 * A test usually starts the program with firstRun(), may then change the store, and only after
 * that builds the dialog, because the dialog takes its numbers from the store when it is
 * constructed. Clicks and keys move the up-downs, and a click on Ok should carry the result into
 * both the store and app->settings(). The dialog works in two units: the pings up-down counts the
 * number itself, the delay up-down counts tens of seconds.
 */
#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/main/MainWindow.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/settings/SettingsDialogLayout.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QToolButton>

// Qt Test calls the private slots by itself: init() before and cleanup() after each test function,
// and again for each row of a table. A slot whose name ends in _data fills the table for the test
// of the same name, so the two must be renamed together and their column names and types must
// match the QFETCH lines.
class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void qualityBoxFits();
    void qualityBoxReadsAndStores();
    void layoutAndLook_data();
    void layoutAndLook();
    void layoutServesTheUser();
    void tabOrder();
    void firstOpening();
    void okStoresAndApplies_data();
    void okStoresAndApplies();
    void closingWithoutOkStoresNothing_data();
    void closingWithoutOkStoresNothing();
    void upDownEnds_data();
    void upDownEnds();
    void storedNumbersAtLoad_data();
    void storedNumbersAtLoad();
    void unreadableStoredValue_data();
    void unreadableStoredValue();
    void okKeepsWorkingCopiesInRange_data();
    void okKeepsWorkingCopiesInRange();
    void largestNumbersFitTheirFields();
    void upDownsByKeyboard();

private:
    // The app is built on fake->platform, so fake has to outlive it. Declaring app after fake
    // keeps that order on destruction too, since members are destroyed in reverse.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    // Builds a new accessor for each call over the store in fake->platform, so a test reads what
    // the dialog has just written and writes what the next dialog will read.
    RegistryAccess registry() { return RegistryAccess(*fake->platform.registry, *fake->messages); }
    // Pings and Delay are kept as binary values, and this reads them that way. A value that is
    // missing comes back as RegistryAccess::ErrorText, not as an empty string. The slow and lossy
    // settings are string values and need getStringValue instead.
    QString stored(const QString& name) {
        return registry().getBinaryValue(RegistryAccess::SettingsKey, name);
    }
    void store(const QString& name, const QString& text) {
        registry().setBinaryValue(RegistryAccess::SettingsKey, name, text);
    }
    // Loads the settings before the main window is shown, as a start of the program does. On the
    // new store this leaves pings at 10 and delay at 30, the numbers many tests start from.
    MainWindow* firstRun() {
        loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
        return app->showMain();
    }
    // The sign of steps picks the arrow: 5 clicks up five times, -2 clicks down twice, 0 clicks
    // nothing. The first loop ends with a positive count at 0, so the second then has nothing to
    // do.
    static void click(UpDown* ud, int steps) {
        for (; steps > 0; --steps)
            QTest::mouseClick(ud->upButton(), Qt::LeftButton);
        for (; steps < 0; ++steps)
            QTest::mouseClick(ud->downButton(), Qt::LeftButton);
    }
};

void TestSettingsDialog::init() {
    fake = std::make_unique<FakePlatform>();
    // The store is put in place before the App is built, so app and test share it from the start.
    // Keeping it in a file lets a test compare its bytes before and after.
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
}

void TestSettingsDialog::cleanup() {
    // The app goes first because it was built on the platform that fake owns.
    app.reset();
    fake.reset();
}

// Each row gives a control's object name, its rectangle in twips from the dialog's layout table,
// and its text. The text is compared only if the control turns out to be a QLabel or a
// QPushButton, so it stays empty for the arrows.
void TestSettingsDialog::layoutAndLook_data() {
    namespace L = SettingsDialogLayout;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::newRow("Shape1") << "Shape1" << L::box << "";
    QTest::newRow("Label1") << "Label1" << L::pingsCaption << "Report failure after :";
    QTest::newRow("lblPings") << "lblPings" << L::pingsField << "10";
    QTest::newRow("udPoll") << "udPoll" << L::pingsArrows << "";
    QTest::newRow("Label3") << "Label3" << L::delayCaption << "Interval (Secs) :";
    QTest::newRow("lblDelay") << "lblDelay" << L::delayField << "30";
    QTest::newRow("udReport") << "udReport" << L::delayArrows << "";
    QTest::newRow("cmdOK") << "cmdOK" << L::okButton << "&Ok";
    QTest::newRow("cmdCancel") << "cmdCancel" << L::cancelButton << "&Cancel";
}

// Each control lies where the dialog's layout table puts it, converted with the screen's DPI,
// and looks as it should.
void TestSettingsDialog::layoutAndLook() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    MainWindow* main = firstRun();
    SettingsDialog dialog(*app, main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Configuration"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.size(), QSize(twipsToPixelsX(SettingsDialogLayout::clientWidth, &dialog),
                                  twipsToPixelsY(SettingsDialogLayout::clientHeight, &dialog)));
    // Equal smallest and largest sizes mean that the user cannot resize the window.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(
        !(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Frame geometry takes in the title bar and borders, so whole windows are compared. The sum of
    // both distances may be 2 pixels, which leaves room for rounding: an offset of (1, 1) passes,
    // (2, 1) does not.
    const QPoint offset = dialog.frameGeometry().center() - main->frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2, "centred on the main window");

    QWidget* control = dialog.findChild<QWidget*>(name);
    QVERIFY(control);
    // The expected rectangle is converted at run time for this dialog's screen, with the same
    // helper family as the size above, so the test does not depend on one DPI.
    const QRect laidOut =
        twipsRect(twips.left(), twips.top(), twips.width(), twips.height(), &dialog);
    if (name == u"lblPings" || name == u"lblDelay") {
        // A number field keeps its place and grows, if it must, to fit its largest number.
        QCOMPARE(control->pos(), laidOut.topLeft());
        QCOMPARE(control->height(), laidOut.height());
        QVERIFY(control->width() >= laidOut.width());
    } else if (name.startsWith(u"ud")) {
        // The x position is left out on purpose: a field that has grown pushes its arrows to the
        // right. layoutServesTheUser() checks that they stand directly beside the field.
        QCOMPARE(control->y(), laidOut.y());
        QCOMPARE(control->size(), laidOut.size());
    } else {
        QCOMPARE(control->geometry(), laidOut);
    }
    if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
    // The comparison is case-sensitive, so "Label" picks the captions Label1 and Label3, while
    // "lbl" below picks the number fields lblPings and lblDelay.
    if (name.startsWith(u"Label")) QCOMPARE(control->font().family(), QStringLiteral("Arial"));
    if (name.startsWith(u"lbl")) {
        const auto* label = static_cast<QLabel*>(control);
        QCOMPARE(label->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(label->autoFillBackground());
        QCOMPARE(label->frameShape(), QFrame::Box);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }
    // Both up-downs run from 1 to 100, though their fields differ: at 100 the pings field shows
    // 100 and the delay field 1000.
    if (auto* ud = qobject_cast<UpDown*>(control)) {
        QCOMPARE(ud->minimum(), 1);
        QCOMPARE(ud->maximum(), 100);
    }
}

// What a user sees of the layout: every control within the window, each caption whole and left
// of the field it names, on the same row, the fields and arrows of the two rows apart, inside
// their box, and the buttons under it, Ok first, their captions whole.
void TestSettingsDialog::layoutServesTheUser() {
    MainWindow* main = firstRun();
    SettingsDialog dialog(*app, main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect client = dialog.rect();
    const auto* box = dialog.findChild<QWidget*>("Shape1");
    QVERIFY(box);
    QVERIFY(client.contains(box->geometry()));
    // Only direct children are taken, because geometry() is relative to the parent. A button
    // inside an up-down has coordinates within that up-down and could not be compared with the
    // dialog's rectangle.
    const QList<QWidget*> controls = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* control : controls)
        QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));

    // One line of the dialog: the object name of its caption, the label showing the number, and
    // the up-down that changes it.
    struct Row {
        const char* caption;
        QLabel* field;
        UpDown* arrows;
    };
    const Row rows[] = {{"Label1", dialog.pingsLabel(), dialog.pingsSpin()},
                        {"Label3", dialog.delayLabel(), dialog.delaySpin()}};
    QList<QRect> taken; // what no other control may overlap
    for (const Row& row : rows) {
        const auto* caption = dialog.findChild<QLabel*>(row.caption);
        QVERIFY(caption);
        const QFontMetrics metrics(caption->font());
        // Works out where the caption's text is really drawn. The label may be wider than its
        // text, so the text's size is aligned within the contents rectangle and then moved from
        // the label's coordinates to the dialog's. If the result lies within the label, nothing of
        // the text is cut off.
        const QRect text = QStyle::alignedRect(caption->layoutDirection(), caption->alignment(),
                                               metrics.size(Qt::TextSingleLine, caption->text()),
                                               caption->contentsRect())
                               .translated(caption->pos());
        QVERIFY2(caption->geometry().contains(text), row.caption);
        QVERIFY2(text.right() < row.field->x(), row.caption);
        // QRect::right() is the last pixel inside, not the first one after. A field at x 100 that
        // is 40 wide has right() 139, so arrows directly beside it start at 140, which is why 1 is
        // added below.
        const QRect field = row.field->geometry();
        QVERIFY2(text.center().y() >= field.top() && text.center().y() <= field.bottom(),
                 row.caption);
        // The arrows stand right beside the field, on its row.
        QCOMPARE(row.arrows->x(), field.right() + 1);
        QCOMPARE(row.arrows->y(), field.y());
        for (const QRect& r : {text, field, row.arrows->geometry()}) {
            QVERIFY2(box->geometry().contains(r), row.caption);
            for (const QRect& other : taken)
                QVERIFY2(!r.intersects(other), row.caption);
        }
        // Added only after the row's own checks, so the three rectangles of a row are compared
        // with those of the row before and not with themselves.
        taken << text << field << row.arrows->geometry();
    }
    QPushButton* ok = dialog.okButton();
    QPushButton* cancel = dialog.cancelButton();
    QVERIFY(ok->geometry().top() > box->geometry().bottom());
    QCOMPARE(cancel->y(), ok->y());
    QVERIFY(ok->geometry().right() < cancel->geometry().left());
    for (const QPushButton* button : {ok, cancel}) {
        // The ampersand marks the access key and is not drawn as a character, so "&Ok" has to be
        // measured as "Ok". The 8 pixels taken from the width keep the text clear of the button's
        // edges.
        const QString shown = QString(button->text()).remove(u'&');
        QVERIFY2(button->fontMetrics().horizontalAdvance(shown) < button->width() - 8,
                 qPrintable(shown));
        QVERIFY2(button->fontMetrics().height() < button->height(), qPrintable(shown));
    }
}

// Tab goes from the first up-down through the second and the slow and lossy fields to Ok and
// Cancel, and round again.
void TestSettingsDialog::tabOrder() {
    firstRun();
    SettingsDialog dialog(*app, app->main());
    dialog.show();
    // Keyboard focus needs an active window, and the window system may grant that later. The QTRY
    // macros keep polling until it has happened, where a plain check could fail on timing alone.
    dialog.activateWindow();
    QTRY_VERIFY(dialog.isActiveWindow());
    dialog.pingsSpin()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), dialog.pingsSpin());
    // The list begins with the second stop, since the focus is set on the first by hand, and ends
    // with the first again to prove that Tab goes round.
    const QList<QWidget*> order{
        dialog.delaySpin(),     dialog.slowModeBox(),  dialog.slowMsSpin(),
        dialog.slowPingsSpin(), dialog.lossPctSpin(),  dialog.lossWindowSpin(),
        dialog.okButton(),      dialog.cancelButton(), dialog.pingsSpin()};
    for (QWidget* next : order) {
        // The key goes to whichever widget has the focus now, and each stop is checked before the
        // next key, so a failure points at the first wrong step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// The delay up-down stands at 3 for a text of 30, as one position is worth ten seconds. The pings
// up-down stands at 10 for 10.
void TestSettingsDialog::firstOpening() {
    firstRun();
    SettingsDialog dialog(*app, app->main());
    QCOMPARE(dialog.pingsLabel()->text(), QStringLiteral("10"));
    QCOMPARE(dialog.pingsSpin()->position(), 10);
    QCOMPARE(dialog.delayLabel()->text(), QStringLiteral("30"));
    QCOMPARE(dialog.delaySpin()->position(), 3);
}

// The slow and lossy box opens on the values as the monitor reads them (defaults while none is
// stored, a stored one out of range at its end), and OK stores its string values and sets the
// working copy; the Pings and Delay rows keep their own.
// The slow and lossy box: each caption shows whole left of its field, each field shows its widest
// value whole (its arrows beside it), and no two controls overlap, all inside the dialog.
void TestSettingsDialog::qualityBoxFits() {
    MainWindow* main = firstRun();
    SettingsDialog dialog(*app, main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QList<QWidget*> fields{dialog.slowModeBox(), dialog.slowMsSpin(), dialog.slowPingsSpin(),
                                 dialog.lossPctSpin(), dialog.lossWindowSpin()};
    // Collects the rectangles of the fields first and the labels after them. All are in the
    // dialog's coordinates, so any two can be compared.
    QList<QRect> taken;
    for (QWidget* field : fields) {
        QVERIFY2(dialog.rect().contains(field->geometry()), qPrintable(field->objectName()));
        // The size hint of a spin box or combo box allows for its widest entry, so a field at
        // least that wide never cuts a value short, whichever one is chosen.
        QVERIFY2(
            field->width() >= field->sizeHint().width(),
            qPrintable(
                field->objectName() +
                QStringLiteral(" %1 < %2").arg(field->width()).arg(field->sizeHint().width())));
        taken << field->geometry();
    }
    for (auto* label : dialog.findChildren<QLabel*>()) {
        // A caption is recognised by its buddy, the field it belongs to. lblQuality is let through
        // by name so that it is measured even without one; the remaining labels are covered by the
        // other layout tests.
        if (!label->buddy() && label->objectName() != u"lblQuality") continue;
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->text()));
        if (label->buddy()) QVERIFY(label->geometry().right() < label->buddy()->x());
        taken << label->geometry();
    }
    // Starting j at i + 1 compares each pair once and no rectangle with itself. In the message,
    // numbers 0 to 4 are the fields in the order listed above and higher ones are labels.
    for (int i = 0; i < taken.size(); ++i)
        for (int j = i + 1; j < taken.size(); ++j)
            QVERIFY2(!taken[i].intersects(taken[j]),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    QCOMPARE(dialog.slowModeBox()->count(), 3);
}

void TestSettingsDialog::qualityBoxReadsAndStores() {
    MainWindow* main = firstRun();
    {
        // This dialog lives in its own block, so it is gone before the store is changed. A second
        // one has to be built to see the new values, because they are read on construction.
        SettingsDialog dialog(*app, main);
        QCOMPARE(dialog.slowModeBox()->currentText(), QStringLiteral("Fixed"));
        QCOMPARE(dialog.slowMsSpin()->value(), QualitySettings::DefaultSlowMs);
        QCOMPARE(dialog.lossWindowSpin()->value(), QualitySettings::DefaultLossWindow);
    }
    // These settings are string values, unlike Pings and Delay, so stored() cannot be used for
    // them.
    const auto storedText = [this](const char* name) {
        return registry().getStringValue(RegistryAccess::SettingsKey, QLatin1String(name));
    };
    // Upper case is accepted on reading, and Ok writes the mode back in lower case, as the check
    // for "dynamic" below shows.
    registry().setStringValue(RegistryAccess::SettingsKey, "SlowMode", "DYNAMIC");
    // 500 lies above the limit, so the field opens at MaxLossWindow and Ok stores that, 64, in
    // place of the 500.
    registry().setStringValue(RegistryAccess::SettingsKey, "LossWindow", "500");
    SettingsDialog dialog(*app, main);
    dialog.show();
    QCOMPARE(dialog.slowModeBox()->currentText(), QStringLiteral("Dynamic"));
    QCOMPARE(dialog.lossWindowSpin()->value(), QualitySettings::MaxLossWindow);
    dialog.slowMsSpin()->setValue(40);
    dialog.lossPctSpin()->setValue(0);
    // Zero switches loss reporting off. The field shows the word, but the store gets the number
    // "0", and lossOn() is then false.
    QCOMPARE(dialog.lossPctSpin()->text(), QStringLiteral("Off"));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(storedText("SlowMode"), QStringLiteral("dynamic"));
    QCOMPARE(storedText("SlowMs"), QStringLiteral("40"));
    QCOMPARE(storedText("LossPct"), QStringLiteral("0"));
    QCOMPARE(storedText("LossWindow"), QStringLiteral("64"));
    // Refers to the app's live settings, so these checks show that Ok changed the running program
    // and not just the store.
    const QualitySettings& q = app->settings().quality;
    QCOMPARE(q.slowMode, SlowMode::Dynamic);
    QCOMPARE(q.slowMs, 40);
    QVERIFY(!q.lossOn());
    QCOMPARE(stored("Pings"), QStringLiteral("10"));
}

// Steps are counted from the first-run values, 10 pings and a delay of 30, which is position 3. In
// the last row 10 + 5 gives 15 pings, and 3 - 2 gives position 1, a delay of 10.
void TestSettingsDialog::okStoresAndApplies_data() {
    QTest::addColumn<int>("pollSteps");
    QTest::addColumn<int>("reportSteps");
    QTest::addColumn<QString>("pings");
    QTest::addColumn<QString>("delay");
    QTest::newRow("unchanged") << 0 << 0 << "10"
                               << "30";
    QTest::newRow("report one up") << 0 << 1 << "10"
                                   << "40";
    QTest::newRow("poll one down") << -1 << 0 << "9"
                                   << "30";
    QTest::newRow("both moved") << 5 << -2 << "15"
                                << "10";
}

void TestSettingsDialog::okStoresAndApplies() {
    QFETCH(int, pollSteps);
    QFETCH(int, reportSteps);
    QFETCH(QString, pings);
    QFETCH(QString, delay);
    MainWindow* main = firstRun();
    SettingsDialog dialog(*app, main);
    dialog.show();
    click(dialog.pingsSpin(), pollSteps);
    click(dialog.delaySpin(), reportSteps);
    QCOMPARE(dialog.pingsLabel()->text(), pings);
    QCOMPARE(dialog.delayLabel()->text(), delay);
    // Changed behind the dialog's back: OK must write its own texts, changed or not.
    store("Pings", "77");
    // 77 matches no expected text in the table, so if Ok skipped a field it took for unchanged,
    // the comparison with the store would fail.
    store("Delay", "77");
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(stored("Pings"), pings);
    QCOMPARE(stored("Delay"), delay);
    QCOMPARE(app->settings().pings, pings.toInt());
    QCOMPARE(app->settings().delay, delay.toInt());
    // The main window has to follow at once: its panel shows the new delay without a restart.
    QCOMPARE(main->statusPanel(2)->text(), "Delay: " + delay + " Secs");
}

void TestSettingsDialog::closingWithoutOkStoresNothing_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("close box") << 1;
    QTest::newRow("Escape key") << 2;
}

void TestSettingsDialog::closingWithoutOkStoresNothing() {
    QFETCH(int, how);
    MainWindow* main = firstRun();
    // Taken after firstRun(), so anything written during the start is already included and only
    // what the dialog does can make a difference.
    const QByteArray storeBefore = fake->read("registry.reg");
    SettingsDialog dialog(*app, main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Both numbers are moved first, so that there is a change to throw away. Without it the test
    // would pass even if closing did store the fields.
    click(dialog.pingsSpin(), -1);
    click(dialog.delaySpin(), 2);
    QCOMPARE(dialog.pingsLabel()->text(), QStringLiteral("9"));
    if (how == 0)
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    else if (how == 1)
        dialog.close();
    else
        QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Comparing the whole file also catches a write to some other value, which reading back Pings
    // and Delay would miss.
    QCOMPARE(fake->read("registry.reg"), storeBefore);
    QCOMPARE(app->settings().pings, 10);
    QCOMPARE(app->settings().delay, 30);
    QCOMPARE(main->statusPanel(2)->text(), QStringLiteral("Delay: 30 Secs"));
}

// The target is the position asked for, the position is the one expected after limiting to 1 to
// 100. A true report picks the delay up-down, whose text is ten times its position: 101 is held at
// 100 and shows 1000, and 0 is raised to 1 and shows 10.
void TestSettingsDialog::upDownEnds_data() {
    QTest::addColumn<bool>("report");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::newRow("udReport top") << true << 100 << 100 << "1000";
    QTest::newRow("udReport past top") << true << 101 << 100 << "1000";
    QTest::newRow("udReport bottom") << true << 0 << 1 << "10";
    QTest::newRow("udPoll top") << false << 250 << 100 << "100";
    QTest::newRow("udPoll bottom") << false << -3 << 1 << "1";
}

void TestSettingsDialog::upDownEnds() {
    QFETCH(bool, report);
    QFETCH(int, target);
    QFETCH(int, position);
    QFETCH(QString, text);
    firstRun();
    SettingsDialog dialog(*app, app->main());
    UpDown* ud = report ? dialog.delaySpin() : dialog.pingsSpin();
    QLabel* label = report ? dialog.delayLabel() : dialog.pingsLabel();
    // Set from code and not by clicks, so the limits must hold in setPosition() itself as well as
    // in the single steps below. Each row ends at 1 or 100, so testing for 100 is enough to choose
    // the direction that leads past the end.
    ud->setPosition(target);
    QCOMPARE(ud->position(), position);
    QCOMPARE(label->text(), text);
    // A further step past the end leaves it there.
    if (position == 100)
        ud->stepUp();
    else
        ud->stepDown();
    QCOMPARE(ud->position(), position);
    QCOMPARE(label->text(), text);
}

// The position is the delay divided by ten, rounded with halves going to the even number, then
// held within 1 to 100. So 25 gives 2.5 and position 2, 35 gives 3.5 and position 4, and 4 gives
// 0, raised to 1. One click up then shows the next position times ten: from 2 it goes to 30, not
// to 35.
void TestSettingsDialog::storedNumbersAtLoad_data() {
    QTest::addColumn<QString>("delay");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("afterUp");
    QTest::newRow("25 half to even down") << "25" << 2 << "30";
    QTest::newRow("35 half to even up") << "35" << 4 << "50";
    QTest::newRow("30 exact") << "30" << 3 << "40";
    QTest::newRow("15 half to even up") << "15" << 2 << "30";
    QTest::newRow("44 below half") << "44" << 4 << "50";
    QTest::newRow("46 above half") << "46" << 5 << "60";
    QTest::newRow("4 below the range") << "4" << 1 << "20";
    QTest::newRow("5000 above the range") << "5000" << 100 << "5000"; // already at the top
}

void TestSettingsDialog::storedNumbersAtLoad() {
    QFETCH(QString, delay);
    QFETCH(int, position);
    QFETCH(QString, afterUp);
    firstRun();
    // Written after the start, so the working copy still holds 30. The label showing the new text
    // proves that the dialog reads the store.
    store("Delay", delay);
    SettingsDialog dialog(*app, app->main());
    QCOMPARE(dialog.delaySpin()->position(), position);
    QCOMPARE(dialog.delayLabel()->text(), delay); // the stored text until the up-down moves
    // At position 100 the click moves nothing, so the label keeps its "5000". In the other rows
    // the move replaces the stored text with a multiple of ten.
    QTest::mouseClick(dialog.delaySpin()->upButton(), Qt::LeftButton);
    QCOMPARE(dialog.delayLabel()->text(), afterUp);
}

// Where missing is true, nothing is stored and the text column is ignored. In each row the dialog
// falls back on the working copy, 7 pings or a delay of 45; 45 is 4.5 tens, and the half goes to
// the even 4.
void TestSettingsDialog::unreadableStoredValue_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::newRow("Pings missing") << "Pings" << true << ""
                                   << "7" << 7;
    QTest::newRow("Pings not a number") << "Pings" << false << "ten"
                                        << "7" << 7;
    QTest::newRow("Pings empty") << "Pings" << false << ""
                                 << "7" << 7;
    QTest::newRow("Delay missing") << "Delay" << true << ""
                                   << "45" << 4;
    QTest::newRow("Delay reads Error") << "Delay" << false << "Error"
                                       << "45" << 4;
    QTest::newRow("Delay fraction") << "Delay" << false << "12.5"
                                    << "45" << 4;
}

// firstRun() is left out here, so that the test alone decides what the store holds. There is then
// no main window, and the dialog is built without one.
void TestSettingsDialog::unreadableStoredValue() {
    QFETCH(QString, name);
    QFETCH(bool, missing);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(int, position);
    // A store holding only the key and the other value.
    registry().createKey(RegistryAccess::SettingsKey);
    store(name == u"Pings" ? "Delay" : "Pings", name == u"Pings" ? "20" : "3");
    if (!missing) store(name, text);
    // Checks the preparation itself: a missing value must read as the error text, a present one as
    // it was written.
    QCOMPARE(stored(name), missing ? RegistryAccess::ErrorText : text);
    // 7 and 45 differ from the first-run numbers and from the 3 and 20 in the store, so a match
    // can only come from the working copies.
    app->settings().pings = 7;
    app->settings().delay = 45;
    SettingsDialog dialog(*app);
    const bool pings = name == u"Pings";
    QCOMPARE((pings ? dialog.pingsLabel() : dialog.delayLabel())->text(), shown);
    QCOMPARE((pings ? dialog.pingsSpin() : dialog.delaySpin())->position(), position);
    // The other value is read as stored.
    QCOMPARE((pings ? dialog.delayLabel() : dialog.pingsLabel())->text(), pings ? "20" : "3");
}

// The used column is the number the program runs with: pings are held within 1 to 100 and the
// delay within 1 to 1000. The delay limit applies to the seconds, not to steps of ten, so 7 stays
// 7 although the up-down has no position for it. 2147483647 is the largest 32-bit int.
void TestSettingsDialog::okKeepsWorkingCopiesInRange_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // stored behind the program's back
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("panel");
    QTest::newRow("Pings 0") << "Pings"
                             << "0" << 1 << "Delay: 30 Secs";
    QTest::newRow("Pings -1") << "Pings"
                              << "-1" << 1 << "Delay: 30 Secs";
    QTest::newRow("Pings 250") << "Pings"
                               << "250" << 100 << "Delay: 30 Secs";
    QTest::newRow("Delay 0") << "Delay"
                             << "0" << 1 << "Delay: 1 Secs";
    QTest::newRow("Delay 2147483647") << "Delay"
                                      << "2147483647" << 1000 << "Delay: 1000 Secs";
    QTest::newRow("Delay 7, in range") << "Delay"
                                       << "7" << 7 << "Delay: 7 Secs";
}

void TestSettingsDialog::okKeepsWorkingCopiesInRange() {
    // OK right after opening stores the texts it read, as they are, but runs with numbers the
    // program can use, as a start on those texts would.
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, used);
    QFETCH(QString, panel);
    MainWindow* main = firstRun();
    store(name, text);
    SettingsDialog dialog(*app, main);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    // The store keeps the text as it was, even one out of range such as "250", while the working
    // copy below gets the limited number.
    QCOMPARE(stored(name), text);
    const bool pings = name == u"Pings";
    QCOMPARE(pings ? app->settings().pings : app->settings().delay, used);
    // The setting that the row does not touch must keep its first-run number, 30 for the delay or
    // 10 for the pings.
    QCOMPARE(pings ? app->settings().delay : app->settings().pings, pings ? 30 : 10);
    QCOMPARE(main->statusPanel(2)->text(), panel);
}

void TestSettingsDialog::largestNumbersFitTheirFields() {
    MainWindow* main = firstRun();
    SettingsDialog dialog(*app, main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* pingsSpin = dialog.findChild<UpDown*>("udPoll");
    auto* delaySpin = dialog.findChild<UpDown*>("udReport");
    // The top position gives each field its longest text, "100" and "1000".
    pingsSpin->setPosition(100);
    delaySpin->setPosition(100);
    const QWidget* box = dialog.findChild<QWidget*>("Shape1");
    for (auto [field, arrows] : {std::pair<QString, UpDown*>{"lblPings", pingsSpin},
                                 std::pair<QString, UpDown*>{"lblDelay", delaySpin}}) {
        const auto* label = dialog.findChild<QLabel*>(field);
        QCOMPARE(label->text(), field == u"lblPings" ? QString("100") : QString("1000"));
        // contentsRect() leaves out the label's frame, so the text must fit inside the border with
        // 2 pixels to spare.
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) + 2 <=
                     label->contentsRect().width(),
                 qPrintable(field));
        QVERIFY2(!label->geometry().intersects(arrows->geometry()), qPrintable(field));
        QVERIFY2(box->geometry().contains(arrows->geometry()), qPrintable(field));
    }
}

// Tab reaches each up-down, which shows that it has the focus and takes the Up and Down keys.
void TestSettingsDialog::upDownsByKeyboard() {
    firstRun();
    SettingsDialog dialog(*app, app->main());
    dialog.show();
    dialog.activateWindow();
    QTRY_VERIFY(dialog.isActiveWindow());
    // One case for each up-down, with the key to press and the text expected after one step: 10
    // goes down to 9, and position 3 goes up to 4, shown as 40.
    const struct {
        UpDown* ud;
        QLabel* label;
        Qt::Key key;
        const char* text;
    } cases[] = {{dialog.pingsSpin(), dialog.pingsLabel(), Qt::Key_Down, "9"},
                 {dialog.delaySpin(), dialog.delayLabel(), Qt::Key_Up, "40"}};
    // From the last control, so that Tab goes round to the first up-down.
    dialog.cancelButton()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), dialog.cancelButton());
    // Taken while Cancel has the focus, for the comparison at the end. The up-down moves from 10
    // to 9 in between, so that comparison also requires its picture not to depend on the position.
    const QImage pollUnfocused = dialog.pingsSpin()->grab().toImage();
    for (const auto& c : cases) {
        const QImage unfocused = c.ud->grab().toImage();
        // The limit of 10 Tabs makes a broken order fail at the next check instead of looping for
        // ever. A full round has nine stops, so 10 is enough from anywhere. If nothing has the
        // focus, the key goes to the dialog.
        for (int tabs = 0; QApplication::focusWidget() != c.ud && tabs < 10; ++tabs)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                        : static_cast<QWidget*>(&dialog),
                            Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), c.ud);
        // The focused up-down must look different from its picture without focus, or a keyboard
        // user could not tell where the keys go.
        QVERIFY2(c.ud->grab().toImage() != unfocused, c.text);
        QTest::keyClick(c.ud, c.key);
        QCOMPARE(c.label->text(), QString::fromLatin1(c.text));
    }
    // With the focus moved on, the first looks as it did.
    QCOMPARE(dialog.pingsSpin()->grab().toImage(), pollUnfocused);
}

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because a Q_OBJECT class defined in a source file needs its generated code compiled in the
// same place.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
