#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/FolderLock.h"

class QLocalServer;
class QLocalSocket;

// One running copy of the program per program folder, as desktop programs keep it. The copy that
// takes the folder's lock runs and listens on a local socket; a copy started later on the same
// folder finds the lock held, asks the running copy to show its window, and ends without having
// opened a window or a file of the folder. A lock left by a copy that was killed is taken over.
//
// The lock is the program folder's own (FolderLock), which korvane-monitor takes too, so no two
// copies share a folder whatever their runtime folders or users. The socket lives in the user's
// runtime folder ($XDG_RUNTIME_DIR), named after a hash of the folder's canonical path.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Start {
        Run,        // this copy holds the lock and listens: go on and load the main window
        HandedOver, // another copy runs and has been asked to show its window
        NoAnswer,   // another copy holds the lock but took no request within the wait
        InUse,      // another program (korvane-monitor) holds the folder: see holder()
    };
    // Takes the lock, or hands over to the copy that holds it. Two copies started at once: one
    // runs, the other hands over. Where no lock can be made at all (a folder that may not be
    // written) the copy runs unguarded rather than not at all.
    Start start(int waitMs = 5000);

    // The later copy's part: asks the copy that listens to show its window. true when the
    // request went out. Never waits for the running copy to act on it.
    bool askToShow(int waitMs = 1000);

    // The running copy drops a client that has not sent its request within this time.
    void setClientTimeout(int ms) { m_clientTimeoutMs = ms; }

    bool isListening() const;
    QString lockFilePath() const { return m_lock.path(); }
    // Who holds the folder, after a start that did not run.
    FolderLock::Holder holder() const { return m_lock.holder(); }
    QString serverName() const { return m_serverName; }
    // The one request a client sends: "show" and a line feed.
    static QByteArray showRequest();

signals:
    // In the running copy: a later copy asked for the window.
    void showRequested();

private:
    void listen();
    void serve(QLocalSocket* client);

    QString m_serverName;
    FolderLock m_lock;
    QLocalServer* m_server = nullptr;
    int m_clientTimeoutMs = 5000;
};
