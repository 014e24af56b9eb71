#include "MetricsEndpoint.h"

#include "MetricsText.h"
#include "settings/Settings.h"

#include <QAbstractHttpServer>
#include <QDeadlineTimer>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// The newest snapshot, handed from the monitor's thread to the endpoint's.
struct MetricsShared {
    QMutex mutex;
    std::shared_ptr<const MetricsSnapshot> snapshot = std::make_shared<MetricsSnapshot>();
    quint64 generation = 1;
};

bool ParseListenAddress(const QString& text, QHostAddress* address, quint16* port,
                        QString* error) {
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : text.left(colon);
    const QString portText = colon < 0 ? QString() : text.mid(colon + 1);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
    if (colon < 0 || !ok || number > 65535 || portText.startsWith(u'+')) {
        *error = QStringLiteral("\"%1\" is not ADDRESS:PORT (a port from 0 to 65535)").arg(text);
        return false;
    }
    QHostAddress parsed;
    if (!parsed.setAddress(host)) {
        *error = QStringLiteral("\"%1\" is not an IP address").arg(host);
        return false;
    }
    *address = parsed;
    *port = quint16(number);
    return true;
}

namespace {

// Accepts connections for the HTTP server and keeps their count and idle time bounded.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(int maxConnections, int idleMs, QObject* parent)
        : QTcpServer(parent), m_maxConnections(maxConnections), m_idleMs(idleMs) {
        m_sweep.setInterval(qBound(50, idleMs / 4, 1000));
        connect(&m_sweep, &QTimer::timeout, this, &GuardedTcpServer::sweep);
        m_sweep.start();
        m_clock.start();
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_lastActive.size() >= m_maxConnections) closeIdlest();
        m_lastActive.insert(socket, m_clock.elapsed());
        connect(socket, &QObject::destroyed, this,
                [this, socket] { m_lastActive.remove(socket); });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket] { m_lastActive.remove(socket); });
        connect(socket, &QIODevice::bytesWritten, this, [this, socket] {
            if (auto it = m_lastActive.find(socket); it != m_lastActive.end())
                *it = m_clock.elapsed();
        });
        addPendingConnection(socket);
    }

private:
    static void drop(QTcpSocket* socket) {
        socket->abort();
        socket->deleteLater();
    }
    void closeIdlest() {
        auto idlest = m_lastActive.begin();
        for (auto it = m_lastActive.begin(); it != m_lastActive.end(); ++it)
            if (*it < *idlest) idlest = it;
        QTcpSocket* socket = idlest.key();
        m_lastActive.erase(idlest);
        drop(socket);
    }
    void sweep() {
        const qint64 now = m_clock.elapsed();
        QList<QTcpSocket*> idle;
        for (auto it = m_lastActive.cbegin(); it != m_lastActive.cend(); ++it)
            if (now - *it > m_idleMs) idle.append(it.key());
        for (QTcpSocket* socket : idle) {
            m_lastActive.remove(socket);
            drop(socket);
        }
    }

    QHash<QTcpSocket*, qint64> m_lastActive;
    int m_maxConnections;
    int m_idleMs;
    QTimer m_sweep;
    QElapsedTimer m_clock;
};

} // namespace

class MetricsServer : public QAbstractHttpServer {
public:
    explicit MetricsServer(std::shared_ptr<MetricsShared> shared) : m_shared(std::move(shared)) {}

    bool start(const QHostAddress& address, quint16 port, int maxConnections, int idleMs,
               QString* error, quint16* bound) {
        auto* server = new GuardedTcpServer(maxConnections, idleMs, this);
        if (!server->listen(address, port)) {
            *error = server->errorString();
            delete server;
            return false;
        }
        *bound = server->serverPort();
        bind(server);
        return true;
    }

    // Makes the body of the newest snapshot if it is not made yet.
    const QByteArray& body() {
        std::shared_ptr<const MetricsSnapshot> snapshot;
        quint64 generation;
        {
            QMutexLocker lock(&m_shared->mutex);
            snapshot = m_shared->snapshot;
            generation = m_shared->generation;
        }
        if (generation != m_bodyGeneration) {
            m_body = MetricsText(*snapshot);
            m_bodyGeneration = generation;
        }
        return m_body;
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        if (request.url().path() != QStringLiteral("/metrics")) return false;
        QHttpServerResponder responder = makeResponder(request, socket);
        if (request.method() != QHttpServerRequest::Method::Get) {
            responder.write(QByteArrayLiteral("Only GET is served here.\n"), "text/plain",
                            QHttpServerResponder::StatusCode::MethodNotAllowed);
            return true;
        }
        responder.write(body(), kMetricsContentType);
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket)
            .write(QByteArrayLiteral("Not found: the metrics are at /metrics.\n"), "text/plain",
                   QHttpServerResponder::StatusCode::NotFound);
    }

private:
    std::shared_ptr<MetricsShared> m_shared;
    QByteArray m_body;
    quint64 m_bodyGeneration = 0;
};

MetricsEndpoint::MetricsEndpoint(int maxConnections, int idleMs)
    : m_shared(std::make_shared<MetricsShared>()), m_maxConnections(maxConnections),
      m_idleMs(idleMs) {
    m_thread.setObjectName(QStringLiteral("metrics"));
    m_thread.start();
}

MetricsEndpoint::~MetricsEndpoint() {
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool MetricsEndpoint::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!m_server) {
        m_server = new MetricsServer(m_shared);
        m_server->moveToThread(&m_thread);
    }
    bool ok = false;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_server, [&] { ok = m_server->start(address, port, m_maxConnections, m_idleMs, error, &bound); },
        Qt::BlockingQueuedConnection);
    if (ok) m_port = bound;
    return ok;
}

void MetricsEndpoint::publish(const MetricsSnapshot& snapshot) {
    auto copy = std::make_shared<const MetricsSnapshot>(snapshot);
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->snapshot = std::move(copy);
        ++m_shared->generation;
    }
    // The body is made on the endpoint's thread now, before the next scrape asks for it.
    if (m_server) QMetaObject::invokeMethod(m_server, [server = m_server] { server->body(); });
}

MetricsService::MetricsService(Monitor& monitor, const Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings) {
    m_table.setSettings(settings.Pings, settings.Delay);
    m_endpoint.publish(m_table.snapshot());
    connect(&monitor, &Monitor::passApplied, this, &MetricsService::onPass);
}

MetricsService::~MetricsService() = default;

bool MetricsService::listen(const QString& addressPort, QString* error) {
    QHostAddress address;
    quint16 port = 0;
    if (!ParseListenAddress(addressPort, &address, &port, error)) return false;
    return m_endpoint.listen(address, port, error);
}

void MetricsService::onPass(const QDateTime& started, qint64 durationMs,
                            const QList<HostSample>& samples) {
    m_table.setSettings(m_settings.Pings, m_settings.Delay);
    m_table.applyPass(started, durationMs, samples);
    m_endpoint.publish(m_table.snapshot());
}
