#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

class App;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QPixmap;

// The look both drop-down panels share: the raised frame around a panel, the hover marker's
// picture and the two states of an item label.
namespace MenuLook {
// Plain: button face behind button text. Highlighted: navy behind highlight text.
void paintItem(QLabel* label, bool highlighted);
bool isHighlighted(const QLabel* label);
QColor highlightBackground();
// The hover marker: a 19 x 19 raised frame, transparent inside; top row and left column white,
// bottom row and right column black.
QPixmap markerPicture();
// A fixed dialog frame drawn around the client area of a panel without a title bar.
constexpr int FrameWidth = 3;
void paintDialogFrame(QWidget* panel);
// Sizes a panel for a client area of the given size in twips inside that frame, and gives the
// client widget, which holds the panel's controls.
QWidget* makeClient(QWidget* panel, int widthTwips, int heightTwips);
// The lines that separate groups of rows: a two-pixel line in the inactive title bar colour
// under a one-pixel line in the window background colour.
void addSeparator(QWidget* client, int y, int width0, int width1);

// The mouse on a row's control. A move hovers the row; a left press and a release over the same
// control is a click, whose row runs from the event loop (a command closes, and so deletes, the
// panel). pressed keeps the control the button went down on.
enum class RowMouse { None, Hover, Click };
RowMouse rowMouse(QObject* watched, QEvent* event, QObject*& pressed);
template <typename Panel> void runLater(Panel* panel, qint16 item) {
    QMetaObject::invokeMethod(
        qApp,
        [p = QPointer<Panel>(panel), item] {
            if (p) p->runItem(item);
        },
        Qt::QueuedConnection);
}
} // namespace MenuLook

// The main menu panel: a borderless drop-down window under the main window's "&Menu" button with
// seven rows (icon and caption), a hover marker, and the help cascade on the " Help" row. Every
// opening is a fresh window: App makes it, shows it, and it is deleted when it closes.
//
// Row commands run from the event loop after the click that chose them, since most of them close
// (and so delete) the panel first and then let pending events run.
class MenuPanel : public QWidget {
    Q_OBJECT
public:
    explicit MenuPanel(App& app, QWidget* parent = nullptr);
    ~MenuPanel() override;

    // The hover highlight of a row: the marker on the row, the row's label (both labels of the
    // " Help" row for 6 and 61) highlighted, the help cascade opened for 6 and 61 and closed
    // for every other row. Other numbers only show the marker.
    void highlightItem(qint16 item);
    // The command of a row (see the table in the source). 0 opens the remote shell launcher;
    // 61, the arrow, does nothing.
    void runItem(qint16 item);

    // While the pointer heads from the " Help" row towards the open cascade, the rows it crosses
    // on the way do not take the highlight (which would close the cascade under it); a row the
    // pointer rests on for this long takes it over.
    static constexpr int AimDelayMs = 350;
    // The pointer has reached the cascade: the rows it crossed on the way take nothing over.
    void pointerInCascade();
    // Whether a row the pointer crossed on its way to the cascade waits to take over.
    bool aimPending() const { return m_aimTimer.isActive(); }
    // The highlighted row (6 for the " Help" row), 0 while none is.
    qint16 currentItem() const { return m_current; }

    // The controls, by their row numbers: labels 1-7 and 61, icons 1-7.
    QLabel* lblMenu(int item) const;
    QLabel* iconLabel(int item) const;
    QCheckBox* beepCheck() const { return m_beepCheck; }
    QLabel* upArrow() const { return m_upArrow; }
    // The area inside the frame, in which all positions of the controls are given.
    QWidget* clientArea() const { return m_client; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void beepClicked();
    QLabel* addItem(int item, const QString& caption, int left, int top);
    QLabel* addIcon(int item, int left, int top, const QPixmap& picture);
    QList<QLabel*> allLabels() const;
    // The keys: Up and Down move the highlight from row to row (onto " Help" without opening the
    // cascade), Enter runs the highlighted row, Right or Enter on " Help" opens the cascade with
    // its first row highlighted, Escape closes both panels. True when the key was one of them.
    bool keyPress(const QKeyEvent* key);
    void paintRow(int row);
    void openCascadeByKey();
    // A move of the pointer onto a row's control, at a point of the screen.
    void pointerOnRow(qint16 item, QPointF global);
    bool headsForCascade(QPointF from, QPointF to) const;

    App& m_app;
    QWidget* m_client;
    QLabel* m_lblMenu[8] = {};
    QLabel* m_lblMenu61 = nullptr;
    QLabel* m_iconLabels[8] = {};
    QCheckBox* m_beepCheck = nullptr;
    QLabel* m_upArrow = nullptr;
    QObject* m_pressed = nullptr;
    bool m_loading = false;
    // The pointer's last place on a row, and the row it crossed while heading for the cascade.
    std::optional<QPointF> m_lastPointer;
    qint16 m_aimItem = 0;
    qint16 m_current = 0;
    QTimer m_aimTimer;
};
