#include "MetricsEndpoint.h"

#include "MetricsText.h"
#include "platform/Gzip.h"
#include "settings/Settings.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Between the threads: the newest snapshot on its way from the monitor's thread to the render
// thread, and the newest body made, which the endpoint's thread serves.
struct MetricsShared {
    QMutex mutex;
    std::shared_ptr<const MetricsSnapshot> pending;
    bool renderQueued = false;
    QByteArray body = MetricsText(MetricsSnapshot{});
    QByteArray gzipped = GzipCompress(body); // empty when it could not be made

    // On the render thread: the body of the newest snapshot (older ones waiting are skipped).
    void render() {
        std::shared_ptr<const MetricsSnapshot> snapshot;
        {
            QMutexLocker lock(&mutex);
            snapshot = std::move(pending);
            renderQueued = false;
        }
        if (!snapshot) return;
        QByteArray text = MetricsText(*snapshot);
        QByteArray compressed = GzipCompress(text);
        QMutexLocker lock(&mutex);
        body = std::move(text);
        gzipped = std::move(compressed);
    }
};

bool ParseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* error) {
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
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_lastActive.remove(socket);
            m_received.remove(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket] { m_lastActive.remove(socket); });
        connect(socket, &QIODevice::bytesWritten, this, [this, socket] {
            if (auto it = m_lastActive.find(socket); it != m_lastActive.end())
                *it = m_clock.elapsed();
            m_received.remove(socket);
        });
        // Connected before the HTTP server's own reader, so it sees each read's new bytes.
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            qint64& got = m_received[socket];
            got += socket->bytesAvailable();
            if (got > kMaxUnanswered) {
                m_lastActive.remove(socket);
                m_received.remove(socket);
                drop(socket);
            }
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

    static constexpr qint64 kMaxUnanswered = 64 * 1024;
    QHash<QTcpSocket*, qint64> m_lastActive;
    QHash<QTcpSocket*, qint64> m_received;
    int m_maxConnections;
    int m_idleMs;
    QTimer m_sweep;
    QElapsedTimer m_clock;
};

} // namespace

// Whether an Accept-Encoding header takes gzip (not refused with q=0).
static bool acceptsGzip(const QByteArray& header) {
    for (const QByteArray& item : header.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts[0].trimmed().toLower();
        if (coding != "gzip" && coding != "x-gzip") continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed().toLower();
            if (p.startsWith("q=") && p.mid(2).toDouble() <= 0) return false;
        }
        return true;
    }
    return false;
}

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

    // The newest body made (a shared copy: the render thread may replace it meanwhile), gzipped
    // when asked and made.
    QByteArray body(bool gzip) {
        QMutexLocker lock(&m_shared->mutex);
        return gzip && !m_shared->gzipped.isEmpty() ? m_shared->gzipped : m_shared->body;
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
        const bool gzip = acceptsGzip(request.value("Accept-Encoding"));
        const QByteArray data = body(gzip);
        if (gzip && data.startsWith("\x1f\x8b"))
            responder.write(data, {{"Content-Type", kMetricsContentType},
                                   {"Content-Encoding", "gzip"},
                                   {"Vary", "Accept-Encoding"}});
        else
            responder.write(data,
                            {{"Content-Type", kMetricsContentType}, {"Vary", "Accept-Encoding"}});
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket)
            .write(QByteArrayLiteral("Not found: the metrics are at /metrics.\n"), "text/plain",
                   QHttpServerResponder::StatusCode::NotFound);
    }

private:
    std::shared_ptr<MetricsShared> m_shared;
};

MetricsEndpoint::MetricsEndpoint(int maxConnections, int idleMs)
    : m_shared(std::make_shared<MetricsShared>()), m_maxConnections(maxConnections),
      m_idleMs(idleMs) {
    m_thread.setObjectName(QStringLiteral("metrics"));
    m_thread.start();
    m_renderThread.setObjectName(QStringLiteral("metrics render"));
    m_renderer.moveToThread(&m_renderThread);
    m_renderThread.start();
}

MetricsEndpoint::~MetricsEndpoint() {
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_renderThread.quit();
    m_renderThread.wait();
}

bool MetricsEndpoint::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!m_server) {
        m_server = new MetricsServer(m_shared);
        m_server->moveToThread(&m_thread);
    }
    bool ok = false;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_server,
        [&] { ok = m_server->start(address, port, m_maxConnections, m_idleMs, error, &bound); },
        Qt::BlockingQueuedConnection);
    if (ok) m_port = bound;
    return ok;
}

void MetricsEndpoint::publish(const MetricsSnapshot& snapshot) {
    auto copy = std::make_shared<const MetricsSnapshot>(snapshot);
    QMutexLocker lock(&m_shared->mutex);
    m_shared->pending = std::move(copy);
    if (m_shared->renderQueued) return;
    m_shared->renderQueued = true;
    QMetaObject::invokeMethod(&m_renderer, [shared = m_shared] { shared->render(); });
}

MetricsService::MetricsService(Monitor& monitor, const Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings) {
    m_table.setSettings(settings.Pings, settings.Delay);
    m_endpoint.publish(m_table.snapshot());
    connect(&monitor, &Monitor::passApplied, this, &MetricsService::onPass);
}

MetricsService::~MetricsService() = default;

bool MetricsService::listen(const QString& addressPort, QString* error) {
    quint16 port = 0;
    if (!ParseListenAddress(addressPort, &m_address, &port, error)) return false;
    return m_endpoint.listen(m_address, port, error);
}

void MetricsService::onPass(const QDateTime& started, qint64 durationMs,
                            const QList<HostSample>& samples) {
    m_table.setSettings(m_settings.Pings, m_settings.Delay);
    m_table.applyPass(started, durationMs, samples);
    m_endpoint.publish(m_table.snapshot());
}

void MetricsService::hostFileReloaded(bool successful, const QDateTime& at) {
    m_table.setHostFileReload(successful, at);
    m_endpoint.publish(m_table.snapshot());
}

void MetricsService::settingsReloaded(bool successful, const QDateTime& at) {
    m_table.setSettings(m_settings.Pings, m_settings.Delay);
    m_table.setSettingsReload(successful, at);
    m_endpoint.publish(m_table.snapshot());
}

void MetricsService::continueStreaks(const QHash<HostId, HostOutage>& outages) {
    m_table.continueStreaks(outages);
    m_endpoint.publish(m_table.snapshot());
}
