#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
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

SingleInstance::SingleInstance(const QString& programFolder, QObject* parent) : QObject(parent) {
    const QString base = runtimeFolder() + u'/' + folderKey(programFolder);
    m_lockPath = base + QStringLiteral(".lock");
    m_serverName = base + QStringLiteral(".socket");
}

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
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Stale only when the process that wrote the lock is gone, however old the lock is.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (m_lock->tryLock(0)) {
            listen();
            return Start::Run;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_lock.reset();
            return Start::Run;
        }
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
