#include "gui/menus/HelpPanel.h"

#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/menus/MenuPanel.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace {
constexpr int kClientWidth = 1410;
constexpr int kClientHeight = 780;
constexpr int kIconSize = 240;

// The rows: command, caption, label and icon places in twips (the icons have no picture: they
// only widen the area that answers the pointer), and what the row runs.
struct HelpEntry {
    HelpRow row;
    const char* caption;
    QRect label;
    QPoint icon;
    void (*run)(App& app);
};
const HelpEntry kRows[] = {
    {HelpRow::Help, " Help", QRect(300, 30, 1095, 280), QPoint(20, 20),
     [](App& app) { app.openHelpPage(); }},
    {HelpRow::About, " About", QRect(300, 480, 1095, 285), QPoint(10, 480),
     [](App& app) { app.showAbout(); }},
};
} // namespace

HelpPanel::HelpPanel(App& app, QWidget* parent)
    : DropDownPanel(app, QStringLiteral("HelpPanel"), kClientWidth, kClientHeight, parent) {
    // Every move over the cascade, its frame and the room between its rows included, tells the
    // main panel that the pointer has arrived (see mouseMoveEvent).
    setMouseTracking(true);
    clientArea()->setMouseTracking(true);

    for (const HelpEntry& e : kRows) {
        const int row = int(e.row);
        addRowLabel(row, QString::fromLatin1(e.caption), e.label,
                    QStringLiteral("lblMenu%1").arg(row));
        addRowIcon(row, QRect(e.icon, QSize(kIconSize, kIconSize)),
                   QStringLiteral("Image_%1").arg(row));
    }
    // " Help" starts in the menu text colour.
    QLabel* help = label(HelpRow::Help);
    QPalette menuText = help->palette();
    menuText.setColor(QPalette::WindowText,
                      QApplication::palette("QMenu").color(QPalette::WindowText));
    help->setPalette(menuText);

    addSeparator(360, 1435, 1475);
    addMarker(QStringLiteral("Imup"));

    // Load: at the main panel's right edge, level with its " Help" row.
    if (MenuPanel* menu = app.menuPanel())
        move(menu->frameGeometry().topLeft() +
             QPoint(twipsToPixelsX(1990, menu), twipsToPixelsY(1850, menu)));
}

HelpPanel::~HelpPanel() = default;

void HelpPanel::highlight(HelpRow row) {
    paintRow(int(row));
}

std::optional<HelpRow> HelpPanel::currentRow() const {
    const int row = highlightedRow();
    return row < 0 ? std::nullopt : std::optional(HelpRow(row));
}

bool HelpPanel::panelKey(int key) {
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        paintRow(nextRow(key == Qt::Key_Down ? 1 : -1));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (highlightedRow() >= 0) runLater(highlightedRow());
        return true;
    case Qt::Key_Left:
    case Qt::Key_Escape:
        // The main panel first, so that this panel's focus loss does not close both.
        if (MenuPanel* menu = m_app.menuPanel()) menu->activateWindow();
        close();
        return true;
    default:
        return false;
    }
}

void HelpPanel::runRow(int row) {
    run(HelpRow(row));
}

// Closing deletes the panel once pending events run; the command uses nothing of it after the
// yield.
void HelpPanel::run(HelpRow row) {
    App& app = m_app;
    app.closeMenuPanels();
    QCoreApplication::processEvents();
    for (const HelpEntry& e : kRows)
        if (e.row == row) e.run(app);
}

void HelpPanel::rowHovered(int row, QPointF) {
    if (MenuPanel* menu = m_app.menuPanel()) menu->pointerInCascade();
    paintRow(row);
}

void HelpPanel::focusLost() {
    marker()->hide();
    close();
}

void HelpPanel::mouseMoveEvent(QMouseEvent* event) {
    if (MenuPanel* menu = m_app.menuPanel()) menu->pointerInCascade();
    QWidget::mouseMoveEvent(event);
}
