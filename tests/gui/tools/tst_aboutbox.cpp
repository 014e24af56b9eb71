#include "gui/App.h"
#include "gui/desktop/DesktopUrlOpener.h"
#include "gui/desktop/Twips.h"
#include "gui/tools/AboutBox.h"
#include "gui/desktop/WindowCentring.h"
#include "gui/tools/AboutBoxLayout.h"
#include "support/Fakes.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QUrl>

namespace {
QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(KORVANE_FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A control's place within the tab control, which is where the layout gives it.
QRect inTabControl(const QWidget* control, const QTabWidget* tabs) {
    return {control->mapTo(tabs, QPoint()), control->size()};
}

// A rectangle of the layout table, in pixels on the box's screen.
QRect placed(const QRect& twips, const QWidget* box) {
    return twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), box);
}

// Where a label shows its text: one line, aligned in its contents as the label aligns it.
QRect textRect(const QLabel* label) {
    const QSize size = QFontMetrics(label->font()).size(Qt::TextSingleLine, label->text());
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), size,
                               label->contentsRect());
}

enum class Closing { Exit, Label3, CloseBox };
} // namespace

Q_DECLARE_METATYPE(Closing)

class TestAboutBox : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void layoutServesTheUser();
    void licence_data();
    void licence();
    void shippedLicence();
    void installedLicence();
    void closing_data();
    void closing();
    void oneInstance();
    void linkOpensDocumentation_data();
    void linkOpensDocumentation();
    void desktopFindsNothingToShowItWith();

private:
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<App> app;

    AboutBox* open() {
        app->showAbout();
        AboutBox* box = app->aboutBox();
        if (box && !QTest::qWaitForWindowExposed(box)) return nullptr;
        return box;
    }
};

void TestAboutBox::init() {
    fake = std::make_unique<FakePlatform>();
    fake->write("README.md", "# Korvane\n");
    fake->platform.documentationFile = fake->path("README.md");
    app = std::make_unique<App>(fake->platform);
}

void TestAboutBox::cleanup() {
    if (app->aboutBox()) delete app->aboutBox();
    app.reset();
    fake.reset();
}

void TestAboutBox::window() {
    AboutBox* box = open();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Korvane"));
    QVERIFY(!box->windowIcon().isNull());
    QVERIFY(!box->isModal());
    QCOMPARE(box->size(), QSize(twipsToPixelsX(AboutBoxLayout::clientWidth, box),
                                twipsToPixelsY(AboutBoxLayout::clientHeight, box)));
    QCOMPARE(box->minimumSize(), box->maximumSize());
    QCOMPARE(box->windowType(), Qt::Tool); // no task bar button
    QVERIFY(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!box->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!box->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QRect screen = box->screen()->geometry();
    QCOMPARE(box->frameGeometry().topLeft(),
             screen.topLeft() + centeredPosition(screen.size(), box->frameGeometry().size()));

    QTabWidget* tabs = box->tabs();
    QCOMPARE(tabs->geometry(), placed(AboutBoxLayout::tabs, box));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Thanks"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Disclaimer"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(box->exitButton()->text(), QStringLiteral("&Exit"));
    QCOMPARE(box->exitButton()->geometry(), placed(AboutBoxLayout::exitButton, box));
    for (const char* name : {"Shape1", "Shape2"})
        QVERIFY(box->findChild<QWidget*>(name)->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(inTabControl(box->findChild<QWidget*>("Shape1"), tabs),
             placed(AboutBoxLayout::outline, box));
    QCOMPARE(inTabControl(box->findChild<QWidget*>("Shape2"), tabs),
             placed(AboutBoxLayout::outlineLight, box));

    tabs->setCurrentIndex(1);
    QTRY_COMPARE(inTabControl(box->licenceText(), tabs), placed(AboutBoxLayout::licenceText, box));
    QVERIFY(box->licenceText()->isVisible());
    QVERIFY(box->licenceText()->isReadOnly());
    QCOMPARE(box->licenceText()->font().pointSizeF(), 8.5);
}

void TestAboutBox::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<QColor>("colour"); // invalid: the default text colour
    QTest::newRow("Label1") << "Label1"
                            << "Lumetra SoftWare" << AboutBoxLayout::makerLabel << 18.0 << false
                            << QColor(192, 0, 0);
    QTest::newRow("Label4") << "Label4"
                            << "Click below, you will be sent to Lumetra"
                            << AboutBoxLayout::linkIntroLabel << 9.75 << false << QColor();
    QTest::newRow("Label3") << "Label3" << App::webAddress() << AboutBoxLayout::webAddressLabel
                            << 9.75 << true << QColor(0, 0, 255);
}

void TestAboutBox::controls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    QFETCH(qreal, points);
    QFETCH(bool, underline);
    QFETCH(QColor, colour);
    AboutBox* box = open();
    QVERIFY(box);
    auto* label = box->findChild<QLabel*>(name);
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), caption);
    QVERIFY(label->alignment() & Qt::AlignHCenter);
    QCOMPARE(inTabControl(label, box->tabs()), placed(twips, box));
    // The caption shows whole, on one line, within its label.
    QVERIFY2(label->contentsRect().contains(textRect(label)), qPrintable(caption));
    QCOMPARE(label->font().pointSizeF(), points);
    QCOMPARE(label->font().underline(), underline);
    // The face named by the layout, or one of the installed stand-ins.
    const QStringList faces{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"};
    QVERIFY2(faces.contains(QFontInfo(label->font()).family()),
             qPrintable(QFontInfo(label->font()).family()));
    const QColor shown = label->palette().color(QPalette::WindowText);
    QCOMPARE(shown, colour.isValid() ? colour : box->palette().color(QPalette::WindowText));
}

// What a user sees of the layout: the tab control and Exit within the box, Exit under the tab
// control at its right edge; on the first page the three lines one under the other inside the
// outline, on one centre line, below the tab strip, none over another; the licence below the tab
// strip too.
void TestAboutBox::layoutServesTheUser() {
    AboutBox* box = open();
    QVERIFY(box);
    QTabWidget* tabs = box->tabs();
    QPushButton* exit = box->exitButton();
    QVERIFY(box->rect().contains(tabs->geometry()));
    QVERIFY(box->rect().contains(exit->geometry()));
    QVERIFY(exit->geometry().top() > tabs->geometry().bottom());
    QCOMPARE(exit->geometry().right(), tabs->geometry().right());
    const QString exitShown = QString(exit->text()).remove(u'&');
    QVERIFY(exit->fontMetrics().horizontalAdvance(exitShown) < exit->width() - 8);
    QVERIFY(exit->fontMetrics().height() < exit->height());

    const QTabBar* strip = tabs->tabBar();
    const int belowStrip = strip->mapTo(tabs, QPoint(0, strip->height())).y();
    const QRect outline = inTabControl(box->findChild<QWidget*>("Shape1"), tabs);
    QVERIFY(tabs->rect().contains(outline));
    QVERIFY(outline.top() >= belowStrip);
    int lastBottom = outline.top();
    int centre = -1;
    for (const QLabel* label : {box->findChild<QLabel*>("Label1"),
                                box->findChild<QLabel*>("Label4"), box->webAddressLabel()}) {
        QVERIFY(label);
        const QRect text = textRect(label).translated(label->mapTo(tabs, QPoint()));
        QVERIFY2(outline.adjusted(1, 1, -1, -1).contains(text), qPrintable(label->text()));
        QVERIFY2(text.top() > lastBottom, qPrintable(label->text()));
        // The lines share one centre line, within a pixel.
        if (centre < 0) centre = text.center().x();
        QVERIFY2(qAbs(text.center().x() - centre) <= 1, qPrintable(label->text()));
        lastBottom = text.bottom();
    }

    tabs->setCurrentIndex(1);
    QTRY_VERIFY(box->licenceText()->isVisible());
    const QRect licence = inTabControl(box->licenceText(), tabs);
    QVERIFY(tabs->rect().contains(licence));
    QVERIFY(licence.top() >= belowStrip);
}

void TestAboutBox::licence_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("boldProbe"); // a word shown bold; empty: nothing is bold
    const QByteArray malformed = fixture("licence-malformed.rtf");
    QTest::newRow("no licence file") << QByteArray() << "RichTextBox1" << QString();
    QTest::newRow("plain text") << QByteArray("MIT Licence\r\n\r\nSecond\rThird\r\n")
                                << "MIT Licence\n\nSecond\nThird\n"
                                << QString();
    QTest::newRow("plain text in code page 1252")
        << QByteArray("Copyright \xa9 caf\xe9\r\n") << QStringLiteral("Copyright © café\n")
        << QString();
    QTest::newRow("rich text") << fixture("licence-bold.rtf")
                               << QStringLiteral("Copyright © The Korvane developers\n"
                                                 "Bold and red words.\n")
                               << "Bold";
    QTest::newRow("malformed rich text")
        << malformed << QString::fromLatin1(malformed).replace("\r\n", "\n") << QString();
}

void TestAboutBox::licence() {
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(QString, boldProbe);
    if (!content.isNull()) fake->write("License.txt", content);
    AboutBox* box = open();
    QVERIFY(box);
    QTextDocument* doc = box->licenceText()->document();
    QCOMPARE(doc->toPlainText(), expected);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto f = b.begin(); !f.atEnd(); ++f) {
            const bool bold = f.fragment().charFormat().fontWeight() >= QFont::Bold;
            QCOMPARE(bold, !boldProbe.isEmpty() && f.fragment().text() == boldProbe);
        }
    }
}

void TestAboutBox::shippedLicence() {
    // The build puts the project's licence beside the programs, this test among them.
    fake->platform.programFolder = QCoreApplication::applicationDirPath();
    AboutBox* box = open();
    QVERIFY(box);
    const QString text = box->licenceText()->toPlainText();
    QVERIFY(text.contains(QStringLiteral("MIT License")));
    QVERIFY(text.contains(QStringLiteral("The Korvane developers")));
    QVERIFY(text.contains(QStringLiteral("WITHOUT WARRANTY OF ANY KIND")));
    // Hard-wrapped text keeps its own lines: each shows as one line, none wrapped again.
    QTextEdit* rtb = box->licenceText();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    rtb->document()->documentLayout()->documentSize(); // lays the document out
    int widest = 0;
    for (QTextBlock b = rtb->document()->begin(); b.isValid(); b = b.next()) {
        QVERIFY2(b.layout()->lineCount() == 1, qPrintable(b.text()));
        widest = std::max(widest, int(b.layout()->lineAt(0).naturalTextWidth()));
    }
    // The lines are wider than the box, so it scrolls sideways to show them whole.
    QVERIFY(widest > rtb->viewport()->width());
    QVERIFY(rtb->horizontalScrollBar()->maximum() > 0);
}

void TestAboutBox::installedLicence() {
    // An installed copy keeps its files in the user's data folder and its licence in the
    // installed share folder: the box shows that one, not a License.txt among the user's files.
    fake->write("License.txt", "the user's own file");
    QTemporaryDir share;
    QVERIFY(share.isValid());
    QFile licence(share.filePath(QStringLiteral("License.txt")));
    QVERIFY(licence.open(QIODevice::WriteOnly));
    licence.write("Installed licence\r\nsecond line\r\n");
    licence.close();
    fake->platform.licenceFile = licence.fileName();
    AboutBox* box = open();
    QVERIFY(box);
    QCOMPARE(box->licenceText()->toPlainText(), QStringLiteral("Installed licence\nsecond line\n"));
}

void TestAboutBox::closing_data() {
    QTest::addColumn<Closing>("how");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("Exit") << Closing::Exit << QStringList();
    // "@" stands for the documentation's address.
    QTest::newRow("web address") << Closing::Label3 << QStringList{"@"};
    QTest::newRow("close box") << Closing::CloseBox << QStringList();
}

void TestAboutBox::closing() {
    QFETCH(Closing, how);
    QFETCH(QStringList, opened);
    AboutBox* box = open();
    QVERIFY(box);
    switch (how) {
    case Closing::Exit:
        QTest::mouseClick(box->exitButton(), Qt::LeftButton);
        break;
    case Closing::Label3:
        QTest::mouseClick(box->webAddressLabel(), Qt::LeftButton);
        break;
    case Closing::CloseBox:
        box->close();
        break;
    }
    for (QString& url : opened)
        if (url == u'@') url = QUrl::fromLocalFile(fake->path("README.md")).toString();
    QCOMPARE(fake->urls->opened, opened);
    QTRY_VERIFY(!app->aboutBox());
}

void TestAboutBox::oneInstance() {
    AboutBox* box = open();
    QVERIFY(box);
    app->showAbout();
    QCOMPARE(app->aboutBox(), box);
    QCOMPARE(box->licenceText()->toPlainText(), QStringLiteral("RichTextBox1"));

    // Closing discards the box; the next one reads the licence anew.
    box->close();
    QTRY_VERIFY(!app->aboutBox());
    fake->write("License.txt", "Now there is one.");
    AboutBox* again = open();
    QVERIFY(again);
    QCOMPARE(again->licenceText()->toPlainText(), QStringLiteral("Now there is one."));
}

void TestAboutBox::linkOpensDocumentation_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("told"); // empty: nothing said
    QTest::newRow("opened") << true << true << QString();
    QTest::newRow("no documentation") << false << true << "No documentation was found";
    QTest::newRow("the desktop cannot open it") << true << false << "could not be opened";
}

// The link leads to the documentation that goes with the program, not to a web page that is not
// there; when that fails the user is told, and the box closes all the same.
void TestAboutBox::linkOpensDocumentation() {
    QFETCH(bool, present);
    QFETCH(bool, opens);
    QFETCH(QString, told);
    if (!present) QVERIFY(QFile::remove(fake->path("README.md")));
    fake->urls->succeed = opens;
    AboutBox* box = open();
    QVERIFY(box);
    QTest::mouseClick(box->webAddressLabel(), Qt::LeftButton);
    QTRY_VERIFY(!app->aboutBox());
    QCOMPARE(fake->urls->opened,
             present ? QStringList{QUrl::fromLocalFile(fake->path("README.md")).toString()}
                     : QStringList());
    QVERIFY(!fake->urls->opened.contains(App::webAddress()));
    if (told.isEmpty()) {
        QVERIFY(fake->messages->shown.isEmpty());
        return;
    }
    QCOMPARE(fake->messages->shown.size(), 1);
    QCOMPARE(fake->messages->shown[0].first, QStringLiteral("Korvane"));
    QVERIFY2(fake->messages->shown[0].second.contains(told),
             qPrintable(fake->messages->shown[0].second));
    if (present)
        QVERIFY(fake->messages->shown[0].second.contains(fake->path("README.md")));
    else
        QVERIFY(fake->messages->shown[0].second.contains("man korvane"));
}

// On a bare desktop xdg-open starts and then finds no program for the README: its exit status
// reaches the user, with the file's path.
void TestAboutBox::desktopFindsNothingToShowItWith() {
    if (QStandardPaths::findExecutable("xdg-open").isEmpty()) QSKIP("no xdg-open here");
    fake->platform.urls = std::make_unique<DesktopUrlOpener>(fake->runner);
    fake->runner->watchedFailure = QStringLiteral("xdg-open ended with exit status 3");
    AboutBox* box = open();
    QVERIFY(box);
    QTest::mouseClick(box->webAddressLabel(), Qt::LeftButton);
    QTRY_VERIFY(!app->aboutBox());
    QCOMPARE(fake->runner->started.size(), 1);
    QCOMPARE(fake->runner->started[0].program, QStringLiteral("xdg-open"));
    QCOMPARE(fake->runner->started[0].arguments, QStringList{fake->path("README.md")});
    QCOMPARE(fake->messages->shown.size(), 1);
    const QString text = fake->messages->shown[0].second;
    QVERIFY2(text.contains(fake->path("README.md")) && text.contains("exit status 3"),
             qPrintable(text));
}

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
