#pragma once

#include "core/hosts/HostFile.h"

#include <QDialog>
#include <functional>

class App;
class QFrame;
class QMessageBox;
class QPushButton;
class QTreeWidget;

// The remote shell launcher: lists the hosts of machines.dat by name; OK or a double click
// starts the SSH terminal program of the program folder for the selected host (its name or
// address as the host list writes it, without a family flag or brackets) and closes the dialog,
// and so does Enter in the list. Modeless. Without a parent of its own it
// stands over the main window, so it takes no place on the taskbar.
class LauncherDialog : public QDialog {
    Q_OBJECT
public:
    explicit LauncherDialog(App& app, QWidget* parent = nullptr);
    ~LauncherDialog() override;

    // The terminal program: "putty" in the program folder.
    QString programPath() const;
    // The arguments for a host's address: "-ssh" and "@" joined to the address, each handed to
    // the program as one argument, so nothing in the address can add an option or a command.
    static QStringList sshArguments(const QString& address);

    // Starts the terminal program for the first selected row and closes the dialog; nothing
    // without a selected row. When the program cannot be started the user is told, and the
    // dialog stays open.
    void launch();

    // The message box of a failed launch: "Command line program not found.", titled with the
    // caption, error icon, one OK button; below the text, which program is looked for where.
    static std::unique_ptr<QMessageBox> launchFailureBox(const QString& folder, QWidget* parent);
    // How a message box is shown; modally by default. Tests put a recorder here.
    static std::function<void(QMessageBox&)> showMessageBox;

    QTreeWidget* hostList() const { return m_hostList; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* doneButton() const { return m_doneButton; }
    const QList<HostRecord>& rows() const { return m_rows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadRows();

    App& m_app;
    bool m_centred = false;
    // The hosts as the host table reads them, parallel to the list's rows.
    QList<HostRecord> m_rows;
    QFrame* m_listFrame;
    QTreeWidget* m_hostList;
    QPushButton* m_okButton;
    QPushButton* m_doneButton;
};
