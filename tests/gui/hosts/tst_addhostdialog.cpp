/*
 * Drives the Add Host dialog with simulated keys, clicks and pastes, then checks what comes out:
 * the bytes of machines.dat, the messages the fake platform recorded, the texts left in the boxes
 * and where the focus stands. Before a test body runs, startWith() builds a fake platform, an app
 * on it, the main window and the dialog, in that order, and empties the message list so that
 * counts start at zero. The tests share these objects through the fixture's members, and cleanup()
 * takes them down in reverse. Input goes in through fill(), type() or direct QTest calls; a
 * successful apply is also checked in the main window's host grid.
 */
#include "core/settings/Settings.h"
#include "gui/App.h"
#include "gui/desktop/QtUserMessages.h"
#include "gui/hosts/AddHostDialog.h"
#include "gui/main/HostGridModel.h"
#include "gui/main/MainWindow.h"
#include "platform/FileRegistryStore.h"
#include "support/Fakes.h"
#include "support/GridView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

namespace {
// One host as the file stores it: name, address, log flag, CRLF. Tests compare the file with this
// text plus the expected new line, and the grid row counts (1 untouched, 2 after one add) rest on
// it holding a single host.
const QByteArray kStartList = "a,127.0.0.1,0\r\n";
// Caption and text together, since warnings() counts a message only if both match exactly.
const QPair<QString, QString> kWarning{QStringLiteral("Add Host"),
                                       QStringLiteral("Invalid IP value...!")};
} // namespace

// QtTest runs the private slots as tests, pairs a test with the slot of the same name ending in
// _data, and calls init() and cleanup() around each data row. A row therefore starts from a fresh
// dialog and list, whatever the row before it did.
class TestAddHostDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowAndControls();
    void textsFitAndNothingOverlaps();
    void octetKeys_data();
    void octetKeys();
    void clickIntoFirstOctetChecksRange_data();
    void clickIntoFirstOctetChecksRange();
    void enterInLastOctet_data();
    void enterInLastOctet();
    void enterInOtherControls_data();
    void enterInOtherControls();
    void applyWritesLine_data();
    void applyWritesLine();
    void applyStopsSilently_data();
    void applyStopsSilently();
    void addressesTheListCannotTakeAreRefused_data();
    void addressesTheListCannotTakeAreRefused();
    void namesThatWouldGarbleTheListAreRefused_data();
    void namesThatWouldGarbleTheListAreRefused();
    void keepsTheListsEncoding();
    void nameTheListsEncodingCannotHoldIsRefused();
    void addingTwiceGivesTwoLines();
    void failedAppendIsReported();
    void pastedTextKeepsDigits_data();
    void pastedTextKeepsDigits();
    void closing_data();
    void closing();
    void warningShowsItsWholeCaption_data();
    void warningShowsItsWholeCaption();

private:
    // Declared in order of dependence: the app is built on the fake's platform and the dialog on
    // the app. Members are destroyed in reverse, so the dialog still goes first if cleanup() has
    // not run.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;
    // Taken from showMain() and not deleted here. It is stale once app is reset, until startWith()
    // sets it again.
    MainWindow* main = nullptr;
    std::unique_ptr<AddHostDialog> dlg;

    void startWith(const QByteArray& machines);
    // Gives null for an unknown name, and octetKeys() uses the result unchecked, so a row's start
    // box must be a real object name.
    QLineEdit* box(const QString& name) const { return dlg->findChild<QLineEdit*>(name); }
    QStringList octetTexts() const {
        return {dlg->octetEdit(0)->text(), dlg->octetEdit(1)->text(), dlg->octetEdit(2)->text(),
                dlg->octetEdit(3)->text()};
    }
    // Types through key events rather than setText(), so the dialog's own filtering and range
    // checks run as they would for a user. An octet such as 256 in the second box thus already
    // leaves a warning behind. The list must hold four texts; an empty one types nothing.
    void fill(const QString& name, const QStringList& octets) {
        QTest::keyClicks(dlg->nameEdit(), name);
        QLineEdit* boxes[] = {dlg->octetEdit(0), dlg->octetEdit(1), dlg->octetEdit(2),
                              dlg->octetEdit(3)};
        for (int i = 0; i < 4; ++i)
            QTest::keyClicks(boxes[i], octets[i]);
    }
    // Keys as the keyboard sends them: each one to the widget that has the focus then.
    static void type(const QString& keys) {
        // The focus is looked up again for each key because the key before may have moved it: in
        // "10.0" the dot goes to the first box and the last 0 to the second.
        for (QChar c : keys) {
            QWidget* target = QApplication::focusWidget();
            // A failing QVERIFY returns from this helper only; the calling test goes on to its own
            // checks.
            QVERIFY(target);
            switch (c.unicode()) {
            case '\b':
                QTest::keyClick(target, Qt::Key_Backspace);
                break;
            case '\r':
                QTest::keyClick(target, Qt::Key_Return);
                break;
            case 0x1b:
                QTest::keyClick(target, Qt::Key_Escape);
                break;
            default:
                // Keys are sent as Latin-1, so the rows can only use characters from that set.
                QTest::keyClick(target, c.toLatin1());
            }
        }
    }
    QString focusName() const {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }
    // Tests compare this with the size of the whole message list as well; equal numbers show that
    // no other message came up.
    int warnings() const {
        int n = 0;
        // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
        for (const auto& m : fake->messages->shown)
            n += m == kWarning;
        return n;
    }
};

void TestAddHostDialog::init() {
    startWith(kStartList);
}

// Also called in the middle of a test to begin again with another list, so it first takes down
// what init() built. The dialog and the app must go before the fake they were built on is
// replaced.
void TestAddHostDialog::startWith(const QByteArray& machines) {
    dlg.reset();
    app.reset();
    fake = std::make_unique<FakePlatform>();
    // Put in place before the app is built on this platform and before the settings are loaded
    // from it.
    fake->platform.registry = std::make_unique<FileRegistryStore>(fake->path("registry.reg"));
    app = std::make_unique<App>(fake->platform);
    // The list has to be on disk before showMain(), so that the main window comes up with these
    // hosts.
    fake->write("machines.dat", machines);
    loadSettingsAtStart(app->settings(), *fake->platform.registry, *fake->messages);
    main = app->showMain();
    main->monitor().pause(); // as the dialog's callers do
    dlg = std::make_unique<AddHostDialog>(*app, main);
    dlg->show();
    // QApplication::focusWidget() is null while no window of the application is active, and type()
    // and focusName() depend on it.
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    // The main window's own activation may still be on its way.
    QTRY_COMPARE(QApplication::activeWindow(), dlg.get());
    // Drops whatever was reported during the start, so that tests count only their own messages.
    fake->messages->shown.clear();
}

// Same order as in startWith(): the dialog, then the app, then the platform beneath them.
void TestAddHostDialog::cleanup() {
    dlg.reset();
    app.reset();
    fake.reset();
}

void TestAddHostDialog::windowAndControls() {
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Add Host"));
    const Qt::WindowFlags flags = dlg->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    QCOMPARE(dlg->size(), dlg->minimumSize());
    // Every opening starts empty.
    QCOMPARE(dlg->nameEdit()->text(), QString());
    // Four empty strings, one for each octet box.
    QCOMPARE(octetTexts(), QStringList(4, QString()));
    QCOMPARE(dlg->addressEdit()->text(), QString());
    QVERIFY(!dlg->logCheck()->isChecked());

    // One framed panel holds labels and inputs; the buttons stand below it, on the right.
    auto* frame = dlg->findChild<QGroupBox*>();
    QVERIFY(frame);
    QStringList labels;
    // The search goes through all levels of the panel. The Log caption is missing from the
    // expected list because it belongs to a check box, not to a label.
    for (const QLabel* l : frame->findChildren<QLabel*>())
        labels << l->text();
    // Sorted so that the comparison does not depend on the order in which the labels were created.
    labels.sort();
    QCOMPARE(labels, QStringList({"Host IP :", "Host Name :", "Name or address :"}));
    QList<QLineEdit*> octets = {dlg->octetEdit(0), dlg->octetEdit(1), dlg->octetEdit(2),
                                dlg->octetEdit(3)};
    for (int i = 0; i < 4; ++i) {
        QVERIFY(frame->isAncestorOf(octets[i]));
        QCOMPARE(octets[i]->maxLength(), 3);
        // Masked because the alignment value carries a vertical part too, which is of no interest
        // here.
        QCOMPARE(octets[i]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QVERIFY(!octets[i]->acceptDrops());
        if (i > 0) QVERIFY(octets[i]->x() > octets[i - 1]->x());
    }
    QVERIFY(frame->isAncestorOf(dlg->nameEdit()) && frame->isAncestorOf(dlg->logCheck()));
    // The name or address box stands below the octets, as wide as the name box; the Log box
    // below it.
    QVERIFY(frame->isAncestorOf(dlg->addressEdit()));
    QVERIFY(dlg->addressEdit()->y() > octets[0]->geometry().bottom());
    QVERIFY(dlg->logCheck()->y() > dlg->addressEdit()->geometry().bottom());
    QCOMPARE(dlg->addressEdit()->x(), dlg->nameEdit()->x());
    QCOMPARE(dlg->addressEdit()->width(), dlg->nameEdit()->width());
    // The buddy is the widget that gets the focus when the label's mnemonic is pressed.
    QCOMPARE(dlg->findChild<QLabel*>("lblAddress")->buddy(), dlg->addressEdit());
    QCOMPARE(dlg->logCheck()->text(), QStringLiteral("Log :"));
    // Right to left puts the check mark to the right of its caption, in line with the other rows,
    // where the caption also comes first.
    QCOMPARE(dlg->logCheck()->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(dlg->applyButton()->text(), QStringLiteral("&Apply"));
    QCOMPARE(dlg->doneButton()->text(), QStringLiteral("&Done"));
    for (const QPushButton* b : {dlg->applyButton(), dlg->doneButton()}) {
        // With a default or auto-default button, QDialog would press it on Enter in any box. Here
        // Enter means something different from control to control, as enterInOtherControls()
        // shows.
        QVERIFY(!b->autoDefault() && !b->isDefault());
        QVERIFY(b->y() > frame->geometry().bottom());
    }
    QVERIFY(dlg->applyButton()->x() < dlg->doneButton()->x());
    QVERIFY(dlg->doneButton()->geometry().right() > frame->geometry().center().x());

    // Tab order.
    dlg->nameEdit()->setFocus();
    QStringList order{focusName()};
    // Eight Tabs after the starting box give nine names, from txtHost to cmdDone.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focusName();
    }
    QCOMPARE(order, QStringList({"txtHost", "txtIP8", "txtIP16", "txtIP24", "txtIP32", "txtAddress",
                                 "chkLog", "cmdApply", "cmdDone"}));

    // Centred on the screen, not over its parent (the frame may add a few pixels).
    main->move(0, 0);
    {
        // A second dialog, opened after the main window has moved to the corner: if it were
        // centred over its parent, it would now sit clearly away from the middle of the screen.
        AddHostDialog other(*app, main);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The available geometry leaves out space taken by desktop panels, so the expected centre
        // is that of the usable area.
        const QPoint off = other.geometry().center() - other.screen()->availableGeometry().center();
        QVERIFY2(std::abs(off.x()) <= 4 && std::abs(off.y()) <= 4,
                 qPrintable(QStringLiteral("off centre by %1,%2").arg(off.x()).arg(off.y())));
    }
}

// Each label's and the Log box's caption shows whole, left of the box it names and on its row; no
// two of the panel's texts and boxes overlap, and all of them stand inside the panel.
void TestAddHostDialog::textsFitAndNothingOverlaps() {
    const auto* frame = dlg->findChild<QGroupBox*>();
    QVERIFY(frame);
    // Where a caption's text is drawn in its widget, in the panel's coordinates.
    const auto textRect = [](const QWidget* w, const QString& text, Qt::Alignment alignment,
                             const QRect& room) {
        // The text's rectangle is first aligned inside the widget's own coordinates and then
        // shifted by the widget's position. For example, a text 40 wide, right-aligned in a room
        // 60 wide, starts at 20; in a widget at x 10 that becomes 30. The shift gives panel
        // coordinates only for direct children of the panel.
        const QSize size = QFontMetrics(w->font()).size(Qt::TextSingleLine, text);
        return QStyle::alignedRect(w->layoutDirection(), alignment, size, room)
            .translated(w->pos());
    };
    // A caption's object name with the boxes it stands for, from left to right. The list must not
    // be empty, since the check below reads its first box.
    struct Row {
        const char* label;
        QList<QLineEdit*> boxes;
    };
    const Row rows[] = {
        {"lblHost", {dlg->nameEdit()}},
        {"lblIP", {dlg->octetEdit(0), dlg->octetEdit(1), dlg->octetEdit(2), dlg->octetEdit(3)}},
        {"lblAddress", {dlg->addressEdit()}},
    };
    QList<QPair<QString, QRect>> taken;
    // Compares a new rectangle with those already placed and then adds it, so a pair is tested
    // once, when its second member arrives. A failure returns from the lambda before the rectangle
    // is added, and the outer test carries on.
    const auto place = [&taken, frame](const QString& what, const QRect& r) {
        QVERIFY2(frame->contentsRect().contains(r), qPrintable(what));
        for (const auto& [other, at] : std::as_const(taken))
            QVERIFY2(!r.intersects(at), qPrintable(what + " overlaps " + other));
        taken.append({what, r});
    };
    for (const Row& row : rows) {
        const auto* label = dlg->findChild<QLabel*>(row.label);
        QVERIFY(label);
        const QRect text =
            textRect(label, label->text(), label->alignment(), label->contentsRect());
        // The drawn text must lie within its own label, or part of the caption would be cut off.
        QVERIFY2(label->geometry().contains(text), row.label);
        QVERIFY2(text.right() < row.boxes.first()->x(), row.label);
        for (const QLineEdit* box : row.boxes) {
            const QRect field = box->geometry();
            // On the same row means that the middle of the text falls between the top and bottom
            // edges of the box.
            QVERIFY2(text.center().y() >= field.top() && text.center().y() <= field.bottom(),
                     row.label);
            place(box->objectName(), field);
        }
        // The text's rectangle is placed rather than the label's geometry, so a label may be wider
        // than its text and reach under a box without counting as an overlap.
        place(label->objectName(), text);
    }
    // The Log box: its caption and its indicator.
    const QCheckBox* log = dlg->logCheck();
    // The style needs an option filled from the check box to say where it would draw the caption;
    // what remains beside the indicator is the room the text must fit into.
    QStyleOptionButton option;
    option.initFrom(log);
    option.text = log->text();
    const QRect caption = log->style()
                              ->subElementRect(QStyle::SE_CheckBoxContents, &option, log)
                              .translated(log->pos());
    QVERIFY(QFontMetrics(log->font()).horizontalAdvance(log->text()) <= caption.width());
    place(QStringLiteral("chkLog"), log->geometry());
    // A typical IPv6 address shows whole in its box.
    const QLineEdit* address = dlg->addressEdit();
    // Eight pixels of the box's width are held back, so that a text which only just reaches the
    // edges does not pass.
    QVERIFY(address->fontMetrics().horizontalAdvance(
                QStringLiteral("2001:db8:85a3::8a2e:370:7334")) < address->width() - 8);
}

// Keys: "\b" Backspace, "\r" Enter, "\x1b" Escape; any other character as itself.
void TestAddHostDialog::octetKeys_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("selected"); // the start box's text, selected before the keys
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("warnings");

    // The fourth digit is dropped by the length limit of 3, and a full box does not move the focus
    // on.
    QTest::newRow("digits, 3 at most") << "txtIP8"
                                       << ""
                                       << "1234" << QStringList{"123", "", "", ""} << "txtIP8" << 0;
    QTest::newRow("a digit replaces the selection")
        << "txtIP24"
        << "123"
        << "4" << QStringList{"", "", "4", ""} << "txtIP24" << 0;
    // A plain line edit would replace the selection with the typed letter; here a rejected key
    // must not delete anything.
    QTest::newRow("other characters leave the selection alone")
        << "txtIP24"
        << "123"
        << "a " << QStringList{"", "", "123", ""} << "txtIP24" << 0;
    // Of the six keys only 1 and 2 are digits, which leaves "12".
    QTest::newRow("letters and space dropped") << "txtIP16"
                                               << ""
                                               << "1a b"
                                                  "2-"
                                               << QStringList{"", "12", "", ""} << "txtIP16" << 0;
    // Each dot moves one box to the right, so an address typed in one go fills all four boxes and
    // ends in txtIP32.
    QTest::newRow("dots move on") << "txtIP8"
                                  << ""
                                  << "10.0.0.7" << QStringList{"10", "0", "0", "7"} << "txtIP32"
                                  << 0;
    QTest::newRow("dot in txtIP24") << "txtIP24"
                                    << ""
                                    << "12." << QStringList{"", "", "12", ""} << "txtIP32" << 0;
    QTest::newRow("dot in txtIP32 stays") << "txtIP32"
                                          << ""
                                          << "7." << QStringList{"", "", "", "7"} << "txtIP32" << 0;
    QTest::newRow("Enter moves on")
        << "txtIP8"
        << ""
        << "10\r0\r" << QStringList{"10", "0", "", ""} << "txtIP24" << 0;
    QTest::newRow("Backspace erases in a box with text")
        << "txtIP16"
        << ""
        << "12\b" << QStringList{"", "1", "", ""} << "txtIP16" << 0;
    // The third dot leads into the empty txtIP32. Backspace there only steps back to txtIP24,
    // whose 3 stays until a second Backspace, as in the next row.
    QTest::newRow("Backspace in empty txtIP32 moves back, erases nothing")
        << "txtIP8"
        << ""
        << "1.2.3.\b" << QStringList{"1", "2", "3", ""} << "txtIP24" << 0;
    QTest::newRow("then erases in txtIP24")
        << "txtIP8"
        << ""
        << "1.2.3.\b\b" << QStringList{"1", "2", "", ""} << "txtIP24" << 0;
    // Three Backspaces walk from txtIP32 to txtIP8, and the fourth has nowhere left to go.
    QTest::newRow("Backspace back through empty boxes")
        << "txtIP32"
        << ""
        << "\b\b\b\b" << QStringList{"", "", "", ""} << "txtIP8" << 0;
    QTest::newRow("Backspace in empty txtIP8 does nothing")
        << "txtIP8"
        << ""
        << "\b" << QStringList{"", "", "", ""} << "txtIP8" << 0;
    QTest::newRow("255 in txtIP16 warns")
        << "txtIP16"
        << ""
        << "255" << QStringList{"", "255", "", ""} << "txtIP16" << 1;
    QTest::newRow("254 in txtIP16 silent")
        << "txtIP16"
        << ""
        << "254" << QStringList{"", "254", "", ""} << "txtIP16" << 0;
    // "255" warns, Backspace makes it 25 and the 4 makes it 254, both in range: one warning in
    // total.
    QTest::newRow("every change is checked")
        << "txtIP24"
        << ""
        << "255\b4" << QStringList{"", "", "254", ""} << "txtIP24" << 1;
    // Unlike the other boxes, the first one is not checked while typing. Its check comes when it
    // is left with a dot or clicked into.
    QTest::newRow("300 in txtIP8 silent")
        << "txtIP8"
        << ""
        << "300" << QStringList{"300", "", "", ""} << "txtIP8" << 0;
    QTest::newRow("dot out of range warns, stays")
        << "txtIP8"
        << ""
        << "300." << QStringList{"300", "", "", ""} << "txtIP8" << 1;
    // One warning comes when the 6 completes 256 and another when Enter tries to leave the box, so
    // two in total.
    QTest::newRow("Enter out of range warns, stays")
        << "txtIP16"
        << ""
        << "256\r" << QStringList{"", "256", "", ""} << "txtIP16" << 2;
}

void TestAddHostDialog::octetKeys() {
    QFETCH(QString, start);
    QFETCH(QString, selected);
    QFETCH(QString, keys);
    QFETCH(QStringList, texts);
    QFETCH(QString, focus);
    QFETCH(int, warnings);

    box(start)->setText(selected);
    // Selected before the focus is set: setFocus() without a reason leaves a line edit's selection
    // as it is. With an empty text there is nothing to select.
    box(start)->selectAll();
    box(start)->setFocus();
    QCOMPARE(focusName(), start);
    type(keys);
    QCOMPARE(octetTexts(), texts);
    QCOMPARE(focusName(), focus);
    // The total and the number of range warnings must both match, so a different message would
    // fail the row.
    QCOMPARE(fake->messages->shown.size(), warnings);
    QCOMPARE(this->warnings(), warnings);
    QVERIFY(dlg->isVisible());
    // None of these rows presses Enter in the last box, so none of them may write to the list.
    QCOMPARE(fake->read("machines.dat"), kStartList);
}

void TestAddHostDialog::clickIntoFirstOctetChecksRange_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("warnings");
    QTest::newRow("300") << "300" << 1;
    QTest::newRow("254") << "254" << 0;
}

void TestAddHostDialog::clickIntoFirstOctetChecksRange() {
    QFETCH(QString, value);
    QFETCH(int, warnings);
    dlg->octetEdit(0)->setFocus();
    type(value);
    // Typing 300 into the first box stays silent; the message counted below therefore comes from
    // the click alone.
    QCOMPARE(fake->messages->shown.size(), 0);
    QTest::mouseClick(dlg->octetEdit(0), Qt::LeftButton);
    QCOMPARE(fake->messages->shown.size(), warnings);
    QCOMPARE(this->warnings(), warnings);
    QCOMPARE(dlg->octetEdit(0)->text(), value);
    QCOMPARE(focusName(), QStringLiteral("txtIP8"));
}

void TestAddHostDialog::enterInLastOctet_data() {
    QTest::addColumn<QString>("last");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("warnings");
    QTest::newRow("254 applies") << "254" << QByteArray("web,10.0.0.254,0\r\n") << 0;
    // Two warnings: the first when the last 0 makes 300 in txtIP32, the second when Enter is
    // refused.
    QTest::newRow("300 warns, writes nothing") << "300" << QByteArray() << 2;
}

void TestAddHostDialog::enterInLastOctet() {
    QFETCH(QString, last);
    QFETCH(QByteArray, written);
    QFETCH(int, warnings);
    QTest::keyClicks(dlg->nameEdit(), "web");
    dlg->octetEdit(0)->setFocus();
    // The dots carry the focus from txtIP8 to txtIP32, where the final Enter applies the entry
    // instead of moving on.
    type("10.0.0." + last + "\r");
    QCOMPARE(fake->read("machines.dat"), kStartList + written);
    QCOMPARE(this->warnings(), warnings);
    QCOMPARE(fake->messages->shown.size(), warnings);
    // An empty expected line marks a refused entry: texts and focus stay put. After a successful
    // one the boxes are empty and the name box is ready for the next host.
    if (written.isEmpty()) {
        QCOMPARE(octetTexts(), QStringList({"10", "0", "0", last}));
        QCOMPARE(focusName(), QStringLiteral("txtIP32"));
    } else {
        QCOMPARE(octetTexts(), QStringList(4, QString()));
        QCOMPARE(focusName(), QStringLiteral("txtHost"));
    }
}

void TestAddHostDialog::enterInOtherControls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("applies");
    QTest::newRow("chkLog") << "chkLog" << true;
    QTest::newRow("cmdApply") << "cmdApply" << true;
    QTest::newRow("txtAddress") << "txtAddress" << true;
    // Enter in the name box and on the Done button neither writes the host nor clears the boxes,
    // and it does not close the dialog either.
    QTest::newRow("txtHost") << "txtHost" << false;
    QTest::newRow("cmdDone") << "cmdDone" << false;
}

void TestAddHostDialog::enterInOtherControls() {
    QFETCH(QString, control);
    QFETCH(bool, applies);
    fill("web", {"10", "0", "0", "7"});
    QWidget* w = dlg->findChild<QWidget*>(control);
    w->setFocus();
    QCOMPARE(focusName(), control);
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(fake->read("machines.dat"), applies ? kStartList + "web,10.0.0.7,0\r\n" : kStartList);
    // The name box is cleared only by a successful apply, so its being empty has to agree with the
    // file.
    QCOMPARE(dlg->nameEdit()->text().isEmpty(), applies);
    QVERIFY(dlg->isVisible());
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestAddHostDialog::applyWritesLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("octets");
    QTest::addColumn<QString>("address"); // typed into the name or address box
    QTest::addColumn<bool>("log");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("warnings");

    const QStringList none(4, QString());
    QTest::newRow("Log on") << kStartList << "web01" << QStringList{"10", "0", "0", "7"} << ""
                            << true << kStartList + "web01,10.0.0.7,1\r\n"
                            << 0;
    QTest::newRow("Log off, trimmed, inner spaces kept")
        << kStartList << "  web 01  " << QStringList{"10", "0", "0", "7"} << "" << false
        << kStartList + "web 01,10.0.0.7,0\r\n"
        << 0;
    // The range check warns but does not block or correct. 300 in the first box is silent while
    // typed and 256 in the second warns, which makes one warning; 010 keeps its leading zero in
    // the file.
    QTest::newRow("out of range and leading zeros written as typed")
        << kStartList << "big" << QStringList{"300", "256", "010", "7"} << "" << false
        << kStartList + "big,300.256.010.7,0\r\n"
        << 1;
    QTest::newRow("unterminated last line ended first")
        << QByteArray("a,127.0.0.1,0") << "b" << QStringList{"1", "2", "3", "4"} << "" << false
        << QByteArray("a,127.0.0.1,0\r\nb,1.2.3.4,0\r\n") << 0;
    QTest::newRow("blanks alone in the address box: the octets")
        << kStartList << "web01" << QStringList{"10", "0", "0", "7"} << "   " << false
        << kStartList + "web01,10.0.0.7,0\r\n"
        << 0;
    // The address box, when it holds text, stands for the octets, which may then be empty.
    QTest::newRow("IPv6 address") << kStartList << "v6" << none << "2001:DB8::7" << true
                                  << kStartList + "v6,2001:DB8::7,1\r\n"
                                  << 0;
    QTest::newRow("IPv6 in brackets, trimmed") << kStartList << "v6" << none << "  [2001:db8::7] "
                                               << false << kStartList + "v6,[2001:db8::7],0\r\n"
                                               << 0;
    // This row needs an interface named lo on the machine running the test; an address with an
    // unknown interface is refused, as a later test shows.
    QTest::newRow("link-local with its interface")
        << kStartList << "ll" << none << "fe80::7%lo" << false << kStartList + "ll,fe80::7%lo,0\r\n"
        << 0;
    QTest::newRow("host name") << kStartList << "gw" << none << "router.lan" << false
                               << kStartList + "gw,router.lan,0\r\n"
                               << 0;
    QTest::newRow("name over IPv4") << kStartList << "gw" << none << "-4 router.lan" << false
                                    << kStartList + "gw,-4 router.lan,0\r\n"
                                    << 0;
    // Only the outer blanks are trimmed. The two blanks after the flag and the final dot of the
    // name reach the file as typed.
    QTest::newRow("name over IPv6") << kStartList << "gw" << none << "-6  router.lan." << false
                                    << kStartList + "gw,-6  router.lan.,0\r\n"
                                    << 0;
    QTest::newRow("dotted text as written")
        << kStartList << "d" << none << "10.0.0.300" << false << kStartList + "d,10.0.0.300,0\r\n"
        << 0;
    QTest::newRow("instead of filled octets")
        << kStartList << "gw" << QStringList{"10", "0", "0", "7"} << "router.lan" << false
        << kStartList + "gw,router.lan,0\r\n"
        << 0;
    // The warning comes from typing 300 into the second octet box, before the address box is
    // filled. It does not stop the apply, although the octets end up unused and two of them are
    // empty.
    QTest::newRow("instead of octets that warned")
        << kStartList << "gw" << QStringList{"10", "300", "", ""} << "::1" << false
        << kStartList + "gw,::1,0\r\n"
        << 1;
}

void TestAddHostDialog::applyWritesLine() {
    QFETCH(QByteArray, before);
    QFETCH(QString, name);
    QFETCH(QStringList, octets);
    QFETCH(QString, address);
    QFETCH(bool, log);
    QFETCH(QByteArray, after);
    QFETCH(int, warnings);
    // init() has already started with the usual list, so only a row with a different one needs a
    // restart.
    if (before != kStartList) startWith(before);

    fill(name, octets);
    QTest::keyClicks(dlg->addressEdit(), address);
    dlg->logCheck()->setChecked(log);
    QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);

    QCOMPARE(fake->read("machines.dat"), after);
    QCOMPARE(fake->messages->shown.size(), warnings);
    QCOMPARE(this->warnings(), warnings);
    QCOMPARE(dlg->nameEdit()->text(), QString());
    QCOMPARE(octetTexts(), QStringList(4, QString()));
    QCOMPARE(dlg->addressEdit()->text(), QString());
    QCOMPARE(focusName(), QStringLiteral("txtHost"));
    // Unlike the text boxes, the Log box keeps its state after an apply.
    QCOMPARE(dlg->logCheck()->isChecked(), log);

    // The host table was reloaded: the new host is its last row.
    const QAbstractItemModel* grid = main->grid()->model();
    // The lists used in these rows hold one host to begin with, so the new one makes two.
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->index(1, HostGridModel::ColName).data().toString(), name.trimmed());
    QCOMPARE(grid->index(1, HostGridModel::ColAddress).data().toString(),
             address.trimmed().isEmpty() ? octets.join('.') : address.trimmed());
}

void TestAddHostDialog::applyStopsSilently_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("octets");
    QTest::addColumn<QString>("address"); // typed into the name or address box
    QTest::newRow("spaces-only name") << "   " << QStringList{"10", "0", "0", "7"} << "";
    QTest::newRow("empty name") << "" << QStringList{"10", "0", "0", "7"} << "";
    QTest::newRow("empty txtIP8") << "web" << QStringList{"", "0", "0", "7"} << "";
    QTest::newRow("empty txtIP24") << "web" << QStringList{"10", "0", "", "7"} << "";
    QTest::newRow("empty txtIP32") << "web" << QStringList{"10", "0", "0", ""} << "";
    QTest::newRow("empty name, an address in the box")
        << "  " << QStringList(4, QString()) << "router.lan";
    // "x,y" would be refused with a message if there were a name. Silence here shows that the
    // missing name is dealt with first.
    QTest::newRow("empty name, no address in the box") << "" << QStringList(4, QString()) << "x,y";
    // Blanks count as an empty address box, so the octets decide, and the last of them is missing.
    QTest::newRow("blanks in the address box, an empty octet")
        << "web" << QStringList{"10", "0", "0", ""} << "  ";
}

void TestAddHostDialog::applyStopsSilently() {
    QFETCH(QString, name);
    QFETCH(QStringList, octets);
    QFETCH(QString, address);
    fill(name, octets);
    QTest::keyClicks(dlg->addressEdit(), address);
    QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);
    QCOMPARE(fake->read("machines.dat"), kStartList);
    QVERIFY(fake->messages->shown.isEmpty());
    // Nothing is cleared or trimmed when an apply stops, so the user can go on from what was
    // typed; the blanks-only name is still three blanks.
    QCOMPARE(dlg->nameEdit()->text(), name);
    QCOMPARE(octetTexts(), octets);
    QCOMPARE(dlg->addressEdit()->text(), address);
    QCOMPARE(main->grid()->model()->rowCount(), 1);
}

// A text in the address box that is no address nor name the host list takes, or that its file
// could not hold as a plain field, draws the invalid value message and writes nothing, whatever
// the octets hold; the boxes keep their texts and the focus goes to the address box.
void TestAddHostDialog::addressesTheListCannotTakeAreRefused_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("octets");
    const QStringList filled{"10", "0", "0", "7"};
    const QStringList none(4, QString());
    QTest::newRow("a blank inside") << "my router" << none;
    // Rows with filled octets show that a bad address does not fall back on them, even though they
    // would make a valid entry by themselves.
    QTest::newRow("a bad IPv6 literal") << "2001:db8:::1" << filled;
    // Depends on the test machine having no interface called nosuch0.
    QTest::newRow("an interface the system lacks") << "fe80::1%nosuch0" << none;
    QTest::newRow("three parts") << "10.0.0" << filled;
    QTest::newRow("address 0") << "0.0.0.0" << none;
    QTest::newRow("another flag") << "-5 router.lan" << none;
    QTest::newRow("a flag alone") << "-6" << none;
    QTest::newRow("a comma") << "router.lan,1" << filled;
    QTest::newRow("a comma among dotted parts") << "10,0.0.7" << none;
    QTest::newRow("double quotes") << "\"router.lan\"" << none;
    QTest::newRow("a double quote") << "router\".lan" << filled;
}

void TestAddHostDialog::addressesTheListCannotTakeAreRefused() {
    QFETCH(QString, address);
    QFETCH(QStringList, octets);
    // Neither set of octets draws a range warning, so the single message counted below is the
    // refusal itself.
    fill("web", octets);
    QTest::keyClicks(dlg->addressEdit(), address);
    // Applying from the Log box takes the focus away from the address box, so finding it there
    // afterwards shows that the dialog moved it back.
    dlg->logCheck()->setFocus();
    QTest::keyClick(dlg->logCheck(), Qt::Key_Return);
    QCOMPARE(fake->read("machines.dat"), kStartList);
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(this->warnings(), 1);
    QCOMPARE(dlg->nameEdit()->text(), QStringLiteral("web"));
    QCOMPARE(octetTexts(), octets);
    QCOMPARE(dlg->addressEdit()->text(), address);
    QCOMPARE(focusName(), QStringLiteral("txtAddress"));
    QCOMPARE(main->grid()->model()->rowCount(), 1);
}

void TestAddHostDialog::namesThatWouldGarbleTheListAreRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    const QString comma = QStringLiteral("A host name cannot contain a comma.");
    const QString start = QStringLiteral("A host name cannot begin with \"#\" or a double quote.");
    QTest::newRow("a comma") << "web,01" << comma;
    // A comma would split the name into two fields of the line; the first-character cases have a
    // message of their own.
    QTest::newRow("a leading #") << "#web" << start;
    QTest::newRow("a leading quote") << "\"web" << start;
}

void TestAddHostDialog::namesThatWouldGarbleTheListAreRefused() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    fill(name, {"10", "0", "0", "7"});
    QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);
    QCOMPARE(fake->read("machines.dat"), kStartList);
    // These messages have their own texts, so caption and text are checked directly instead of
    // through warnings().
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Add Host"));
    QCOMPARE(fake->messages->shown[0].second, message);
    QCOMPARE(dlg->nameEdit()->text(), name);
    QCOMPARE(octetTexts(), QStringList({"10", "0", "0", "7"}));
}

void TestAddHostDialog::keepsTheListsEncoding() {
    fake->write("machines.dat", "B\xfcro,10.0.0.5,1\r\n"); // a legacy 8-bit list
    // The window still holds the list it started with; reloading makes it take in the file just
    // written, including its encoding.
    main->monitor().reloadHostList();
    fill("k", {"10", "0", "0", "6"});
    // The literal is split because a hex escape takes in all hex digits that follow it: the c of
    // "che" would otherwise become part of \xbc. The expected bytes further down are split for the
    // same reason.
    dlg->nameEdit()->setText(QString::fromUtf8("K\xc3\xbc"
                                               "che")); // no key events for non-ASCII
    QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);
    // The u umlaut has to be written as the single byte FC, like the one already in the file. As
    // UTF-8 it would be the two bytes C3 BC, and the file would mix two encodings.
    QCOMPARE(fake->read("machines.dat"), QByteArray("B\xfcro,10.0.0.5,1\r\nK\xfc"
                                                    "che,10.0.0.6,0\r\n"));
    // The list now has two hosts and the new one is the second, so GridView's row 2 corresponds to
    // row 1 of the model.
    QCOMPARE(GridView(main->gridModel()).text(2, HostGridModel::ColName),
             QString::fromUtf8("K\xc3\xbc"
                               "che"));
}

void TestAddHostDialog::nameTheListsEncodingCannotHoldIsRefused() {
    const QByteArray legacy = "B\xfcro,10.0.0.5,1\r\n";
    fake->write("machines.dat", legacy);
    main->monitor().reloadHostList();
    fill("k", {"10", "0", "0", "6"});
    const QString name = QString::fromUtf8("Kasse \xe2\x82\xac"); // no euro sign in Latin-1
    dlg->nameEdit()->setText(name);
    QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);
    // The file must be byte for byte as before: neither a replacement character nor a conversion
    // of the whole list is acceptable.
    QCOMPARE(fake->read("machines.dat"), legacy);
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Add Host"));
    // Only the beginning of the message is fixed by this test.
    QVERIFY(fake->messages->shown[0].second.startsWith("The host list's encoding cannot hold"));
    QCOMPARE(dlg->nameEdit()->text(), name);
}

void TestAddHostDialog::addingTwiceGivesTwoLines() {
    dlg->logCheck()->setChecked(true);
    for (int i = 0; i < 2; ++i) {
        // Filled again on each pass because a successful apply empties the boxes. The Log box was
        // ticked once before the loop, and both lines still end in 1.
        fill("web", {"10", "0", "0", "7"});
        QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);
    }
    QCOMPARE(fake->read("machines.dat"), kStartList + "web,10.0.0.7,1\r\nweb,10.0.0.7,1\r\n");
    // The start host and two identical new ones: a repeated name and address is neither refused
    // nor merged.
    QCOMPARE(main->grid()->model()->rowCount(), 3);
    QVERIFY(dlg->logCheck()->isChecked());
    QVERIFY(fake->messages->shown.isEmpty());
}

void TestAddHostDialog::failedAppendIsReported() {
    const QString path = fake->path("machines.dat");
    QVERIFY(QFile::remove(path));
    // A directory under the file's name makes opening it for writing fail whatever the user's
    // rights are, which removing write permission would not do for root.
    QVERIFY(QDir().mkdir(path));
    fill("web", {"10", "0", "0", "7"});
    QTest::mouseClick(dlg->applyButton(), Qt::LeftButton);
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Add Host"));
    // The message shows the path with the platform's own separators, so the expected path is
    // converted first.
    QVERIFY2(fake->messages->shown[0].second.contains(QDir::toNativeSeparators(path)),
             qPrintable(fake->messages->shown[0].second));
    QVERIFY(QFileInfo(path).isDir());
    // The entry is kept after the failure, so that the user can try again without retyping it.
    QCOMPARE(dlg->nameEdit()->text(), QStringLiteral("web"));
    QCOMPARE(octetTexts(), QStringList({"10", "0", "0", "7"}));
}

void TestAddHostDialog::pastedTextKeepsDigits_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("warnings");
    QTest::newRow("Ctrl+V letters") << "Ctrl+V"
                                    << ""
                                    << "1a2b"
                                    << "12" << 0;
    QTest::newRow("Ctrl+V spaces around") << "Ctrl+V"
                                          << ""
                                          << " 254 "
                                          << "254" << 0;
    // The digits are picked out first and cut to three afterwards: "a1b2c3d4" gives 1234 and then
    // 123. Cutting first would leave "a1b" and only the 1.
    QTest::newRow("Ctrl+V limit after filter") << "Ctrl+V"
                                               << ""
                                               << "a1b2c3d4"
                                               << "123" << 0;
    // The pasted text comes down to 234, but after the 1 there is room for two more digits, which
    // gives 123.
    QTest::newRow("Ctrl+V fills what is left") << "Ctrl+V"
                                               << "1"
                                               << "2.34"
                                               << "123" << 0;
    QTest::newRow("Ctrl+V no digits leaves the box") << "Ctrl+V"
                                                     << "7"
                                                     << "abc"
                                                     << "7" << 0;
    // A paste is one change, so 300 brings one warning.
    QTest::newRow("Ctrl+V out of range warns") << "Ctrl+V"
                                               << ""
                                               << "300"
                                               << "300" << 1;
    // A pasted dot is simply dropped and does not move on to the next box as a typed one does.
    QTest::newRow("Shift+Insert") << "Shift+Insert"
                                  << ""
                                  << "1.5"
                                  << "15" << 0;
    QTest::newRow("menu Paste") << "menu"
                                << ""
                                << " 254"
                                << "254" << 0;
    // Text from an input method arrives neither as a key press nor as a paste, so it needs the
    // same filter by a third route.
    QTest::newRow("input method") << "input method"
                                  << ""
                                  << "1a2b"
                                  << "12" << 0;
}

void TestAddHostDialog::pastedTextKeepsDigits() {
    QFETCH(QString, via);
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    QFETCH(int, warnings);
    // The second box, because it is checked on each change; the first one would stay silent on a
    // pasted 300.
    QLineEdit* target = dlg->octetEdit(1);
    target->setFocus();
    QTest::keyClicks(target, before);
    QGuiApplication::clipboard()->setText(pasted);
    if (via == "Ctrl+V") {
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    } else if (via == "Shift+Insert") {
        QTest::keyClick(target, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (via == "menu") {
        const QPoint at = target->rect().center();
        // Sent straight to the box, since a simulated right click does not make every platform
        // produce a context menu event. The line edit opens its menu without blocking, so it can
        // be found as the active popup right after.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &ev);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* paste = nullptr;
        // Menu texts carry the shortcut after a tab, so only the part before it is compared, and
        // with Qt's own translation of the entry so that the match also holds in other languages.
        for (QAction* a : menu->actions())
            if (a->text().section('\t', 0, 0) == QCoreApplication::translate("QLineEdit", "&Paste"))
                paste = a;
        QVERIFY(paste);
        paste->trigger();
        // trigger() runs the action but leaves the menu open, and an open popup would go on
        // grabbing the input.
        menu->close();
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(pasted);
        QApplication::sendEvent(target, &commit);
    }
    QCOMPARE(target->text(), after);
    QCOMPARE(fake->messages->shown.size(), warnings);
    QCOMPARE(this->warnings(), warnings);
}

void TestAddHostDialog::closing_data() {
    QTest::addColumn<QString>("how");
    // "Done" stands for a click on the button; the other values are the names of the controls that
    // Escape is pressed in.
    QTest::newRow("Done") << "Done";
    QTest::newRow("Escape in txtHost") << "txtHost";
    QTest::newRow("Escape in chkLog") << "chkLog";
    // Escape types nothing into an address box; it closes the dialog there too.
    QTest::newRow("Escape in txtIP8") << "txtIP8";
    QTest::newRow("Escape in txtIP24") << "txtIP24";
    QTest::newRow("Escape in txtIP32") << "txtIP32";
}

void TestAddHostDialog::closing() {
    QFETCH(QString, how);
    if (how == "Done") {
        QTest::mouseClick(dlg->doneButton(), Qt::LeftButton);
    } else {
        dlg->findChild<QWidget*>(how)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    // Closing only hides the dialog; the object lives on until cleanup() resets it, so it can
    // still be asked here.
    QVERIFY(!dlg->isVisible());
    QCOMPARE(fake->read("machines.dat"), kStartList);
}

void TestAddHostDialog::warningShowsItsWholeCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("the range warning") << "Add Host"
                                       << "Invalid IP value...!";
    QTest::newRow("a longer caption") << "Linux Command Line"
                                      << "x";
    // With a text of one character the message itself cannot widen the box, so the width has to
    // come from the caption.
    QTest::newRow("a caption longer than the text") << "Korvane"
                                                    << "!";
}

// A message box as wide as its short text left the window manager too little title bar for its
// caption: openbox cut "Add Host" to "Ad… st". The box is as wide as the caption in a bold
// 10-point face and the room openbox's title bar takes for its icon and three buttons (113
// pixels, measured).
void TestAddHostDialog::warningShowsItsWholeCaption() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    // Builds the box without running it. It is then shown with show() rather than exec(), which
    // would block the test until someone answered.
    const std::unique_ptr<QMessageBox> box = QtUserMessages::makeBox(caption, text, nullptr);
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(box->text(), text);
    box->show();
    // The width is read only after the window is exposed, when its layout has been settled.
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QFont bold = QApplication::font();
    bold.setBold(true);
    // Takes the larger of the application's size and 10 points: 9 becomes 10, 12 stays 12. A font
    // set in pixels reports -1 and becomes 10 as well.
    bold.setPointSizeF(std::max<qreal>(bold.pointSizeF(), 10));
    // A caption 60 pixels wide in this font, for example, needs a box of at least 173.
    const int needed = QFontMetrics(bold).horizontalAdvance(caption) + 113;
    QVERIFY2(box->width() >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(needed)));
    box->close();
}

// Supplies main() with a QApplication, which widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestAddHostDialog)
#include "tst_addhostdialog.moc"
