#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {
// Longer lines than this are no request; the client is dropped.
constexpr qint64 kMaxRequest = 64;

QString runtimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder;
}

// The same folder reached by another path (a symbolic link, "..") is the same folder.
QString folderKey(const QString& programFolder) {
    QString path = QFileInfo(programFolder).canonicalFilePath();
    if (path.isEmpty()) path = QDir::cleanPath(QDir(programFolder).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("korvane-") + QString::fromLatin1(hash.toHex().left(16));
}
} // namespace

SingleInstance::SingleInstance(const QString& programFolder, QObject* parent)
    : QObject(parent),
      m_serverName(runtimeFolder() + u'/' + folderKey(programFolder) + QStringLiteral(".socket")),
      m_lock(programFolder) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
}

QByteArray SingleInstance::showRequest() {
    return QByteArrayLiteral("show\n");
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

SingleInstance::Start SingleInstance::start(int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    const QString ourProgram = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (;;) {
        switch (m_lock.tryLock()) {
        case FolderLock::Outcome::Taken:
            listen();
            return Start::Run;
        case FolderLock::Outcome::NoLock:
            return Start::Run;
        case FolderLock::Outcome::Held:
            break;
        }
        // Only a copy of this program answers on the socket; korvane-monitor never does.
        const FolderLock::Holder holder = m_lock.holder();
        if (holder.pid > 0 && !holder.program.isEmpty() && holder.program != ourProgram)
            return Start::InUse;
        // The holder may be between its lock and its listen, or may just have died: ask again
        // and try the lock again until one of the two succeeds.
        if (askToShow(100)) return Start::HandedOver;
        if (deadline.hasExpired()) return Start::NoAnswer;
        QThread::msleep(50);
    }
}

void SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left there belongs to a copy whose lock we now hold: it is gone.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) return;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection())
            serve(client);
    });
}

// Never blocks: the client's bytes are read as they come, and a client that sends too much or
// nothing in time is dropped. One request per connection. The signal goes out from the event
// loop, not from here: its handler may run pending events, the client's end among them.
void SingleInstance::serve(QLocalSocket* client) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    QTimer::singleShot(m_clientTimeoutMs, client, [client] { client->abort(); });
    auto read = [this, client] {
        if (client->canReadLine()) {
            const bool show = client->readLine(kMaxRequest + 1) == showRequest();
            client->abort();
            if (show)
                QMetaObject::invokeMethod(
                    this, [this] { emit showRequested(); }, Qt::QueuedConnection);
        } else if (client->bytesAvailable() > kMaxRequest) {
            client->abort();
        }
    };
    connect(client, &QLocalSocket::readyRead, this, read);
    read();
}

bool SingleInstance::askToShow(int waitMs) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(waitMs)) return false;
    socket.write(showRequest());
    const bool sent = socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    return sent;
}
