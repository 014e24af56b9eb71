#pragma once

#include <QWidget>

class App;
class QLabel;

// The help cascade of the main menu panel's " Help" row: a borderless panel beside it with
// " Help" (the help page in the default browser) and " About" (the about box). It looks and
// hovers like the main panel. App makes it while the main panel is open; it is deleted when it
// closes, which its commands, its focus loss and the main panel's other rows do.
class HelpPanel : public QWidget {
    Q_OBJECT
public:
    explicit HelpPanel(App& app, QWidget* parent = nullptr);
    ~HelpPanel() override;

    // The marker on the row and the row highlighted, the other plain; other numbers only show
    // the marker.
    void highlightItem(qint16 item);
    // Both panels closed, pending events run, then the row's command: 0 the help page, 1 the
    // about box.
    void runItem(qint16 item);

    // The highlighted row, -1 while none is.
    int currentItem() const { return m_current; }

    QLabel* lblMenu(int item) const { return item == 0 || item == 1 ? m_lblMenu[item] : nullptr; }
    QLabel* iconLabel(int item) const {
        return item == 0 || item == 1 ? m_iconLabels[item] : nullptr;
    }
    QLabel* upArrow() const { return m_upArrow; }
    QWidget* clientArea() const { return m_client; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Up and Down move between the rows, Enter runs the highlighted one, Left and Escape close the
    // cascade and give the main panel its keys back.
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    App& m_app;
    QWidget* m_client;
    QLabel* m_lblMenu[2] = {};
    QLabel* m_iconLabels[2] = {};
    QLabel* m_upArrow = nullptr;
    QObject* m_pressed = nullptr;
    int m_current = -1;
};
