#include "gui/menus/HelpPanel.h"

#include "gui/desktop/WindowLook.h"

#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/menus/MenuPanel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

namespace {
constexpr int kClientWidth = 1410;
constexpr int kClientHeight = 780;
const char* const kItemProperty = "menuItem";
} // namespace

HelpPanel::HelpPanel(App& app, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_app(app) {
    setObjectName(QStringLiteral("HelpPanel"));
    setFont(windowFont());

    m_client = MenuLook::makeClient(this, kClientWidth, kClientHeight);
    // Every move over the cascade, its frame and the room between its rows included, tells the
    // main panel that the pointer has arrived (see mouseMoveEvent).
    setMouseTracking(true);
    m_client->setMouseTracking(true);
    QPalette background = m_client->palette();
    background.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    m_client->setPalette(background);
    m_client->setAutoFillBackground(true);

    struct Row {
        const char* caption;
        QRect label;
        QPoint icon;
    };
    const Row rows[] = {
        {" Help", QRect(300, 30, 1095, 280), QPoint(20, 20)},
        {" About", QRect(300, 480, 1095, 285), QPoint(10, 480)},
    };
    for (int i = 0; i < 2; ++i) {
        const Row& r = rows[i];
        auto* label = new QLabel(QString::fromLatin1(r.caption), m_client);
        label->setObjectName(QStringLiteral("lblMenu%1").arg(i));
        label->setGeometry(
            twipsRect(r.label.x(), r.label.y(), r.label.width(), r.label.height(), this));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        MenuLook::paintItem(label, false);
        m_lblMenu[i] = label;
        // Icons without a picture: they only widen the area that answers the pointer.
        auto* icon = new QLabel(m_client);
        icon->setObjectName(QStringLiteral("Image_%1").arg(i));
        icon->setGeometry(twipsRect(r.icon.x(), r.icon.y(), 240, 240, this));
        m_iconLabels[i] = icon;
        for (QLabel* w : {label, icon}) {
            w->setProperty(kItemProperty, i);
            w->setMouseTracking(true);
            w->installEventFilter(this);
        }
    }
    // " Help" starts in the menu text colour.
    QPalette menuText = m_lblMenu[0]->palette();
    menuText.setColor(QPalette::WindowText,
                      QApplication::palette("QMenu").color(QPalette::WindowText));
    m_lblMenu[0]->setPalette(menuText);

    MenuLook::addSeparator(m_client, twipsToPixelsY(360, this), twipsToPixelsX(1435, this),
                           twipsToPixelsX(1475, this));

    m_upArrow = new QLabel(m_client);
    m_upArrow->setObjectName(QStringLiteral("Imup"));
    m_upArrow->setGeometry(twipsRect(0, 0, 285, 285, this));
    m_upArrow->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_upArrow->setPixmap(MenuLook::markerPicture());
    m_upArrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_upArrow->hide();

    // Load: at the main panel's right edge, level with its " Help" row.
    if (MenuPanel* menu = app.menuPanel())
        move(menu->frameGeometry().topLeft() +
             QPoint(twipsToPixelsX(1990, menu), twipsToPixelsY(1850, menu)));
}

HelpPanel::~HelpPanel() = default;

void HelpPanel::highlightItem(qint16 item) {
    m_upArrow->show();
    if (item != 0 && item != 1) return;
    m_upArrow->move(0, m_lblMenu[item]->y());
    MenuLook::paintItem(m_lblMenu[item], true);
    MenuLook::paintItem(m_lblMenu[1 - item], false);
    m_current = item;
}

void HelpPanel::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & ~Qt::KeypadModifier) return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Down:
        highlightItem(qint16(m_current < 0 ? 0 : 1 - m_current));
        break;
    case Qt::Key_Up:
        highlightItem(qint16(m_current < 0 ? 1 : 1 - m_current));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_current >= 0) MenuLook::runLater(this, qint16(m_current));
        break;
    case Qt::Key_Left:
    case Qt::Key_Escape:
        // The main panel first, so that this panel's focus loss does not close both.
        if (MenuPanel* menu = m_app.menuPanel()) menu->activateWindow();
        close();
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
}

// Closing deletes the panel once pending events run; the command uses nothing of it after the
// yield.
void HelpPanel::runItem(qint16 item) {
    App& app = m_app;
    app.closeMenuPanels();
    QCoreApplication::processEvents();
    if (item == 0)
        app.openHelpPage();
    else if (item == 1)
        app.showAbout();
}

bool HelpPanel::eventFilter(QObject* watched, QEvent* event) {
    const QVariant item = watched->property(kItemProperty);
    if (!item.isValid()) return QWidget::eventFilter(watched, event);
    switch (MenuLook::rowMouse(watched, event, m_pressed)) {
    case MenuLook::RowMouse::Hover:
        if (MenuPanel* menu = m_app.menuPanel()) menu->pointerInCascade();
        highlightItem(qint16(item.toInt()));
        break;
    case MenuLook::RowMouse::Click:
        MenuLook::runLater(this, qint16(item.toInt()));
        break;
    case MenuLook::RowMouse::None:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void HelpPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible()) return;
    m_upArrow->hide();
    close();
}

void HelpPanel::mouseMoveEvent(QMouseEvent* event) {
    if (MenuPanel* menu = m_app.menuPanel()) menu->pointerInCascade();
    QWidget::mouseMoveEvent(event);
}

void HelpPanel::paintEvent(QPaintEvent*) {
    MenuLook::paintDialogFrame(this);
}
