/*
 * A modeless window that lists the hosts from machines.dat and starts the program "putty" for the
 * selected one. The constructor builds the list and fills it once; the OK button, Enter and a
 * double click all end in Launch. Launch uses the selected row's index to look up m_rows, so the
 * list and m_rows must keep the same order. A successful start closes the window, a failed one
 * shows a box and leaves it open.
 */
#include "frmCommandLine.h"

#include "shell/WindowLook.h"

#include "shell/ListDialog.h"
#include "tools/CenterForm.h"

#include "core/App.h"
#include "core/frmMain.h"
#include "platform/Platform.h"
#include "platform/ProgramRunner.h"
#include "platform/UserMessages.h"
#include "shell/QtUserMessages.h"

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
const QString kCaption = QStringLiteral("Linux Command Line");
constexpr int kNameWidth = 163;
constexpr int kListHeight = 200;
} // namespace

// Replaceable, because exec() blocks until the box is closed: another function put here can look
// at the box without waiting for a user.
std::function<void(QMessageBox&)> frmCommandLine::showMessageBox = [](QMessageBox& box) {
    box.exec();
};

frmCommandLine::frmCommandLine(App& app, QWidget* parent)
    : QDialog(parent ? parent : app.main(), Qt::Dialog | kFixedFrame), m_app(app) {
    setObjectName(QStringLiteral("frmCommandLine"));
    setWindowTitle(kCaption);
    setModal(false);
    setFont(windowFont());

    m_lsv = makeHostListView(this);
    m_lsv->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lsv->setColumnWidth(0, kNameWidth);
    // Only the names show; the address and the flag ride along unseen.
    m_lsv->setColumnHidden(1, true);
    m_lsv->setColumnHidden(2, true);
    // Room for the name column, the frame on both sides and 20 pixels more: with a frame width of
    // 1 that is 163 + 2 + 20 = 185.
    m_lsv->setFixedSize(kNameWidth + 2 * m_lsv->frameWidth() + 20, kListHeight);

    // No button takes Enter; Enter in the list launches as OK does.
    const ListDialogParts parts = layoutListDialog(this, m_lsv, QStringLiteral("fraList"),
                                                   QStringLiteral("&OK"), QStringLiteral("cmdOK"));
    m_fraList = parts.frame;
    m_cmdOK = parts.command;
    m_cmdDone = parts.done;
    m_lsv->setFocus();

    connect(m_cmdOK, &QPushButton::clicked, this, &frmCommandLine::Launch);
    connect(m_cmdDone, &QPushButton::clicked, this, &QDialog::close);
    // Key presses arrive at the list itself but mouse events at its viewport, so the filter has to
    // sit on both.
    m_lsv->installEventFilter(this);
    m_lsv->viewport()->installEventFilter(this);

    loadRows();
}

frmCommandLine::~frmCommandLine() = default;

void frmCommandLine::showEvent(QShowEvent* event) {
    // Centred at the first show only, so a window that is hidden and shown again stays where the
    // user moved it.
    if (!m_centred) {
        m_centred = true;
        CentreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

void frmCommandLine::loadRows() {
    const HostFileLoad load =
        ReadHostFile(m_app.platform().programFolder + QStringLiteral("/machines.dat"));
    // On this outcome m_rows and the list both stay empty, and Launch then finds nothing to start.
    if (load.outcome == HostFileLoad::Outcome::Unreadable) {
        if (UserMessages* messages = m_app.platform().messages.get())
            messages->message(kCaption, load.error);
        return;
    }
    m_rows = load.hosts;
    fillHostListView(m_lsv, m_rows);
}

QString frmCommandLine::programPath() const {
    return m_app.platform().programFolder + QStringLiteral("/putty");
}

// For the address "host1" this gives the two arguments "-ssh" and "@host1".
QStringList frmCommandLine::Arguments(const QString& address) {
    return {QStringLiteral("-ssh"), QStringLiteral("@") + address};
}

// Returns the box without showing it; the caller owns it and passes it to showMessageBox.
std::unique_ptr<QMessageBox> frmCommandLine::LaunchFailureBox(const QString& folder,
                                                              QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, kCaption,
                                             QStringLiteral("Command line program not found."),
                                             QMessageBox::Ok, parent);
    // The user learns what to put where.
    box->setInformativeText(QStringLiteral("Korvane starts the program \"putty\" from its folder "
                                           "%1.")
                                .arg(QDir::toNativeSeparators(folder)));
    FitCaption(*box);
    return box;
}

void frmCommandLine::Launch() {
    // Stays -1 when no row is selected, and then nothing is launched; otherwise the loop ends at
    // the first selected row.
    int selected = -1;
    for (int i = 0; i < m_lsv->topLevelItemCount() && selected < 0; ++i)
        if (m_lsv->topLevelItem(i)->isSelected()) selected = i;
    if (selected < 0) return;

    // The address the monitor pings.
    const QString address = m_rows[selected].address;
    // The program and each argument go to the runner as they are; no shell sees them.
    const QString program = programPath();
    const QFileInfo file(program);
    ProgramRunner* runner = m_app.platform().runner.get();
    // A folder can carry the executable bit too, hence isFile. The runner is tested before it is
    // called, and each failure here leads to the same box.
    const bool started = file.isFile() && file.isExecutable() && runner &&
                         runner->startDetached(program, Arguments(address));
    if (!started) {
        const std::unique_ptr<QMessageBox> box =
            LaunchFailureBox(m_app.platform().programFolder, this);
        showMessageBox(*box);
        return;
    }
    close();
}

// Returning true keeps the event from the list, so a key or double click that launches has no
// second effect there. Key_Enter is the one on the keypad.
bool frmCommandLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lsv && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Launch();
            return true;
        }
    }
    // The double click's first press has selected the row under the pointer, if any.
    if (watched == m_lsv->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Launch();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
