#include "gui/tools/LogViewer.h"

#include "gui/desktop/WindowLook.h"

#include "gui/desktop/ListDialog.h"

#include "gui/App.h"
#include "gui/desktop/WindowCentring.h"
#include "platform/DirectorySearch.h"
#include "platform/Platform.h"
#include "platform/ProgramRunner.h"
#include "platform/UserMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
const QString kLogFolderName = QStringLiteral("Ping Results");
const QString kCaption = QStringLiteral("Read Logs");

// The characters a first reported entry's name may begin with, compared exactly.
bool startsLowerOrDigit(const QString& name) {
    if (name.isEmpty()) return false;
    const QChar c = name.front();
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

LogViewer::LogViewer(App& app, QWidget* parent)
    : QDialog(parent ? parent : app.mainWidget(), Qt::Tool | kFixedFrame), m_app(app),
      m_search(std::make_unique<QtDirectorySearch>()) {
    setObjectName(QStringLiteral("LogViewer"));
    setWindowTitle(kCaption);
    setModal(false);

    m_logList = new QListWidget(this);
    m_logList->setObjectName(QStringLiteral("lst"));
    m_logList->setSortingEnabled(false);
    m_logList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_logList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_logList->setFixedSize(260, 180);

    // Enter belongs to the list (it opens the selection).
    const ListDialogParts parts = layoutListDialog(this, m_logList, QStringLiteral("Frame1"),
                                                   QStringLiteral("&OK"), QStringLiteral("cmdOK"));
    m_frame = parts.frame;
    m_okButton = parts.command;
    m_doneButton = parts.done;
    m_logList->setFocus();

    connect(m_okButton, &QPushButton::clicked, this, &LogViewer::openSelectedLog);
    connect(m_doneButton, &QPushButton::clicked, this, &QWidget::close);
    m_logList->installEventFilter(this);
    m_logList->viewport()->installEventFilter(this);

    // The load step: list the logs, or make the folder the ping pass writes them into.
    const QString folder = logFolder();
    if (QFileInfo(folder).isDir())
        findLogFiles(folder + QLatin1Char('/'), QStringLiteral("*"));
    else
        QDir().mkdir(folder); // a failure leaves the list empty, as it is
}

LogViewer::~LogViewer() = default;

QString LogViewer::logFolder() const {
    return QDir(m_app.platform().programFolder).filePath(kLogFolderName);
}

QString LogViewer::editorProgram() {
    return QStringLiteral("xdg-open");
}

void LogViewer::setDirectorySearch(std::unique_ptr<DirectorySearch> search) {
    if (search) m_search = std::move(search);
}

void LogViewer::findLogFiles(const QString& folder, const QString& pattern) {
    m_logList->clear();
    std::unique_ptr<DirectorySearch::Cursor> search = m_search->start(folder, pattern);
    if (!search) return;

    DirectoryEntry entry;
    if (!search->next(entry)) return;
    if (!entry.isFolder) {
        if (!startsLowerOrDigit(entry.name)) return;
        m_logList->addItem(entry.name);
    }

    const QPointer<LogViewer> self(this);
    for (;;) {
        // A tick of the ping timer, and a whole pass with it, may run here. User input waits, so
        // the dialog cannot be closed or opened a second time in the middle of its own listing.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self) return;
        if (!search->next(entry)) break;
        if (!entry.isFolder) m_logList->addItem(entry.name);
    }
}

void LogViewer::openSelectedLog() {
    for (int i = 0; i < m_logList->count(); ++i) {
        const QListWidgetItem* item = m_logList->item(i);
        if (!item->isSelected()) continue;
        if (!item->text().isEmpty()) {
            // The path is one argument of its own: no shell and no splitting ever sees it.
            const QString path = logFolder() + QLatin1Char('/') + item->text();
            Platform& platform = m_app.platform();
            // The dialog is gone by the time the opener ends: the message needs nothing of it.
            UserMessages* messages = platform.messages.get();
            const auto failed = [messages, path](const QString& reason) {
                if (messages)
                    messages->message(
                        kCaption,
                        QStringLiteral("%1\n\nThe log could not be opened in a text editor: %2.")
                            .arg(QDir::toNativeSeparators(path), reason));
            };
            if (platform.runner)
                platform.runner->startWatched(editorProgram(), {path}, failed);
            else
                failed(QStringLiteral("no program can be started"));
        }
        break;
    }
    close();
}

bool LogViewer::eventFilter(QObject* watched, QEvent* event) {
    // Consumed here, so neither the list's own handling nor the dialog sees them again.
    if (watched == m_logList && isEnter(event)) {
        openSelectedLog();
        return true;
    }
    if (watched == m_logList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        openSelectedLog();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void LogViewer::showEvent(QShowEvent* event) {
    // Centred at the first showing, once the size and the window frame are final.
    if (!m_centred) {
        m_centred = true;
        centreFrame(*this, CentreArea::Screen);
    }
    QDialog::showEvent(event);
}
