#pragma once

#include "core/hosts/HostFile.h"
#include "core/hosts/HostId.h"

#include <QDialog>

class App;
class QFrame;
class QPushButton;
class QTreeWidget;

// Lists the hosts of machines.dat as the host table reads them; Delete takes the lines of the
// selected hosts out of the file, every other byte as it stood, so the file always holds exactly
// the list.
class DeleteHostsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteHostsDialog(App& app, QWidget* parent = nullptr);
    ~DeleteHostsDialog() override;

    // Removes every selected row, takes its host's line out of the file and has the main window
    // reload its host table. When the file changed since the list was read, the list is read
    // again and the same hosts found there (by name, address and occurrence) go; if one of them
    // is no longer there, or its line does not read as a whole host, the user is told and
    // nothing is written.
    void deleteSelectedHosts();
    // Selects the row of a host of the grid (found by its name, address and occurrence, as the
    // host table reads them), so that Enter or Delete removes it; nothing when no row is that host.
    void selectHost(const HostId& host);

    QTreeWidget* hostList() const { return m_hostList; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPushButton* doneButton() const { return m_doneButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadRows();
    void showRows(const HostFileLoad& load);
    // Brings the list up to the file when the file changed since it was read; false, with the
    // user told and the host table reloaded, when a selected row is gone from it or the file
    // cannot be read.
    bool catchUpWithFile();

    App& m_app;
    const QString m_path;
    // False when the file could not be read: the list is not the file, so it is never written.
    bool m_loaded = false;
    bool m_centred = false;
    // The file as the rows were read from it or last written to it; its hosts are the rows.
    HostList m_list;
    // hostFileDigest of that file.
    QByteArray m_digest;
    QFrame* m_listFrame;
    QTreeWidget* m_hostList;
    QPushButton* m_deleteButton;
    QPushButton* m_doneButton;
};
