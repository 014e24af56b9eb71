#pragma once

#include <QDialog>
#include <memory>

class App;
class DirectorySearch;
class QFrame;
class QListWidget;
class QPushButton;

// "Read Logs": lists the files of the folder "Ping Results" in the program folder and opens the
// chosen one in the system text editor, which then runs on by itself. Modeless; the ping timer
// keeps running while it is open. Opening it creates the folder when it is missing (the list then
// stays empty); the list is filled once, when the dialog is built.
//
// OK, a double click in the list and Enter in the list open the selected log and close the
// dialog, whether a log was selected or not. Done and the close box only close it.
// When the editor cannot be started, or its opener ends with an error (no editor for text on a
// bare desktop), the user is told so with the log's path.
class LogViewer : public QDialog {
    Q_OBJECT
public:
    explicit LogViewer(App& app, QWidget* parent = nullptr);
    ~LogViewer() override;

    // Replaces the list with the names of the entries of folder that match pattern and are no
    // folders, in the order the search reports them. The first entry the search reports must be
    // a folder or have a name beginning with a lower-case letter or a digit, or the list stays
    // empty; the search puts "." first, so in effect every file is listed. Pending events other
    // than user input (the ping timer's ticks) are handled between two entries.
    void findLogFiles(const QString& folder, const QString& pattern);

    // The search findLogFiles uses; the file system's by default.
    void setDirectorySearch(std::unique_ptr<DirectorySearch> search);

    // The editor started on a log: the desktop's opener, given the log's full path as its one
    // argument.
    static QString editorProgram();

    QListWidget* logList() const { return m_logList; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* doneButton() const { return m_doneButton; }

    void openSelectedLog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString logFolder() const;

    App& m_app;
    std::unique_ptr<DirectorySearch> m_search;
    QFrame* m_frame;
    QListWidget* m_logList;
    QPushButton* m_okButton;
    QPushButton* m_doneButton;
    bool m_centred = false;
};
