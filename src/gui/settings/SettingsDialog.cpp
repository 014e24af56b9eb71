/*
 * Lets the user edit how many failures are reported, how long the interval is, and when a host
 * counts as slow or lossy, in one modal dialog. The two value labels carry the first two settings
 * as text. Loading fills those labels and then sets the up-downs silently; once the signals are
 * connected, a moved up-down rewrites its label. OK reads the labels back rather than the
 * positions, writes them to the store and the application's working copies, hands the delay to the
 * monitor and closes. The order of range, load and connect in the constructor keeps stored texts
 * from being overwritten by rounded or clamped positions.
 */
#include "gui/settings/SettingsDialog.h"

#include "gui/desktop/WindowLook.h"

#include "core/pass/Monitor.h"
#include "core/settings/RegistryAccess.h"
#include "core/settings/Settings.h"
#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/desktop/WindowCentring.h"
#include "gui/settings/SettingsDialogLayout.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {
// A rectangle of the layout table, in pixels on the widget's screen.
QRect placed(const QRect& twips, const QWidget* widget) {
    return twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), widget);
}

// The value names under the settings key, shared by load and takeSettings so that both address the
// same entries.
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
    // A child label does not paint its own Window colour unless it fills its background, so
    // without this the white set below would not show.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    // Set together with the white, so the number stays readable when the desktop theme has light
    // text; a plain frame is drawn in this colour too.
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
        // A one pixel pen draws the right and bottom edges at x + width and y + height, just
        // outside the widget. Shrinking by one keeps them visible: in a widget 17 wide the edges
        // fall on columns 0 and 16.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The text as a decimal int, or nothing when it is empty, has other characters in it ("2.5",
// "Error") or does not fit an int. Callers use the empty result to fall back on a working copy.
std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return number;
}
} // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    // Tab gives the control its focus, a mouse click does not: clicking an arrow leaves the focus
    // where it was.
    setFocusPolicy(Qt::TabFocus);
    m_up = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("up"));
    m_down = new QToolButton(this);
    m_down->setObjectName(QStringLiteral("down"));
    for (QToolButton* b : {m_up, m_down}) {
        // Holding an arrow down repeats its click, and so the step, until the position reaches the
        // end of the range, where further steps change nothing.
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(m_down, &QToolButton::clicked, this, &UpDown::stepDown);
    m_focusFrame = new FocusFrame(this);
    m_focusFrame->setObjectName(QStringLiteral("focusFrame"));
    // The frame covers both buttons, so without this it would take the clicks meant for them while
    // the control has the focus.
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
    // A maximum below the minimum is raised to it, since std::clamp in setPosition needs its
    // bounds in order.
    m_maximum = std::max(minimum, maximum);
    // Clamps the present position into the new bounds, and so may emit changed: a fresh control at
    // 0 given the range 1 to 100 moves to 1.
    setPosition(m_position);
}

void UpDown::setPosition(int position) {
    position = std::clamp(position, m_minimum, m_maximum);
    // A request that ends on the present position emits nothing. At 100 of 100 a step up asks for
    // 101, is clamped to 100 and stops here.
    if (position == m_position) return;
    m_position = position;
    emit changed(m_position);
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
        // Other keys go to the base class, which ignores them, so that Enter and Escape still
        // reach the dialog. The return skips the accept below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void UpDown::resizeEvent(QResizeEvent* event) {
    const int upHeight = height() / 2;
    m_up->setGeometry(0, 0, width(), upHeight);
    // The lower button takes what is left rather than another half, so an odd height leaves no
    // gap: 17 pixels give 8 above and 9 below.
    m_down->setGeometry(0, upHeight, width(), height() - upHeight);
    m_focusFrame->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// Builds the fixed-size window from the layout table. The child widgets have the dialog as parent,
// which deletes them. Creation order matters twice: later widgets lie above earlier ones, and Qt's
// default Tab order follows it, from the up-downs through the quality fields to the buttons.
SettingsDialog::SettingsDialog(App& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | kFixedFrame), m_app(app) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Configuration"));
    setModal(true);
    // The program's icon, when it has one; with an owner the dialog is no taskbar window of its
    // own. It is centred on that owner, frames included (at the end).
    const QIcon icon = parent ? parent->windowIcon() : QApplication::windowIcon();
    if (!icon.isNull()) setWindowIcon(icon);
    setFixedSize(twipsToPixelsX(SettingsDialogLayout::clientWidth, this),
                 twipsToPixelsY(SettingsDialogLayout::clientHeight, this));

    // Made first, so the box lies under the rows it frames.
    m_shape1 = new QFrame(this);
    m_shape1->setObjectName(QStringLiteral("Shape1"));
    m_shape1->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_shape1->setLineWidth(1);
    m_shape1->setGeometry(placed(SettingsDialogLayout::box, this));

    m_makerLabel = new QLabel(QStringLiteral("Report failure after :"), this);
    m_makerLabel->setObjectName(QStringLiteral("Label1"));
    m_makerLabel->setFont(arial9());
    m_makerLabel->setGeometry(placed(SettingsDialogLayout::pingsCaption, this));

    m_pingsLabel = new QLabel(this);
    m_pingsLabel->setObjectName(QStringLiteral("lblPings"));
    makeValueLabel(m_pingsLabel);
    m_pingsLabel->setGeometry(placed(SettingsDialogLayout::pingsField, this));

    m_pingsSpin = new UpDown(this);
    m_pingsSpin->setObjectName(QStringLiteral("udPoll"));
    m_pingsSpin->setGeometry(placed(SettingsDialogLayout::pingsArrows, this));

    m_webAddressLabel = new QLabel(QStringLiteral("Interval (Secs) :"), this);
    m_webAddressLabel->setObjectName(QStringLiteral("Label3"));
    m_webAddressLabel->setFont(arial9());
    m_webAddressLabel->setGeometry(placed(SettingsDialogLayout::delayCaption, this));

    m_delayLabel = new QLabel(this);
    m_delayLabel->setObjectName(QStringLiteral("lblDelay"));
    makeValueLabel(m_delayLabel);
    m_delayLabel->setGeometry(placed(SettingsDialogLayout::delayField, this));

    m_delaySpin = new UpDown(this);
    m_delaySpin->setObjectName(QStringLiteral("udReport"));
    m_delaySpin->setGeometry(placed(SettingsDialogLayout::delayArrows, this));

    makeQualityBox();

    m_okButton = new QPushButton(QStringLiteral("&Ok"), this);
    m_okButton->setObjectName(QStringLiteral("cmdOK"));
    m_okButton->setGeometry(placed(SettingsDialogLayout::okButton, this));

    m_cancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cmdCancel"));
    m_cancelButton->setGeometry(placed(SettingsDialogLayout::cancelButton, this));

    for (UpDown* ud : {m_pingsSpin, m_delaySpin})
        ud->setRange(MinimumPosition, MaximumPosition);
    // Needs the geometry of both fields and both up-downs, so it comes after they are placed.
    fitValueFields();

    load();

    // Connected after the load, so the positions set there leave the stored texts in the labels.
    connect(m_pingsSpin, &UpDown::changed, this, &SettingsDialog::pingsChanged);
    connect(m_delaySpin, &UpDown::changed, this, &SettingsDialog::delayChanged);
    connect(m_okButton, &QPushButton::clicked, this, &SettingsDialog::takeSettings);
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsDialog::dropSettings);
    centreFrame(*this, CentreArea::Owner);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::makeQualityBox() {
    using namespace SettingsDialogLayout;
    // Made before the title and the fields, so that it lies beneath them.
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("Shape2"));
    box->setFrameStyle(QFrame::Box | QFrame::Plain);
    box->setLineWidth(1);
    box->setGeometry(placed(qualityBox, this));
    auto* title = new QLabel(QStringLiteral("Slow and lossy hosts:"), this);
    title->setObjectName(QStringLiteral("lblQuality"));
    title->setFont(arial9());
    title->setGeometry(placed(qualityTitle, this));

    m_slowMode = new QComboBox(this);
    m_slowMode->setObjectName(QStringLiteral("cboSlowMode"));
    // Each entry carries its enum value as item data. Load finds the entry by that value and
    // takeSettings reads it back, so neither depends on the captions or their order.
    m_slowMode->addItem(QStringLiteral("Off"), int(SlowMode::Off));
    m_slowMode->addItem(QStringLiteral("Fixed"), int(SlowMode::Fixed));
    m_slowMode->addItem(QStringLiteral("Dynamic"), int(SlowMode::Dynamic));
    m_slowMode->setToolTip(QStringLiteral(
        "Fixed: a round trip above the limit is slow. Dynamic: above the host's usual round trip "
        "(its smallest of the last hour or two) plus the limit."));
    const auto spin = [this](const char* name, int minimum, int maximum, const QString& suffix) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QLatin1String(name));
        // The range also guards the load: a spin box clamps any value set outside it, so what OK
        // reads back is within these limits.
        s->setRange(minimum, maximum);
        s->setSuffix(suffix);
        return s;
    };
    using Q = QualitySettings;
    m_slowMs = spin("spnSlowMs", Q::MinSlowMs, Q::MaxSlowMs, QStringLiteral(" ms"));
    m_slowPings = spin("spnSlowPings", Q::MinSlowPings, Q::MaxSlowPings, QStringLiteral(" probes"));
    m_lossPct = spin("spnLossPct", Q::MinLossPct, Q::MaxLossPct, QStringLiteral(" %"));
    // Shown in place of number and suffix when the box is at its minimum; value() still returns
    // that minimum as a number.
    m_lossPct->setSpecialValueText(QStringLiteral("Off"));
    m_lossWindow =
        spin("spnLossWindow", Q::MinLossWindow, Q::MaxLossWindow, QStringLiteral(" probes"));
    const std::pair<const char*, QWidget*> rows[] = {
        {"Slow hosts :", m_slowMode}, {"Slow above :", m_slowMs},    {"Slow after :", m_slowPings},
        {"Lossy from :", m_lossPct},  {"Loss over :", m_lossWindow},
    };
    // Ties the rows to the row count of the layout table: a row added here without changing the
    // table does not compile.
    static_assert(std::size(rows) == qualityRows);
    int top = qualityRowsTop;
    for (const auto& [caption, field] : rows) {
        auto* label = new QLabel(QLatin1String(caption), this);
        label->setFont(arial9());
        label->setBuddy(field);
        // The offset is added in layout units and each row converted from there, so pixel rounding
        // does not build up from row to row.
        label->setGeometry(placed(qualityCaption.translated(0, top), this));
        field->setGeometry(placed(qualityField.translated(0, top), this));
        top += qualityRowStep;
    }
}

// Division truncates towards zero and the remainder takes the sign of the input, hence the abs and
// the test for "not 0" instead of 1. 47 has 4 tens and rest 7, giving 5; -15 has -1 and rest 5, an
// odd count, giving -2. The direction comes from seconds because tens may be 0: -7 gives -1.
int SettingsDialog::tensRoundedHalfEven(int seconds) {
    int tens = seconds / 10;
    const int rest = std::abs(seconds % 10);
    if (rest > 5 || (rest == 5 && tens % 2 != 0)) tens += seconds < 0 ? -1 : 1;
    return tens;
}

void SettingsDialog::load() {
    Platform& platform = m_app.platform();
    RegistryAccess registry(*platform.registry, *platform.messages);
    const Settings& settings = m_app.settings();

    QString pings = registry.getBinaryValue(RegistryAccess::SettingsKey, kPings);
    std::optional<int> pingsNumber = wholeNumber(pings);
    // Number and text are replaced together, so the label and the up-down start from the same
    // value and takeSettings can parse the label again.
    if (!pingsNumber) {
        pingsNumber = settings.pings;
        pings = QString::number(settings.pings);
    }
    QString delay = registry.getBinaryValue(RegistryAccess::SettingsKey, kDelay);
    std::optional<int> delayNumber = wholeNumber(delay);
    if (!delayNumber) {
        delayNumber = settings.delay;
        delay = QString::number(settings.delay);
    }

    m_pingsLabel->setText(pings);
    m_delayLabel->setText(delay);
    // The position is clamped, the label is not: a stored 250 stays "250" on screen while the
    // up-down stands at 100, and a step down then shows "99". Likewise a Delay of 4 shows "4" with
    // the position at 1.
    m_pingsSpin->setPosition(*pingsNumber);
    m_delaySpin->setPosition(tensRoundedHalfEven(*delayNumber));

    // As the monitor reads them: a value not stored shows its default.
    const QualitySettings q = readQualitySettings(*platform.registry, *platform.messages);
    m_slowMode->setCurrentIndex(m_slowMode->findData(int(q.slowMode)));
    m_slowMs->setValue(q.slowMs);
    m_slowPings->setValue(q.slowPings);
    m_lossPct->setValue(q.lossPct);
    m_lossWindow->setValue(q.lossWindow);
}

void SettingsDialog::fitValueFields() {
    // The fields are laid out for a narrow font: each grows until its largest number ("100",
    // "1000") fits with a little room, and its up-down stands right beside it, not over it.
    const int widest =
        m_delayLabel->fontMetrics().horizontalAdvance(QString::number(MaximumPosition * 10));
    // Room for the digits, the frame line on both sides and 6 pixels to spare: digits 28 wide with
    // a 1 pixel frame need 36. Both fields get at least this width, measured on the larger Delay
    // number.
    const int needed = widest + 2 * m_delayLabel->frameWidth() + 6;
    for (auto [label, upDown] : {std::pair<QLabel*, UpDown*>{m_pingsLabel, m_pingsSpin},
                                 std::pair<QLabel*, UpDown*>{m_delayLabel, m_delaySpin}}) {
        QRect field = label->geometry();
        field.setWidth(std::max(field.width(), needed));
        label->setGeometry(field);
        QRect arrows = upDown->geometry();
        // QRect::right() is the last column inside the field, so the next one is the first free: a
        // field at 100, 36 wide, ends at 135 and the arrows start at 136.
        arrows.moveLeft(field.right() + 1);
        upDown->setGeometry(arrows);
    }
}

void SettingsDialog::pingsChanged() {
    m_pingsLabel->setText(QString::number(m_pingsSpin->position()));
}

// The first step replaces a stored text with a multiple of ten. A Delay of 25 loads at position 2,
// so a step up shows "30" and a step down "10".
void SettingsDialog::delayChanged() {
    m_delayLabel->setText(QString::number(m_delaySpin->position() * 10));
}

void SettingsDialog::takeSettings() {
    Platform& platform = m_app.platform();
    RegistryAccess registry(*platform.registry, *platform.messages);
    // Taken from the labels, not the positions, so a value the user did not touch is written back
    // as it was: 25 stays 25 and does not become 20.
    const QString pings = m_pingsLabel->text();
    const QString delay = m_delayLabel->text();
    // A failed write is silent: the working copies and the panel take the new numbers anyway.
    registry.setBinaryValue(RegistryAccess::SettingsKey, kPings, pings);
    registry.setBinaryValue(RegistryAccess::SettingsKey, kDelay, delay);

    // A reference to the application's own settings, so the assignments below take effect there at
    // once.
    Settings& settings = m_app.settings();
    // The labels only ever hold whole numbers (see load). One stored outside the range the
    // program runs with is used at the nearest end of it, as at program start, and the panel
    // shows the Delay in use.
    const std::optional<int> pingsNumber = wholeNumber(pings);
    const std::optional<int> delayNumber = wholeNumber(delay);
    if (pingsNumber) settings.pings = usablePings(*pingsNumber);
    if (delayNumber) settings.delay = usableDelay(*delayNumber);
    // The label's text is kept when its number is the one in use. If the number was adjusted, or
    // there is none, the comparison fails and the working copy's number is shown.
    const QString delayShown =
        delayNumber == settings.delay ? delay : QString::number(settings.delay);
    m_app.monitor().showDelay(delayShown);
    QualitySettings q;
    q.slowMode = SlowMode(m_slowMode->currentData().toInt());
    q.slowMs = m_slowMs->value();
    q.slowPings = m_slowPings->value();
    q.lossPct = m_lossPct->value();
    q.lossWindow = m_lossWindow->value();
    storeQualitySettings(settings, *platform.registry, *platform.messages, q);
    // Last, so the store, the working copies and the monitor are already updated when the dialog
    // reports that it was accepted.
    accept();
}

// Nothing has to be undone: until OK the edits exist only in the dialog's widgets.
void SettingsDialog::dropSettings() {
    reject();
}
