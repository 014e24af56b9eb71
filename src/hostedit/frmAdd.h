#pragma once

#include <QDialog>

class App;
class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

// The Add Host dialog: a host name, its address as four octet boxes and its log flag. Each Apply
// appends one line to machines.dat and reloads the host table, so several hosts can be added
// before Done. Callers create it per opening, with the main window as parent (which also keeps it
// off the task bar), and run it modally.
class frmAdd : public QDialog {
    Q_OBJECT
public:
    explicit frmAdd(App& app, QWidget* parent = nullptr);
    ~frmAdd() override;

    QLineEdit* txtHost() const { return m_txtHost; }
    QLineEdit* txtIP8() const { return m_octets[0]; }
    QLineEdit* txtIP16() const { return m_octets[1]; }
    QLineEdit* txtIP24() const { return m_octets[2]; }
    QLineEdit* txtIP32() const { return m_octets[3]; }
    QCheckBox* chkLog() const { return m_chkLog; }
    QPushButton* cmdApply() const { return m_cmdApply; }
    QPushButton* cmdDone() const { return m_cmdDone; }

    // Writes the host line, reloads the host table and empties the boxes for the next host.
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int octetIndex(const QObject* watched) const;
    bool octetKeyPress(int index, QKeyEvent* event);
    bool inRange(int index) const;
    // Shows the range warning when the box's value is out of range; true when it did.
    bool warnIfOutOfRange(int index);
    void pasteDigits(QLineEdit* box, const QString& text);
    void showOctetMenu(QLineEdit* box, const QPoint& globalPos);

    App& m_app;
    QGroupBox* m_fraHost;
    QLineEdit* m_txtHost;
    QLineEdit* m_octets[4];
    QCheckBox* m_chkLog;
    QPushButton* m_cmdApply;
    QPushButton* m_cmdDone;
};
