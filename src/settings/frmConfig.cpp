#include "frmConfig.h"

#include "shell/WindowLook.h"

#include "core/App.h"
#include "core/frmMain.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "settings/modRegistry.h"
#include "tools/CenterForm.h"
#include "tools/Twips.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {
constexpr int kClientWidth = 3060;
constexpr int kClientHeight = 2040;

const QString kPings = QStringLiteral("Pings");
const QString kDelay = QStringLiteral("Delay");

QFont arial9() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    return font;
}

// A number field: white, one plain line round it, the text centred.
void makeValueLabel(QLabel* label) {
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
}

// The focus frame over an up-down's arrows: the buttons cover the whole control and take no focus
// of their own, so the control shows its focus above them.
class FocusFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return number;
}
} // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    m_up = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("up"));
    m_down = new QToolButton(this);
    m_down->setObjectName(QStringLiteral("down"));
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(m_down, &QToolButton::clicked, this, &UpDown::stepDown);
    m_focusFrame = new FocusFrame(this);
    m_focusFrame->setObjectName(QStringLiteral("focusFrame"));
    m_focusFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_focusFrame->hide();
}

void UpDown::focusInEvent(QFocusEvent* event) {
    m_focusFrame->raise();
    m_focusFrame->show();
    QWidget::focusInEvent(event);
}

void UpDown::focusOutEvent(QFocusEvent* event) {
    m_focusFrame->hide();
    QWidget::focusOutEvent(event);
}

void UpDown::setRange(int minimum, int maximum) {
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    setPosition(m_position);
}

void UpDown::setPosition(int position) {
    position = std::clamp(position, m_minimum, m_maximum);
    if (position == m_position) return;
    m_position = position;
    emit Change(m_position);
}

void UpDown::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        stepUp();
        break;
    case Qt::Key_Down:
        stepDown();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void UpDown::resizeEvent(QResizeEvent* event) {
    const int upHeight = height() / 2;
    m_up->setGeometry(0, 0, width(), upHeight);
    m_down->setGeometry(0, upHeight, width(), height() - upHeight);
    m_focusFrame->setGeometry(rect());
    QWidget::resizeEvent(event);
}

frmConfig::frmConfig(App& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | kFixedFrame), m_app(app) {
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Configuration"));
    setModal(true);
    // The program's icon, when it has one; with an owner the dialog is no taskbar window of its
    // own. It is centred on that owner, frames included (at the end).
    const QIcon icon = parent ? parent->windowIcon() : QApplication::windowIcon();
    if (!icon.isNull()) setWindowIcon(icon);
    setFixedSize(twipsToPixelsX(kClientWidth, this), twipsToPixelsY(kClientHeight, this));

    // Made first, so the box lies under the rows it frames.
    m_shape1 = new QFrame(this);
    m_shape1->setObjectName(QStringLiteral("Shape1"));
    m_shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_shape1->setLineWidth(1);
    m_shape1->setGeometry(twipsRect(120, 120, 2775, 1305, this));

    m_label1 = new QLabel(QStringLiteral("Report failure after :"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setFont(arial9());
    m_label1->setGeometry(twipsRect(375, 450, 1965, 270, this));

    m_lblPings = new QLabel(this);
    m_lblPings->setObjectName(QStringLiteral("lblPings"));
    makeValueLabel(m_lblPings);
    m_lblPings->setGeometry(twipsRect(2055, 450, 375, 285, this));

    m_udPoll = new UpDown(this);
    m_udPoll->setObjectName(QStringLiteral("udPoll"));
    m_udPoll->setGeometry(twipsRect(2400, 450, 240, 285, this));

    m_label3 = new QLabel(QStringLiteral("Interval (Secs) :"), this);
    m_label3->setObjectName(QStringLiteral("Label3"));
    m_label3->setFont(arial9());
    m_label3->setGeometry(twipsRect(375, 840, 1725, 270, this));

    m_lblDelay = new QLabel(this);
    m_lblDelay->setObjectName(QStringLiteral("lblDelay"));
    makeValueLabel(m_lblDelay);
    m_lblDelay->setGeometry(twipsRect(2055, 840, 375, 285, this));

    m_udReport = new UpDown(this);
    m_udReport->setObjectName(QStringLiteral("udReport"));
    m_udReport->setGeometry(twipsRect(2430, 840, 240, 285, this));

    m_cmdOK = new QPushButton(QStringLiteral("&Ok"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->setGeometry(twipsRect(600, 1560, 1035, 390, this));

    m_cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cmdCancel->setGeometry(twipsRect(1800, 1560, 1035, 390, this));

    for (UpDown* ud : {m_udPoll, m_udReport})
        ud->setRange(MinimumPosition, MaximumPosition);
    fitValueFields();

    load();

    // Connected after the load, so the positions set there leave the stored texts in the labels.
    connect(m_udPoll, &UpDown::Change, this, &frmConfig::udPoll_Change);
    connect(m_udReport, &UpDown::Change, this, &frmConfig::udReport_Change);
    connect(m_cmdOK, &QPushButton::clicked, this, &frmConfig::cmdOK_Click);
    connect(m_cmdCancel, &QPushButton::clicked, this, &frmConfig::cmdCancel_Click);
    CentreFrame(*this, CentreArea::Owner);
}

frmConfig::~frmConfig() = default;

int frmConfig::tensRoundedHalfEven(int seconds) {
    int tens = seconds / 10;
    const int rest = std::abs(seconds % 10);
    if (rest > 5 || (rest == 5 && tens % 2 != 0)) tens += seconds < 0 ? -1 : 1;
    return tens;
}

void frmConfig::load() {
    Platform& platform = m_app.platform();
    modRegistry registry(*platform.registry, *platform.messages);
    const Settings& settings = m_app.settings();

    QString pings = registry.GetBinaryValue(modRegistry::SettingsKey, kPings);
    std::optional<int> pingsNumber = wholeNumber(pings);
    if (!pingsNumber) {
        pingsNumber = settings.Pings;
        pings = QString::number(settings.Pings);
    }
    QString delay = registry.GetBinaryValue(modRegistry::SettingsKey, kDelay);
    std::optional<int> delayNumber = wholeNumber(delay);
    if (!delayNumber) {
        delayNumber = settings.Delay;
        delay = QString::number(settings.Delay);
    }

    m_lblPings->setText(pings);
    m_lblDelay->setText(delay);
    m_udPoll->setPosition(*pingsNumber);
    m_udReport->setPosition(tensRoundedHalfEven(*delayNumber));
}

void frmConfig::fitValueFields() {
    // The fields are laid out for a narrow font: each grows until its largest number ("100",
    // "1000") fits with a little room, and its up-down stands right beside it, not over it.
    const int widest =
        m_lblDelay->fontMetrics().horizontalAdvance(QString::number(MaximumPosition * 10));
    const int needed = widest + 2 * m_lblDelay->frameWidth() + 6;
    for (auto [label, upDown] : {std::pair<QLabel*, UpDown*>{m_lblPings, m_udPoll},
                                 std::pair<QLabel*, UpDown*>{m_lblDelay, m_udReport}}) {
        QRect field = label->geometry();
        field.setWidth(std::max(field.width(), needed));
        label->setGeometry(field);
        QRect arrows = upDown->geometry();
        arrows.moveLeft(field.right() + 1);
        upDown->setGeometry(arrows);
    }
}

void frmConfig::udPoll_Change() {
    m_lblPings->setText(QString::number(m_udPoll->position()));
}

void frmConfig::udReport_Change() {
    m_lblDelay->setText(QString::number(m_udReport->position() * 10));
}

void frmConfig::cmdOK_Click() {
    Platform& platform = m_app.platform();
    modRegistry registry(*platform.registry, *platform.messages);
    const QString pings = m_lblPings->text();
    const QString delay = m_lblDelay->text();
    // A failed write is silent: the working copies and the panel take the new numbers anyway.
    registry.SetBinaryValue(modRegistry::SettingsKey, kPings, pings);
    registry.SetBinaryValue(modRegistry::SettingsKey, kDelay, delay);

    Settings& settings = m_app.settings();
    // The labels only ever hold whole numbers (see load). One stored outside the range the
    // program runs with is used at the nearest end of it, as at program start, and the panel
    // shows the Delay in use.
    const std::optional<int> pingsNumber = wholeNumber(pings);
    const std::optional<int> delayNumber = wholeNumber(delay);
    if (pingsNumber) settings.Pings = UsablePings(*pingsNumber);
    if (delayNumber) settings.Delay = UsableDelay(*delayNumber);
    const QString delayShown =
        delayNumber == settings.Delay ? delay : QString::number(settings.Delay);
    if (frmMain* main = m_app.main())
        main->statusPanel(2)->setText(QStringLiteral("Delay: ") + delayShown +
                                      QStringLiteral(" Secs"));
    accept();
}

void frmConfig::cmdCancel_Click() {
    reject();
}
