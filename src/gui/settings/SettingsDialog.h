#pragma once

#include <QDialog>

class App;
class QComboBox;
class QFrame;
class QSpinBox;
class QLabel;
class QPushButton;
class QToolButton;

// An up-down control: two stacked arrow buttons and a position within a range, with no text of
// its own. The arrows (and the Up and Down keys while it has the focus) move the position by one
// step; it stops at either end. Change is emitted whenever the position moves. While it has the
// focus a frame in the highlight colour lies over its arrows.
class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    int position() const { return m_position; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    // The position is brought into the new range.
    void setRange(int minimum, int maximum);
    // Clamped to the range.
    void setPosition(int position);
    void stepUp() { setPosition(m_position + 1); }
    void stepDown() { setPosition(m_position - 1); }

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

signals:
    void changed(int position);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
    QWidget* m_focusFrame;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
};

// The Configuration dialog: after how many failures in a row a host is reported (Pings) and the
// seconds between two passes (Delay, set in tens of seconds). It reads both from the settings
// store when it is built; OK stores both, updates the working copies and the main window's Delay
// panel. Cancel and the close box store nothing. A second box below sets when a host that answers
// is slow or lossy (SlowMode, SlowMs, SlowPings, LossPct, LossWindow), read as the monitor reads
// them and stored on OK beside the others.
//
// The labels hold the dialog's values as text; the up-downs only drive them. A stored value that
// is no whole number (a failed read gives "Error") is shown as the working copy's number, so the
// dialog always opens on numbers. The up-downs take their positions at load without rewriting
// the labels: a stored Delay of 25 shows "25" until delaySpin is moved.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MinimumPosition = 1;
    static constexpr int MaximumPosition = 100;

    explicit SettingsDialog(App& app, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The number of tens in a count of seconds, a half going to the even neighbour (25 gives 2,
    // 35 gives 4).
    static int tensRoundedHalfEven(int seconds);

    QLabel* pingsLabel() const { return m_pingsLabel; }
    QLabel* delayLabel() const { return m_delayLabel; }
    UpDown* pingsSpin() const { return m_pingsSpin; }
    UpDown* delaySpin() const { return m_delaySpin; }
    QComboBox* slowModeBox() const { return m_slowMode; }
    QSpinBox* slowMsSpin() const { return m_slowMs; }
    QSpinBox* slowPingsSpin() const { return m_slowPings; }
    QSpinBox* lossPctSpin() const { return m_lossPct; }
    QSpinBox* lossWindowSpin() const { return m_lossWindow; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    void pingsChanged();
    void delayChanged();
    void takeSettings();
    void dropSettings();

private:
    void load();
    void fitValueFields();
    void makeQualityBox();

    App& m_app;
    QFrame* m_shape1;
    QLabel* m_makerLabel;
    QLabel* m_pingsLabel;
    UpDown* m_pingsSpin;
    QLabel* m_webAddressLabel;
    QLabel* m_delayLabel;
    UpDown* m_delaySpin;
    QComboBox* m_slowMode = nullptr;
    QSpinBox* m_slowMs = nullptr;
    QSpinBox* m_slowPings = nullptr;
    QSpinBox* m_lossPct = nullptr;
    QSpinBox* m_lossWindow = nullptr;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
