#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class ErrorList;
class QFileDialog;
class QObject;
class QPrinter;
class QWidget;
struct Platform;

// The main window's one set of standard dialogs (Cdg) for the whole run. An action word picks the
// dialog: "OPEN", "SAVE", "COLOR", "PRINTER", "HELP" or "FONT", in any letter case. What the
// dialogs last held stays here, so the save dialog opens on the file chosen the time before.
//
// Only the save action does something with its answer: it appends every line of the main
// window's error list, in the list's order, to the chosen file, each line ending in CR LF. A copy
// of the lines is encoded and written on a thread of its own, and the user told how it went once
// it is done; a save waits for the one before, and the end of the program for the one under way.
// The
// other dialogs are shown and their answers kept for their next showing, nothing more; "HELP"
// shows nothing, for there is no help file. Cancel in any dialog changes nothing.
class StandardDialogs {
public:
    enum class FileDialog { Open, Save };
    // Asks for a file and gives its path, or nothing when the user cancels. startPath is the
    // folder to start in, or the file name to start with.
    using FileChooser = std::function<std::optional<QString>(FileDialog kind, const QString& title,
                                                             const QString& startPath)>;

    static inline const QString Filter = QStringLiteral("File Name *.*|*.*|");
    static inline const QString DefaultExtension = QStringLiteral("txt");

    StandardDialogs(Platform& platform, const ErrorList& errors, QWidget* owner = nullptr);
    ~StandardDialogs();
    StandardDialogs(const StandardDialogs&) = delete;
    StandardDialogs& operator=(const StandardDialogs&) = delete;

    // A word matching none of the six does nothing.
    void show(const QString& action);

    // Whether a save is being written (what it did is not told yet).
    bool saving() const { return m_saving; }
    // Waits until the save under way is written, then tells what it did.
    void waitForSave();

    // The file chosen last in the open or save dialog (empty before the first choice).
    QString fileName() const { return m_fileName; }
    // Replaces the file dialogs (the standard QFileDialog by default).
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    // The file dialog as the open and save actions show it. It never reads a file's contents (a
    // named pipe or a file under /proc would hold the program up): types and icons come from the
    // names. The save dialog's question before an existing file says that the list is added to
    // the end of it.
    static std::unique_ptr<QFileDialog> makeFileDialog(FileDialog kind, const QString& title,
                                                       const QString& startPath,
                                                       QWidget* owner = nullptr);

    // A filter of "description|pattern|..." pairs as QFileDialog takes it: "description
    // (patterns)" joined by ";;". "*.*" stands for every file, as it does where these filters come
    // from, so it becomes "*".
    static QString toNameFilter(const QString& filter);
    // The path with "." and the extension added when its file name has no extension.
    static QString withDefaultExtension(const QString& path, const QString& extension);

private:
    std::optional<QString> showFileDialog(FileDialog kind, const QString& title,
                                          const QString& startPath) const;
    void showOpen();
    void showSave();
    void showColor();
    void showPrinter();
    void showFont();
    QString startPath() const;
    // The list appended on the saving thread, unless the file may not take it (told at once).
    void appendErrorList(const QString& path);
    // The save's end, on this thread: a failure reported, or the file the next save starts on.
    void appended(const QString& path, bool ok, const QString& failure, int held, qint64 dropped);
    void reportFailure(const QString& path, const QString& reason) const;

    Platform& m_platform;
    const ErrorList& m_errors;
    QWidget* m_owner;
    FileChooser m_chooseFile;
    QString m_fileName;
    QColor m_color = Qt::black;
    QFont m_font;
    // Shared, so the type may stay incomplete where there is no print support.
    std::shared_ptr<QPrinter> m_printer;
    // The save under way, and where its end is handed over (on this thread).
    std::thread m_saver;
    std::unique_ptr<QObject> m_receiver;
    bool m_saving = false;
};
