#include "gui/tools/AboutBox.h"

#include "gui/desktop/WindowLook.h"

#include "gui/App.h"
#include "gui/desktop/ProgramIcon.h"
#include "gui/desktop/Twips.h"
#include "gui/tools/AboutBoxLayout.h"
#include "gui/tools/RtfReader.h"
#include "gui/desktop/WindowCentring.h"
#include "platform/Platform.h"
#include "platform/WholeFile.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTextEdit>

namespace {
// A rectangle of the layout table, in pixels on the widget's screen.
QRect placed(const QRect& twips, const QWidget* widget) {
    return twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), widget);
}

// The window layouts name "MS Sans Serif"; where it is missing, the installed sans-serif faces
// of the same build stand in.
QFont sansSerif(qreal points) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

// A rectangle outline in one of the palette's colours; it takes no mouse input.
class Shape : public QWidget {
public:
    Shape(QPalette::ColorRole role, QWidget* parent) : QWidget(parent), m_role(role) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(m_role));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QPalette::ColorRole m_role;
};

// A page of the tab control whose controls are placed in the tab control's coordinates, the
// tab strip included; they follow wherever the page lies within the tab control.
class TabPage : public QWidget {
public:
    explicit TabPage(QTabWidget* tabs) : m_tabs(tabs) {}

    void place(QWidget* control, const QRect& inTabControl) {
        control->setParent(this);
        m_places.append({control, inTabControl});
        relayout();
    }

    void relayout() {
        const QPoint offset = m_tabs->isAncestorOf(this) ? mapTo(m_tabs, QPoint()) : QPoint();
        for (const auto& [control, rect] : m_places)
            control->setGeometry(rect.translated(-offset));
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void moveEvent(QMoveEvent*) override { relayout(); }
    void showEvent(QShowEvent*) override { relayout(); }

private:
    QTabWidget* m_tabs;
    QList<QPair<QWidget*, QRect>> m_places;
};

// The licence as plain text: UTF-8 when it is valid UTF-8, code page 1252 otherwise; CR LF and
// lone CR end lines.
QString plainText(const QByteArray& data) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (utf8.hasError()) text = fromWindows1252(data);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QLabel* label(const QString& name, const QString& caption, qreal points, QWidget* parent) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setFont(sansSerif(points));
    return l;
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, colour);
    w->setPalette(palette);
}
} // namespace

AboutBox::AboutBox(App& app, QWidget* parent)
    : QDialog(parent, Qt::Tool | kFixedFrame), m_app(app) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Korvane"));
    setWindowIcon(programIcon());
    setModal(false);
    setFixedSize(twipsToPixelsX(AboutBoxLayout::clientWidth, this),
                 twipsToPixelsY(AboutBoxLayout::clientHeight, this));

    m_exitButton = new QPushButton(QStringLiteral("&Exit"), this);
    m_exitButton->setObjectName(QStringLiteral("Command1"));
    m_exitButton->setGeometry(placed(AboutBoxLayout::exitButton, this));
    connect(m_exitButton, &QPushButton::clicked, this, &QWidget::close);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    m_tabs->setGeometry(placed(AboutBoxLayout::tabs, this));
    auto* thanks = new TabPage(m_tabs);
    auto* disclaimer = new TabPage(m_tabs);
    m_tabs->addTab(thanks, QStringLiteral("Thanks"));
    m_tabs->addTab(disclaimer, QStringLiteral("Disclaimer"));
    m_tabs->setCurrentIndex(0);

    // Shape2, a little right of and below Shape1 and over it, makes the pair look etched.
    auto* shape1 = new Shape(QPalette::WindowText, thanks);
    shape1->setObjectName(QStringLiteral("Shape1"));
    thanks->place(shape1, placed(AboutBoxLayout::outline, this));
    auto* shape2 = new Shape(QPalette::Base, thanks);
    shape2->setObjectName(QStringLiteral("Shape2"));
    thanks->place(shape2, placed(AboutBoxLayout::outlineLight, this));

    m_makerLabel = label(QStringLiteral("Label1"), QStringLiteral("Lumetra SoftWare"), 18, thanks);
    setTextColour(m_makerLabel, QColor(192, 0, 0));
    thanks->place(m_makerLabel, placed(AboutBoxLayout::makerLabel, this));

    m_linkIntroLabel =
        label(QStringLiteral("Label4"), QStringLiteral("Click below, you will be sent to Lumetra"),
              9.75, thanks);
    thanks->place(m_linkIntroLabel, placed(AboutBoxLayout::linkIntroLabel, this));

    m_webAddressLabel = label(QStringLiteral("Label3"), App::webAddress(), 9.75, thanks);
    QFont linkFont = m_webAddressLabel->font();
    linkFont.setUnderline(true);
    m_webAddressLabel->setFont(linkFont);
    setTextColour(m_webAddressLabel, QColor(0, 0, 255));
    m_webAddressLabel->setCursor(Qt::PointingHandCursor);
    m_webAddressLabel->installEventFilter(this);
    thanks->place(m_webAddressLabel, placed(AboutBoxLayout::webAddressLabel, this));

    m_licenceText = new QTextEdit(disclaimer);
    m_licenceText->setObjectName(QStringLiteral("rtb"));
    m_licenceText->setReadOnly(true);
    m_licenceText->setFont(sansSerif(8.5));
    m_licenceText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_licenceText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_licenceText->setPlainText(QStringLiteral("RichTextBox1"));
    disclaimer->place(m_licenceText, placed(AboutBoxLayout::licenceText, this));

    setTabOrder(m_tabs, m_exitButton);

    // The load step: centred and above the ordinary windows, then the licence.
    centreWindow(*this, true);
    loadLicence();
}

AboutBox::~AboutBox() = default;

void AboutBox::loadLicence() {
    const QString path = m_app.platform().licencePath();
    // Only a regular file within the size limit is read; anything else counts as unreadable.
    const WholeFileRead read = readWholeFile(path);
    if (!read.ok()) return;
    const QByteArray& data = read.data;
    if (data.startsWith("{\\rtf") && readRtf(data, *m_licenceText->document())) return;
    // A plain licence is wrapped by hand: its own line breaks stand, and a line wider than the
    // box scrolls instead of wrapping a second time.
    m_licenceText->setLineWrapMode(QTextEdit::NoWrap);
    m_licenceText->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_licenceText->setPlainText(plainText(data));
}

void AboutBox::openWebAddress() {
    // The maker's site holds nothing to open: the link leads to the documentation, as Help does.
    // The box closes whatever becomes of it.
    m_app.openHelpPage();
    close();
}

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_webAddressLabel && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            m_webAddressLabel->rect().contains(mouse->position().toPoint())) {
            openWebAddress();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
