#pragma once

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

// The two failure logs in the program folder: the global log pinglog.txt, kept open from window
// load to exit, and one log per host in the folder "Ping Results", opened for each write.
class ResultLogs {
public:
    explicit ResultLogs(QString programFolder);
    ~ResultLogs();

    // Opens pinglog.txt for appending and writes the start banner. On failure returns false with
    // a text for the user (the path and the reason) in *error.
    bool openGlobalLog(const QString& dateTimeText, QString* error);
    // Writes one report line at once; a line is never left half-written.
    void appendReport(const QString& errorLine);
    // One failure of a host: date-time text, then the status name in the next 14-character
    // column. A name that would leave the folder ("/", NUL, "." or "..") writes nothing.
    void appendHostLog(const QString& machineName, const QString& dateTimeText,
                       const QString& statusName);
    void closeGlobalLog();

    // The writes of one pass: from beginPass() to endPass() the lines of appendReport and
    // appendHostLog are gathered in order, and endPass() writes them: every report line in one
    // write to pinglog.txt, and each host log's lines in one append (one open, one write, one
    // close per file and pass). A write that does not complete keeps the lines written whole.
    void beginPass();
    void endPass();

    static bool isSafeHostFileName(const QString& machineName);
    // The file name of a host's log in "Ping Results": the machine name and ".txt", or, where
    // that passes the 255 bytes a file name may have, the longest prefix of the name (whole
    // characters) that leaves room for "~", 8 hex digits of the SHA-1 of the whole name (UTF-8)
    // and ".txt". The same name gives the same file in every run.
    static QString hostLogFileName(const QString& machineName);
    // What tells where a log with a shortened file name goes; path is its file.
    static QString shortenedLogText(const QString& machineName, const QString& path);
    // Called once per machine name and run when its log first goes to a shortened file name,
    // with shortenedLogText and the file's full path; pinglog.txt gets the same text, with the
    // path relative to the program folder, after the date-time text.
    void setShortenedLogHandler(std::function<void(const QString& text)> handler) {
        m_onShortened = std::move(handler);
    }
    static QString hostLogLine(const QString& dateTimeText, const QString& statusName);
    QString globalLogPath() const;
    QString hostLogFolder() const;

private:
    bool writeGlobal(const QByteArray& data);

    // The host logs' folder, made when missing; empty when it cannot be made.
    QString madeHostLogFolder() const;
    static void appendToHostLog(const QString& folder, const QString& machineName,
                                const QByteArray& lines);
    void tellShortened(const QString& machineName, const QString& dateTimeText);

    QString m_folder;
    QFile m_global;
    bool m_gathering = false;
    QByteArray m_reports;
    // Per machine name, in order of the first line: the lines of its log.
    QList<QPair<QString, QByteArray>> m_hostLines;
    QHash<QString, qsizetype> m_hostIndex;
    QSet<QString> m_toldShortened; // machine names whose shortened log file was told this run
    std::function<void(const QString&)> m_onShortened;
};
