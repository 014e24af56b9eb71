#include "frmDelete.h"

#include "shell/WindowLook.h"

#include "shell/ListDialog.h"
#include "tools/CenterForm.h"

#include "core/App.h"
#include "core/frmMain.h"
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

frmDelete::frmDelete(App& app, QWidget* parent)
    : QDialog(parent, Qt::Dialog | kFixedFrame), m_app(app),
      m_path(app.platform().programFolder + QStringLiteral("/machines.dat")) {
    setObjectName(QStringLiteral("frmDelete"));
    setWindowTitle(kCaption);
    setModal(true);
    setFont(windowFont());

    m_lsv = makeHostListView(this);
    m_lsv->setAllColumnsShowFocus(true);
    m_lsv->setSelectionMode(QAbstractItemView::ExtendedSelection);
    int listWidth = 0;
    for (int c = 0; c < 3; ++c) {
        m_lsv->setColumnWidth(c, kColumnWidths[c]);
        listWidth += kColumnWidths[c];
    }
    // Room for the columns beside a vertical scroll bar, so no horizontal one is needed.
    listWidth += 2 * m_lsv->frameWidth() + m_lsv->verticalScrollBar()->sizeHint().width() + 2;
    m_lsv->setFixedSize(listWidth, kListHeight);

    // Enter is handled by the list and by Delete themselves. Alt+D is "&Done" here as in the other
    // dialogs, so Delete takes the L: a user's habit never deletes a host.
    const ListDialogParts parts =
        layoutListDialog(this, m_lsv, QStringLiteral("fraList"), QStringLiteral("De&lete"),
                         QStringLiteral("cmdDelete"));
    m_fraList = parts.frame;
    m_cmdDelete = parts.command;
    m_cmdDone = parts.done;
    m_lsv->setFocus();

    connect(m_cmdDelete, &QPushButton::clicked, this, &frmDelete::DeleteHost);
    connect(m_cmdDone, &QPushButton::clicked, this, &QDialog::close);
    m_lsv->installEventFilter(this);
    m_lsv->viewport()->installEventFilter(this);
    m_cmdDelete->installEventFilter(this);

    loadRows();
}

frmDelete::~frmDelete() = default;

void frmDelete::showEvent(QShowEvent* event) {
    // Centred here rather than at construction: the size is final only once the style polished
    // the controls, and the window frame is known only once the window exists.
    if (!m_centred) {
        m_centred = true;
        CentreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

void frmDelete::loadRows() {
    const HostFileLoad load = ReadHostFile(m_path);
    if (load.outcome == HostFileLoad::Outcome::Unreadable) {
        if (UserMessages* messages = m_app.platform().messages.get())
            messages->message(kCaption, load.error);
        return;
    }
    m_loaded = true;
    showRows(load);
}

void frmDelete::showRows(const HostFileLoad& load) {
    m_lsv->clear();
    m_list = load;
    m_digest = load.digest;
    fillHostListView(m_lsv, m_list.hosts);
}

void frmDelete::selectHost(const HostId& host) {
    int seen = 0;
    for (int i = 0; i < m_list.hosts.size() && i < m_lsv->topLevelItemCount(); ++i) {
        const HostRecord& h = m_list.hosts[i];
        if (h.name != host.name || h.address != host.address) continue;
        if (seen++ < host.occurrence) continue;
        QTreeWidgetItem* item = m_lsv->topLevelItem(i);
        m_lsv->setCurrentItem(item);
        item->setSelected(true);
        m_lsv->scrollToItem(item);
        return;
    }
}

bool frmDelete::catchUpWithFile() {
    UserMessages* messages = m_app.platform().messages.get();
    const HostFileLoad now = ReadHostFile(m_path);
    if (now.outcome == HostFileLoad::Outcome::Unreadable) {
        // The host table cannot be read either, and its reload tells why.
        if (frmMain* main = m_app.main())
            main->ReadDatFile();
        else if (messages)
            messages->message(kCaption, now.error);
        return false;
    }
    if (now.digest == m_digest) return true;

    QList<int> selected;
    for (int i = 0; i < m_lsv->topLevelItemCount(); ++i)
        if (m_lsv->topLevelItem(i)->isSelected()) selected.append(i);
    const QList<int> found = FindHostsAgain(m_list.hosts, selected, now.hosts);
    const qsizetype gone = found.indexOf(-1);
    // As the list showed it.
    const QTreeWidgetItem* lostItem = gone >= 0 ? m_lsv->topLevelItem(selected[gone]) : nullptr;
    const QString lostName = lostItem ? lostItem->text(0) : QString();
    const QString lostAddress = lostItem ? lostItem->text(1) : QString();
    showRows(now);
    for (const int i : found)
        if (i >= 0) m_lsv->topLevelItem(i)->setSelected(true);
    if (gone < 0) return true;
    if (frmMain* main = m_app.main()) main->ReadDatFile();
    if (messages)
        messages->message(kCaption, QStringLiteral("No host was deleted.\n\n") +
                                        HostListLostHostText(m_path, lostName, lostAddress));
    return false;
}

void frmDelete::DeleteHost() {
    if (!m_loaded) return;
    // The file is written anew from what the list read, so whatever changed in it since would be
    // lost.
    if (!catchUpWithFile()) return;

    QList<int> selected;
    for (int i = 0; i < m_lsv->topLevelItemCount(); ++i)
        if (m_lsv->topLevelItem(i)->isSelected()) selected.append(i);
    UserMessages* messages = m_app.platform().messages.get();
    QString why;
    std::optional<HostList> changed = WithoutHosts(m_list, selected, &why);
    if (!changed) {
        if (messages)
            messages->message(kCaption, QStringLiteral("No host was deleted.\n\n") +
                                            HostListText(m_path, why));
        return;
    }
    const WriteOutcome written = RewriteHostFileText(m_path, changed->data);
    if (!written.ok) {
        // The file still holds the selected hosts, so the list keeps them, still selected.
        if (messages) messages->message(kCaption, written.error);
    } else {
        // Taken from the last row up, so the positions of the rows still to take stay valid.
        for (auto i = selected.rbegin(); i != selected.rend(); ++i)
            delete m_lsv->takeTopLevelItem(*i);
        m_list = std::move(*changed);
        m_digest = written.digest;
    }

    // The dialog keeps the host table in step with the file itself; a caller that reloads too
    // only reads the same file again.
    if (frmMain* main = m_app.main()) main->ReadDatFile();
}

bool frmDelete::eventFilter(QObject* watched, QEvent* event) {
    // Enter is consumed here, so neither the list's own handling nor the dialog sees it again.
    if ((watched == m_lsv || watched == m_cmdDelete) && isEnter(event)) {
        DeleteHost();
        return true;
    }
    if (watched == m_lsv->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        DeleteHost();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
