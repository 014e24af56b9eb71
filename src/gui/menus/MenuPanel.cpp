#include "gui/menus/MenuPanel.h"

#include "gui/desktop/WindowLook.h"

#include "core/settings/RegistryAccess.h"
#include "gui/App.h"
#include "gui/desktop/Twips.h"
#include "gui/main/MainWindow.h"
#include "gui/menus/HelpPanel.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <qdrawutil.h>
#include <utility>

// ---- The shared look of the panels ------------------------------------------------------------

namespace MenuLook {

QWidget* makeClient(QWidget* panel, int widthTwips, int heightTwips) {
    const QSize client(twipsToPixelsX(widthTwips, panel), twipsToPixelsY(heightTwips, panel));
    panel->setFixedSize(client + QSize(2 * FrameWidth, 2 * FrameWidth));
    auto* widget = new QWidget(panel);
    widget->setObjectName(QStringLiteral("client"));
    widget->setGeometry(FrameWidth, FrameWidth, client.width(), client.height());
    return widget;
}

RowMouse rowMouse(QObject* watched, QEvent* event, QObject*& pressed) {
    switch (event->type()) {
    case QEvent::MouseMove:
        return RowMouse::Hover;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pressed = watched;
        return RowMouse::None;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool click =
            mouse->button() == Qt::LeftButton && pressed == watched &&
            static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
        pressed = nullptr;
        return click ? RowMouse::Click : RowMouse::None;
    }
    default:
        return RowMouse::None;
    }
}

QColor highlightBackground() {
    return QColor(0, 0, 128);
}

void paintItem(QLabel* label, bool highlighted) {
    const QPalette system = QApplication::palette();
    QPalette p = label->palette();
    p.setColor(QPalette::Window,
               highlighted ? highlightBackground() : system.color(QPalette::Button));
    p.setColor(QPalette::WindowText,
               system.color(highlighted ? QPalette::HighlightedText : QPalette::ButtonText));
    label->setPalette(p);
    label->setAutoFillBackground(true);
}

bool isHighlighted(const QLabel* label) {
    return label->palette().color(QPalette::Window) == highlightBackground();
}

QPixmap markerPicture() {
    QPixmap picture(19, 19);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.fillRect(0, 0, 19, 1, Qt::white);
    p.fillRect(0, 0, 1, 19, Qt::white);
    // The dark edges are laid last, so they own the top-right and bottom-left corners.
    p.fillRect(0, 18, 19, 1, Qt::black);
    p.fillRect(18, 0, 1, 19, Qt::black);
    return picture;
}

void paintDialogFrame(QWidget* panel) {
    QPainter p(panel);
    const QPalette& pal = panel->palette();
    const QBrush face = pal.brush(QPalette::Button);
    p.fillRect(panel->rect(), face);
    qDrawWinPanel(&p, panel->rect(), pal, false, &face);
}

void addSeparator(QWidget* client, int y, int width0, int width1) {
    const QPalette system = QApplication::palette();
    // The system has no inactive title bar role; its shadow grey is the classic one.
    const struct {
        const char* name;
        int width;
        int thickness;
        QColor colour;
    } lines[] = {
        {"Line1_0", width0, 2, system.color(QPalette::Dark)},
        {"Line1_1", width1, 1, system.color(QPalette::Base)},
    };
    for (const auto& l : lines) {
        auto* line = new QWidget(client);
        line->setObjectName(QString::fromLatin1(l.name));
        line->setGeometry(0, y, l.width, l.thickness);
        QPalette p = line->palette();
        p.setColor(QPalette::Window, l.colour);
        line->setPalette(p);
        line->setAutoFillBackground(true);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->raise();
    }
}

} // namespace MenuLook

namespace {

constexpr int kClientWidth = 1965;
constexpr int kClientHeight = 2595;
constexpr int kLabelWidth = 1635;
constexpr int kLabelHeight = 285;
constexpr int kIconSize = 240;
constexpr int kArrowItem = 61;
const char* const kItemProperty = "menuItem";

// " Details" toggles the main window between its compact height, which keeps the error list
// below the visible part, and a taller one that shows it, 40 twips per step, a step per timer
// tick so that events (ping passes included) run in between. The limits are the window's outer
// heights on Windows: the client area's height plus the height of Windows' frame. The frame a
// window manager draws here plays no part, so the first choice always grows the window from its
// compact height and the second brings it back to that height.
constexpr int kShrinkAbove = 5685;
constexpr int kShrinkUntilBelow = 5695;
constexpr int kGrowUntilAbove = 7200;
constexpr int kStepTwips = 40;
constexpr int kStepMs = 10;

class DetailsResize : public QObject {
public:
    explicit DetailsResize(MainWindow* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("DetailsResize"));
        // Heights are kept in twips from the compact height, whose pixels the layout gave, so
        // that the steps add up to 40 twips each and come back to that height exactly.
        m_compact = window->compactHeight();
        m_twips = MainWindow::CompactHeightTwips + (window->height() - m_compact) * 1440.0 / dpiY();
        m_grow = !(outerTwips() > kShrinkAbove);
        m_top = window->frameGeometry().top();
        connect(&m_timer, &QTimer::timeout, this, &DetailsResize::step);
        m_timer.start(kStepMs);
    }

private:
    double dpiY() const {
        const QScreen* s =
            m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        return s ? s->logicalDotsPerInchY() : 96.0;
    }
    double outerTwips() const { return m_twips + kWindowsFrameHeightTwips; }

    void step() {
        const double height = outerTwips();
        if (m_grow ? height > kGrowUntilAbove : height < kShrinkUntilBelow) return finish();
        m_twips += m_grow ? kStepTwips : -kStepTwips;
        const int before = m_window->height();
        int client =
            m_compact + qRound((m_twips - MainWindow::CompactHeightTwips) * dpiY() / 1440.0);
        // A step that rounds to no change moves one pixel, so the loop always ends.
        if (client == before) client += m_grow ? 1 : -1;
        m_window->setFixedHeight(client);
        const QRect now = m_window->frameGeometry();
        if (now.top() != m_top) m_window->move(now.left(), m_top);
        // A window that refuses the new height ends the animation.
        if (m_window->height() == before) finish();
    }

    void finish() {
        m_timer.stop();
        deleteLater();
    }

    MainWindow* m_window;
    QTimer m_timer;
    int m_compact = 0;
    double m_twips = 0;
    bool m_grow = true;
    int m_top = 0;
};

void startDetailsResize(MainWindow* window) {
    // A new choice takes over from one still running; it picks its direction from where the
    // window is now.
    delete window->findChild<QObject*>(QStringLiteral("DetailsResize"), Qt::FindDirectChildrenOnly);
    new DetailsResize(window);
}

// The Beep state as the box and the row set it: stored, then applied to the working copy that
// the ping pass reads. A failed write leaves the store alone; the working copy follows anyway.
void storeBeep(App& app, bool on) {
    const QString text = on ? QStringLiteral("1") : QStringLiteral("0");
    Platform& platform = app.platform();
    if (platform.registry && platform.messages)
        RegistryAccess(*platform.registry, *platform.messages)
            .setStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep"), text);
    app.settings().Beep = text;
}

// ---- Icons, drawn on a 16 x 16 grid and scaled to the icon's size ------------------------------

QPixmap drawIcon(int item, QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width() / 16.0, size.height() / 16.0);
    const QPen outline(QColor(64, 64, 64), 1);
    switch (item) {
    case 2: { // a window whose lower part unfolds
        p.setPen(outline);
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
        break;
    }
    case 4: { // a list sheet crossed out
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 11, 13));
        p.setPen(QPen(QColor(128, 128, 128), 1));
        for (qreal y : {4.5, 7.5, 10.5})
            p.drawLine(QPointF(3.5, y), QPointF(10.5, y));
        p.setPen(QPen(QColor(200, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 7), QPointF(14, 14));
        p.drawLine(QPointF(14, 7), QPointF(7, 14));
        break;
    }
    case 5: { // a log page under a magnifying glass
        QPainterPath page;
        page.moveTo(1.5, 1.5);
        page.lineTo(8.5, 1.5);
        page.lineTo(11.5, 4.5);
        page.lineTo(11.5, 14.5);
        page.lineTo(1.5, 14.5);
        page.closeSubpath();
        p.setPen(outline);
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
        break;
    }
    case 7: { // a door with the way out
        p.setPen(outline);
        p.setBrush(QColor(150, 90, 40));
        p.drawRect(QRectF(2.5, 1.5, 7, 13));
        p.setBrush(QColor(255, 215, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(8, 8.5), 0.9, 0.9);
        p.setPen(QPen(QColor(200, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 8), QPointF(15, 8));
        p.drawLine(QPointF(12.5, 5.5), QPointF(15, 8));
        p.drawLine(QPointF(12.5, 10.5), QPointF(15, 8));
        break;
    }
    default:
        break;
    }
    return pm;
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

} // namespace

// ---- The panel ---------------------------------------------------------------------------------

MenuPanel::MenuPanel(App& app, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_app(app) {
    setObjectName(QStringLiteral("MenuPanel"));
    setFont(windowFont());

    m_client = MenuLook::makeClient(this, kClientWidth, kClientHeight);

    // Rows: caption, label position, icon position, and whether the icon has a picture.
    struct Row {
        int item;
        const char* caption;
        int labelLeft, labelTop, iconLeft, iconTop;
        bool picture;
    };
    static const Row rows[] = {
        {1, " Config", 300, 0, 15, 15, false},
        {2, " Details", 300, 360, 15, 375, true},
        {3, " Beep on Error", 300, 720, 0, 720, false},
        {4, " Clear Errors View", 300, 1080, 30, 1095, true},
        {5, " View Logs", 285, 1440, 15, 1455, true},
        {6, " Help", 285, 1800, 15, 1800, false},
        {7, " Exit", 300, 2280, 15, 2295, true},
    };
    const QSize iconPixels(twipsToPixelsX(kIconSize, this), twipsToPixelsY(kIconSize, this));
    for (const Row& r : rows) {
        addItem(r.item, QString::fromLatin1(r.caption), r.labelLeft, r.labelTop);
        addIcon(r.item, r.iconLeft, r.iconTop,
                r.picture ? drawIcon(r.item, iconPixels) : QPixmap());
    }

    m_lblMenu61 = new ArrowLabel(m_client);
    m_lblMenu61->setObjectName(QStringLiteral("lblMenu61"));
    m_lblMenu61->setGeometry(twipsRect(1440, 1800, 600, kLabelHeight, this));
    m_lblMenu61->setProperty(kItemProperty, kArrowItem);
    m_lblMenu61->setMouseTracking(true);
    m_lblMenu61->installEventFilter(this);
    MenuLook::paintItem(m_lblMenu61, false);

    MenuLook::addSeparator(m_client, twipsToPixelsY(2160, this), twipsToPixelsX(2040, this),
                           twipsToPixelsX(2040, this));

    // The marker lies above the icons; the pointer passes through it to them.
    m_upArrow = new QLabel(m_client);
    m_upArrow->setObjectName(QStringLiteral("IMup"));
    m_upArrow->setGeometry(twipsRect(0, 0, 285, 285, this));
    m_upArrow->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_upArrow->setPixmap(MenuLook::markerPicture());
    m_upArrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_upArrow->hide();

    m_beepCheck = new QCheckBox(m_client);
    m_beepCheck->setObjectName(QStringLiteral("chkBeep"));
    m_beepCheck->setGeometry(twipsRect(40, 765, 200, 200, this));
    m_beepCheck->setProperty(kItemProperty, 3);
    m_beepCheck->setMouseTracking(true);
    m_beepCheck->installEventFilter(this);
    // Also called when the load sets the box; Loading tells that apart from the user's click.
    connect(m_beepCheck, &QCheckBox::toggled, this, &MenuPanel::beepClicked);
    m_beepCheck->setFocus();

    QPalette background = m_client->palette();
    background.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    m_client->setPalette(background);
    m_client->setAutoFillBackground(true);

    m_aimTimer.setSingleShot(true);
    m_aimTimer.setInterval(AimDelayMs);
    connect(&m_aimTimer, &QTimer::timeout, this, [this] {
        if (m_aimItem != 0) highlightItem(std::exchange(m_aimItem, 0));
    });

    load();
}

MenuPanel::~MenuPanel() = default;

QLabel* MenuPanel::addItem(int item, const QString& caption, int left, int top) {
    auto* label = new QLabel(caption, m_client);
    label->setObjectName(QStringLiteral("lblMenu%1").arg(item));
    label->setGeometry(twipsRect(left, top, kLabelWidth, kLabelHeight, this));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setProperty(kItemProperty, item);
    label->setMouseTracking(true);
    label->installEventFilter(this);
    MenuLook::paintItem(label, false);
    m_lblMenu[item] = label;
    return label;
}

QLabel* MenuPanel::addIcon(int item, int left, int top, const QPixmap& picture) {
    auto* icon = new QLabel(m_client);
    icon->setObjectName(QStringLiteral("Image1_%1").arg(item));
    icon->setGeometry(twipsRect(left, top, kIconSize, kIconSize, this));
    icon->setScaledContents(true);
    if (!picture.isNull()) icon->setPixmap(picture);
    icon->setProperty(kItemProperty, item);
    icon->setMouseTracking(true);
    icon->installEventFilter(this);
    m_iconLabels[item] = icon;
    return icon;
}

QLabel* MenuPanel::lblMenu(int item) const {
    if (item == kArrowItem) return m_lblMenu61;
    return item >= 1 && item <= 7 ? m_lblMenu[item] : nullptr;
}

QLabel* MenuPanel::iconLabel(int item) const {
    return item >= 1 && item <= 7 ? m_iconLabels[item] : nullptr;
}

QList<QLabel*> MenuPanel::allLabels() const {
    QList<QLabel*> labels(m_lblMenu + 1, m_lblMenu + 8);
    labels.append(m_lblMenu61);
    return labels;
}

// Load: placed under the main window's "&Menu" button, the box set from the stored "Beep". The
// place is given from the outer corner of the main window on Windows, 150 twips right and 1108
// twips down; less Windows' frame, that is the client area's corner, whatever frame a window
// manager draws round it.
void MenuPanel::load() {
    if (MainWindow* main = m_app.main())
        move(main->mapToGlobal(QPoint(twipsToPixelsX(150 - kWindowsBorderTwips, main),
                                      twipsToPixelsY(1108 - kWindowsFrameTopTwips, main))));
    m_loading = true;
    Platform& platform = m_app.platform();
    if (platform.registry && platform.messages) {
        RegistryAccess registry(*platform.registry, *platform.messages);
        const QString beep =
            registry.getStringValue(RegistryAccess::SettingsKey, QStringLiteral("Beep"));
        m_beepCheck->setChecked(beep == QLatin1String("1"));
    }
    m_loading = false;
}

void MenuPanel::paintRow(int row) {
    m_upArrow->show();
    m_upArrow->move(0, m_lblMenu[row]->y());
    for (QLabel* label : allLabels()) {
        const bool on = label == m_lblMenu[row] || (row == 6 && label == m_lblMenu61);
        if (MenuLook::isHighlighted(label) != on) MenuLook::paintItem(label, on);
    }
    m_current = qint16(row);
}

void MenuPanel::highlightItem(qint16 item) {
    m_upArrow->show();
    const bool helpRow = item == 6 || item == kArrowItem;
    if (!helpRow && !((item >= 1 && item <= 5) || item == 7)) return;
    paintRow(helpRow ? 6 : item);
    HelpPanel* help = m_app.helpPanel();
    if (helpRow) {
        if (!help || !help->isVisible()) m_app.showHelpPanel();
    } else if (help && help->isVisible()) {
        help->close();
        // The cascade had the focus; the panel takes it back so that its own focus loss closes
        // it again.
        activateWindow();
    }
}

// Commands. Closing the panel deletes it once pending events run, so after a yield nothing of
// the panel is used: what a command needs is taken before it closes.
void MenuPanel::runItem(qint16 item) {
    App& app = m_app;
    const bool beepShown = m_beepCheck->isChecked();
    const auto yield = [] { QCoreApplication::processEvents(); };
    switch (item) {
    case 0: // the remote shell launcher; no row carries it
        app.closeMenuPanels();
        app.showCommandLine();
        break;
    case 1: // " Config": timer stopped, modal dialog, reload and pass
        app.closeMenuPanels();
        yield();
        app.runConfig();
        break;
    case 2: // " Details"
        app.closeMenuPanels();
        yield();
        if (MainWindow* main = app.main()) startDetailsResize(main);
        break;
    case 3: // " Beep on Error": the box's state inverted
        app.closeMenuPanels();
        yield();
        storeBeep(app, !beepShown);
        break;
    case 4: // " Clear Errors View"
        app.closeMenuPanels();
        app.monitor().clearErrors();
        break;
    case 5: // " View Logs"
        app.closeMenuPanels();
        app.showLogViewer();
        break;
    case 6: // " Help": the cascade, this panel stays open
        app.showHelpPanel();
        break;
    case 7: // " Exit"
        app.exitProgram();
        break;
    default: // the arrow and anything else
        break;
    }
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

void MenuPanel::pointerOnRow(qint16 item, QPointF global) {
    const std::optional<QPointF> from = std::exchange(m_lastPointer, global);
    const bool helpRow = item == 6 || item == kArrowItem;
    if (!helpRow && from && headsForCascade(*from, global)) {
        // Each move on the way starts the wait again: the row takes over once the pointer rests.
        m_aimItem = item;
        m_aimTimer.start();
        return;
    }
    m_aimTimer.stop();
    m_aimItem = 0;
    highlightItem(item);
}

void MenuPanel::pointerInCascade() {
    m_aimTimer.stop();
    m_aimItem = 0;
}

void MenuPanel::openCascadeByKey() {
    m_app.showHelpPanel();
    if (HelpPanel* help = m_app.helpPanel()) help->highlightItem(0);
}

bool MenuPanel::keyPress(const QKeyEvent* key) {
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const int step = key->key() == Qt::Key_Down ? 1 : -1;
        const int from = m_current != 0 ? m_current : (step > 0 ? 0 : 8);
        const int row = (from - 1 + step + 7) % 7 + 1;
        m_aimTimer.stop();
        m_aimItem = 0;
        // Onto " Help" the cascade stays shut until Right or Enter asks for it.
        if (row == 6)
            paintRow(6);
        else
            highlightItem(qint16(row));
        return true;
    }
    case Qt::Key_Right:
        if (m_current == 6) openCascadeByKey();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_current == 6)
            openCascadeByKey();
        else if (m_current != 0)
            MenuLook::runLater(this, m_current);
        return true;
    case Qt::Key_Escape: {
        App& app = m_app;
        app.closeMenuPanels();
        if (MainWindow* main = app.main()) main->activateWindow();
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

void MenuPanel::keyPressEvent(QKeyEvent* event) {
    if (!keyPress(event)) QWidget::keyPressEvent(event);
}

void MenuPanel::beepClicked() {
    if (m_loading) return;
    storeBeep(m_app, m_beepCheck->isChecked());
    m_app.closeMenuPanels();
}

bool MenuPanel::eventFilter(QObject* watched, QEvent* event) {
    // The box holds the panel's focus, so the panel's keys reach it first.
    if (watched == m_beepCheck && event->type() == QEvent::KeyPress &&
        keyPress(static_cast<QKeyEvent*>(event)))
        return true;
    const QVariant item = watched->property(kItemProperty);
    if (!item.isValid()) return QWidget::eventFilter(watched, event);
    switch (MenuLook::rowMouse(watched, event, m_pressed)) {
    case MenuLook::RowMouse::Hover:
        pointerOnRow(qint16(item.toInt()), static_cast<QMouseEvent*>(event)->globalPosition());
        break;
    case MenuLook::RowMouse::Click:
        // The box handles its own click.
        if (watched != m_beepCheck) MenuLook::runLater(this, qint16(item.toInt()));
        break;
    case MenuLook::RowMouse::None:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Losing the focus closes the panel, unless the focus went to its help cascade, or the window
// manager passed it on to the main window as the cascade closed (the main window gives it back).
void MenuPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible()) return;
    if (qobject_cast<HelpPanel*>(QApplication::activeWindow())) return;
    if (m_app.focusPassedOnFromPanel()) return;
    m_app.closeMenuPanels();
}

void MenuPanel::paintEvent(QPaintEvent*) {
    MenuLook::paintDialogFrame(this);
}
