/*
 * Builds the panel's frame, rows and marker, and turns mouse and key events into calls on the
 * derived panel. A derived class adds its rows and then the marker before it paints a row.
 * watchRow() tags a control with its row number and makes the panel its event filter; the filter
 * reads the tag back and calls rowHovered(), rowClicked() or panelKey(). paintRow() sets
 * m_current, from which nextRow() counts. By default a click's command goes through runLater(),
 * because it may delete the panel that is still handling the event.
 */
#include "gui/menus/DropDownPanel.h"

#include "gui/desktop/Twips.h"
#include "gui/desktop/WindowLook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <qdrawutil.h>

namespace {
// The dynamic property that carries a control's row number from watchRow() to eventFilter().
const char* const kRowProperty = "menuItem";
constexpr int kMarkerTwips = 285;
} // namespace

DropDownPanel::DropDownPanel(App& app, const QString& objectName, int widthTwips, int heightTwips,
                             QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_app(app) {
    setObjectName(objectName);
    setFont(windowFont());

    const QSize client(twipsToPixelsX(widthTwips, this), twipsToPixelsY(heightTwips, this));
    // The frame is added outside the client area: with FrameWidth 3, a client of 131 by 173 pixels
    // makes a panel of 137 by 179.
    setFixedSize(client + QSize(2 * FrameWidth, 2 * FrameWidth));
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setGeometry(FrameWidth, FrameWidth, client.width(), client.height());
    QPalette background = m_client->palette();
    background.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    m_client->setPalette(background);
    m_client->setAutoFillBackground(true);
}

DropDownPanel::~DropDownPanel() = default;

// ---- The look --------------------------------------------------------------------------------

QColor DropDownPanel::highlightBackground() {
    return QColor(0, 0, 128);
}

void DropDownPanel::paintLabel(QLabel* label, bool highlighted) {
    const QPalette system = QApplication::palette();
    // Starts from the label's own palette, so that its other colour roles survive the change.
    QPalette p = label->palette();
    p.setColor(QPalette::Window,
               highlighted ? highlightBackground() : system.color(QPalette::Button));
    p.setColor(QPalette::WindowText,
               system.color(highlighted ? QPalette::HighlightedText : QPalette::ButtonText));
    label->setPalette(p);
    label->setAutoFillBackground(true);
}

// The state is read back from the background colour and stored nowhere else, so a label given
// another background by hand counts as plain.
bool DropDownPanel::isHighlighted(const QLabel* label) {
    return label->palette().color(QPalette::Window) == highlightBackground();
}

QPixmap DropDownPanel::markerPicture() {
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

void DropDownPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const QBrush face = pal.brush(QPalette::Button);
    p.fillRect(rect(), face);
    qDrawWinPanel(&p, rect(), pal, false, &face);
}

// ---- The rows --------------------------------------------------------------------------------

// The marker lies above the controls made before it; the pointer passes through it to them.
void DropDownPanel::addMarker(const QString& name) {
    m_marker = new QLabel(m_client);
    m_marker->setObjectName(name);
    // At 96 dpi, 285 twips are 19 pixels, the size of markerPicture().
    m_marker->setGeometry(twipsRect(0, 0, kMarkerTwips, kMarkerTwips, this));
    m_marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_marker->setPixmap(markerPicture());
    m_marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_marker->hide();
}

void DropDownPanel::watchRow(QWidget* control, int row) {
    control->setProperty(kRowProperty, row);
    // Without tracking, a control gets move events only while a button is held, and hovering would
    // go unnoticed.
    control->setMouseTracking(true);
    control->installEventFilter(this);
}

QLabel* DropDownPanel::addRowLabel(int row, const QString& caption, QRect twips,
                                   const QString& name) {
    auto* label = new QLabel(caption, m_client);
    label->setObjectName(name);
    label->setGeometry(twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), this));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    watchRow(label, row);
    paintLabel(label, false);
    // Both lists grow together, so either size is the row count. Adding row 2 to empty lists makes
    // three entries, with 0 and 1 null until they are filled; rows may therefore come in any
    // order.
    if (m_rowLabels.size() <= row) {
        m_rowLabels.resize(row + 1);
        m_rowIcons.resize(row + 1);
    }
    m_rowLabels[row] = label;
    m_litLabels.append({row, label});
    return label;
}

QLabel* DropDownPanel::addRowIcon(int row, QRect twips, const QString& name) {
    auto* icon = new QLabel(m_client);
    icon->setObjectName(name);
    icon->setGeometry(twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), this));
    icon->setScaledContents(true);
    watchRow(icon, row);
    if (m_rowIcons.size() <= row) {
        m_rowLabels.resize(row + 1);
        m_rowIcons.resize(row + 1);
    }
    m_rowIcons[row] = icon;
    return icon;
}

// The label is lit with its row but stays out of m_rowLabels, so it neither places the marker nor
// counts as a row.
void DropDownPanel::addRowExtraLabel(int row, QLabel* label) {
    watchRow(label, row);
    paintLabel(label, false);
    m_litLabels.append({row, label});
}

QLabel* DropDownPanel::rowLabel(int row) const {
    // A row outside the list gives null, as does one that has no label yet.
    return row >= 0 && row < m_rowLabels.size() ? m_rowLabels[row] : nullptr;
}

QLabel* DropDownPanel::rowIcon(int row) const {
    return row >= 0 && row < m_rowIcons.size() ? m_rowIcons[row] : nullptr;
}

void DropDownPanel::addSeparator(int yTwips, int width0Twips, int width1Twips) {
    const QPalette system = QApplication::palette();
    // The system has no inactive title bar role; its shadow grey is the classic one.
    const struct {
        const char* name;
        int width;
        int thickness;
        QColor colour;
    } lines[] = {
        {"Line1_0", twipsToPixelsX(width0Twips, this), 2, system.color(QPalette::Dark)},
        {"Line1_1", twipsToPixelsX(width1Twips, this), 1, system.color(QPalette::Base)},
    };
    const int y = twipsToPixelsY(yTwips, this);
    // Both lines start at the same height and each is raised in turn, so the one-pixel line covers
    // the upper half of the two-pixel line as far as it reaches.
    for (const auto& l : lines) {
        auto* line = new QWidget(m_client);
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

// A label is painted unless it already shows its state, colours and all: a label that starts in
// other colours takes the plain ones the first time another row lights.
void DropDownPanel::paintRow(int row) {
    m_marker->show();
    // The marker and the row's caption label must exist by now, since neither is tested. Only the
    // height follows the label; the marker stays at the left edge.
    m_marker->move(0, m_rowLabels[row]->y());
    const QPalette system = QApplication::palette();
    for (const auto& [labelRow, label] : std::as_const(m_litLabels)) {
        const bool on = labelRow == row;
        const QColor text = system.color(on ? QPalette::HighlightedText : QPalette::ButtonText);
        if (isHighlighted(label) != on || label->palette().color(QPalette::WindowText) != text)
            paintLabel(label, on);
    }
    m_current = row;
}

int DropDownPanel::nextRow(int step) const {
    const int count = rowCount();
    if (m_current < 0) return step > 0 ? 0 : count - 1;
    // Adding the count keeps the sum from going negative. With 7 rows, up from row 0 gives (0 - 1
    // + 7) % 7 = 6, and down from row 6 gives (6 + 1 + 7) % 7 = 0.
    return (m_current + step + count) % count;
}

void DropDownPanel::runLater(int row) {
    QMetaObject::invokeMethod(
        qApp,
        [panel = QPointer<DropDownPanel>(this), row] {
            if (panel) panel->runRow(row);
        },
        Qt::QueuedConnection);
}

// ---- Events ----------------------------------------------------------------------------------

bool DropDownPanel::keyPress(const QKeyEvent* key) {
    // Arrows and Enter on the keypad carry KeypadModifier, so that one is let through; with Shift,
    // Ctrl or Alt held, the key is left to Qt.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    return panelKey(key->key());
}

void DropDownPanel::keyPressEvent(QKeyEvent* event) {
    if (!keyPress(event)) QWidget::keyPressEvent(event);
}

bool DropDownPanel::eventFilter(QObject* watched, QEvent* event) {
    const QVariant row = watched->property(kRowProperty);
    // Objects without a row tag get the default handling.
    if (!row.isValid()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    // A control that holds the panel's focus passes the panel's keys on.
    case QEvent::KeyPress:
        // Returning true keeps the key from the control itself, which could otherwise act on it as
        // well.
        if (keyPress(static_cast<QKeyEvent*>(event))) return true;
        break;
    case QEvent::MouseMove:
        rowHovered(row.toInt(), static_cast<QMouseEvent*>(event)->globalPosition());
        break;
    case QEvent::MouseButtonPress:
        // Kept only for comparison with the control that gets the release; it is not dereferenced.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) m_pressed = watched;
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the control that was pressed even when the pointer has left it,
        // so the position is tested too. Dragging off a row before letting go thus cancels the
        // click.
        const bool click =
            mouse->button() == Qt::LeftButton && m_pressed == watched &&
            static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
        m_pressed = nullptr;
        // The watched control is still used after this call, so an override of rowClicked() must
        // not delete it at once.
        if (click) rowClicked(row.toInt(), watched);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void DropDownPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The event also comes when the panel gains activation, hence the isActiveWindow() test. A
    // panel that is already hidden does not report a loss.
    if (event->type() != QEvent::ActivationChange || isActiveWindow() || !isVisible()) return;
    focusLost();
}
