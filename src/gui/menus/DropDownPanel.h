#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QWidget>
#include <utility>

class App;
class QKeyEvent;
class QLabel;
class QPixmap;

// What both drop-down panels (the main menu panel and its help cascade) share: a borderless tool
// window with a raised frame round a client area given in twips, rows made of a caption label and
// an icon (and whatever else a panel adds to a row), the hover marker, and the row behaviour.
//
// The pointer: a move over a row's control hovers the row; a left press and a release over the
// same control is a click, whose command runs from the event loop (a command closes, and so
// deletes, the panel). The keys: Up and Down move the highlight round the rows; the rest is the
// panel's own. Losing the focus is the panel's own matter too.
class DropDownPanel : public QWidget {
    Q_OBJECT
public:
    ~DropDownPanel() override;

    // The two states of a row's label. Plain: button face behind button text. Highlighted: navy
    // behind highlight text.
    static void paintLabel(QLabel* label, bool highlighted);
    static bool isHighlighted(const QLabel* label);
    static QColor highlightBackground();
    // The hover marker: a 19 x 19 raised frame, transparent inside; top row and left column
    // white, bottom row and right column black.
    static QPixmap markerPicture();
    // The width of the fixed dialog frame round the client area.
    static constexpr int FrameWidth = 3;

    // The hover marker, hidden until a row is highlighted.
    QLabel* marker() const { return m_marker; }
    // The area inside the frame, in which all positions of the controls are given.
    QWidget* clientArea() const { return m_client; }

protected:
    // A panel with a client area of the given size in twips.
    DropDownPanel(App& app, const QString& objectName, int widthTwips, int heightTwips,
                  QWidget* parent);

    // The hover marker, made once, after the controls it lies above.
    void addMarker(const QString& name);
    // A row's caption label and icon, at places in twips. The label is the row's: it takes the
    // highlight with the row and the marker stands level with it.
    QLabel* addRowLabel(int row, const QString& caption, QRect twips, const QString& name);
    QLabel* addRowIcon(int row, QRect twips, const QString& name);
    // Another label that is lit with a row (it does not place the marker).
    void addRowExtraLabel(int row, QLabel* label);
    // A control that answers the pointer for a row.
    void watchRow(QWidget* control, int row);
    // The lines that separate groups of rows, at a height in twips: a two-pixel line in the
    // inactive title bar colour under a one-pixel line in the window background colour.
    void addSeparator(int yTwips, int width0Twips, int width1Twips);

    int rowCount() const { return int(m_rowLabels.size()); }
    QLabel* rowLabel(int row) const;
    QLabel* rowIcon(int row) const;
    // The highlighted row, -1 while none is.
    int highlightedRow() const { return m_current; }
    // The marker on the row and its labels highlighted, every other row plain.
    void paintRow(int row);
    // The row after (step 1) or before (step -1) the highlighted one, round the ends; from none,
    // the first or the last.
    int nextRow(int step) const;
    // A row's command, from the event loop after the click or key that chose it.
    void runLater(int row);

    // The pointer moved onto a row's control, at a point of the screen.
    virtual void rowHovered(int row, QPointF global) = 0;
    // A click on a row's control.
    virtual void rowClicked(int row, QObject* /*control*/) { runLater(row); }
    // The command of a row.
    virtual void runRow(int row) = 0;
    // The panel's keys (no modifiers but the keypad's), from the panel or any of its controls.
    // True when the key was one of them.
    virtual bool panelKey(int key) = 0;
    // The focus went elsewhere while the panel is shown.
    virtual void focusLost() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    App& m_app;

private:
    bool keyPress(const QKeyEvent* key);

    QWidget* m_client;
    QLabel* m_marker = nullptr;
    // By row: the label that places the marker, the icon, and every label lit with the row.
    QList<QLabel*> m_rowLabels;
    QList<QLabel*> m_rowIcons;
    QList<std::pair<int, QLabel*>> m_litLabels;
    QObject* m_pressed = nullptr;
    int m_current = -1;
};
