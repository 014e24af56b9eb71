/*
 * Shows the hosts read from machines.dat in a modeless list and starts the program "putty" for the
 * selected one. The constructor builds the list and the buttons, then loadRows fills m_rows and
 * the list from the same records, so a row index found in one picks the record in the other. The
 * OK button, Enter in the list and a left double click all lead to launch, which turns the row's
 * address into arguments for the platform's runner. A successful start closes the dialog; a
 * failure shows a message box and leaves it open for another try.
 */
#include "gui/tools/LauncherDialog.h"

#include "gui/desktop/WindowLook.h"

#include "gui/desktop/ListDialog.h"
#include "gui/desktop/WindowCentring.h"

#include "core/hosts/HostAddress.h"
#include "gui/App.h"
#include "gui/desktop/QtUserMessages.h"
#include "platform/Platform.h"
#include "platform/ProgramRunner.h"
#include "platform/UserMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Also titles the message about an unreadable host file and the box of a failed launch.
const QString kCaption = QStringLiteral("Linux Command Line");
constexpr int kNameWidth = 163;
constexpr int kListHeight = 200;
} // namespace

// The box belongs to launch and is destroyed when launch returns, so a replacement must not keep
// the reference.
std::function<void(QMessageBox&)> LauncherDialog::showMessageBox = [](QMessageBox& box) {
    box.exec();
};

LauncherDialog::LauncherDialog(App& app, QWidget* parent)
    : QDialog(parent ? parent : app.mainWidget(), Qt::Dialog | kFixedFrame), m_app(app) {
    setObjectName(QStringLiteral("LauncherDialog"));
    setWindowTitle(kCaption);
    setModal(false);
    setFont(windowFont());

    m_hostList = makeHostListView(this);
    m_hostList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_hostList->setColumnWidth(0, kNameWidth);
    // Only the names show; the address and the flag ride along unseen.
    m_hostList->setColumnHidden(1, true);
    m_hostList->setColumnHidden(2, true);
    // The width is the name column, the frame on both sides and 20 pixels more: with a frame width
    // of 1 that makes 163 + 2 + 20 = 185.
    m_hostList->setFixedSize(kNameWidth + 2 * m_hostList->frameWidth() + 20, kListHeight);

    // No button takes Enter; Enter in the list launches as OK does.
    const ListDialogParts parts = layoutListDialog(this, m_hostList, QStringLiteral("fraList"),
                                                   QStringLiteral("&OK"), QStringLiteral("cmdOK"));
    m_listFrame = parts.frame;
    m_okButton = parts.command;
    m_doneButton = parts.done;
    m_hostList->setFocus();

    connect(m_okButton, &QPushButton::clicked, this, &LauncherDialog::launch);
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::close);
    // Key presses arrive at the list itself but mouse events at its viewport, so eventFilter has
    // to watch both.
    m_hostList->installEventFilter(this);
    m_hostList->viewport()->installEventFilter(this);

    loadRows();
}

LauncherDialog::~LauncherDialog() = default;

void LauncherDialog::showEvent(QShowEvent* event) {
    // Only the first showing centres the dialog; a later one leaves it where the user moved it.
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

void LauncherDialog::loadRows() {
    const HostFileLoad load =
        readHostFile(m_app.platform().programFolder + QStringLiteral("/machines.dat"));
    // On an unreadable file m_rows and the list both stay empty, so launch finds no selection and
    // does nothing.
    if (load.outcome == HostFileLoad::Outcome::Unreadable) {
        if (UserMessages* messages = m_app.platform().messages.get())
            messages->message(kCaption, load.error);
        return;
    }
    m_rows = load.hosts;
    fillHostListView(m_hostList, m_rows);
}

QString LauncherDialog::programPath() const {
    return m_app.platform().programFolder + QStringLiteral("/putty");
}

// The address "web1" gives the two arguments "-ssh" and "@web1".
QStringList LauncherDialog::sshArguments(const QString& address) {
    return {QStringLiteral("-ssh"), QStringLiteral("@") + address};
}

std::unique_ptr<QMessageBox> LauncherDialog::launchFailureBox(const QString& folder,
                                                              QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, kCaption,
                                             QStringLiteral("Command line program not found."),
                                             QMessageBox::Ok, parent);
    // The user learns what to put where.
    box->setInformativeText(QStringLiteral("Korvane starts the program \"putty\" from its folder "
                                           "%1.")
                                .arg(QDir::toNativeSeparators(folder)));
    fitCaption(*box);
    return box;
}

void LauncherDialog::launch() {
    // The index found here also picks the record from m_rows, so the list must not be sorted or
    // filtered on its own.
    int selected = -1;
    for (int i = 0; i < m_hostList->topLevelItemCount() && selected < 0; ++i)
        if (m_hostList->topLevelItem(i)->isSelected()) selected = i;
    if (selected < 0) return;

    // The host the monitor pings, as its field names it: a name stays a name for the program to
    // look up, and an IPv6 address goes without the brackets or the family flag of the field.
    const QString address = connectTarget(m_rows[selected].address);
    // The program and each argument go to the runner as they are; no shell sees them.
    const QString program = programPath();
    const QFileInfo file(program);
    ProgramRunner* runner = m_app.platform().runner.get();
    // The checks run from left to right: startDetached is reached only with an executable file and
    // an existing runner. Each way to fail ends in the same message box.
    const bool started = file.isFile() && file.isExecutable() && runner &&
                         runner->startDetached(program, sshArguments(address));
    if (!started) {
        const std::unique_ptr<QMessageBox> box =
            launchFailureBox(m_app.platform().programFolder, this);
        showMessageBox(*box);
        return;
    }
    close();
}

bool LauncherDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_hostList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            launch();
            // The key is consumed even when no row is selected and nothing was launched.
            return true;
        }
    }
    // The double click's first press has selected the row under the pointer, if any.
    if (watched == m_hostList->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        launch();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
