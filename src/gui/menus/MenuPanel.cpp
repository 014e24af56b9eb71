#include "gui/menus/MenuPanel.h"

#include "gui/desktop/WindowLook.h"

#include "core/pass/Monitor.h"
#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/menus/HelpPanel.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace {

constexpr int kClientWidth = 1965;
constexpr int kClientHeight = 2595;
constexpr int kLabelWidth = 1635;
constexpr int kLabelHeight = 285;
constexpr int kIconSize = 240;

// The Beep state as the box and the row set it: stored, then applied to the working copy that
// the ping pass reads. A failed write leaves the store alone; the working copy follows anyway.
void storeBeep(App& app, bool on) {
    const QString text = on ? QStringLiteral("1") : QStringLiteral("0");
    Platform& platform = app.platform();
    if (platform.registry && platform.messages)
        RegistryAccess(*platform.registry, *platform.messages)
            .setStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep"), text);
    app.settings().beep = on;
}

// ---- Icons, drawn on a 16 x 16 grid and scaled to the icon's size ------------------------------

QPixmap drawIcon(void (*draw)(QPainter&), QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width() / 16.0, size.height() / 16.0);
    draw(p);
    return pm;
}

const QPen kOutline(QColor(64, 64, 64), 1);

// " Details": a window whose lower part unfolds.
void detailsIcon(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 1.5, 13, 9));
    p.fillRect(QRectF(2, 2, 12, 2), QColor(0, 0, 128));
    p.setPen(QPen(QColor(128, 128, 128), 1));
    for (qreal y : {6.5, 8.5})
        p.drawLine(QPointF(3.5, y), QPointF(12.5, y));
    QPainterPath arrow;
    arrow.moveTo(4.5, 11.5);
    arrow.lineTo(11.5, 11.5);
    arrow.lineTo(8, 15);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0, 96, 0), 1));
    p.setBrush(QColor(0, 170, 0));
    p.drawPath(arrow);
}

// " Clear Errors View": a list sheet crossed out.
void clearIcon(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 1.5, 11, 13));
    p.setPen(QPen(QColor(128, 128, 128), 1));
    for (qreal y : {4.5, 7.5, 10.5})
        p.drawLine(QPointF(3.5, y), QPointF(10.5, y));
    p.setPen(QPen(QColor(200, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 7), QPointF(14, 14));
    p.drawLine(QPointF(14, 7), QPointF(7, 14));
}

// " View Logs": a log page under a magnifying glass.
void logsIcon(QPainter& p) {
    QPainterPath page;
    page.moveTo(1.5, 1.5);
    page.lineTo(8.5, 1.5);
    page.lineTo(11.5, 4.5);
    page.lineTo(11.5, 14.5);
    page.lineTo(1.5, 14.5);
    page.closeSubpath();
    p.setPen(kOutline);
    p.setBrush(QColor(255, 255, 224));
    p.drawPath(page);
    p.setPen(QPen(QColor(0, 0, 160), 1));
    for (qreal y : {5.5, 7.5, 9.5, 11.5})
        p.drawLine(QPointF(3.5, y), QPointF(8.5, y));
    p.setPen(QPen(QColor(96, 64, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 12), QPointF(15, 15));
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(QColor(200, 230, 255, 200));
    p.drawEllipse(QPointF(10, 10), 3, 3);
}

// " Exit": a door with the way out.
void exitIcon(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(QColor(150, 90, 40));
    p.drawRect(QRectF(2.5, 1.5, 7, 13));
    p.setBrush(QColor(255, 215, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8, 8.5), 0.9, 0.9);
    p.setPen(QPen(QColor(200, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 8), QPointF(15, 8));
    p.drawLine(QPointF(12.5, 5.5), QPointF(15, 8));
    p.drawLine(QPointF(12.5, 10.5), QPointF(15, 8));
}

// The cascade arrow of the " Help" row: a right-pointing triangle where the third character of
// its caption ("  " and the arrow) stands.
class ArrowLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        QFont symbol = font();
        symbol.setPointSizeF(9.75);
        const QFontMetrics fm(symbol);
        const qreal left = 2 * fm.horizontalAdvance(QLatin1Char(' '));
        const qreal side = fm.ascent() * 0.6;
        const qreal middle = height() / 2.0;
        QPainterPath triangle;
        triangle.moveTo(left, middle - side / 2);
        triangle.lineTo(left + side * 0.75, middle);
        triangle.lineTo(left, middle + side / 2);
        triangle.closeSubpath();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(triangle, palette().color(QPalette::WindowText));
    }
};

// The rows, top to bottom: command, caption, label and icon places in twips, the icon's picture
// (none: the icon only widens the area that answers the pointer), and what the row runs. A row
// that closes the panels takes what it needs before: closing deletes the panel once pending
// events run (the yields), and beepShown is the box's state as the panel showed it.
struct MenuEntry {
    MenuRow row;
    const char* caption;
    QPoint label;
    QPoint icon;
    void (*drawIcon)(QPainter&);
    void (*run)(App& app, bool beepShown);
};

void yield() {
    QCoreApplication::processEvents();
}

// The modal dialog (the ping cycle goes on), then a reload and a pass.
void runConfig(App& app, bool) {
    app.closeMenuPanels();
    yield();
    app.runConfig();
}

void runDetails(App& app, bool) {
    app.closeMenuPanels();
    yield();
    app.toggleDetails();
}

// The box's state inverted.
void runBeep(App& app, bool beepShown) {
    app.closeMenuPanels();
    yield();
    storeBeep(app, !beepShown);
}

void runClear(App& app, bool) {
    app.closeMenuPanels();
    app.monitor().clearErrors();
}

void runLogs(App& app, bool) {
    app.closeMenuPanels();
    app.showLogViewer();
}

// The cascade; this panel stays open.
void runHelp(App& app, bool) {
    app.showHelpPanel();
}

void runExit(App& app, bool) {
    app.exitProgram();
}

const MenuEntry kRows[] = {
    {MenuRow::Config, " Config", {300, 0}, {15, 15}, nullptr, runConfig},
    {MenuRow::Details, " Details", {300, 360}, {15, 375}, detailsIcon, runDetails},
    {MenuRow::Beep, " Beep on Error", {300, 720}, {0, 720}, nullptr, runBeep},
    {MenuRow::ClearErrors, " Clear Errors View", {300, 1080}, {30, 1095}, clearIcon, runClear},
    {MenuRow::ViewLogs, " View Logs", {285, 1440}, {15, 1455}, logsIcon, runLogs},
    {MenuRow::Help, " Help", {285, 1800}, {15, 1800}, nullptr, runHelp},
    {MenuRow::Exit, " Exit", {300, 2280}, {15, 2295}, exitIcon, runExit},
};

// The arrow at the right end of the " Help" row, and the Beep box on its row.
constexpr QRect kHelpArrow(1440, 1800, 600, kLabelHeight);
constexpr QRect kBeepCheck(40, 765, 200, 200);

} // namespace

// ---- The panel ---------------------------------------------------------------------------------

MenuPanel::MenuPanel(App& app, QWidget* parent)
    : DropDownPanel(app, QStringLiteral("MenuPanel"), kClientWidth, kClientHeight, parent) {
    const QSize iconPixels(twipsToPixelsX(kIconSize, this), twipsToPixelsY(kIconSize, this));
    for (const MenuEntry& e : kRows) {
        const int row = int(e.row);
        addRowLabel(row, QString::fromLatin1(e.caption),
                    QRect(e.label, QSize(kLabelWidth, kLabelHeight)),
                    QStringLiteral("lblMenu%1").arg(row + 1));
        QLabel* icon = addRowIcon(row, QRect(e.icon, QSize(kIconSize, kIconSize)),
                                  QStringLiteral("Image1_%1").arg(row + 1));
        if (e.drawIcon) icon->setPixmap(drawIcon(e.drawIcon, iconPixels));
    }

    m_helpArrow = new ArrowLabel(clientArea());
    m_helpArrow->setObjectName(QStringLiteral("lblMenu61"));
    m_helpArrow->setGeometry(
        twipsRect(kHelpArrow.x(), kHelpArrow.y(), kHelpArrow.width(), kHelpArrow.height(), this));
    addRowExtraLabel(int(MenuRow::Help), m_helpArrow);

    addSeparator(2160, 2040, 2040);
    addMarker(QStringLiteral("IMup"));

    m_beepCheck = new QCheckBox(clientArea());
    m_beepCheck->setObjectName(QStringLiteral("chkBeep"));
    m_beepCheck->setGeometry(
        twipsRect(kBeepCheck.x(), kBeepCheck.y(), kBeepCheck.width(), kBeepCheck.height(), this));
    watchRow(m_beepCheck, int(MenuRow::Beep));
    // Also called when the load sets the box; m_settingBeepFromStore tells that apart from the
    // user's click.
    connect(m_beepCheck, &QCheckBox::toggled, this, &MenuPanel::beepClicked);
    m_beepCheck->setFocus();

    m_aimTimer.setSingleShot(true);
    m_aimTimer.setInterval(AimDelayMs);
    connect(&m_aimTimer, &QTimer::timeout, this, [this] {
        if (const std::optional<MenuRow> row = std::exchange(m_aimRow, std::nullopt))
            highlight(*row);
    });

    load();
}

MenuPanel::~MenuPanel() = default;

// Load: placed under the main window's "&Menu" button, the box set from the stored "Beep". The
// place is given from the outer corner of the main window on Windows, 150 twips right and 1108
// twips down; less Windows' frame, that is the client area's corner, whatever frame a window
// manager draws round it.
void MenuPanel::load() {
    if (QWidget* main = m_app.mainWidget())
        move(main->mapToGlobal(QPoint(twipsToPixelsX(150 - kWindowsBorderTwips, main),
                                      twipsToPixelsY(1108 - kWindowsFrameTopTwips, main))));
    m_settingBeepFromStore = true;
    Platform& platform = m_app.platform();
    if (platform.registry && platform.messages) {
        RegistryAccess registry(*platform.registry, *platform.messages);
        const QString beep =
            registry.getStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep"));
        m_beepCheck->setChecked(beep == QLatin1String("1"));
    }
    m_settingBeepFromStore = false;
}

std::optional<MenuRow> MenuPanel::currentRow() const {
    const int row = highlightedRow();
    return row < 0 ? std::nullopt : std::optional(MenuRow(row));
}

void MenuPanel::highlight(MenuRow row) {
    paintRow(int(row));
    HelpPanel* help = m_app.helpPanel();
    if (row == MenuRow::Help) {
        if (!help || !help->isVisible()) m_app.showHelpPanel();
    } else if (help && help->isVisible()) {
        help->close();
        // The cascade had the focus; the panel takes it back so that its own focus loss closes
        // it again.
        activateWindow();
    }
}

void MenuPanel::run(MenuRow row) {
    App& app = m_app;
    const bool beepShown = m_beepCheck->isChecked();
    for (const MenuEntry& e : kRows)
        if (e.row == row) return e.run(app, beepShown);
}

void MenuPanel::runRow(int row) {
    run(MenuRow(row));
}

void MenuPanel::runCommandLine() {
    App& app = m_app;
    app.closeMenuPanels();
    app.showCommandLine();
}

// The box handles its own click; a click on the arrow does nothing.
void MenuPanel::rowClicked(int row, QObject* control) {
    if (control != m_beepCheck && control != m_helpArrow) runLater(row);
}

// The pointer heads for the cascade when its new place lies in the triangle between its last
// place and the two corners of the cascade's near edge: the way a desktop menu tells a slide
// towards its submenu from a move to another row.
bool MenuPanel::headsForCascade(QPointF from, QPointF to) const {
    const HelpPanel* help = m_app.helpPanel();
    if (!help || !help->isVisible() || from == to) return false;
    const QRectF cascade = QRectF(help->frameGeometry());
    const qreal edge = cascade.left() >= from.x() ? cascade.left() : cascade.right();
    const QPointF corners[] = {from, QPointF(edge, cascade.top()), QPointF(edge, cascade.bottom())};
    const auto side = [&to](QPointF a, QPointF b) {
        return (b.x() - a.x()) * (to.y() - a.y()) - (b.y() - a.y()) * (to.x() - a.x());
    };
    const qreal s0 = side(corners[0], corners[1]);
    const qreal s1 = side(corners[1], corners[2]);
    const qreal s2 = side(corners[2], corners[0]);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

void MenuPanel::rowHovered(int row, QPointF global) {
    const std::optional<QPointF> from = std::exchange(m_lastPointer, global);
    if (MenuRow(row) != MenuRow::Help && from && headsForCascade(*from, global)) {
        // Each move on the way starts the wait again: the row takes over once the pointer rests.
        m_aimRow = MenuRow(row);
        m_aimTimer.start();
        return;
    }
    callOffAim();
    highlight(MenuRow(row));
}

void MenuPanel::callOffAim() {
    m_aimTimer.stop();
    m_aimRow.reset();
}

void MenuPanel::pointerInCascade() {
    callOffAim();
}

void MenuPanel::openCascadeByKey() {
    m_app.showHelpPanel();
    if (HelpPanel* help = m_app.helpPanel()) help->highlight(HelpRow::Help);
}

bool MenuPanel::panelKey(int key) {
    const std::optional<MenuRow> current = currentRow();
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const auto row = MenuRow(nextRow(key == Qt::Key_Down ? 1 : -1));
        callOffAim();
        // Onto " Help" the cascade stays shut until Right or Enter asks for it.
        if (row == MenuRow::Help)
            paintRow(int(row));
        else
            highlight(row);
        return true;
    }
    case Qt::Key_Right:
        if (current == MenuRow::Help) openCascadeByKey();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current == MenuRow::Help)
            openCascadeByKey();
        else if (current)
            runLater(int(*current));
        return true;
    case Qt::Key_Escape: {
        App& app = m_app;
        app.closeMenuPanels();
        if (QWidget* main = app.mainWidget()) main->activateWindow();
        return true;
    }
    default:
        return false;
    }
}

// A pointer that comes back into the panel comes from somewhere else: where it last was on a row
// tells nothing of where it heads then.
void MenuPanel::leaveEvent(QEvent* event) {
    m_lastPointer.reset();
    QWidget::leaveEvent(event);
}

void MenuPanel::beepClicked() {
    if (m_settingBeepFromStore) return;
    storeBeep(m_app, m_beepCheck->isChecked());
    m_app.closeMenuPanels();
}

// The window manager may pass the focus on to the main window as the cascade closes; the main
// window gives it back.
void MenuPanel::focusLost() {
    if (qobject_cast<HelpPanel*>(QApplication::activeWindow())) return;
    if (m_app.focusPassedOnFromPanel()) return;
    m_app.closeMenuPanels();
}
