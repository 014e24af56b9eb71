#pragma once

#include <QDialog>
#include <optional>

class App;
class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

// The Add Host dialog: a host name, its address as four octet boxes or, in the box below them,
// as a name or an address text of any kind the host list takes (an IPv6 address, a host name),
// and its log flag. Each Apply appends one line to machines.dat and reloads the host table, so
// several hosts can be added before Done. Callers create it per opening, with the main window as
// parent (which also keeps it off the task bar), and run it modally.
class AddHostDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddHostDialog(App& app, QWidget* parent = nullptr);
    ~AddHostDialog() override;

    QLineEdit* nameEdit() const { return m_nameEdit; }
    // The address's four boxes, left to right (0 to 3).
    QLineEdit* octetEdit(int index) const { return m_octets[index]; }
    // The name or address that stands for the host instead of the octets when it holds text.
    QLineEdit* addressEdit() const { return m_addressEdit; }
    QCheckBox* logCheck() const { return m_logCheck; }
    QPushButton* applyButton() const { return m_applyButton; }
    QPushButton* doneButton() const { return m_doneButton; }

    // Writes the host line, reloads the host table and empties the boxes for the next host.
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The address field a host line gets from what the boxes hold; empty when Apply stops
    // silently (an octet box is empty), nullopt when the address box holds no address the host
    // list can take.
    std::optional<QString> typedAddress() const;
    int octetIndex(const QObject* watched) const;
    bool octetKeyPress(int index, QKeyEvent* event);
    bool inRange(int index) const;
    void warnInvalidValue();
    // Shows the range warning when the box's value is out of range; true when it did.
    bool warnIfOutOfRange(int index);
    void pasteDigits(QLineEdit* box, const QString& text);
    void showOctetMenu(QLineEdit* box, const QPoint& globalPos);

    App& m_app;
    QGroupBox* m_hostFrame;
    QLineEdit* m_nameEdit;
    QLineEdit* m_octets[4];
    QLineEdit* m_addressEdit;
    QCheckBox* m_logCheck;
    QPushButton* m_applyButton;
    QPushButton* m_doneButton;
};
