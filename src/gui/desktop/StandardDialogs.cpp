#include "gui/desktop/StandardDialogs.h"

#include "core/logs/ErrorList.h"
#include "platform/Platform.h"
#include "platform/RegistryStore.h"
#include "platform/UserMessages.h"
#include "platform/WholeFile.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringList>

#ifdef KORVANE_HAVE_PRINT_SUPPORT
#include <QPrintDialog>
#include <QPrinter>
#endif

namespace {
const QString kTitle = QStringLiteral("Korvane");

QString titled(const char* word) {
    return kTitle + u' ' + QLatin1String(word);
}

// Icons and type names from the file's name and kind alone. Qt's own provider asks the MIME
// database, which reads the start of every file it is shown, on the window's thread: a named
// pipe, or a file such as /proc/kmsg, then blocks the whole program.
class NameOnlyIconProvider final : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        if (info.isRoot()) return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QStringLiteral("Folder");
        return m_mime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase m_mime;
};

// The path with every link resolved, for a file that may not exist yet: a dangling link is
// followed to where it points, and a missing file is its folder's canonical path and its name.
QString resolvedPath(const QString& path) {
    QFileInfo info(path);
    for (int hops = 0; hops < 40 && info.isSymLink() && !info.exists(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : QDir(folder).filePath(info.fileName());
}

struct OwnFile {
    QString path;
    QString what;
};

// The files Korvane keeps and reads back itself: the error list appended to one of them would
// spoil it (machines.dat would load every error line as a host at the next pass).
QList<OwnFile> ownFiles(const Platform& platform) {
    const QDir folder(platform.programFolder);
    QList<OwnFile> files{
        {folder.filePath(QStringLiteral("machines.dat")),
         QStringLiteral("Korvane's host list, whose lines would be read as hosts")},
        {folder.filePath(QStringLiteral("pinglog.txt")),
         QStringLiteral("Korvane's global log, which Korvane writes itself")},
        {platform.licencePath(), QStringLiteral("the licence that Korvane's about box shows")},
        {folder.filePath(QStringLiteral("License.txt")),
         QStringLiteral("the licence that Korvane's about box shows")},
    };
    const QString settings = platform.registry ? platform.registry->filePath() : QString();
    if (!settings.isEmpty()) {
        const QString what = QStringLiteral("Korvane's settings file, which the lines would spoil");
        files.append({settings, what});
        files.append({settings + QStringLiteral(".bad"), what});
    }
    QStringList histories{folder.filePath(QStringLiteral("history.db"))};
    if (!platform.historyFile.isEmpty()) histories.append(platform.historyFile);
    const QString history = QStringLiteral("part of Korvane's probe history database, which the "
                                           "lines would spoil");
    for (const QString& name : histories) {
        for (const char* suffix : {"", "-wal", "-shm", ".bad"})
            files.append({name + QLatin1String(suffix), history});
        // The copies kept aside before (history.db.bad.1, ...) and their logs.
        const QFileInfo file(name);
        const QDir place = file.absoluteDir();
        const QRegularExpression keptName(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(file.fileName()) +
                                                QStringLiteral("\\.bad(\\.[0-9]+)?(-wal|-shm)?")));
        for (const QString& kept :
             place.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            if (keptName.match(kept).hasMatch()) files.append({place.filePath(kept), history});
    }
    return files;
}

// Why the error list may not go to this file, or nothing when it may.
QString ownFileReason(const Platform& platform, const QString& path) {
    const QString target = resolvedPath(path);
    const QString through = target == QDir::cleanPath(QFileInfo(path).absoluteFilePath())
                                ? QString()
                                : QStringLiteral(" (it leads to %1)").arg(target);
    for (const OwnFile& own : ownFiles(platform))
        if (resolvedPath(own.path) == target || isSameFile(own.path, path))
            return QStringLiteral("it is %1%2.").arg(own.what, through);
    const QString logs =
        resolvedPath(QDir(platform.programFolder).filePath(QStringLiteral("Ping Results")));
    if (QFileInfo(target).absolutePath() == logs)
        return QStringLiteral("it is the log of a host, which Korvane writes itself%1.")
            .arg(through);
    return {};
}

class ErrorListFileDialog final : public QFileDialog {
public:
    ErrorListFileDialog(QWidget* owner, const QString& title) : QFileDialog(owner, title) {
        setIconProvider(&m_icons);
        // The save action appends: the question before an existing file is asked here, in words
        // that say so, instead of Qt's "Do you want to replace it?".
        setOption(QFileDialog::DontConfirmOverwrite);
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (acceptMode() == AcceptSave && !chosen.isEmpty()) {
            const QFileInfo target(chosen.front());
            if (target.exists() && !target.isDir() && !confirmAppend(target)) return;
        }
        QFileDialog::accept();
    }

private:
    bool confirmAppend(const QFileInfo& target) {
        const QString text =
            QStringLiteral("%1 already exists.\nThe error list will be added to the end of it; "
                           "nothing in it is replaced.\nDo you want to add the error list to it?")
                .arg(target.fileName());
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }

    NameOnlyIconProvider m_icons;
};
} // namespace

StandardDialogs::StandardDialogs(Platform& platform, const ErrorList& errors, QWidget* owner)
    : m_platform(platform), m_errors(errors), m_owner(owner),
      m_chooseFile([this](FileDialog kind, const QString& title, const QString& start) {
          return showFileDialog(kind, title, start);
      }),
      m_receiver(std::make_unique<QObject>()) {}

// The program's end waits for the save under way: no file is left half written. What it did is
// not told any more.
StandardDialogs::~StandardDialogs() {
    if (m_saver.joinable()) m_saver.join();
}

void StandardDialogs::waitForSave() {
    if (m_saver.joinable()) m_saver.join();
    QCoreApplication::sendPostedEvents(m_receiver.get(), QEvent::MetaCall);
}

void StandardDialogs::show(const QString& action) {
    const QString word = action.toUpper();
    if (word == u"OPEN")
        showOpen();
    else if (word == u"SAVE")
        showSave();
    else if (word == u"COLOR")
        showColor();
    else if (word == u"PRINTER")
        showPrinter();
    else if (word == u"HELP")
        return; // No help file goes with the program.
    else if (word == u"FONT")
        showFont();
}

QString StandardDialogs::toNameFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == u"*.*") pattern = QStringLiteral("*");
        }
        filters.append(parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')');
    }
    return filters.join(QStringLiteral(";;"));
}

QString StandardDialogs::withDefaultExtension(const QString& path, const QString& extension) {
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name.contains(u'.')) return path;
    return path + u'.' + extension;
}

QString StandardDialogs::startPath() const {
    return m_fileName.isEmpty() ? m_platform.programFolder : m_fileName;
}

std::unique_ptr<QFileDialog> StandardDialogs::makeFileDialog(FileDialog kind, const QString& title,
                                                             const QString& startPath,
                                                             QWidget* owner) {
    auto dialog = std::make_unique<ErrorListFileDialog>(owner, title);
    dialog->setNameFilter(toNameFilter(Filter));
    dialog->setDefaultSuffix(DefaultExtension);
    if (kind == FileDialog::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    const QFileInfo start(startPath);
    if (start.isDir()) {
        dialog->setDirectory(startPath);
    } else {
        dialog->setDirectory(start.absolutePath());
        dialog->selectFile(start.fileName());
    }
    return dialog;
}

std::optional<QString> StandardDialogs::showFileDialog(FileDialog kind, const QString& title,
                                                       const QString& startPath) const {
    const std::unique_ptr<QFileDialog> dialog = makeFileDialog(kind, title, startPath, m_owner);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front();
}

void StandardDialogs::showOpen() {
    const std::optional<QString> chosen =
        m_chooseFile(FileDialog::Open, titled("Open"), startPath());
    if (chosen && !chosen->isEmpty()) m_fileName = *chosen;
}

void StandardDialogs::showSave() {
    // A save after the one before (its file is where this dialog starts).
    waitForSave();
    const std::optional<QString> chosen =
        m_chooseFile(FileDialog::Save, titled("Save"), startPath());
    if (!chosen || chosen->isEmpty()) return;
    appendErrorList(withDefaultExtension(*chosen, DefaultExtension));
}

void StandardDialogs::reportFailure(const QString& path, const QString& reason) const {
    m_platform.messages->message(kTitle,
                                 QStringLiteral("%1\n\nThe error list could not be written: %2")
                                     .arg(QDir::toNativeSeparators(path), reason));
}

void StandardDialogs::appendErrorList(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        reportFailure(path, QStringLiteral("it is a folder, not a file."));
        return;
    }
    const QString own = ownFileReason(m_platform, path);
    if (!own.isEmpty()) {
        reportFailure(path, own);
        return;
    }
    // A named pipe or a device would hold the program up until something reads it.
    if (info.exists() && !info.isFile()) {
        reportFailure(path, QStringLiteral("it is not a plain file."));
        return;
    }
    m_saving = true;
    m_saver = std::thread([path, lines = m_errors.lines(), held = m_errors.count(),
                           dropped = m_errors.dropped(), receiver = m_receiver.get(), this] {
        QByteArray bytes;
        for (const QString& line : lines)
            bytes += line.toLocal8Bit() + "\r\n";
        // When a write fails, the lines before it stay and the torn one is taken back.
        QString reason;
        const bool ok = appendLinesToFile(path, bytes, &reason);
        QMetaObject::invokeMethod(
            receiver,
            [this, path, ok, reason, held, dropped] { appended(path, ok, reason, held, dropped); },
            Qt::QueuedConnection);
    });
}

void StandardDialogs::appended(const QString& path, bool ok, const QString& failure, int held,
                               qint64 dropped) {
    if (m_saver.joinable()) m_saver.join(); // done already: it handed this over last
    m_saving = false;
    if (!ok) {
        reportFailure(path, failure);
        return;
    }
    // Only a file that took the list is where the next save starts: a failed save (a folder that
    // cannot be written, /proc) leaves the start where it was.
    m_fileName = path;
    // The list holds the newest lines only: the user is told where the others are.
    if (dropped > 0)
        m_platform.messages->message(
            kTitle, QStringLiteral("%1\n\nThe error list holds the newest %2 lines, and they were "
                                   "saved; %3 older lines are only in %4.")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(held)
                        .arg(dropped)
                        .arg(QDir::toNativeSeparators(m_platform.programFolder +
                                                      QStringLiteral("/pinglog.txt"))));
}

void StandardDialogs::showColor() {
    // The dialog always shows its custom colours, as a fully opened colour dialog does.
    const QColor chosen = QColorDialog::getColor(m_color, m_owner, titled("Color"));
    if (chosen.isValid()) m_color = chosen;
}

void StandardDialogs::showPrinter() {
#ifdef KORVANE_HAVE_PRINT_SUPPORT
    if (!m_printer) m_printer = std::make_shared<QPrinter>();
    QPrintDialog dialog(m_printer.get(), m_owner);
    dialog.setWindowTitle(titled("Printer"));
    // Page numbers and printing to a file offered, as the program always set them.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.exec();
#endif
}

void StandardDialogs::showFont() {
    // The font dialog keeps its own title.
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, m_font, m_owner);
    if (ok) m_font = chosen;
}
