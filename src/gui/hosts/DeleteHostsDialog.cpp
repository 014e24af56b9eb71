#include "gui/hosts/DeleteHostsDialog.h"

#include "gui/desktop/WindowLook.h"

#include "gui/desktop/ListDialog.h"
#include "gui/desktop/WindowCentring.h"

#include "core/pass/Monitor.h"
#include "gui/App.h"
#include "platform/Platform.h"
#include "platform/UserMessages.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
const QString kCaption = QStringLiteral("Delete Host");
constexpr int kColumnWidths[] = {163, 103, 43};
constexpr int kListHeight = 200;

bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

DeleteHostsDialog::DeleteHostsDialog(App& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | kFixedFrame), m_app(app),
      m_path(app.platform().programFolder + QStringLiteral("/machines.dat")) {
    setObjectName(QStringLiteral("DeleteHostsDialog"));
    setWindowTitle(kCaption);
    setModal(true);
    setFont(windowFont());

    m_hostList = makeHostListView(this);
    m_hostList->setAllColumnsShowFocus(true);
    m_hostList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    int listWidth = 0;
    for (int c = 0; c < 3; ++c) {
        m_hostList->setColumnWidth(c, kColumnWidths[c]);
        listWidth += kColumnWidths[c];
    }
    // Room for the columns beside a vertical scroll bar, so no horizontal one is needed.
    listWidth +=
        2 * m_hostList->frameWidth() + m_hostList->verticalScrollBar()->sizeHint().width() + 2;
    m_hostList->setFixedSize(listWidth, kListHeight);

    // Enter is handled by the list and by Delete themselves. Alt+D is "&Done" here as in the other
    // dialogs, so Delete takes the L: a user's habit never deletes a host.
    const ListDialogParts parts =
        layoutListDialog(this, m_hostList, QStringLiteral("fraList"), QStringLiteral("De&lete"),
                         QStringLiteral("cmdDelete"));
    m_listFrame = parts.frame;
    m_deleteButton = parts.command;
    m_doneButton = parts.done;
    m_hostList->setFocus();

    connect(m_deleteButton, &QPushButton::clicked, this, &DeleteHostsDialog::deleteSelectedHosts);
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::close);
    m_hostList->installEventFilter(this);
    m_hostList->viewport()->installEventFilter(this);
    m_deleteButton->installEventFilter(this);

    loadRows();
}

DeleteHostsDialog::~DeleteHostsDialog() = default;

void DeleteHostsDialog::showEvent(QShowEvent* event) {
    // Centred here rather than at construction: the size is final only once the style polished
    // the controls, and the window frame is known only once the window exists.
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

void DeleteHostsDialog::loadRows() {
    const HostFileLoad load = readHostFile(m_path);
    if (load.outcome == HostFileLoad::Outcome::Unreadable) {
        if (UserMessages* messages = m_app.platform().messages.get())
            messages->message(kCaption, load.error);
        return;
    }
    m_loaded = true;
    showRows(load);
}

void DeleteHostsDialog::showRows(const HostFileLoad& load) {
    m_hostList->clear();
    m_list = load;
    m_digest = load.digest;
    fillHostListView(m_hostList, m_list.hosts);
}

void DeleteHostsDialog::selectHost(const HostId& host) {
    int seen = 0;
    for (int i = 0; i < m_list.hosts.size() && i < m_hostList->topLevelItemCount(); ++i) {
        const HostRecord& h = m_list.hosts[i];
        if (h.name != host.name || h.address != host.address) continue;
        if (seen++ < host.occurrence) continue;
        QTreeWidgetItem* item = m_hostList->topLevelItem(i);
        m_hostList->setCurrentItem(item);
        item->setSelected(true);
        m_hostList->scrollToItem(item);
        return;
    }
}

bool DeleteHostsDialog::catchUpWithFile() {
    UserMessages* messages = m_app.platform().messages.get();
    const HostFileLoad now = readHostFile(m_path);
    if (now.outcome == HostFileLoad::Outcome::Unreadable) {
        // The host table cannot be read either, and its reload tells why.
        if (m_app.main())
            m_app.monitor().reloadHostList();
        else if (messages)
            messages->message(kCaption, now.error);
        return false;
    }
    if (now.digest == m_digest) return true;

    QList<int> selected;
    for (int i = 0; i < m_hostList->topLevelItemCount(); ++i)
        if (m_hostList->topLevelItem(i)->isSelected()) selected.append(i);
    const QList<int> found = findHostsAgain(m_list.hosts, selected, now.hosts);
    const qsizetype gone = found.indexOf(-1);
    // As the list showed it.
    const QTreeWidgetItem* lostItem =
        gone >= 0 ? m_hostList->topLevelItem(selected[gone]) : nullptr;
    const QString lostName = lostItem ? lostItem->text(0) : QString();
    const QString lostAddress = lostItem ? lostItem->text(1) : QString();
    showRows(now);
    for (const int i : found)
        if (i >= 0) m_hostList->topLevelItem(i)->setSelected(true);
    if (gone < 0) return true;
    if (m_app.main()) m_app.monitor().reloadHostList();
    if (messages)
        messages->message(kCaption, QStringLiteral("No host was deleted.\n\n") +
                                        hostListLostHostText(m_path, lostName, lostAddress));
    return false;
}

void DeleteHostsDialog::deleteSelectedHosts() {
    if (!m_loaded) return;
    // The file is written anew from what the list read, so whatever changed in it since would be
    // lost.
    if (!catchUpWithFile()) return;

    QList<int> selected;
    for (int i = 0; i < m_hostList->topLevelItemCount(); ++i)
        if (m_hostList->topLevelItem(i)->isSelected()) selected.append(i);
    UserMessages* messages = m_app.platform().messages.get();
    QString why;
    std::optional<HostList> changed = withoutHosts(m_list, selected, &why);
    if (!changed) {
        if (messages)
            messages->message(kCaption, QStringLiteral("No host was deleted.\n\n") +
                                            hostListText(m_path, why));
        return;
    }
    const WriteOutcome written = rewriteHostFileText(m_path, changed->data);
    if (!written.ok) {
        // The file still holds the selected hosts, so the list keeps them, still selected.
        if (messages) messages->message(kCaption, written.error);
    } else {
        // Taken from the last row up, so the positions of the rows still to take stay valid.
        for (auto i = selected.rbegin(); i != selected.rend(); ++i)
            delete m_hostList->takeTopLevelItem(*i);
        m_list = std::move(*changed);
        m_digest = written.digest;
    }

    // The dialog keeps the host table in step with the file itself; a caller that reloads too
    // only reads the same file again.
    if (m_app.main()) m_app.monitor().reloadHostList();
}

bool DeleteHostsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Enter is consumed here, so neither the list's own handling nor the dialog sees it again.
    if ((watched == m_hostList || watched == m_deleteButton) && isEnter(event)) {
        deleteSelectedHosts();
        return true;
    }
    if (watched == m_hostList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        deleteSelectedHosts();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
