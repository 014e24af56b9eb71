#pragma once

#include <QFile>
#include <QString>

// The two failure logs in the program folder: the global log pinglog.txt, kept open from window
// load to exit, and one log per host in the folder "Ping Results", opened for each line.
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

    static bool isSafeHostFileName(const QString& machineName);
    static QString hostLogLine(const QString& dateTimeText, const QString& statusName);
    QString globalLogPath() const;
    QString hostLogFolder() const;

private:
    bool writeGlobal(const QByteArray& data);

    QString m_folder;
    QFile m_global;
};
